// The demo agent changes the mix only when one of its write forms reads the request whole: what moves,
// which way, how much. Anything else is asked about, quoting the words it could not place.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/demo/DemoAgent.hpp"

namespace velmora {
namespace {

using Json = nlohmann::json;
using Agent = sim::DemoAgent;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::vector<std::string> kTracks = {"Kick",     "Snare",       "Bass",      "Keys",
                                          "Lead Vox", "Backing Vox", "Vocal Verb"};

bool isWrite(const std::string& tool) {
    return tool.rfind("set_", 0) == 0 || tool == "add_plugin" || tool == "remove_plugin" ||
           tool == "reorder_plugin" || tool == "rename_track";
}

// A song whose faders stand at -4.0 dB (a track without a level: at the bottom, -∞) and whose pans sit
// in the center, and whose EQs have bands at 320 Hz (+1.0 dB), 2.5 kHz (0.0 dB) and 10 kHz (+2.0 dB);
// the reverb takes Bus 1, and the Backing Vox sends to it at -9.0 dB.
struct Song {
    std::map<std::string, std::optional<double>> faders;

    Json details() const {
        Json tracks = Json::array();
        for (const auto& name : kTracks) {
            Json d = {{"trackName", name},
                      {"plugins", Json::array({{{"name", "Channel EQ"}}, {{"name", "Compressor"}}})}};
            const auto level = faders.count(name) ? faders.at(name) : std::optional<double>(-4.0);
            if (level) {
                d["volumeDb"] = *level;
                d["volumeDisplay"] = std::to_string(*level).substr(0, 4) + " dB";
            } else {
                d["volumeDisplay"] = "-\u221E dB";
            }
            d["pan"] = "0";
            if (name == "Vocal Verb") d["inputBus"] = "Bus 1";
            if (name == "Backing Vox") {
                d["sends"] = Json::array({"Bus 1"});
                d["sendLevels"] = {{"Bus 1", "-9.0 dB"}};
            }
            tracks.push_back(d);
        }
        return {{"tracks", tracks}};
    }
    static Json eq() {
        Json parameters = Json::array();
        int band = 0;
        for (const auto& [frequency, gain] : std::vector<std::pair<std::string, std::string>>{
                 {"320 Hz", "1.0 dB"}, {"2.5 kHz", "0.0 dB"}, {"10.0 kHz", "2.0 dB"}}) {
            const std::string name = "Band " + std::to_string(++band);
            parameters.push_back({{"def", {{"label", name + " Used"}}}, {"currentDisplay", "Used"}});
            parameters.push_back({{"def", {{"label", name + " Frequency"}}}, {"currentDisplay", frequency}});
            parameters.push_back({{"def", {{"label", name + " Gain"}}}, {"currentDisplay", gain}});
        }
        return {{"parameters", parameters}};
    }
};

// What a turn did: the writes it asked for, and its closing words (after `written`, the write's
// recorded output, when it wrote).
struct Outcome {
    std::vector<Agent::Call> writes;
    std::string prose;
};

Outcome turnOn(const std::string& message, const Song& song = {}, const Json& written = nullptr) {
    Agent::Turn turn;
    turn.ask.message = message;
    Json list = Json::array();
    for (const auto& name : kTracks) list.push_back({{"name", name}});
    turn.outputs.emplace_back("list_tracks", Json{{"tracks", list}});
    Outcome outcome;
    for (int round = 0; round < 6; ++round) {
        auto step = Agent::next(turn);
        if (step.calls.empty()) {
            outcome.prose = step.prose;
            return outcome;
        }
        for (const auto& call : step.calls) {
            if (isWrite(call.name)) {
                outcome.writes.push_back(call);
                if (written.is_null()) return outcome;
                turn.outputs.emplace_back(call.name, written);
            } else if (call.name == "get_track_details") {
                turn.outputs.emplace_back(call.name, song.details());
            } else if (call.name == "get_plugin_parameters") {
                turn.outputs.emplace_back(call.name, Song::eq());
            } else if (call.name == "list_tracks") {
                turn.outputs.emplace_back(call.name, Json{{"tracks", list}});
            } else {
                ADD_FAILURE() << "an unexpected call: " << call.name;
                return outcome;
            }
        }
    }
    ADD_FAILURE() << "the agent kept going";
    return outcome;
}

// The track and value each entry of a fader or pan write names.
std::vector<std::pair<std::string, std::string>> entries(const Agent::Call& call) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& t : call.arguments["tracks"])
        out.emplace_back(t["track_name"].get<std::string>(), t["value"].get<std::string>());
    return out;
}

