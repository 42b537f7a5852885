#include "base/Text.hpp"

#include <gtest/gtest.h>

#include "base/Time.hpp"

namespace velmora {
namespace {

TEST(Text, TrimFoldAndGraphemes) {
    EXPECT_EQ(text::trim("\u00A0 Kick \n\t"), "Kick");
    EXPECT_EQ(text::trim("   "), "");
    EXPECT_TRUE(text::equalsIgnoringCase("STRASSE", "straße"));
    EXPECT_TRUE(text::equalsIgnoringCase("Über", "üBER"));
    EXPECT_TRUE(text::containsIgnoringCase("Project.LOGICX/x", ".logicx"));
    // A family emoji is one character made of several code points.
    EXPECT_EQ(text::characterCount("a\U0001F468\u200D\U0001F469\u200D\U0001F467b"), 3u);
    EXPECT_EQ(text::prefixCharacters("e\u0301tude", 1), "e\u0301");
    EXPECT_EQ(text::sanitizeUtf8("ok\xff"), "ok\uFFFD");
    EXPECT_EQ(text::fromUtf16(text::toUtf16("Kick \U0001F941")), "Kick \U0001F941");
}

TEST(Text, WordsSplitAtAnyWhiteSpace) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(text::words("  bass\tup\n\nplease\u3000now\u00A0ok "),
              (Words{"bass", "up", "please", "now", "ok"}));
    EXPECT_EQ(text::words(" \n "), Words{});
    EXPECT_EQ(text::words("solo"), Words{"solo"});
}

TEST(Text, NumbersAreLocaleIndependent) {
    EXPECT_EQ(text::parseDouble("-6.5"), -6.5);
    EXPECT_EQ(text::parseDouble("+2"), 2.0);
    EXPECT_FALSE(text::parseDouble("6,5"));
    EXPECT_FALSE(text::parseDouble("1x"));
    EXPECT_EQ(text::parseInteger("42"), 42);
    EXPECT_FALSE(text::parseInteger("99999999999999999999"));
    EXPECT_EQ(text::formatFixed(12.0, 1), "12.0");
    EXPECT_EQ(text::formatFixed(-0.25, 1), "-0.2");
}

TEST(Time, Iso8601RoundTripsAndReadsOffsets) {
    auto t = timefmt::parseIso8601("2025-03-01T14:05:09Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(timefmt::iso8601(*t), "2025-03-01T14:05:09Z");
    EXPECT_EQ(timefmt::parseIso8601("2025-03-01T16:05:09+02:00"), t);
    auto frac = timefmt::parseIso8601("2025-03-01T14:05:09.250Z");
    ASSERT_TRUE(frac);
    EXPECT_EQ(timefmt::iso8601Fractional(*frac), "2025-03-01T14:05:09.250Z");
    EXPECT_FALSE(timefmt::parseIso8601("2025-03-01 14:05:09"));
    EXPECT_FALSE(timefmt::parseIso8601("2025-13-01T14:05:09Z"));
}

}  // namespace
}  // namespace velmora
