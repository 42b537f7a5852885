/*
 * Pins down how text shown by a control becomes a number with a unit and when two such values
 * count as equal. The tests follow that path: comma and kilo spellings are normalised, text is
 * parsed into base units such as Hz and ms, and values are matched within a tolerance that depends
 * on the unit. The cases are mostly tables of inputs and expected results, so a new spelling or
 * unit is one more row.
 */
#include "kernel/DisplayValue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel/NumberText.hpp"

namespace velmora {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumberTextTest, NormalizesCommasAndTheKiloForm) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A comma between digits becomes a point even where it groups thousands, so 1,000 turns into
    // 1.000, while the comma in "a, b" stays. Digits after the k are decimals of a thousand: 1k2
    // is 1200, 1k05 is 1050 and 1k005 is 1005.
    const Case cases[] = {
        {"1,5", "1.5"},
        {"1,000", "1.000"},
        {"1,2,3 dB", "1.2.3 dB"},
        {"a, b", "a, b"},
        {"1k2", "1200"},
        {"2k", "2000"},
        {"10k", "10000"},
        {"1K500", "1500"},
        {"1k05", "1050"},
        {"1k005", "1005"},
        {" 1k2 ", "1200"},
        {"1k2345", "1k2345"},  // four digits after the k: not the form
        {"1.5k", "1.5k"},
        {"k2", "k2"},
        // Too long for a 64-bit integer: left as it was rather than overflowing.
        {"99999999999999999999k", "99999999999999999999k"},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberText::normalized(c.in), c.out) << c.in;
}

TEST(DisplayValueTest, ParsesEveryDisplayedForm) {
    struct Case {
        const char* text;
        std::optional<DisplayValue> expected;
    };
    // Units are folded to a base and the number is scaled with them, as 0.3 s to 300 ms. 1k2 has
    // no unit because it is a plain 1200, while the k of 1.5k counts as thousand hertz. A word
    // such as Voices is kept as the unit in its own spelling. A label before a comma is skipped
    // but one before a colon is not, and text without a usable number gives nullopt.
    const Case cases[] = {
        {"-6.0 dB", DisplayValue{-6, "dB"}},
        {"\u22126.0 dB", DisplayValue{-6, "dB"}},
        {"+3.0 dB", DisplayValue{3, "dB"}},
        {"0.0", DisplayValue{0, std::nullopt}},
        {"-12\u00A0dBFS", DisplayValue{-12, "dB"}},
        {"2.50 kHz", DisplayValue{2500, "Hz"}},
        {"2.01 kHz", DisplayValue{2010, "Hz"}},  // the shown decimals, not 2.01 times 1000 in binary
        {"4.02 kHz", DisplayValue{4020, "Hz"}},
        {"0.3 s", DisplayValue{300, "ms"}},
        {"1.5 k", DisplayValue{1500, "Hz"}},
        {"1.5k", DisplayValue{1500, "Hz"}},
        {"1k2", DisplayValue{1200, std::nullopt}},
        {"440 Hz", DisplayValue{440, "Hz"}},
        {"250 ms", DisplayValue{250, "ms"}},
        {"12 msec", DisplayValue{12, "ms"}},
        {"1.2 s", DisplayValue{1200, "ms"}},
        {"2 seconds", DisplayValue{2000, "ms"}},
        {"35 %", DisplayValue{35, "%"}},
        {"-12 st", DisplayValue{-12, "st"}},
        {"3 semitones", DisplayValue{3, "st"}},
        {"2 steps", DisplayValue{2, "st"}},
        {"50 cents", DisplayValue{50, "ct"}},
        {"-7 ct", DisplayValue{-7, "ct"}},
        {"120 bpm", DisplayValue{120, "bpm"}},
        {"4 Voices", DisplayValue{4, "Voices"}},
        {"1,5 dB", DisplayValue{1.5, "dB"}},
        {"1,000 Hz", DisplayValue{1, "Hz"}},
        {"-\u221E", DisplayValue{-kInf, std::nullopt}},
        {"-inf dB", DisplayValue{-kInf, "dB"}},
        {"-oo", DisplayValue{-kInf, std::nullopt}},
        {"\u221E", DisplayValue{kInf, std::nullopt}},
        {"inf", DisplayValue{kInf, std::nullopt}},
        {"Infinite", DisplayValue{kInf, std::nullopt}},
        {"4.0:1", DisplayValue{4, ":1"}},
        {"2:1", DisplayValue{2, ":1"}},
        {"5 x:1", DisplayValue{5, ":1"}},          // the number before ":1" need not end there
        {"Ratio:1, 4 dB", DisplayValue{4, "dB"}},  // no number before ":1": the ordinary reading
        {"Gain: 3 dB", std::nullopt},
        {"Gain, 3 dB", DisplayValue{3, "dB"}},
        {"Threshold, -20 dB", DisplayValue{-20, "dB"}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".5", std::nullopt},
        {"- 5", std::nullopt},
        {"Off", std::nullopt},
        {" +7 %", DisplayValue{7, "%"}},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayValue::parse(c.text), c.expected) << "'" << c.text << "'";
}

