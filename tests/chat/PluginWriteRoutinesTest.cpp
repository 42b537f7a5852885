#include <memory>

#include <gtest/gtest.h>

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "chat/EqBandGuards.hpp"
#include "chat/ParameterWriteNotes.hpp"
#include "chat/PluginSlotResolver.hpp"

namespace velmora {
namespace {

using json::Json;
using Notes = ParameterWriteNotes;

PluginSlot slot(const std::string& name, bool bypassed = false) {
    return {name, AXElement(std::make_shared<int>(0), nullptr), bypassed};
}
std::vector<PluginSlot> chain(const std::vector<std::string>& names) {
    std::vector<PluginSlot> out;
    for (const auto& n : names) out.push_back(slot(n));
    return out;
}
std::string resolved(const Json& args, const std::vector<PluginSlot>& c) {
    auto r = PluginSlotResolver::resolve(args, c, "Vox");
    if (auto* s = std::get_if<PluginSlot>(&r)) return "slot:" + s->name;
    return std::get<std::string>(r);
}

TEST(PluginSlotResolution, IndexPathAndNamePath) {
    const auto three = chain({"Channel EQ", "Compressor", "Velmora"});
    EXPECT_EQ(resolved({{"plugin_index", 2}}, three), "slot:Velmora");
    EXPECT_EQ(resolved({{"plugin_index", 2.0}}, three), "slot:Velmora");
    EXPECT_EQ(resolved({{"plugin_index", 2.5}}, three), "Missing plugin_name or plugin_index parameter.");
    EXPECT_EQ(resolved({{"plugin_index", "2"}}, three), "Missing plugin_name or plugin_index parameter.");
    EXPECT_EQ(resolved({{"plugin_index", -1}, {"plugin_name", "Compressor"}}, three), "slot:Compressor");
    EXPECT_EQ(resolved({{"plugin_index", 1}, {"plugin_name", "   "}}, three), "slot:Compressor");
    EXPECT_EQ(
        resolved({{"plugin_index", 0}}, {}),
        "Plugin index 0 out of range (0--1) on Vox: the chain has fewer plugins than you last read (the user "
        "may "
        "have removed some). Current chain: . Use the matching index, or plugin_index -1 to match by name.");
    EXPECT_TRUE(text::startsWith(resolved({{"plugin_index", 1}, {"plugin_name", "Channel EQ"}}, three),
                                 "Chain mismatch: index 1 on Vox is 'Compressor', not 'Channel EQ'."));

    const auto eqs = chain({"Channel EQ", "Linear Phase EQ"});
    EXPECT_EQ(
        resolved({{"plugin_name", "EQ"}}, eqs),
        "Multiple plugins matching 'EQ' on Vox. Use plugin_index to disambiguate: [0] Channel EQ, [1] Linear "
        "Phase EQ");
    EXPECT_EQ(resolved({{"plugin_name", "Channel EQ"}}, eqs), "slot:Channel EQ");
    EXPECT_EQ(resolved({{"plugin_name", "channel eq "}}, chain({"Channel EQ", "Channel EQ"})),
              "Multiple plugins matching 'channel eq ' on Vox. Use plugin_index to disambiguate: [0] Channel "
              "EQ, [1] "
              "Channel EQ");
    EXPECT_EQ(resolved({{"plugin_name", " "}}, chain({"Compressor"})), "slot:Compressor");
    EXPECT_EQ(resolved({{"plugin_name", "Limiter"}}, {}), "Plugin 'Limiter' not found on Vox. Available: ");
}

TEST(PluginSlotResolution, NameMatchingRules) {
    struct Case {
        const char* expected;
        const char* actual;
        bool matches;
    };
    const Case cases[] = {
        {"Tape Delay", "TapeDly", true},
        {"Tape Delay", "TDly", false},
        {"Tape Delay", "Tape", true},
        {"Compressor", "Compr", true},
        {"Compressor", "Multi Compressor", true},
        {"Channel EQ", "Compressor", false},
        {"Velmora", "Velmora Analyzer", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PluginSlotResolver::nameMatches(c.expected, c.actual), c.matches)
            << c.expected << " / " << c.actual;
    EXPECT_TRUE(PluginSlotResolver::isSubsequence("", "abc"));
    EXPECT_FALSE(PluginSlotResolver::isSubsequence("ab", "ba"));
    EXPECT_TRUE(PluginSlotResolver::isSubsequence("e\u0301", "caf\u00e9"));  // canonically equal
}

EqBandGuards::Displays channelEq() {
    return {{"Band 2", "On"},  {"Band 2 Gain", "+3.0 dB"},      {"Band 2 Frequency", "1000 Hz"},
            {"Band 3", "On"},  {"Band 3 Gain", "-0.6 dB"},      {"Band 3 Frequency", "2000 Hz"},
            {"Band 4", "Off"}, {"Band 4 Gain", "+5.0 dB"},      {"Band 4 Frequency", "4000 Hz"},
            {"Band 5", "On"},  {"Band 5 Frequency", "6000 Hz"}, {"Low Cut Frequency", "20 Hz"}};
}

TEST(EqBandRetarget, RefusesMovingAHeldBandOnceAPerThreadAndTurn) {
    std::map<std::string, std::int64_t> offers;
    auto refuse = [&](const std::vector<EqBandGuards::Entry>& entries, std::int64_t turn,
                      const std::string& thread = "t1") {
        return EqBandGuards::refusals(channelEq(), "Channel EQ", "Vox", thread, entries, offers, turn);
    };
    EXPECT_TRUE(refuse({{"Band 2 Frequency", "1150 Hz"}}, 1).empty());  // 15 % away
    auto refused = refuse({{"Band 2 Frequency", "1300 Hz"}}, 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_TRUE(text::startsWith(
        refused["Band 2"],
        "Band 2 on Channel EQ is in use (+3.0 dB at 1000 Hz); moving it to 1300 Hz would erase "
        "that move, so nothing on Band 2 was changed. Use a free band for the new move (free: "
        "Band 3, Band 4, Band 5)."))
        << refused["Band 2"];
    EXPECT_EQ(refuse({{"Band 2 Frequency", "1300 Hz"}}, 1).size(), 1u);  // again in the same turn
    // Another thread's offer does not release this one, and its own first attempt is refused.
    EXPECT_EQ(refuse({{"Band 2 Frequency", "1300 Hz"}}, 2, "t2").size(), 1u);
    EXPECT_TRUE(refuse({{"Band 2 Frequency", "1300 Hz"}}, 2).empty());  // next turn, same thread
    EXPECT_EQ(offers.count("t1|vox|channel eq|band 2"), 1u);

    std::map<std::string, std::int64_t> fresh;
    offers.swap(fresh);
    EXPECT_TRUE(refuse({{"Band 2 Frequency", "1300 Hz"}, {"Band 2 Gain", "0 dB"}}, 1).empty());
    EXPECT_TRUE(refuse({{"Band 3 Frequency", "4000 Hz"},
                        {"Band 4 Frequency", "9000 Hz"},
                        {"Band 5 Frequency", "200 Hz"},
                        {"Low Cut Frequency", "80 Hz"}},
                       1)
                    .empty());
    EXPECT_TRUE(EqBandGuards::refusals(channelEq(), "Compressor", "Vox", "t1",
                                       {{"Band 2 Frequency", "1300 Hz"}}, offers, 1)
                    .empty());
}

TEST(ParameterWriteNotesTest, DirectionTwinAndBypassNotes) {
    EXPECT_EQ(Notes::directionNote("Band 2 Gain", "+3 dB", "Band 2 Gain: 6.0 dB \u2192 3.0 dB"),
              " NOTE: that is a REDUCTION of 3.0 dB, not a boost \u2014 this band was already at 6.0 dB. If "
              "you meant "
              "to boost FURTHER, write the total (e.g. 9.0 dB).");
    EXPECT_EQ(Notes::directionNote("Band 2 Gain", "-3 dB", "Band 2 Gain: -6.0 dB \u2192 -3.0 dB"),
              " NOTE: that is a LIFT of 3.0 dB, not a cut \u2014 this band was already at -6.0 dB. If you "
              "meant to cut "
              "FURTHER, write the total (e.g. -9.0 dB).");
    EXPECT_EQ(Notes::directionNote("Threshold", "-3 dB", "Threshold: -6.0 dB \u2192 -3.0 dB"), "");
    EXPECT_EQ(Notes::directionNote("Gain", "3", "Gain: 6.0 dB \u2192 3.0 dB"), "");
    EXPECT_EQ(Notes::directionNote("Gain", "-3 dB", "Gain: -6.0 dB \u2192 -5.95 dB"), "");

    auto c = chain({"Channel EQ", "Compressor", "Channel EQ", "Channel EQ"});
    EXPECT_EQ(Notes::twinNote(c[3], c),
              " [slot 3, the 3rd of 3 Channel EQ plugins on this track (slots 0, 2, 3); say which one you "
              "changed]");
    EXPECT_EQ(Notes::twinNote(c[1], c), "");
    EXPECT_EQ(Notes::ordinal(7), "#7");
    EXPECT_TRUE(
        text::startsWith(Notes::bypassedNote(slot("Compressor", true)), " NOTE: Compressor is BYPASSED"));
    EXPECT_EQ(Notes::bypassedNote(slot("Compressor")), "");
}

TEST(ParameterWriteNotesTest, BatchSummaries) {
    using C = std::vector<Notes::Change>;
    EXPECT_EQ(Notes::makeBatchParameterSummary("EQ", "Vox", {}, 0), "EQ on Vox");
    EXPECT_EQ(Notes::makeBatchParameterSummary("EQ", "Vox", {}, 1), "EQ on Vox \u2014 1 write failed");
    EXPECT_EQ(Notes::makeBatchParameterSummary("EQ", "Vox", C{{"A", "1"}, {"B", "2"}}, 0),
              "EQ on Vox \u2014 set A to 1 and B to 2");
    EXPECT_EQ(Notes::makeBatchParameterSummary("EQ", "Vox", C{{"A", "1"}, {"B", "2"}, {"C", "3"}}, 2),
              "EQ on Vox \u2014 set A to 1, B to 2, and C to 3 (2 failed)");
    EXPECT_EQ(Notes::makeBatchParameterSummary(
                  "EQ", "Vox", C{{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}}, 0),
              "EQ on Vox \u2014 set A to 1, B to 2, C to 3, and D to 4 and 1 more");
}

TEST(ParameterWriteNotesTest, RestoreValuesAndAnEscapedUndoLine) {
    const std::vector<std::string> lines = {"Band 2 Gain: +3.0 dB \u2192 -2.0 dB",
                                            "Band 2 Gain: -2.0 dB \u2192 -4.0 dB",
                                            "Ratio: 4:1 (was \"2:1\")",
                                            "Target Gain Reduction: 0 dB \u2192 3 dB",
                                            "no colon here",
                                            "Mode: Mode \u2192 Peak"};
    auto restore = Notes::undoParameters(lines, {"Band 2 Gain", "Ratio"});
    ASSERT_EQ(restore.size(), 2u);
    EXPECT_EQ(restore[0], (Notes::Change{"Band 2 Gain", "+3.0 dB"}));
    EXPECT_EQ(restore[1], (Notes::Change{"Ratio", "2:1"}));
    EXPECT_EQ(Notes::undoParameters({"Target Gain Reduction: 0 dB \u2192 3 dB"}, {}).size(), 0u);

    // Names with quotes and backslashes stay one well-formed JSON string each.
    auto line = Notes::undoLine("Vox \"lead\"", "EQ\\2", 1, {{"Band \"2\" Gain", "+3.0 dB"}});
    ASSERT_TRUE(line);
    EXPECT_EQ(*line,
              "UNDO: set_plugin_parameters track_name \"Vox \\\"lead\\\"\" plugin_name \"EQ\\\\2\" "
              "plugin_index 1 params "
              "[{\"parameter_name\":\"Band \\\"2\\\" Gain\",\"value\":\"+3.0 dB\"}] \u2014 restores every "
              "value above "
              "exactly.");
    const auto params = line->substr(line->find('['), line->find(']') - line->find('[') + 1);
    auto parsed = json::parse(params);
    ASSERT_TRUE(parsed) << params;
    EXPECT_EQ((*parsed)[0]["parameter_name"], "Band \"2\" Gain");
    EXPECT_EQ(Notes::undoLine("Vox", "EQ", 0, {}), std::nullopt);

    EXPECT_EQ(Notes::batchBand("Band 3 Q"), "Band 3");
    EXPECT_TRUE(Notes::belongsToBand({"Band 3 Gain", "0"}, "Band 3"));
    EXPECT_FALSE(Notes::belongsToBand({"Band 33 Gain", "0"}, "Band 3"));
    EXPECT_EQ(Notes::removingLines({"a", "b", "c"}, {"b"}), (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace velmora
