/*
 * Checks the parts of a plug-in write that work on plain data: choosing a slot from JSON arguments
 * and a chain, matching loosely written names, wording a batch summary, and recovering old values
 * from success lines. The helpers build a chain and turn the resolver's result into one string, so
 * a found slot and an error message are compared in the same way. The undo tests follow the data
 * in two steps: report lines become name and value pairs, and such pairs become one line holding a
 * JSON array.
 */
#include <memory>

#include <gtest/gtest.h>

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/PluginSlotResolver.hpp"

namespace velmora {
namespace {

using json::Json;

// The element wraps a dummy integer, so slots in these tests can be told apart by name, position
// and bypass flag but not by what they point to.
PluginSlot slot(const std::string& name, bool bypassed = false) {
    return {name, AXElement(std::make_shared<int>(0), nullptr), bypassed};
}
std::vector<PluginSlot> chain(const std::vector<std::string>& names) {
    std::vector<PluginSlot> out;
    for (const auto& n : names) out.push_back(slot(n));
    return out;
}
// A chosen slot comes back as "slot:" plus its name; otherwise the result must be the error text,
// since std::get throws on any other alternative. The track label is fixed to "Vox", which is why
// the expected messages name it.
std::string resolved(const Json& args, const std::vector<PluginSlot>& c) {
    auto r = PluginSlotResolver::resolve(args, c, "Vox");
    if (auto* s = std::get_if<PluginSlot>(&r)) return "slot:" + s->name;
    return std::get<std::string>(r);
}

TEST(PluginSlotResolution, IndexPathAndNamePath) {
    const auto three = chain({"Channel EQ", "Compressor", "Velmora"});
    EXPECT_EQ(resolved({{"plugin_index", 2}}, three), "slot:Velmora");
    // A whole number written as 2.0 still counts as an index. 2.5 and the text "2" do not, and
    // with no name beside them nothing is left to resolve.
    EXPECT_EQ(resolved({{"plugin_index", 2.0}}, three), "slot:Velmora");
    EXPECT_EQ(resolved({{"plugin_index", 2.5}}, three), "Missing plugin_name or plugin_index parameter.");
    EXPECT_EQ(resolved({{"plugin_index", "2"}}, three), "Missing plugin_name or plugin_index parameter.");
    // A negative index hands the choice to the name, while a blank name beside a valid index
    // leaves the choice to the index.
    EXPECT_EQ(resolved({{"plugin_index", -1}, {"plugin_name", "Compressor"}}, three), "slot:Compressor");
    EXPECT_EQ(resolved({{"plugin_index", 1}, {"plugin_name", "   "}}, three), "slot:Compressor");
    // The printed range runs from 0 to the chain's size minus one, so an empty chain gives "0--1",
    // meaning 0 to -1.
    EXPECT_EQ(
        resolved({{"plugin_index", 0}}, {}),
        "Plugin index 0 out of range (0--1) on Vox: the chain has fewer plugins than you last read (the user "
        "may "
        "have removed some). Current chain: . Use the matching index, or plugin_index -1 to match by name.");
    // When both are given they must agree: index 1 holds Compressor, so the name is not allowed to
    // win silently and write to slot 0.
    EXPECT_TRUE(text::startsWith(resolved({{"plugin_index", 1}, {"plugin_name", "Channel EQ"}}, three),
                                 "Chain mismatch: index 1 on Vox is 'Compressor', not 'Channel EQ'."));

    const auto eqs = chain({"Channel EQ", "Linear Phase EQ"});
    EXPECT_EQ(
        resolved({{"plugin_name", "EQ"}}, eqs),
        "Multiple plugins matching 'EQ' on Vox. Use plugin_index to disambiguate: [0] Channel EQ, [1] Linear "
        "Phase EQ");
    EXPECT_EQ(resolved({{"plugin_name", "Channel EQ"}}, eqs), "slot:Channel EQ");
    // Matching ignores case and outer spaces, but the message quotes the name exactly as it was
    // asked.
    EXPECT_EQ(resolved({{"plugin_name", "channel eq "}}, chain({"Channel EQ", "Channel EQ"})),
              "Multiple plugins matching 'channel eq ' on Vox. Use plugin_index to disambiguate: [0] Channel "
              "EQ, [1] "
              "Channel EQ");
    // With a single plug-in in the chain, a blank name leaves no doubt about which one is meant.
    EXPECT_EQ(resolved({{"plugin_name", " "}}, chain({"Compressor"})), "slot:Compressor");
    EXPECT_EQ(resolved({{"plugin_name", "Limiter"}}, {}), "Plugin 'Limiter' not found on Vox. Available: ");
}

TEST(PluginSlotResolution, NameMatchingRules) {
    struct Case {
        const char* expected;
        const char* actual;
        bool matches;
    };
    // "TapeDly" and "TDly" both keep the letters of "Tape Delay" in order, yet only the first
    // matches, so being a subsequence is not enough for a match.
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
    // An empty text is a subsequence of anything, and letter order counts.
    EXPECT_TRUE(PluginSlotResolver::isSubsequence("", "abc"));
    EXPECT_FALSE(PluginSlotResolver::isSubsequence("ab", "ba"));
    EXPECT_TRUE(PluginSlotResolver::isSubsequence("e\u0301", "caf\u00e9"));  // canonically equal
}

TEST(ParameterBatchSummary, ListsAtMostFourWritesInPlainEnglish) {
    using Changes = std::vector<std::pair<std::string, std::string>>;
    const std::string head = "Channel EQ on Vox";
    struct Case {
        Changes written;
        std::size_t failures;
        std::string summary;
    };
    const Changes five = {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}};
    // Four writes are spelled out and the fifth is counted as "1 more". Failures stand in brackets
    // after a list of writes, but follow the dash directly when nothing was written.
    const std::vector<Case> cases = {
        {{}, 0, head},
        {{}, 1, head + " \u2014 1 write failed"},
        {{}, 2, head + " \u2014 2 writes failed"},
        {{{"A", "1"}}, 0, head + " \u2014 set A to 1"},
        {{{"A", "1"}, {"B", "2"}}, 1, head + " \u2014 set A to 1 and B to 2 (1 failed)"},
        {{{"A", "1"}, {"B", "2"}, {"C", "3"}}, 0, head + " \u2014 set A to 1, B to 2, and C to 3"},
        {Changes(five.begin(), five.begin() + 4), 0, head + " \u2014 set A to 1, B to 2, C to 3, and D to 4"},
        {five, 2, head + " \u2014 set A to 1, B to 2, C to 3, and D to 4 and 1 more (2 failed)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChatToolExecutor::makeBatchParameterSummary("Channel EQ", "Vox", c.written, c.failures),
                  c.summary);
}

TEST(ParameterBatchUndo, RestoreValuesAreReadBackFromTheSuccessLines) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> names;
        Pairs restore;
    };
    // The value to restore is the text left of the arrow, or the one inside "(was ...)". Quotes
    // round a choice are dropped. A line that does not give the old value in one of these shapes,
    // such as one with an unclosed bracket or no arrow, yields no pair instead of a guess.
    const std::vector<Case> cases{
        {{"Threshold: Threshold: -20.0 dB \u2192 -18.0 dB"}, {"Threshold"}, {{"Threshold", "-20.0 dB"}}},
        // The plug-in reports the label in other capitals.
        {{"Threshold: THRESHOLD: -20.0 dB \u2192 -18.0 dB"}, {"Threshold"}, {{"Threshold", "-20.0 dB"}}},
        {{"threshold: Threshold: -20.0 dB \u2192 -18.0 dB"}, {"threshold"}, {{"threshold", "-20.0 dB"}}},
        // A value holding ": " of its own is kept whole.
        {{"Mode: Mode: Peak: Fast \u2192 RMS"}, {"Mode"}, {{"Mode", "Peak: Fast"}}},
        {{"Mode: MODE: Peak: Fast \u2192 RMS"}, {"Mode"}, {{"Mode", "Peak: Fast"}}},
        {{"Band 2 Gain: set to +3.0 dB (was -1.5 dB)"}, {"Band 2 Gain"}, {{"Band 2 Gain", "-1.5 dB"}}},
        {{"Band 2 Gain: set to +3.0 dB (was -1.5 dB"}, {"Band 2 Gain"}, {}},
        {{"Mode: Mode: \"Vintage VCA\" \u2192 \"Opto\""}, {"Mode"}, {{"Mode", "Vintage VCA"}}},
        {{"Target Gain Reduction: Threshold -20.0 dB \u2192 -26.0 dB"}, {"Target Gain Reduction"}, {}},
        // The longest written label that starts the line names it; the first line of a name wins.
        {{"Band 1 Gain: Band 1 Gain: 0.0 dB \u2192 2.0 dB", "Band 1 Gain: Band 1 Gain: 2.0 dB \u2192 4.0 dB"},
         {"Band 1", "Band 1 Gain"},
         {{"Band 1 Gain", "0.0 dB"}}},
        // Without a written label the text before the first colon names it; no colon, no pair.
        {{"Knee: Knee: 0.2 \u2192 0.5", "no colon here \u2192 at all"}, {}, {{"Knee", "0.2"}}},
        {{"Auto Gain: auto gain \u2192 On"}, {"Auto Gain"}, {}},
        {{"Ratio: Ratio: 4.0:1 set"}, {"Ratio"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChatToolExecutor::undoParameters(c.lines, c.names), c.restore) << c.lines.front();
}

TEST(ParameterBatchUndo, TheUndoLineIsEscapedJson) {
    auto line = ChatToolExecutor::undoLine("Vox \"lead\"", "EQ\\2", 1, {{"Band \"2\" Gain", "+3.0 dB"}});
    EXPECT_EQ(
        line,
        "UNDO: set_plugin_parameters track_name \"Vox \\\"lead\\\"\" plugin_name \"EQ\\\\2\" plugin_index 1 "
        "params [{\"parameter_name\":\"Band \\\"2\\\" Gain\",\"value\":\"+3.0 dB\"}] \u2014 restores every "
        "value above exactly.");
    // Cutting at the first brackets works because none of the names or values here contains one.
    const auto params = line.substr(line.find('['), line.find(']') - line.find('[') + 1);
    auto parsed = json::parse(params);
    ASSERT_TRUE(parsed) << params;
    // Parsing gives back the name with plain quotes, so the escaping loses nothing.
    EXPECT_EQ((*parsed)[0]["parameter_name"], "Band \"2\" Gain");
}

}  // namespace
}  // namespace velmora
