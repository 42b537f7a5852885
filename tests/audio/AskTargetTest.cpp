/*
 * Checks how a tool's JSON argument becomes a short list of AskTarget values, how those are
 * worded, and which frequency ranges they point at. The first test feeds one table of inputs
 * through AskTarget::parse, the second covers phrases, raw spellings and range lookup. The third
 * pins the edges of the FrequencyRange table. The link between the two types is the index:
 * AskTarget::ranges returns positions that FrequencyRange::all() is indexed by, so reordering that
 * table would break both.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/AskTarget.hpp"
#include "audio/FrequencyRange.hpp"

namespace velmora {
namespace {

using Q = AskTarget::Quality;
using D = AskTarget::Direction;
using nlohmann::json;

TEST(AskTargetTest, ReadsTargetsFromWhatTheToolWasGiven) {
    struct Case {
        const char* name;
        json value;
        std::vector<AskTarget> expected;
    };
    // One bad entry can cost more or less. A list containing a non-object ("x", 3) yields nothing,
    // even though its first entry is well formed, while an unknown quality or missing direction
    // drops just that entry. Entries dropped this way leave the later ones usable: in the spelling
    // row six are skipped and the seventh still gives level/less. The cap keeps input order, so of
    // five valid entries the first three survive.
    const std::vector<Case> cases{
        {"absent", json(), {}},
        {"a number", json(3), {}},
        {"a flag", json(true), {}},
        {"an empty list", json::array(), {}},
        {"a text holding a list, values in any case",
         json(R"([{"quality":"TOP","direction":"More"}])"),
         {{Q::top, D::more}}},
        {"a text holding one object", json(R"({"quality":"top","direction":"more"})"), {}},
        {"one object", json{{"quality", "top"}, {"direction", "more"}}, {{Q::top, D::more}}},
        {"objects mixed with other values",
         json::parse(R"([{"quality":"top","direction":"more"}, "x", 3])"),
         {}},
        {"unknown spellings and a missing direction",
         json::parse(R"([{"quality":"low end","direction":"more"},{"quality":" top","direction":"more"},
                         {"quality":"lowEnd","direction":"more"},{"quality":"mids"},
                         {"Quality":"width","direction":"more"},{"quality":"punch","direction":"up"},
                         {"quality":"level","direction":"less","note":"ignored"}])"),
         {{Q::level, D::less}}},
        {"the first entry for a quality wins",
         json::parse(
             R"([{"quality":"presence","direction":"less"},{"quality":"presence","direction":"more"}])"),
         {{Q::presence, D::less}}},
        {"at most three",
         json::parse(R"([{"quality":"space","direction":"more"},{"quality":"low_mids","direction":"hold"},
                         {"quality":"width","direction":"less"},{"quality":"top","direction":"more"},
                         {"quality":"mids","direction":"more"}])"),
         {{Q::space, D::more}, {Q::lowMids, D::hold}, {Q::width, D::less}}},
        {"a text that is not JSON", json("top more"), {}},
        {"full lower-casing: a dotted capital I lowers to two characters",
         json::parse("[{\"quality\":\"W\u0130DTH\",\"direction\":\"more\"},"
                     "{\"quality\":\"PRESENCE\",\"direction\":\"MORE\"}]"),
         {{Q::presence, D::more}}},
    };
    for (const auto& c : cases) EXPECT_EQ(AskTarget::parse(c.value), c.expected) << c.name;
}

TEST(AskTargetTest, PhrasesAndRawValues) {
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma inside the braces.
    EXPECT_EQ((AskTarget{Q::top, D::more}.phrase()), "MORE top end (highs and air)");
    EXPECT_EQ((AskTarget{Q::mids, D::hold}.phrase()), "mids: HOLD where it is");
    EXPECT_EQ((AskTarget{Q::width, D::hold}.phrase()), "width: HOLD where it is");
    EXPECT_EQ((AskTarget{Q::level, D::less}.phrase()), "LESS level in the mix");
    EXPECT_EQ((AskTarget{Q::lowEnd, D::more}.phrase()), "MORE low end (sub and bass)");

    // Pins the count first, since the round trip below would pass on an empty list.
    ASSERT_EQ(AskTarget::allQualities().size(), 9u);
    for (Q q : AskTarget::allQualities()) EXPECT_EQ(AskTarget::qualityFrom(AskTarget::rawValue(q)), q);
    // The folding that lets parse accept "TOP" is not part of this lookup.
    EXPECT_EQ(AskTarget::qualityFrom("Top"), std::nullopt);  // raw values match exactly
    EXPECT_EQ(AskTarget::directionFrom("hold"), D::hold);
    EXPECT_EQ(AskTarget::directionFrom("HOLD"), std::nullopt);
    EXPECT_EQ(AskTarget::ranges(Q::lowEnd), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(AskTarget::ranges(Q::top), (std::vector<std::size_t>{5, 6}));
    EXPECT_TRUE(AskTarget::ranges(Q::punch).empty());
}

TEST(FrequencyRangeTest, PlacesFrequenciesAndCaptures) {
    // A boundary belongs to the range above it: 69.9 Hz gives 0 and 70 Hz gives 1. Frequencies
    // beyond the ends still get a range.
    const std::vector<std::pair<double, std::size_t>> places{{10, 0},    {69.9, 0}, {70, 1},   {224.9, 1},
                                                             {225, 2},   {1799, 3}, {4500, 5}, {10999, 5},
                                                             {11000, 6}, {20000, 6}};
    for (auto [hz, index] : places) EXPECT_EQ(FrequencyRange::indexOf(hz), index) << hz;
    EXPECT_EQ(FrequencyRange::all()[1].label, "bass (80 to 200 Hz)");
    // Placement uses this bound, not the 80 Hz in the label.
    EXPECT_EQ(FrequencyRange::all()[1].lowerHz, 70);

    // 16 kHz sampling hears up to 8 kHz: everything but the air; 8 kHz sampling loses the highs too.
    for (std::size_t r = 0; r < FrequencyRange::kCount; ++r) {
        // A range that is only partly audible is not outside: range 5 holds both 4500 and 10999
        // Hz, so an 8 kHz limit cuts through it and it still counts.
        EXPECT_EQ(FrequencyRange::liesOutside(r, 16000), r == 6) << r;
        EXPECT_EQ(FrequencyRange::liesOutside(r, 8000), r >= 5) << r;
    }
}

}  // namespace
}  // namespace velmora