TEST(DisplayValueTest, MatchesWithinTheUnitsTolerance) {
    struct Case {
        DisplayValue a;
        DisplayValue b;
        // nullopt asks for the tolerance of the unit; a number replaces it, as 0.4 lets -6.4 match
        // -6.0.
        std::optional<double> tolerance;
        bool expected;
    };
    // The unit of either side can supply the tolerance, and a value without a unit can match one
    // that has it; 1 dB and 1 % do not match. An infinity matches only the same infinity, and NaN
    // fails even with a tolerance of 10. In binary, values shown 0.2 apart may differ by slightly
    // more, so the limit needs a little slack, yet 0.21 must fail.
    const Case cases[] = {
        {{-6.1, "dB"}, {-6.0, "dB"}, std::nullopt, true},
        {{-6.3, "dB"}, {-6.0, "dB"}, std::nullopt, false},
        {{50, "Hz"}, {51.5, std::nullopt}, std::nullopt, true},  // 2.0 from "Hz"
        {{51.5, std::nullopt}, {50, "Hz"}, std::nullopt, true},  // the other side's unit
        {{1, "dB"}, {1, "%"}, std::nullopt, false},
        {{-kInf, std::nullopt}, {-200, "dB"}, std::nullopt, false},
        {{-kInf, "dB"}, {-kInf, std::nullopt}, std::nullopt, true},
        {{kInf, std::nullopt}, {-kInf, std::nullopt}, std::nullopt, false},
        {{1.0, std::nullopt}, {1.06, std::nullopt}, std::nullopt, false},
        {{1.0, std::nullopt}, {1.06, std::nullopt}, 0.1, true},
        {{std::nan(""), std::nullopt}, {1, std::nullopt}, 10.0, false},
        // Exactly the tolerance apart as displayed, whatever binary makes of the difference.
        {{-6.2, "dB"}, {-6.0, "dB"}, std::nullopt, true},
        {{-5.8, "dB"}, {-6.0, "dB"}, std::nullopt, true},
        {{3.1, ":1"}, {3.0, ":1"}, std::nullopt, true},
        {{2.1, "st"}, {2.0, "st"}, std::nullopt, true},
        {{-6.4, "dB"}, {-6.0, "dB"}, 0.4, true},
        {{-6.21, "dB"}, {-6.0, "dB"}, std::nullopt, false},
        {{3.11, ":1"}, {3.0, ":1"}, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a.matches(c.b, c.tolerance), c.expected) << c.a.number << " vs " << c.b.number;
}

TEST(DisplayValueTest, TolerancePerUnit) {
    // Values without a unit and a unit that is not recognised share the default of 0.05, which is
    // why 1.0 and 1.06 above match only when 0.1 is given.
    EXPECT_DOUBLE_EQ(DisplayValue::tolerance(std::nullopt), 0.05);
    EXPECT_DOUBLE_EQ(DisplayValue::tolerance("dB"), 0.2);
    EXPECT_DOUBLE_EQ(DisplayValue::tolerance("ms"), 0.25);
    EXPECT_DOUBLE_EQ(DisplayValue::tolerance("Hz"), 2.0);
    EXPECT_DOUBLE_EQ(DisplayValue::tolerance("%"), 0.5);
    EXPECT_DOUBLE_EQ(DisplayValue::tolerance(":1"), 0.1);
    EXPECT_DOUBLE_EQ(DisplayValue::tolerance("st"), 0.1);
    EXPECT_DOUBLE_EQ(DisplayValue::tolerance("ct"), 1.0);
    EXPECT_DOUBLE_EQ(DisplayValue::tolerance("db"), 0.05);  // units compare exactly
}

}  // namespace
}  // namespace velmora