// The wordings that used to write what the words did not say now write exactly what they say.
TEST(DemoAgentWriteForms, ALevelIsWrittenAsSaid) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string message;
        Entries written;
    };
    const Case cases[] = {
        // "volume X" sets, as "to X" and "at X" do.
        {"set keys volume -6 dB", {{"Keys", "-6.0 dB"}}},
        {"set the keys at -6 dB", {{"Keys", "-6.0 dB"}}},
        {"set the volume of the bass to -9 dB", {{"Bass", "-9.0 dB"}}},
        // A minus sign or an en dash is a minus, and "minus" before a figure is one.
        {"set bass volume \u22126 dB", {{"Bass", "-6.0 dB"}}},
        {"set the bass to \u20136 dB", {{"Bass", "-6.0 dB"}}},
        {"set the backing vox to minus 8", {{"Backing Vox", "-8.0 dB"}}},
        // One amount to every track the form names.
        {"turn the kick and the snare down 2 dB", {{"Kick", "-6.0 dB"}, {"Snare", "-6.0 dB"}}},
        // A level beyond the fader's ends is sent as the end it stops at.
        {"set the keys to +15.2 dB", {{"Keys", "6.0 dB"}}},
        {"turn the bass down 1000 dB", {{"Bass", "-inf dB"}}},
        {"set the kick to -59.96 dB", {{"Kick", "-inf dB"}}},
        {"turn the keys up 3 dB", {{"Keys", "-1.0 dB"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto outcome = turnOn(c.message);
        ASSERT_EQ(outcome.writes.size(), 1u) << outcome.prose;
        EXPECT_EQ(outcome.writes[0].name, "set_track_volume");
        EXPECT_EQ(entries(outcome.writes[0]), c.written);
    }
    // A send's level after an en dash is negative; "hertz" is a frequency, so the gain goes to the EQ band.
    auto send = turnOn("send the keys to the vocal verb at \u201315 dB");
    ASSERT_EQ(send.writes.size(), 1u) << send.prose;
    EXPECT_EQ(send.writes[0].name, "set_send_level");
    EXPECT_EQ(send.writes[0].arguments["target_db"], -15.0);
    EXPECT_EQ(send.writes[0].arguments["bus_label"], "Bus 1");
    // A send above its knob's top is sent as the top, and the reply says it stopped there.
    auto loud = turnOn("send the keys to bus 1 at +15 dB", {},
                       {{"status", "ok"}, {"message", "Send Keys \u2192 Bus 1: -12.0 dB \u2192 +6.0 dB"}});
    ASSERT_EQ(loud.writes.size(), 1u) << loud.prose;
    EXPECT_EQ(loud.writes[0].arguments["target_db"], 6.0);
    EXPECT_TRUE(contains(loud.prose, "The send stopped at the top of its knob.")) << loud.prose;
    auto eq = turnOn("take 2 dB off the keys at 320 hertz");
    ASSERT_EQ(eq.writes.size(), 1u) << eq.prose;
    EXPECT_EQ(eq.writes[0].name, "set_plugin_parameter");
    EXPECT_EQ(eq.writes[0].arguments["parameter_name"], "Band 1 Gain");
    EXPECT_EQ(eq.writes[0].arguments["value"], "-1.0 dB");
}

// A request with words no form places (a negation, a comparison, a second amount, a figure it cannot
// read whole) writes nothing and gets a question that quotes those words.
TEST(DemoAgentWriteForms, WordsNoFormPlacesAreAskedAboutAndNothingIsWritten) {
    struct Case {
        std::string message;
        std::string asks;  // the question's opening
    };
    const std::string cannot = "I can't tell what to do with \u201C";
    const Case cases[] = {
        {"turn the bass down 3 dB but not the keys",
         "I can't tell what to do with \u201Cbut not the keys\u201D. Say for example \u201Cturn the bass up "
         "3 "
         "dB\u201D."},
        {"never boost the bass", cannot + "never boost the bass\u201D"},
        {"do not turn the bass up 3 dB", cannot + "do not turn the bass up 3 dB\u201D"},
        {"don't turn the keys down", cannot + "don't turn the keys down\u201D"},
        {"set the bass to -6.5 dB by the chorus", cannot + "by the chorus\u201D"},
        {"set the bass to 6 dB below the vocal", cannot + "below the vocal\u201D"},
        {"set the keys to six dB below zero", cannot + "below zero\u201D"},
        {"set the snare to 6.5 dB, the kick to -3 dB", cannot + "the kick to -3 dB\u201D"},
        {"turn the kick down 2 dB and the snare down 1 dB", cannot + "the snare down 1 dB\u201D"},
        {"turn the keys up 3 dB 2 dB", cannot + "2 dB\u201D"},
        {"turn the keys up 3 lufs", cannot + "lufs\u201D"},
        {"rename the keys to Piano and the bass to Sub", cannot + "the bass to Sub\u201D"},
        // Figures it cannot read whole.
        {"turn the keys down 1,000 dB", "How much should it move? I can't read \u201C1,000 dB\u201D"},
        {"turn the keys up 2,500 dB", "How much should it move? I can't read \u201C2,500 dB\u201D"},
        {"set the keys to -1,000 dB", "How much should it move? I can't read \u201C-1,000 dB\u201D"},
        {"turn the keys down 10^3 dB", "How much should it move? I can't read \u201C10^3 dB\u201D"},
        {"turn the keys down 1e-3 dB", "How much should it move? I can't read \u201C1e-3 dB\u201D"},
        {"turn the keys +-6 dB", "How much should it move? I can't read \u201C+-6 dB\u201D"},
        {"send the keys to the vocal verb at \u201415 dB", "At what level?"},
        // A bare figure no fader reaches in dB is no level to send as the top.
        {"set the keys volume to 80", "At what level? I can't read \u201C80\u201D as a level in dB."},
        {"set the keys to 100", "At what level? I can't read \u201C100\u201D as a level in dB."},
        // The way, said by neither a word nor the sign, or by a sign against the word.
        {"turn the keys 3 dB", "Which way should it move?"},
        {"turn the keys down +3 dB", "Which way should it move?"},
        // "hertz" is a frequency: the fader is not the EQ band that is not there.
        {"take 2 dB off the keys at 100 hertz",
         "Which band of the Channel EQ on Keys should move? None sits at 100 Hz"},
        {"turn the guitar up 3 dB", "I couldn't tell which track you mean."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto outcome = turnOn(c.message);
        EXPECT_TRUE(outcome.writes.empty()) << outcome.writes.front().arguments.dump();
        EXPECT_EQ(outcome.prose.rfind(c.asks, 0), 0u) << outcome.prose;
    }
}

// What is said after a level move is what the Mixer holds: a move of nothing or down from the bottom
// writes nothing and says where the fader is; a move up from the bottom asks for a level; a level that
// stopped at an end of the fader says so.
TEST(DemoAgentWriteForms, WhatIsSaidAfterALevelMoveIsWhatTheMixerHolds) {
    Song silentBass;
    silentBass.faders["Bass"] = std::nullopt;
    struct Case {
        std::string message;
        Song song;
        std::string says;
    };
    const Case unwritten[] = {
        {"raise the keys by 0 dB", {}, "Keys is already at -4.0 dB. Nothing moved."},
        {"turn the bass down 3 dB", silentBass,
         "Bass is already at the bottom of its fader (-\u221E dB). Nothing moved."},
        {"turn the bass up 3 dB", silentBass,
         "Bass is at -\u221E dB, so there is no level to move up from. At what level should it sit?"},
    };
    for (const auto& c : unwritten) {
        SCOPED_TRACE(c.message);
        const auto outcome = turnOn(c.message, c.song);
        EXPECT_TRUE(outcome.writes.empty()) << outcome.writes.front().arguments.dump();
        EXPECT_EQ(outcome.prose.rfind(c.says, 0), 0u) << outcome.prose;
        EXPECT_FALSE(contains(outcome.prose, "put it back")) << outcome.prose;
        EXPECT_FALSE(contains(outcome.prose, "couldn't read the fader")) << outcome.prose;
    }
    const auto bottom = turnOn("turn the bass down 1000 dB", {},
                               {{"status", "ok"}, {"message", "Bass volume: -4.0 dB \u2192 -\u221E dB"}});
    EXPECT_TRUE(contains(bottom.prose, "Bass: it stopped at the fader's bottom, -\u221E dB."))
        << bottom.prose;
    const auto top = turnOn("turn the keys up 30 dB", {},
                            {{"status", "ok"}, {"message", "Keys volume: -4.0 dB \u2192 +6.0 dB"}});
    EXPECT_TRUE(contains(top.prose, "Keys: it stopped at the fader's top, +6.0 dB.")) << top.prose;
    // A move down a silent track's neighbour writes the neighbour and says the silent one stayed.
    const auto both = turnOn("turn the bass and the keys down 2 dB", silentBass,
                             {{"status", "ok"}, {"message", "Keys volume: -4.0 dB \u2192 -6.0 dB"}});
    ASSERT_EQ(both.writes.size(), 1u);
    EXPECT_EQ(entries(both.writes[0]),
              (std::vector<std::pair<std::string, std::string>>{{"Keys", "-6.0 dB"}}));
    EXPECT_TRUE(contains(both.prose, "Bass is already at the bottom of its fader")) << both.prose;
}

// An EQ band's gain keeps to its range as a fader does: a move beyond an end is sent as the end and said
// so; a move of nothing writes nothing.
TEST(DemoAgentWriteForms, AnEqMoveKeepsToTheBandsRange) {
    const auto deep = turnOn("cut 100 dB at 320 Hz on the keys eq", {},
                             {{"status", "ok"}, {"message", "Band 1 Gain: 1.0 dB \u2192 -24.0 dB"}});
    ASSERT_EQ(deep.writes.size(), 1u) << deep.prose;
    EXPECT_EQ(deep.writes[0].arguments["parameter_name"], "Band 1 Gain");
    EXPECT_EQ(deep.writes[0].arguments["value"], "-24.0 dB");
    EXPECT_TRUE(contains(deep.prose, "stopped at the end of its range, -24.0 dB.")) << deep.prose;
    const auto none = turnOn("boost 0 dB at 10 kHz on the keys eq");
    EXPECT_TRUE(none.writes.empty()) << none.writes.front().arguments.dump();
    EXPECT_EQ(none.prose, "Band 3 Gain of the Channel EQ on Keys is already at 2.0 dB. Nothing moved.");
}

// A pan is said in the user's words, never in the tool's raw units.
TEST(DemoAgentWriteForms, APanIsSaidInTheUsersWords) {
    const auto outcome = turnOn("pan the bass 30 left", {},
                                {{"status", "ok"}, {"message", "Bass pan: 0 \u2192 -30 (raw -30)"}});
    ASSERT_EQ(outcome.writes.size(), 1u);
    EXPECT_EQ(entries(outcome.writes[0]),
              (std::vector<std::pair<std::string, std::string>>{{"Bass", "L30"}}));
    EXPECT_EQ(outcome.prose.rfind("Bass panned 30 left.", 0), 0u) << outcome.prose;
    EXPECT_FALSE(contains(outcome.prose, "raw")) << outcome.prose;
    // A figure past the knob's end on its side is asked about, quoting it; the ends themselves are written.
    for (const auto& [message, figure] :
         std::vector<std::pair<std::string, std::string>>{{"pan the bass 100 left", "100"},
                                                          {"pan the keys left 100", "100"},
                                                          {"pan the bass 90 right", "90"},
                                                          {"pan the bass right 64", "64"}}) {
        SCOPED_TRACE(message);
        const auto far = turnOn(message);
        EXPECT_TRUE(far.writes.empty());
        EXPECT_EQ(far.prose,
                  "Where should it sit? The pan knob runs from L64 to R63, so I can't place \u201C" + figure +
                      "\u201D. Say for example \u201Cpan the keys left 30\u201D or \u201Cpan the bass "
                      "center\u201D.");
    }
    const auto ends = turnOn("pan the bass 64 left");
    ASSERT_EQ(ends.writes.size(), 1u) << ends.prose;
    EXPECT_EQ(entries(ends.writes[0]), (std::vector<std::pair<std::string, std::string>>{{"Bass", "L64"}}));
}

// A stock plug-in named in full is the one added, never a shorter name inside it ("tape delay" is not
// the Stereo Delay).
TEST(DemoAgentWriteForms, AStockPlugInIsAddedByItsFullName) {
    const std::pair<std::string, std::string> cases[] = {
        {"add a tape delay to the keys", "Tape Delay"},
        {"add ChromaVerb to the lead vox", "ChromaVerb"},
        {"insert an adaptive limiter on the bass", "Adaptive Limiter"},
        {"add a delay to the keys", "Stereo Delay"},
    };
    for (const auto& [message, plugin] : cases) {
        SCOPED_TRACE(message);
        const auto outcome = turnOn(message);
        ASSERT_EQ(outcome.writes.size(), 1u) << outcome.prose;
        EXPECT_EQ(outcome.writes[0].name, "add_plugin");
        EXPECT_EQ(outcome.writes[0].arguments["plugin_name"], plugin);
    }
}

// How the demo reads figures, units, names and the text around them, and what it says back: each row a
// request on the song above, with the write it makes (none: it asks or says why not) and what the reply
// must say and must not say. `written` is the write's output, when the reply after it matters.
TEST(DemoAgentWriteForms, EachRequestWritesWhatItSaysOrAsksQuotingItsWords) {
    struct Row {
        std::string message;
        std::string tool;  // empty: nothing is written
        Json args;         // the arguments the write carries (those named)
        std::string says;  // part of the reply
        std::string never = "put it back";
        Json written = nullptr;
        Song song = {};
    };
    Song kickAtZero;
    kickAtZero.faders["Kick"] = 0.0;
    Song leadAtTop;
    leadAtTop.faders["Lead Vox"] = 5.9;
    const std::string tenMs = "How much should it move? I can't read \u201C10 ms\u201D as an amount in dB.";
    const Json keysAt = {{"tracks", {{{"track_name", "Keys"}, {"value", "-inf dB"}}}}};
    const Row rows[] = {
        // A level is in dB: another unit, with "by" or without, is asked about; so is a bare figure no
        // fader moves by. A plug-in's control keeps its own units.
        {"turn the keys down by 10 ms", "", nullptr, tenMs},
        {"turn the keys down 10 ms", "", nullptr, tenMs},
        {"turn the keys up by 30%", "", nullptr, "I can't read \u201C30%\u201D as an amount in dB."},
        {"lower the bass by 2 milliseconds", "", nullptr, "I can't read \u201C2 milliseconds\u201D"},
        {"lower the bass by 2 percent", "", nullptr, "I can't read \u201C2 percent\u201D"},
        {"set the keys volume to 80%", "", nullptr,
         "At what level? I can't read \u201C80%\u201D as a level in dB."},
        {"turn the keys up 80", "", nullptr,
         "How much should it move? I can't read \u201C80\u201D as an amount in dB."},
        {"send the keys to bus 1 at 10 ms", "", nullptr,
         "At what level? I can't read \u201C10 ms\u201D as an amount in dB."},
        {"send the lead vox to the vocal verb at -18",
         "set_send_level",
         {{"track_name", "Lead Vox"}, {"bus_label", "Bus 1"}, {"target_db", -18.0}, {"create", true}},
         ""},
        {"set the compressor attack on the lead vox to 30 ms",
         "set_plugin_parameter",
         {{"parameter_name", "Attack"}, {"value", "30 ms"}},
         ""},
        {"pan the keys 50% left", "", nullptr,
         "Where should it sit? The pan knob runs from L64 to R63, so I can't place \u201C50%\u201D."},
        // Spaces Unicode has are spaces; the bottom said as the application shows it is the bottom; a
        // vulgar fraction is asked about, quoted.
        {"set the keys to -6\u00A0dB",
         "set_track_volume",
         {{"tracks", {{{"track_name", "Keys"}, {"value", "-6.0 dB"}}}}},
         ""},
        {"set\u202Fthe keys to -6\u202FdB",
         "set_track_volume",
         {{"tracks", {{{"track_name", "Keys"}, {"value", "-6.0 dB"}}}}},
         ""},
        {"set the keys to -\u221E dB",
         "set_track_volume",
         keysAt,
         "Keys volume: -4.0 dB \u2192 -\u221E dB.",
         "stopped",
         {{"status", "ok"}, {"message", "Keys volume: -4.0 dB \u2192 -\u221E dB."}}},
        {"set the keys to \u2212\u221E", "set_track_volume", keysAt, ""},
        {"turn the keys up \u00BD dB", "", nullptr, "I can't read \u201C\u00BD dB\u201D"},
        {"turn the keys up 1\u00BD dB", "", nullptr, "I can't read \u201C1\u00BD dB\u201D"},
        // Nothing is written where the mix already is.
        {"raise the kick 0.05 dB", "", nullptr, "Kick is already at 0.0 dB. Nothing moved.", "put it back",
         nullptr, kickAtZero},
        {"set the bass to -4 dB", "", nullptr, "Bass is already at -4.0 dB. Nothing moved."},
        {"pan the kick center", "", nullptr, "Kick is already in the center. Nothing moved."},
        // A write the fader read back where it was moved nothing; one that stopped at the top says where.
        {"raise the kick 0.1 dB",
         "set_track_volume",
         nullptr,
         "Kick's fader stayed where it was, at -4.0 dB",
         "put it back",
         {{"status", "ok"}, {"message", "Kick volume: -4.0 dB \u2192 -4.0 dB"}}},
        {"push the lead vox up 12 dB",
         "set_track_volume",
         nullptr,
         "Lead Vox: it stopped at the fader's top, +5.9 dB.",
         "+6.0",
         {{"status", "ok"}, {"message", "Lead Vox volume: -4.0 dB \u2192 +5.9 dB"}}},
        {"push the lead vox up 1 dB",
         "set_track_volume",
         nullptr,
         "Lead Vox's fader is already at its top, +5.9 dB.",
         "no step",
         {{"status", "ok"}, {"message", "Lead Vox volume: +5.9 dB \u2192 +5.9 dB"}},
         leadAtTop},
        // The question quotes from the first word no form places to the end.
        {"set all tracks to -10 dB", "", nullptr, "\u201Call tracks to -10 dB\u201D"},
        {"set the kick 2 dB above the snare", "", nullptr, "\u201C2 dB above the snare\u201D"},
        // A send with no level: one already there is left as it is, a new one needs its level.
        {"send the backing vox to the vocal verb", "", nullptr,
         "Backing Vox already sends to Vocal Verb (Bus 1) at -9.0 dB."},
        {"send the keys to the vocal verb", "", nullptr, "At what level?"},
        // The vocals are the lead and the backing vocals, not their reverb; one slot takes one track.
        {"turn the vocals down 3 dB",
         "set_track_volume",
         {{"tracks",
           {{{"track_name", "Lead Vox"}, {"value", "-7.0 dB"}},
            {{"track_name", "Backing Vox"}, {"value", "-7.0 dB"}}}}},
         ""},
        {"mute the vocals", "set_track_mute", {{"track_names", {"Lead Vox", "Backing Vox"}}}, ""},
        {"add a compressor to the vocals", "", nullptr, "I couldn't tell which track you mean."},
        // A new name as said: quotes in a pair and closing fillers left out, a second clause asked about.
        {"rename the keys to Bob's Piano", "rename_track", {{"new_name", "Bob's Piano"}}, ""},
        {"rename the keys to Piano please", "rename_track", {{"new_name", "Piano"}}, ""},
        {"rename the keys to \u201CPiano\u201D, thanks", "rename_track", {{"new_name", "Piano"}}, ""},
        {"rename the keys to \"Piano, not the bass\"",
         "rename_track",
         {{"new_name", "Piano, not the bass"}},
         ""},
        {"rename the keys to 'Bob's Piano'", "rename_track", {{"new_name", "Bob's Piano"}}, ""},
        {"rename the keys to \"Piano\" or \"Organ\"", "", nullptr, "I can't tell what to do with"},
        {"rename the keys to 'Piano' or 'Organ'", "", nullptr, "I can't tell what to do with"},
        {"rename the keys to Piano, not the bass", "", nullptr,
         "What should it be called? I can't tell whether \u201CPiano, not the bass\u201D is all of the "
         "name."},
        // Only a plug-in Logic can insert is added; the reverb already on the bus keeps its name.
        {"add a space verb to the keys", "", nullptr, "Which plug-in should I add? SpaceVerb isn't one"},
        {"bypass the space verb on the vocal verb",
         "set_plugin_bypass",
         {{"track_name", "Vocal Verb"}, {"plugin_name", "SpaceVerb"}, {"bypassed", true}},
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        const auto outcome = turnOn(row.message, row.song, row.written);
        if (row.tool.empty()) {
            EXPECT_TRUE(outcome.writes.empty()) << outcome.writes.front().arguments.dump();
            EXPECT_FALSE(outcome.prose.empty());
        } else if (outcome.writes.size() != 1u) {
            ADD_FAILURE() << "writes: " << outcome.writes.size() << " " << outcome.prose;
            continue;
        } else {
            EXPECT_EQ(outcome.writes[0].name, row.tool);
            if (row.args.is_object()) {
                for (const auto& [key, value] : row.args.items())
                    EXPECT_EQ(outcome.writes[0].arguments[key], value) << key;
            }
        }
        EXPECT_TRUE(contains(outcome.prose, row.says)) << outcome.prose;
        if (!outcome.prose.empty()) {
            EXPECT_FALSE(contains(outcome.prose, row.never)) << outcome.prose;
        }
    }
}

// Logic quits while a plan is carried out: the steps are read again, and the reply says Logic quit, that
// the step running then may have changed and that the steps after it were left as they were, never the
// write's FAIL line.
TEST(DemoAgentWriteForms, APlanStepThatLogicQuittingStoppedSaysSo) {
    Agent::Turn turn;
    turn.ask.message = "Do it";
    turn.ask.historyTexts = {
        "[PLAN YOU PROPOSED, awaiting the user's yes: Lead Vox sitting in the mix]\n"
        "set_plugin_parameters {\"track_name\":\"Lead "
        "Vox\",\"plugin_name\":\"Compressor\",\"plugin_index\":1,"
        "\"params\":[{\"parameter_name\":\"Threshold\",\"value\":\"-24 dB\"}]}\n"
        "set_plugin_parameters {\"track_name\":\"Keys\",\"plugin_name\":\"Channel EQ\",\"plugin_index\":0,"
        "\"params\":[{\"parameter_name\":\"Band 1 Gain\",\"value\":\"-2 dB\"}]}"};
    auto reads = Agent::next(turn);
    ASSERT_EQ(reads.calls.size(), 2u) << reads.prose;
    for (const auto& call : reads.calls)
        turn.outputs.emplace_back(call.name, Json{{"parameters", Json::array()}});
    auto writes = Agent::next(turn);
    ASSERT_EQ(writes.calls.size(), 2u) << writes.prose;
    turn.outputs.emplace_back(
        "set_plugin_parameters",
        Json{{"status", "partial"},
             {"message",
              "Compressor on Lead Vox \u2014 0/1 writes succeeded.\nFAIL  Threshold: Could not "
              "open plugin window"}});
    turn.outputs.emplace_back("set_plugin_parameters",
                              Json{{"status", "error"}, {"message", "Logic Pro is not running."}});
    // The steps that failed are read again, and Logic is gone.
    const auto rereads = Agent::next(turn);
    ASSERT_EQ(rereads.calls.size(), 2u) << rereads.prose;
    for (const auto& call : rereads.calls) {
        EXPECT_EQ(call.name, "get_plugin_parameters");
        turn.outputs.emplace_back(call.name,
                                  Json{{"status", "error"}, {"message", "Logic Pro is not running."}});
    }
    const auto reply = Agent::next(turn);
    EXPECT_FALSE(contains(reply.prose, "FAIL")) << reply.prose;
    EXPECT_FALSE(contains(reply.prose, "Could not open plugin window")) << reply.prose;
    EXPECT_TRUE(
        contains(reply.prose,
                 "Logic Pro quit while I was changing the Compressor on Lead Vox. I couldn't read its "
                 "Threshold back, so it may have changed."))
        << reply.prose;
    // The second step found Logic gone: it never started, and its move was left as it was.
    EXPECT_TRUE(
        contains(reply.prose, "Logic Pro had quit by then, so I left the Channel EQ on Keys as it was."))
        << reply.prose;
    const Json& moves = reply.extra["plan"]["moves"];
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0]["status"], "unsure");
    EXPECT_TRUE(contains(moves[0]["why"].get<std::string>(), "may have changed")) << moves[0].dump();
    EXPECT_EQ(moves[1]["status"], "failed");

    // The first step landed before Logic quit: the reply says it landed, then the step Logic stopped.
    Agent::Turn later;
    later.ask = turn.ask;
    reads = Agent::next(later);
    for (const auto& call : reads.calls)
        later.outputs.emplace_back(call.name, Json{{"parameters", Json::array()}});
    writes = Agent::next(later);
    ASSERT_EQ(writes.calls.size(), 2u) << writes.prose;
    later.outputs.emplace_back(
        "set_plugin_parameters",
        Json{{"status", "ok"},
             {"message",
              "Compressor on Lead Vox \u2014 1/1 writes succeeded.\nOK  Threshold: -20.0 "
              "dB \u2192 -24.0 dB"}});
    later.outputs.emplace_back("set_plugin_parameters",
                               Json{{"status", "error"}, {"message", "Logic Pro is not running."}});
    const auto reread = Agent::next(later);
    ASSERT_EQ(reread.calls.size(), 1u) << reread.prose;
    EXPECT_EQ(reread.calls[0].arguments["plugin_name"], "Channel EQ");
    later.outputs.emplace_back("get_plugin_parameters",
                               Json{{"status", "error"}, {"message", "Logic Pro is not running."}});
    const auto landed = Agent::next(later);
    const auto before = landed.prose.find("Before Logic Pro quit, this landed:");
    const auto threshold = landed.prose.find("Lead Vox: Compressor Threshold -20.0 dB \u2192 -24.0 dB");
    const auto quit = landed.prose.find(
        "Logic Pro quit while I was changing the Channel EQ on Keys. I couldn't read its Band 1 Gain back, "
        "so "
        "it may have changed.");
    EXPECT_LT(before, threshold) << landed.prose;
    EXPECT_LT(threshold, quit) << landed.prose;
    EXPECT_NE(quit, std::string::npos) << landed.prose;
    ASSERT_EQ(landed.extra["plan"]["moves"].size(), 2u);
    EXPECT_EQ(landed.extra["plan"]["moves"][0]["status"], "done");
    EXPECT_EQ(landed.extra["plan"]["moves"][1]["status"], "unsure");
}

// A request that needs the song's tracks, when Logic gives no list or an empty one (as it does right
// after it is reopened), says the tracks could not be read and writes nothing, whatever it asked.
TEST(DemoAgentWriteForms, ATrackListLogicCouldNotGiveIsSaidAndNothingIsWritten) {
    const std::string again = "I changed nothing; ask again once Logic shows the song.";
    const std::pair<Json, std::string> lists[] = {
        {{{"tracks", Json::array()}}, "I couldn't read the tracks of the song just now. " + again},
        {{{"status", "error"}, {"message", "Could not read the track list. Tell the user to retry."}},
         "I couldn't read the tracks of the song just now. " + again},
        {{{"status", "error"}, {"message", "Logic Pro is not running."}},
         "Logic Pro isn't running, so I couldn't read the tracks of the song. " + again},
    };
    for (const auto& [list, said] : lists) {
        for (const char* message : {"set the snare to -6 dB", "revert the keys", "list the tracks",
                                    "listen to the keys", "make my vocal brighter"}) {
            SCOPED_TRACE(std::string(message) + " after " + list.dump());
            Agent::Turn turn;
            turn.ask.message = message;
            const auto first = Agent::next(turn);
            ASSERT_EQ(first.calls.size(), 1u) << first.prose;
            ASSERT_EQ(first.calls[0].name, "list_tracks");
            turn.outputs.emplace_back("list_tracks", list);
            const auto step = Agent::next(turn);
            EXPECT_TRUE(step.calls.empty());
            EXPECT_EQ(step.prose, said);
        }
    }
}

// A level write the fader read back where it was moved nothing, so "put it back" passes over it to the
// change before it.
TEST(DemoAgentWriteForms, AWriteThatMovedNothingIsNotPutBack) {
    Agent::Turn turn;
    turn.ask.message = "put it back";
    turn.ask.historyTexts = {
        "[tool ok] set_track_volume | args: {\"tracks\":[{\"track_name\":\"Bass\",\"value\":\"-6.0 dB\"}]} | "
        "result: Bass volume: 0.0 dB \u2192 -6.0 dB",
        "[tool ok] set_track_volume | args: {\"tracks\":[{\"track_name\":\"Kick\",\"value\":\"-0.1 dB\"}]} | "
        "result: Kick volume: -0.2 dB \u2192 -0.2 dB"};
    const auto read = Agent::next(turn);
    ASSERT_EQ(read.calls.size(), 1u) << read.prose;
    EXPECT_EQ(read.calls[0].name, "get_track_details");
    EXPECT_EQ(read.calls[0].arguments["track_names"], Json::array({"Bass"}));
}

// A put-back Logic refuses is read again: the reply says what the fader shows, not the tool's words.
TEST(DemoAgentWriteForms, AFailedPutBackSaysWhatTheFaderShows) {
    Agent::Turn turn;
    turn.ask.message = "put it back";
    turn.ask.historyTexts = {
        "[tool ok] set_track_volume | args: {\"tracks\":[{\"track_name\":\"Bass\",\"value\":\"-6.0 dB\"}]} | "
        "result: Bass volume: 0.0 dB \u2192 -6.0 dB"};
    const Json bassAt = {
        {"tracks", {{{"trackName", "Bass"}, {"volumeDb", -6.0}, {"volumeDisplay", "-6.0 dB"}}}}};
    const auto read = Agent::next(turn);
    ASSERT_EQ(read.calls.size(), 1u) << read.prose;
    turn.outputs.emplace_back("get_track_details", bassAt);
    const auto write = Agent::next(turn);
    ASSERT_EQ(write.calls.size(), 1u) << write.prose;
    EXPECT_EQ(write.calls[0].name, "set_track_volume");
    turn.outputs.emplace_back("set_track_volume",
                              Json{{"status", "error"},
                                   {"message",
                                    "No changes applied. Failed: 'Bass' \u2014 dB write missed [error_kind: "
                                    "write_missed]. Retry once with get_track_details first."}});
    const auto reread = Agent::next(turn);
    ASSERT_EQ(reread.calls.size(), 1u) << reread.prose;
    EXPECT_EQ(reread.calls[0].name, "get_track_details");
    turn.outputs.emplace_back("get_track_details", bassAt);
    const auto reply = Agent::next(turn);
    EXPECT_TRUE(reply.calls.empty());
    EXPECT_EQ(
        reply.prose,
        "I couldn't put back the fader of Bass as it was. I read it again: Bass volume still reads -6.0 dB: "
        "it didn't go back.");
}

// A write that answered that Logic is not running may still have moved the control: a read made after
// it says what it left, and only a read Logic cannot answer leaves "it may have changed".
TEST(DemoAgentWriteForms, AWriteThatFoundLogicGoneIsSaidAsTheReadAfterItShows) {
    const Json gone = {{"status", "error"},
                       {"message", "No changes applied. Logic Pro is not running. Do not retry."}};
    auto outcome = turnOn("turn the keys up 3 dB", {}, gone);
    EXPECT_EQ(outcome.prose,
              "That didn't go through as asked. I read it again: the fader of Keys still reads -4.0 dB: that "
              "change didn't land.");
    Song moved;
    moved.faders["Keys"] = -3.5;
    // The first read is the one before the write; the read after it shows the fader moved part way.
    Agent::Turn turn;
    turn.ask.message = "turn the keys up 3 dB";
    Json list = Json::array();
    for (const auto& name : kTracks) list.push_back({{"name", name}});
    turn.outputs.emplace_back("list_tracks", Json{{"tracks", list}});
    turn.outputs.emplace_back("get_track_details", Song{}.details());
    ASSERT_EQ(Agent::next(turn).calls.at(0).name, "set_track_volume");
    turn.outputs.emplace_back("set_track_volume", gone);
    ASSERT_EQ(Agent::next(turn).calls.at(0).name, "get_track_details");
    turn.outputs.emplace_back("get_track_details", moved.details());
    EXPECT_EQ(Agent::next(turn).prose,
              "That didn't go through as asked. I read it again: the fader of Keys now reads -3.5 dB.");
    // Logic answers no read either: then the fader may have changed.
    Agent::Turn unread = turn;
    unread.outputs.back().second = gone;
    EXPECT_EQ(Agent::next(unread).prose.rfind("Logic Pro quit while I was changing the fader of Keys. I "
                                              "couldn't read it back, so it may have changed.",
                                              0),
              0u);
}

// A plug-in the demo added is put back from the slot it landed in, while the chain shows it there; a
// chain changed since is said as it reads, and a removal Logic refuses is read again and said as the
// chain now reads.
TEST(DemoAgentWriteForms, AnAddedPlugInIsPutBackFromItsSlot) {
    const std::vector<std::string> history = {
        "[tool ok] add_plugin | args: {\"track_name\":\"Bass\",\"plugin_name\":\"Channel EQ\"} | result: "
        "Added "
        "Channel EQ to Bass at slot 2."};
    auto bassChain = [](const std::vector<std::string>& names) {
        Json plugins = Json::array();
        for (std::size_t i = 0; i < names.size(); ++i)
            plugins.push_back({{"index", i}, {"name", names[i]}, {"isBypassed", false}});
        return Json{{"tracks", {{{"trackName", "Bass"}, {"plugins", plugins}}}}};
    };
    struct Case {
        std::vector<std::string> chain;
        std::string said;  // empty: the removal is written
    };
    const Case cases[] = {
        {{"Channel EQ", "Compressor", "Channel EQ", "Velmora Plugin"}, ""},
        {{"Channel EQ", "Channel EQ", "Compressor", "Velmora Plugin"},
         "Bass's chain has changed since I added the Channel EQ, so I can't tell which one is mine: it reads "
         "Channel EQ, Channel EQ, Compressor, Velmora Plugin. I left it as it is."},
        {{"Compressor", "Velmora Plugin"},
         "Bass's chain no longer holds the Channel EQ I added: it reads Compressor, Velmora Plugin. I left "
         "it "
         "as it is."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        Agent::Turn turn;
        turn.ask.message = "put it back";
        turn.ask.historyTexts = history;
        const auto read = Agent::next(turn);
        ASSERT_EQ(read.calls.size(), 1u) << read.prose;
        EXPECT_EQ(read.calls[0].name, "get_track_details");
        turn.outputs.emplace_back("get_track_details", bassChain(c.chain));
        const auto write = Agent::next(turn);
        if (!c.said.empty()) {
            EXPECT_TRUE(write.calls.empty());
            EXPECT_EQ(write.prose, c.said);
            continue;
        }
        ASSERT_EQ(write.calls.size(), 1u) << write.prose;
        EXPECT_EQ(write.calls[0].name, "remove_plugin");
        EXPECT_EQ(write.calls[0].arguments["plugin_index"], 2);
        EXPECT_EQ(write.calls[0].arguments["plugin_name"], "Channel EQ");
        // Logic answers, but the removal does not go through: the chain is read again and said.
        turn.outputs.emplace_back("remove_plugin",
                                  Json{{"status", "error"},
                                       {"message",
                                        "Chain mismatch: index 2 on Bass is 'Compressor'. Use the "
                                        "matching index, or plugin_index -1 to match by name."}});
        const auto reread = Agent::next(turn);
        ASSERT_EQ(reread.calls.size(), 1u) << reread.prose;
        EXPECT_EQ(reread.calls[0].name, "get_track_details");
        turn.outputs.emplace_back("get_track_details", bassChain(c.chain));
        const auto reply = Agent::next(turn);
        EXPECT_EQ(reply.prose,
                  "I couldn't put back the Channel EQ on Bass as it was. I read it again: Bass's chain reads "
                  "Channel EQ, Compressor, Channel EQ, Velmora Plugin.");
    }
}

// Random requests made of a mixing engineer's words, with a fixed seed: none that holds a negation, a
// comparison, two amounts, a unit the demo does not know or one no level is in (ms, %), grouped digits
// or an exponent changes the mix, and every write lands on a track the request named.
TEST(DemoAgentWriteForms, RandomRequestsWriteOnlyWhatTheyNamePlainly) {
    struct Piece {
        std::string words;
        std::string track;  // the song's track it names
        bool amount = false;
        bool poison = false;  // no change may be read from a request that holds it
    };
    auto plain = [](std::vector<std::string> words) {
        std::vector<Piece> out;
        for (auto& w : words) out.push_back({w, "", false, false});
        return out;
    };
    const std::vector<Piece> verbs =
        plain({"set",   "turn",   "bring", "take", "pull",   "push",   "make", "raise",
               "lower", "drop",   "boost", "cut",  "add",    "change", "pan",  "mute",
               "solo",  "unmute", "send",  "move", "bypass", "remove", "back", "please"});
    const std::vector<Piece> tracks = {
        {"the keys", "Keys", false, false},       {"the bass", "Bass", false, false},
        {"the kick", "Kick", false, false},       {"the snare", "Snare", false, false},
        {"the vocal", "Lead Vox", false, false},  {"lead vox", "Lead Vox", false, false},
        {"the verb", "Vocal Verb", false, false}, {"the backing vox", "Backing Vox", false, false},
        {"piano", "Keys", false, false}};
    const std::vector<Piece> joints = plain({"up",
                                             "down",
                                             "off",
                                             "back",
                                             "louder",
                                             "quieter",
                                             "to",
                                             "at",
                                             "by",
                                             "on",
                                             "and",
                                             ",",
                                             "volume",
                                             "level",
                                             "eq",
                                             "for me",
                                             "left",
                                             "right",
                                             "center",
                                             "at 300 Hz",
                                             "at 2.5k",
                                             "at 100 hertz",
                                             "the compressor",
                                             "a limiter",
                                             "to bus 1",
                                             "before the eq",
                                             "a touch",
                                             "a bit"});
    const std::vector<Piece> amounts = {{"3 dB", "", true, false},          {"-6 dB", "", true, false},
                                        {"+2 dB", "", true, false},         {"2", "", true, false},
                                        {"one", "", true, false},           {"two dB", "", true, false},
                                        {"minus five dB", "", true, false}, {"6.5 dB", "", true, false},
                                        {"\u221215 dB", "", true, false},   {"30", "", true, false},
                                        {"1000 dB", "", true, false},       {"0 dB", "", true, false}};
    const std::vector<Piece> poisons = {{"not", "", false, true},
                                        {"don't", "", false, true},
                                        {"never", "", false, true},
                                        {"but not the keys", "", false, true},
                                        {"do not", "", false, true},
                                        {"below the vocal", "", false, true},
                                        {"above the bass", "", false, true},
                                        {"louder than the kick", "", false, true},
                                        {"3 lufs", "", true, true},
                                        {"4 units", "", true, true},
                                        {"2 dbfs", "", true, true},
                                        {"1,000 dB", "", true, true},
                                        {"-2,500 dB", "", true, true},
                                        {"1e3 dB", "", true, true},
                                        {"10^3 dB", "", true, true},
                                        {"1e-3 dB", "", true, true},
                                        // A level is in dB: no other unit, "by" before it or not.
                                        {"10 ms", "", true, true},
                                        {"by 10 ms", "", true, true},
                                        {"30%", "", true, true},
                                        {"by 2 percent", "", true, true},
                                        {"2 milliseconds", "", true, true}};
    std::mt19937 random(130);
    auto pick = [&](const std::vector<Piece>& from) -> const Piece& {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    // The shapes of the demo's requests, each slot filled at random ("T" a track, "A" an amount, "J" any
    // other word of the vocabulary), with words no form places put anywhere in half of them; and bags of
    // the vocabulary's words in any order.
    const std::vector<std::vector<std::string>> shapes = {{"turn", "T", "up", "A"},
                                                          {"turn", "T", "down", "A"},
                                                          {"bring", "T", "J", "A"},
                                                          {"turn", "T", "and", "T", "down", "A"},
                                                          {"set", "T", "to", "A"},
                                                          {"set", "T", "volume", "A"},
                                                          {"set", "T", "at", "A"},
                                                          {"take", "A", "off", "T"},
                                                          {"make", "T", "louder", "by", "A"},
                                                          {"lower", "T", "A"},
                                                          {"pan", "T", "left", "A"},
                                                          {"pan", "T", "A", "right"},
                                                          {"mute", "T"},
                                                          {"solo", "T", "and", "T"},
                                                          {"send", "T", "to bus 1 at", "A"},
                                                          {"cut", "A", "at 300 Hz on", "T", "eq"},
                                                          {"add", "A", "to", "T"},
                                                          {"J", "T", "J", "A"}};
    std::vector<Piece> literals;
    literals.reserve(16);  // the shapes' own words, kept in place while a request points at them
    int writes = 0, forbidden = 0;
    for (int n = 0; n < 50000; ++n) {
        std::vector<const Piece*> request;
        if (n % 4 == 3) {
            request.push_back(&pick(verbs));
            const int length = std::uniform_int_distribution<int>(2, 7)(random);
            for (int i = 0; i < length; ++i) {
                const int kind = std::uniform_int_distribution<int>(0, 2)(random);
                request.push_back(kind == 0 ? &pick(tracks) : kind == 1 ? &pick(joints) : &pick(amounts));
            }
        } else {
            literals.clear();
            for (const auto& slot :
                 shapes[std::uniform_int_distribution<std::size_t>(0, shapes.size() - 1)(random)])
                if (slot == "T") {
                    request.push_back(&pick(tracks));
                } else if (slot == "A") {
                    request.push_back(&pick(amounts));
                } else if (slot == "J") {
                    request.push_back(&pick(joints));
                } else {
                    literals.push_back({slot, "", false, false});
                    request.push_back(&literals.back());
                }
        }
        if (random() % 2 == 0) {
            const auto at = std::uniform_int_distribution<std::size_t>(1, request.size())(random);
            request.insert(request.begin() + static_cast<long>(at),
                           random() % 3 == 0 ? &pick(amounts) : &pick(poisons));
        }
        std::string message;
        std::set<std::string> named;
        int amountsSaid = 0;
        bool poisoned = false;
        for (const Piece* p : request) {
            message += (message.empty() || p->words == "," ? "" : " ") + p->words;
            if (!p->track.empty()) named.insert(p->track);
            amountsSaid += p->amount ? 1 : 0;
            poisoned = poisoned || p->poison;
        }
        const bool mustNotWrite = poisoned || amountsSaid > 1;
        forbidden += mustNotWrite ? 1 : 0;
        const auto outcome = turnOn(message);
        for (const auto& call : outcome.writes) {
            ++writes;
            EXPECT_FALSE(mustNotWrite) << message << " wrote " << call.name << " " << call.arguments.dump();
            std::vector<std::string> written;
            if (call.arguments.contains("tracks"))
                for (const auto& t : call.arguments["tracks"]) written.push_back(t["track_name"]);
            if (call.arguments.contains("track_names"))
                for (const auto& t : call.arguments["track_names"]) written.push_back(t);
            if (call.arguments.contains("track_name")) written.push_back(call.arguments["track_name"]);
            EXPECT_FALSE(written.empty()) << message << ": " << call.arguments.dump();
            for (const auto& track : written)
                EXPECT_TRUE(named.count(track))
                    << message << " wrote " << track << ": " << call.arguments.dump();
        }
        if (::testing::Test::HasFailure()) break;
    }
    // The sweep holds both kinds of requests in numbers.
    EXPECT_GT(writes, 8000);
    EXPECT_GT(forbidden, 20000);
}

// A turn on `message` after `history` (the user's items marked), with every read answered from the song
// above until the turn closes: the writes it made.
std::vector<Agent::Call> writesAfter(const std::string& message, const std::vector<std::string>& history,
                                     const std::vector<bool>& fromUser) {
    Agent::Turn turn;
    turn.ask.message = message;
    turn.ask.historyTexts = history;
    turn.ask.fromUser = fromUser;
    Json list = Json::array();
    for (const auto& name : kTracks) list.push_back({{"name", name}});
    std::vector<Agent::Call> writes;
    for (int round = 0; round < 8; ++round) {
        const auto step = Agent::next(turn);
        if (step.calls.empty()) return writes;
        for (const auto& call : step.calls) {
            Json output = {{"status", "ok"}, {"message", "done"}};
            if (isWrite(call.name)) {
                writes.push_back(call);
            } else if (call.name == "list_tracks") {
                output = {{"tracks", list}};
            } else if (call.name == "get_track_details") {
                output = Song{}.details();
            } else if (call.name == "get_plugin_parameters") {
                output = Song::eq();
            } else if (call.name == "listen_to_playback") {
                output = {{"status", "ok"},
                          {"summary", "Audio captured for analyze_audio: Lead Vox, Stereo Out."}};
            } else if (call.name == "analyze_audio") {
                output = {{"status", "ok"}, {"text", "== Lead Vox ==\n[Audio] Bright."}};
            }
            turn.outputs.emplace_back(call.name, output);
        }
    }
    ADD_FAILURE() << "the agent kept going on " << message;
    return writes;
}

// With a change made, a plan waiting or a removal waiting for its yes, random messages that hold a
// put-back, a yes, a confirmation or a plan's words inside a negation, a question about the command or a
// deferral, or the command asked with a question mark, never write; the plain command after the same
// history does.
TEST(DemoAgentWriteForms, WordsAroundACommandNeverCarryItOut) {
    struct History {
        const char* name;
        std::vector<std::string> items;
        std::vector<bool> fromUser;
        std::string plainly;  // the command that carries out what waits
    };
    const History histories[] = {
        {"a change made",
         {"set the bass to -4 dB",
          "[tool ok] set_track_volume | args: {\"tracks\":[{\"track_name\":\"Bass\",\"value\":\"-4.0 dB\"}]} "
          "| result: Bass volume: -8.0 dB \u2192 -4.0 dB",
          "Bass volume: -8.0 dB \u2192 -4.0 dB\n\nSay \u201Cput it back\u201D to undo it."},
         {true, false, false},
         "put it back"},
        {"a plan waiting",
         {"make my vocal brighter",
          "Here's how I'd make Lead Vox brighter. Shall I go ahead?\n"
          "[PLAN YOU PROPOSED, awaiting the user's yes: Brighter Lead Vox]\n"
          "set_plugin_parameters {\"track_name\":\"Lead Vox\",\"plugin_name\":\"Channel "
          "EQ\",\"plugin_index\":0,"
          "\"params\":[{\"parameter_name\":\"Band 3 Gain\",\"value\":\"+3 dB\"}]}"},
         {true, false},
         "Do it"},
        {"a removal waiting",
         {"remove the de-esser from the lead vox",
          "[tool failed] remove_plugin | args: {\"track_name\":\"Lead Vox\",\"plugin_name\":\"DeEsser 2\"} | "
          "result: Removing a plug-in needs the user's yes.",
          "Removing DeEsser 2 from Lead Vox can't be undone: its settings go with it. Shall I remove it?"},
         {true, false, false},
         "Yes, remove it"},
    };
    const std::vector<std::string> commands = {"undo that",
                                               "put it back",
                                               "revert",
                                               "revert the bass",
                                               "go back",
                                               "undo",
                                               "confirm",
                                               "yes",
                                               "do it",
                                               "go ahead",
                                               "remove it",
                                               "yes, remove it",
                                               "yes, do it",
                                               "confirm the removal",
                                               "make my vocal brighter",
                                               "carry out the plan"};
    const std::vector<std::string> negations = {"don't",         "do not",
                                                "never",         "please don't",
                                                "why can't you", "I can't",
                                                "did you",       "I don't want you to",
                                                "no need to",    "can you tell me if you'll",
                                                "why would you", "you shouldn't"};
    const std::vector<std::string> deferrals = {
        "later", "not now", "tomorrow", "after the chorus", "in a minute", "when I say so", "next week"};
    std::mt19937 random(134);
    auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    for (const auto& history : histories) {
        SCOPED_TRACE(history.name);
        EXPECT_FALSE(writesAfter(history.plainly, history.items, history.fromUser).empty())
            << history.plainly;
        for (int n = 0; n < 1500; ++n) {
            std::string message;
            switch (n % 6) {
                case 0:
                    message = pick(negations) + " " + pick(commands);
                    break;
                case 1:
                    message = pick(commands) + " " + pick(deferrals);
                    break;
                case 2:
                    message = pick(negations) + " " + pick(commands) + "?";
                    break;
                case 3:
                    message = pick(commands) + ", " + pick(deferrals);
                    break;
                case 4:
                    message = pick(commands) + "?";
                    break;
                default:
                    message = pick(commands) + "? no, don't";
                    break;
            }
            const auto writes = writesAfter(message, history.items, history.fromUser);
            EXPECT_TRUE(writes.empty())
                << message << " wrote " << writes.front().name << " " << writes.front().arguments.dump();
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The closing words are the demo's own: whatever a tool answers (a change that went through, a failure,
// Logic gone), the reply is built from the fields of the result, never from the sentences the tool wrote
// for the model.
// Every kind of line a tool writes for the model: a batch's columns and count, headings in capitals, an
// error kind and instructions.
const std::string kModelText =
    "Channel EQ on Keys \u2014 1/2 writes succeeded.\n"
    "OK    Band 3 Gain: Band 3 Gain: 0.0 dB \u2192 3.0 dB\n"
    "FAIL  Attack: Could not open the plugin window [error_kind: write_missed]\n"
    "TRACK STATUS: 'Keys': NOT MONITORED \u2014 nothing reached the app from ANY track. Do not retry. Tell "
    "the user to wait.";

const char* const kNeverSaid[] = {"TRACK STATUS", "NOT MONITORED", "from ANY track", "writes succeeded",
                                  "error_kind",   "Do not",        "Tell the user"};

Json chainOf(const std::vector<std::string>& names) {
    Json plugins = Json::array();
    for (std::size_t i = 0; i < names.size(); ++i)
        plugins.push_back({{"index", i}, {"name", names[i]}, {"isBypassed", false}});
    return plugins;
}

// What Logic shows when every read goes through: each track at -4.0 dB, centred, with a Channel EQ, a
// Compressor and a DeEsser 2 (the reverb takes Bus 1); every plug-in control at a value of its own.
Json shown(const std::string& tool) {
    if (tool == "list_tracks") {
        Json list = Json::array();
        for (const auto& name : kTracks) list.push_back({{"name", name}, {"isMuted", false}});
        return {{"status", "ok"}, {"tracks", list}};
    }
    if (tool == "get_track_details") {
        Json tracks = Json::array();
        for (const auto& name : kTracks) {
            Json d = {{"status", "ok"},
                      {"trackName", name},
                      {"volumeDb", -4.0},
                      {"volumeDisplay", "-4.0 dB"},
                      {"pan", "0"},
                      {"plugins", chainOf({"Channel EQ", "Compressor", "DeEsser 2", "Limiter"})}};
            if (name == "Vocal Verb") d["inputBus"] = "Bus 1";
            tracks.push_back(d);
        }
        return {{"status", "ok"}, {"tracks", tracks}};
    }
    Json parameters = Json::array();
    for (const char* label : {"Band 3 Gain", "Threshold", "Attack", "Band 1 Gain", "Low Cut Frequency"})
        parameters.push_back({{"def", {{"label", label}}}, {"currentDisplay", "1.0"}});
    return {{"status", "ok"}, {"trackName", "Lead Vox"}, {"parameters", parameters}};
}

enum class Answer { success, failure, logicGone };

// What the tool under test answers: the line a change of it shows, with the model's lines around it; a
// failure of the model's lines alone; or Logic gone, as every call to Logic says then.
Json answer(const std::string& tool, Answer how) {
    if (how == Answer::logicGone)
        return {
            {"status", "error"},
            {"message", "Logic Pro is not running. Do not retry \u2014 tell the user what to fix first."}};
    if (how == Answer::failure)
        return {{"status", "error"}, {"message", kModelText}, {"summary", kModelText}, {"error", kModelText}};
    if (tool == "listen_to_playback")
        return {{"status", "ok"},
                {"summary", "Audio captured for analyze_audio: Keys, Stereo Out. " + kModelText},
                {"message", kModelText}};
    if (tool == "analyze_audio")
        return {{"status", "ok"},
                {"text", "== Keys ==\n[Audio] Warm and steady.\n" + kModelText},
                {"message", kModelText}};
    if (tool == "list_tracks" || tool == "get_track_details" || tool == "get_plugin_parameters") {
        Json out = shown(tool);
        out["message"] = kModelText;
        return out;
    }
    std::string moved;
    if (tool == "set_track_volume") moved = "Keys volume: -4.0 dB \u2192 -6.0 dB\n";
    if (tool == "set_track_pan") moved = "Keys pan: 0 \u2192 -30 (raw -30)\n";
    if (tool == "set_plugin_parameter") moved = "Threshold: -20.0 dB \u2192 -24.0 dB\n";
    if (tool == "set_send_level") moved = "Send Keys \u2192 Bus 1: -\u221E dB \u2192 -15.0 dB\n";
    return {{"status", "ok"},
            {"message", moved + kModelText},
            {"summary", kModelText},
            {"updatedPlugins", chainOf({"Channel EQ", "Compressor", "Limiter"})},
            {"new_name", "Piano"}};
}

// A call that is not under test: a read shows the song, anything else goes through.
Json goesThrough(const std::string& tool) {
    if (tool == "list_tracks" || tool == "get_track_details" || tool == "get_plugin_parameters")
        return shown(tool);
    return answer(tool, Answer::success);
}

struct Closing {
    std::string prose;
    bool called = false;  // the tool under test was called
};

// A turn to its closing words: the tool under test answers `how` (after Logic is gone, every call does),
// every other call goes through.
Closing run(const std::string& message, const std::vector<std::string>& history, const std::string& tool,
            Answer how) {
    Agent::Turn turn;
    turn.ask.message = message;
    turn.ask.historyTexts = history;
    turn.ask.fromUser.assign(history.size(), false);
    Closing result;
    bool gone = false;
    for (int round = 0; round < 12; ++round) {
        const auto step = Agent::next(turn);
        if (step.calls.empty()) {
            result.prose = step.prose;
            return result;
        }
        for (const auto& call : step.calls) {
            const bool underTest = call.name == tool;
            result.called = result.called || underTest;
            if (gone)
                turn.outputs.emplace_back(call.name, answer(call.name, Answer::logicGone));
            else
                turn.outputs.emplace_back(call.name,
                                          underTest ? answer(call.name, how) : goesThrough(call.name));
            gone = gone || (underTest && how == Answer::logicGone);
        }
    }
    ADD_FAILURE() << "the agent kept going";
    return result;
}

TEST(DemoAgentWriteForms, NoReplyHoldsATextWrittenForTheModel) {
    const std::string plan =
        "[PLAN YOU PROPOSED, awaiting the user's yes: Lead Vox sitting in the mix]\n"
        "set_plugin_parameters {\"track_name\":\"Lead "
        "Vox\",\"plugin_name\":\"Compressor\",\"plugin_index\":1,"
        "\"params\":[{\"parameter_name\":\"Threshold\",\"value\":\"-24 dB\"}]}";
    const std::string removalAsked =
        "[tool failed] remove_plugin | args: {\"track_name\":\"Lead Vox\",\"plugin_name\":\"DeEsser 2\"} | "
        "result: Not removed.";
    struct Case {
        std::string message;
        std::vector<std::string> history;
        std::vector<std::string> tools;  // each tool of the turn, answering in turn
    };
    const std::vector<Case> cases = {
        {"list the tracks", {}, {"list_tracks"}},
        {"describe the tracks", {}, {"get_track_details"}},
        {"what's the bass level?", {}, {"get_track_details"}},
        {"set the keys to -6 dB", {}, {"get_track_details", "set_track_volume"}},
        {"pan the keys left 30", {}, {"get_track_details", "set_track_pan"}},
        {"mute the snare", {}, {"set_track_mute"}},
        {"solo the lead vox", {}, {"set_track_solo"}},
        {"add a limiter to the bass", {}, {"add_plugin"}},
        {"remove the de-esser from the lead vox", {}, {"remove_plugin"}},
        {"yes", {removalAsked}, {"remove_plugin"}},
        {"bypass the compressor on the lead vox", {}, {"set_plugin_bypass"}},
        {"move the compressor on the lead vox before the eq", {}, {"reorder_plugin"}},
        {"set the compressor threshold on the lead vox to -24 dB",
         {},
         {"get_plugin_parameters", "set_plugin_parameter"}},
        {"send the keys to the vocal verb at -15 dB", {}, {"get_track_details", "set_send_level"}},
        {"rename the keys to Piano", {}, {"rename_track"}},
        {"listen to the keys", {}, {"listen_to_playback", "analyze_audio"}},
        {"listen to the mix", {}, {"listen_to_playback", "analyze_audio"}},
        {"Do it", {plan}, {"get_plugin_parameters", "set_plugin_parameters"}},
        {"put it back",
         {"[tool ok] set_track_volume | args: {\"tracks\":[{\"track_name\":\"Keys\",\"value\":\"-6.0 dB\"}]} "
          "| "
          "result: Keys volume: 0.0 dB \u2192 -4.0 dB"},
         {"get_track_details", "set_track_volume"}},
        {"put it back",
         {"[tool ok] add_plugin | args: {\"track_name\":\"Keys\",\"plugin_name\":\"Limiter\"} | result: "
          "Added "
          "Limiter to Keys at slot 3."},
         {"get_track_details", "remove_plugin"}},
        {"put it back",
         {"[tool ok] set_send_level | args: "
          "{\"track_name\":\"Keys\",\"bus_label\":\"Bus 1\",\"target_db\":-15,\"create\":true} | result: "
          "Send "
          "Keys \u2192 Bus 1: -\u221E dB \u2192 -15.0 dB"},
         {"set_send_level"}},
        {"put it back",
         {"[tool ok] set_track_mute | args: {\"enabled\":true,\"track_names\":[\"Snare\"]} | result: Muted "
          "Snare."},
         {"set_track_mute"}},
    };
    for (const auto& c : cases)
        for (const auto& tool : c.tools)
            for (const Answer how : {Answer::success, Answer::failure, Answer::logicGone}) {
                SCOPED_TRACE(c.message + " / " + tool + " / " + std::to_string(static_cast<int>(how)));
                const Closing r = run(c.message, c.history, tool, how);
                EXPECT_TRUE(r.called) << "the turn never called " << tool << ": " << r.prose;
                EXPECT_FALSE(r.prose.empty());
                for (const char* text : kNeverSaid) EXPECT_FALSE(contains(r.prose, text)) << r.prose;
                for (const std::string lead : {"OK ", "FAIL "})
                    EXPECT_FALSE(r.prose.rfind(lead, 0) == 0 || contains(r.prose, "\n" + lead)) << r.prose;
            }
}

}  // namespace
}  // namespace velmora
