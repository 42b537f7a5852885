// The one version rule: how versions order, and when a package's stated version is the release it
// is offered as.
#include "base/SemanticVersion.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(SemanticVersion, ParsesLeadingNumerals) {
    EXPECT_EQ(parseSemver("1.2.3"), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(parseSemver("release1.2.3"), (std::vector<std::int64_t>{0, 2, 3}));
    EXPECT_EQ(parseSemver("2.0.1-beta.4"), (std::vector<std::int64_t>{2, 0, 1, 4}));
    EXPECT_EQ(parseSemver("1..2"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(parseSemver("dev"), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(parseSemver("99999999999999999999.1"), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(parseSemver("\xd9\xa3.1"), (std::vector<std::int64_t>{0, 1}));  // an Arabic-Indic three
    EXPECT_TRUE(parseSemver("").empty());
}

// Each pair: is `a` lower, is `b` lower, and is a package stating `a` the release `b`.
TEST(SemanticVersion, OrderAndIdentityOfEveryCheck) {
    using C = VersionConfirmation;
    struct Case {
        const char* a;
        const char* b;
        bool aLower;
        bool bLower;
        C confirmation;
    };
    const Case cases[] = {
        {"1.4.2", "1.4.2", false, false, C::confirmed},
        {"1.2", "1.2.0", false, false, C::confirmed},
        {"1.2.0", "1.2", false, false, C::confirmed},
        {"01.2", "1.2", false, false, C::confirmed},
        // Ordering reads a leading blank (" 1" has no leading numeral); identity leaves blanks
        // around a text out, as a line break after a stated version.
        {" 1.5.0", "1.5.0", true, false, C::confirmed},
        {"1.5.0 ", "1.5.0", false, false, C::confirmed},
        {"1.5.0\n", "1.5.0", false, false, C::confirmed},
        {"1..5", "1.5", false, false, C::confirmed},
        {"1.9", "1.10", true, false, C::differs},
        // Every dot-separated part is a number, whatever stands after a "-" or a "+": a tagged
        // version orders by the numbers its tag adds.
        {"2.0.1", "2.0.1-beta.4", true, false, C::differs},
        {"1.5.0-rc.1", "1.5.0", false, true, C::differs},
        {"1.5.0-rc.1", "1.4.9", false, true, C::differs},
        {"1.5.0-beta.2", "1.5.0-beta.10", true, false, C::differs},
        {"1.5.0-beta.10", "1.5.0-rc.1", false, true, C::differs},
        {"1.5.0-alpha", "1.5.0-alpha.1", true, false, C::differs},
        {"1.5.0-1", "1.5.0-alpha", false, false, C::differs},
        {"1.5.0+build.7", "1.5.0", false, true, C::differs},
        {"1.5.0-rc.1+build.9", "1.5.0-rc.1+build.2", false, true, C::differs},
        {"release3.0", "1.0", true, false, C::differs},
        {"dev", "0.0.1", true, false, C::differs},
        // Equal in order (only leading numerals count there), but not the same release.
        {"1.5.0rc1", "1.5.0", false, false, C::differs},
        {"dev", "0", false, false, C::differs},
        {"1.5.0/", "1.5.0", false, false, C::differs},
        {"v1.5.0", "1.5.0", true, false, C::differs},
        {"1.5.0-beta", "1.5.0-Beta", false, false, C::differs},
        // A package that states nothing cannot confirm any release.
        {"", "1.5.0", true, false, C::unstated},
        // Nor can an empty offer be confirmed.
        {"0", "", false, false, C::differs},
        {"...", "0", false, false, C::differs},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareSemver(c.a, c.b), c.aLower) << c.a << " < " << c.b;
        EXPECT_EQ(compareSemver(c.b, c.a), c.bLower) << c.b << " < " << c.a;
        EXPECT_EQ(confirmVersion(std::string(c.a), c.b), c.confirmation) << c.a << " is " << c.b;
        EXPECT_EQ(sameVersion(c.a, c.b), c.confirmation == C::confirmed) << c.a << " = " << c.b;
        EXPECT_EQ(sameVersion(c.b, c.a), c.confirmation == C::confirmed) << c.b << " = " << c.a;
    }
    EXPECT_EQ(confirmVersion(std::nullopt, "1.5.0"), C::unstated);
    EXPECT_EQ(confirmVersion(std::string(" \n"), "1.5.0"), C::unstated);
}

}  // namespace
}  // namespace velmora
