#include "base/Text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <optional>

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

// A locale's grouping given by its punctuation alone, with the character set of the classic locale.
struct Grouping final : std::numpunct<char> {
    Grouping(char separator, std::string sizes) : separator_(separator), sizes_(std::move(sizes)) {}
    char do_thousands_sep() const override { return separator_; }
    std::string do_grouping() const override { return sizes_; }
    char separator_;
    std::string sizes_;
};

TEST(Text, AGroupedIntegerIsUtf8Text) {
    const struct {
        long long value;
        char separator;
        const char* sizes;
        const char* grouped;
    } cases[] = {
        {12000, ',', "\3", "12,000"},
        {-1234567, '.', "\3", "-1.234.567"},
        {999, ',', "\3", "999"},
        {12000, ',', "", "12000"},
        {1234567, ' ', "\3\2", "12 34 567"},
        // A byte the locale's character set (here ASCII) gives no character for is left out,
        // never written into the text as it is.
        {12000, '\xA0', "\3", "12000"},
    };
    for (const auto& c : cases) {
        const std::locale locale(std::locale::classic(), new Grouping(c.separator, c.sizes));
        EXPECT_EQ(text::groupedInteger(c.value, locale), c.grouped) << c.value;
    }
}

TEST(Text, ANumberTextHasAtMostOneSign) {
    struct Case {
        const char* text;
        std::optional<long long> integer;
        std::optional<double> real;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"6", 6, 6.0},
        {"+6", 6, 6.0},
        {"-6", -6, -6.0},
        {"+6.5", std::nullopt, 6.5},
        {"-inf", std::nullopt, -inf},
        {"+inf", std::nullopt, inf},
        {"+-6", std::nullopt, std::nullopt},
        {"++6", std::nullopt, std::nullopt},
        {"-+6", std::nullopt, std::nullopt},
        {"--6", std::nullopt, std::nullopt},
        {"+-inf", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+ 6", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::parseInteger(c.text), c.integer) << c.text;
        EXPECT_EQ(text::parseDouble(c.text), c.real) << c.text;
    }
}

TEST(Text, TrimSpacesTakesEveryUnicodeBlankAndTheTabButNoLineBreak) {
    // No-break space, ideographic space, thin space and the tab, at either end.
    for (const char* blank : {" ", "\t", "\u00A0", "\u3000", "\u2009", "\u202F"}) {
        const std::string b = blank;
        EXPECT_EQ(text::trimSpaces(b + "Vocals" + b), "Vocals") << blank;
        EXPECT_EQ(text::trimSpaces(b + b), "") << blank;
        EXPECT_EQ(text::trimSpaces("Lead" + b + "Vox"), "Lead" + b + "Vox") << blank;
    }
    EXPECT_EQ(text::trimSpaces("\nVocals\r\n"), "\nVocals\r\n");
    EXPECT_EQ(text::trimSpaces("\u00A0\nVocals\n\u3000"), "\nVocals\n");
}

// Whole characters: a prefix holds only where one of the text's characters ends, and a piece of
// invalid UTF-8 stays the byte it was.
TEST(Text, CharactersCompareWhole) {
    struct Case {
        const char* text;
        const char* prefix;
        bool holds;
    };
    const Case cases[] = {
        {"- x", "- ", true},     {"- \u0301x", "- ", false},
        {"e\u0301", "e", false}, {"e\u0301x", "e\u0301", true},
        {"\r\nx", "\r", false},  {"ab", "", true},
        {"ab", "ab", true},      {"a", "ab", false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::startsWithCharacters(c.text, c.prefix), c.holds) << c.text;
    EXPECT_EQ(text::characterViews("a\xff"
                                   "e\u0301"),
              (std::vector<std::string_view>{"a", "\xff", "e\u0301"}));
    EXPECT_EQ(text::composed("pre\u0301amp"), "pr\u00e9amp");
    EXPECT_EQ(text::lowercaseFull("W\u0130DTH \u00c9"), "wi\u0307dth \u00e9");
    EXPECT_EQ(text::numberRuns("bar 1\u00b23, 2\u00bd-\u0663 x4\u0301"),
              (std::vector<std::string>{"1\u00b23", "2\u00bd", "\u0663", "4\u0301"}));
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
