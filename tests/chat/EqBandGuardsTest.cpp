/*
 * Checks what the chat's plugin write tools do when a request would move an EQ band that already
 * holds a boost or cut: the band keeps its values and the reply explains why. Every test builds a
 * fixture with a simulated EQ on the Bass track, which reads the plugin once and then sends writes
 * through a ChatToolExecutor. Replies are checked for guard, status or text, and the simulated
 * plugin is read directly to see what really changed. LearnedRanges is reached through static
 * calls, so each fixture points it at its own folder when built and resets it when destroyed.
 */
#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora {
namespace {

using json::Json;
using testing::ChatFixture;

// A Linear Phase EQ whose bands have their own on switch named after the band:
//   Band 1: on, +8.0 dB at 500 Hz (the user's move);
//   Band 2: off, holding +5.0 dB;
//   Band 3: on, -4.0 dB at about 10 kHz.
sim::SimPluginType linearPhaseEq(const sim::SimPluginType& channelEq, int band3GainRaw,
                                 int band1FrequencyRaw) {
    sim::SimPluginType type = channelEq;
    type.name = "Linear Phase EQ";
    for (auto& p : type.parameters) {
        // Dropping the five characters of " Used" leaves the bare band name, so "Band 1 Used"
        // becomes "Band 1", the switch the release tests write to.
        if (text::endsWith(p.name, " Used")) {
            p.name = p.name.substr(0, p.name.size() - 5);
            p.choices = {"Off", "On"};
        }
        if (p.name == "Band 1 Frequency") {  // 20 Hz a step, so 500, 600 and 400 Hz are exact
            p.law = sim::SimLaw::linear;
            p.low = 0;
            p.high = 20000;
            // The raw value counts steps of 20 Hz: 25 gives 500 Hz and 201 gives 4020 Hz.
            p.initial = band1FrequencyRaw;
        }
        // Gains count tenths of a decibel from raw 240: 320 is +8.0 dB, 290 is +5.0 dB, 200 is
        // -4.0 dB and 234 is -0.6 dB.
        if (p.name == "Band 1 Gain") p.initial = 320;
        if (p.name == "Band 2 Gain") p.initial = 290;
        if (p.name == "Band 3 Gain") p.initial = band3GainRaw;
    }
    return type;
}

// Holds one chat turn against a project whose second track, Bass, carries the EQ as its only
// plugin. The two raw arguments set the gain of Band 3 and the frequency of Band 1; the defaults
// give -4.0 dB and 500 Hz.
struct EqGuards : ChatFixture {
    explicit EqGuards(int band3GainRaw = 200, int band1FrequencyRaw = 25)
        : ChatFixture(sim::ScenarioBuilder().project("Song").track("Kick").track("Bass").selected().build()) {
        LearnedRanges::reset(dir.path() / LearnedRanges::kFileName);
        maps.reload();
        auto& parameters = world.logic.pluginWindows().parameters();
        // The changed copy of Channel EQ is complete before add runs, so the original type stays
        // as it was.
        parameters.add(linearPhaseEq(parameters.type("Channel EQ"), band3GainRaw, band1FrequencyRaw));
        world.logic.project().track(2)->plugins = {"Linear Phase EQ"};
        world.logic.refresh();
        // The executor keeps a plain pointer to a member of this fixture. Since plugins is
        // declared before executor, it is destroyed after it and the pointer stays valid for the
        // executor's whole life.
        executor.readTools.pluginInspector = &plugins;
        executor.beginTurn(thread, "Brighten the bass.");
        // The plugin is read in the same turn and thread as the writes that follow; the reply
        // itself is not needed.
        call("get_plugin_parameters",
             Json{{"track_name", "Bass"}, {"plugin_name", "Linear Phase EQ"}}.dump());
    }
    ~EqGuards() { LearnedRanges::reset(); }

    // Declaration order matters here: plugins is built from maps, and members are destroyed in
    // reverse order.
    PluginMapStore maps;
    PluginInspector plugins{inspector, maps};
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    // Runs one tool call with a fresh request but the fixture's thread and used list, so
    // successive calls belong to the same turn. With no output it returns an empty Json instead of
    // indexing into an empty list.
    Json call(const std::string& tool, const std::string& args) {
        ChatRequest request;
        auto outputs =
            executor.executeToolCalls({{"c1", tool, args}}, request, thread, 0, std::string("Song"), used);
        return outputs.empty() ? Json() : parsed(outputs[0].outputJSON);
    }
    Json set(const std::string& parameter, const std::string& value) {
        return call("set_plugin_parameter", Json{{"track_name", "Bass"},
                                                 {"plugin_name", "Linear Phase EQ"},
                                                 {"parameter_name", parameter},
                                                 {"value", value}}
                                                .dump());
    }
    // Sends all writes in one tool call and keeps their order, which lets a test put a release
    // after the move it permits.
    Json batch(const std::vector<std::pair<std::string, std::string>>& writes) {
        Json params = Json::array();
        for (const auto& [name, value] : writes)
            params.push_back({{"parameter_name", name}, {"value", value}});
        return call(
            "set_plugin_parameters",
            Json{{"track_name", "Bass"}, {"plugin_name", "Linear Phase EQ"}, {"params", params}}.dump());
    }
    // Reads the raw value at track 2, plugin slot 0, and formats it as the plugin would display
    // it, so a check does not depend on what the tool claims. An unknown name gives "?".
    std::string shown(const std::string& name) {
        auto& p = world.logic.pluginWindows().parameters();
        const auto& specs = p.type("Linear Phase EQ").parameters;
        for (std::size_t i = 0; i < specs.size(); ++i)
            if (specs[i].name == name)
                return sim::SimPluginParameters::displayText(specs[i], p.raw(2, 0, "Linear Phase EQ", i));
        return "?";
    }
};

// Spells out the full expected text, so a change of wording in the guard must be made here too.
// The holds argument uses displayed values, to repeats the request as typed, and free carries its
// own "free: " prefix.
std::string refusal(const std::string& band, const std::string& holds, const std::string& to,
                    const std::string& free) {
    return band + " on Linear Phase EQ is in use (" + holds + "); moving it to " + to +
           " would erase that move, so nothing on " + band +
           " was changed. Use a free band for the new move (" + free +
           "). If the approved plan REPLACES this move (takes this boost or cut out and puts something else "
           "in), "
           "do both halves now: set " +
           band +
           " Gain to 0 dB to take the old move out, and put the new move on a free band. If the user asked "
           "to move THIS band, say what it holds and call again next turn.";
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(EqBandGuards, AMoveOfMoreThanAFifthOfTheFrequencyIsRefusedAndAFifthIsNot) {
    struct Case {
        const char* frequency;
        bool refused;
    };
    // The limit is a fifth of the old frequency, in either direction: 500 / 5 = 100, so 400 and
    // 600 Hz pass while 399 and 601 Hz are refused. A fresh fixture per case keeps Band 1 starting
    // at 500 Hz.
    for (const auto& c :
         std::vector<Case>{{"600 Hz", false}, {"400 Hz", false}, {"601 Hz", true}, {"399 Hz", true}}) {
        SCOPED_TRACE(c.frequency);
        EqGuards t;
        auto out = t.set("Band 1 Frequency", c.frequency);
        if (c.refused) {
            EXPECT_EQ(out["guard"], "band_retarget") << out;
            EXPECT_EQ(out["message"], refusal("Band 1", "8.0 dB at 500 Hz", c.frequency, "free: Band 2"));
            EXPECT_EQ(t.shown("Band 1 Frequency"), "500 Hz");
        } else {
            EXPECT_EQ(out["status"], "ok") << out;
            EXPECT_EQ(t.shown("Band 1 Frequency"), c.frequency);
        }
    }
}

// A band shown in kHz: "4.02 kHz" is 4020 Hz, and 4824 Hz and 3216 Hz are exactly a fifth away.
TEST(EqBandGuards, AFifthAwayFromAFrequencyShownInKilohertzIsNotRefused) {
    struct Case {
        const char* frequency;
        bool refused;
    };
    // A fifth of 4020 is 804, giving 3216 and 4824 Hz as the last values allowed. 4.02 has no
    // exact binary form, so a comparison without slack could tip these edges over.
    for (const auto& c : std::vector<Case>{{"4824 Hz", false},
                                           {"3216 Hz", false},
                                           {"4.824 kHz", false},
                                           {"4825 Hz", true},
                                           {"3215 Hz", true}}) {
        SCOPED_TRACE(c.frequency);
        EqGuards t(200, 201);
        ASSERT_EQ(t.shown("Band 1 Frequency"), "4.02 kHz");
        auto out = t.set("Band 1 Frequency", c.frequency);
        // Only the refusal is checked, because 4824 Hz falls between two 20 Hz steps and need not
        // read back exactly. The defaults cover replies without a guard or message.
        EXPECT_EQ(out.value("guard", std::string()) == "band_retarget", c.refused) << out;
        EXPECT_EQ(text::contains(out.value("message", std::string()), "is in use"), c.refused) << out;
    }
}

// The label of a frequency move is trimmed as the writer trims it, so blanks around it do not get
// a move past the guard.
TEST(EqBandGuards, BlanksAroundTheLabelDoNotGetAMovePastTheGuard) {
    EqGuards t;
    auto out = t.set(" Band 1 Frequency", "2000 Hz");
    EXPECT_EQ(out["guard"], "band_retarget") << out;
    EXPECT_EQ(t.shown("Band 1 Frequency"), "500 Hz");

    // Several writes in one call: the refused band's writes are skipped, blanks or not, and a gain
    // taken out under a blank-padded label still releases the band.
    EqGuards many;
    const std::string q = many.shown("Band 1 Q");
    out = many.batch({{" Band 1 Frequency", "2000 Hz"}, {" Band 1 Q", "2"}, {"Band 2 Gain", "+3 dB"}});
    // Two writes name Band 1, yet its refusal must appear once.
    EXPECT_EQ(occurrences(out.value("message", std::string()), "Band 1 on Linear Phase EQ is in use ("), 1u)
        << out;
    EXPECT_EQ(many.shown("Band 1 Frequency"), "500 Hz");
    EXPECT_EQ(many.shown("Band 1 Q"), q);
    EXPECT_EQ(many.shown("Band 2 Gain"), "3.0 dB");

    EqGuards released;
    // The gain comes after the frequency in the list, so the guard must consider the whole call
    // before it judges the move.
    out = released.batch({{" Band 1 Frequency", "2000 Hz"}, {" Band 1 Gain", "0 dB"}});
    EXPECT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(released.shown("Band 1 Frequency"), "2.00 kHz");
    EXPECT_EQ(released.shown("Band 1 Gain"), "0.0 dB");
}

TEST(EqBandGuards, TheSameCallReleasesABandByTakingItsGainOutOrSwitchingItOff) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> writes;
        bool refused;
    };
    // A gain of -0.4 dB releases the band and 0.5 dB does not, so size counts rather than exact
    // zero. For the switch, "OFF" and "0" release it; unlike labels, its values are not trimmed,
    // so " off" does not.
    const std::vector<Case> cases{
        {{{"Band 1 Frequency", "2000 Hz"}, {"Band 1 Gain", "0 dB"}}, false},
        {{{"Band 1 Frequency", "2000 Hz"}, {"Band 1 Gain", "-0.4 dB"}}, false},
        {{{"Band 1 Frequency", "2000 Hz"}, {"Band 1 Gain", "0.5 dB"}}, true},
        {{{"Band 1 Frequency", "2000 Hz"}, {"Band 1", "OFF"}}, false},
        {{{"Band 1 Frequency", "2000 Hz"}, {"Band 1", "0"}}, false},
        {{{"Band 1 Frequency", "2000 Hz"}, {"Band 1", "no"}}, true},    // an off word, but no release
        {{{"Band 1 Frequency", "2000 Hz"}, {"Band 1", " off"}}, true},  // taken as written: no release
        {{{"Band 1 Frequency", "2000 Hz"}, {"Band 1", "false "}}, true},
        {{{"Band 1 Frequency", "2000 Hz"}, {"Band 1 Gain", "0 dB"}, {"Band 1 Q", "2"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writes.back().first + " = " + c.writes.back().second);
        EqGuards t;
        auto out = t.batch(c.writes);
        const std::string message = out.value("message", std::string());
        EXPECT_EQ(occurrences(message, "Band 1 on Linear Phase EQ is in use ("), c.refused ? 1u : 0u) << out;
        if (c.refused) {
            EXPECT_EQ(t.shown("Band 1 Frequency"), "500 Hz");
            EXPECT_EQ(t.shown("Band 1 Gain"), "8.0 dB") << "the band's other writes are skipped with it";
        }
    }
    // A release by a gain taken out lands both halves.
    EqGuards t;
    // The loop checks released cases only for the absence of a refusal; here the written values
    // are read back as well.
    auto out = t.batch({{"Band 1 Frequency", "2000 Hz"}, {"Band 1 Gain", "0 dB"}});
    EXPECT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(t.shown("Band 1 Frequency"), "2.00 kHz");
    EXPECT_EQ(t.shown("Band 1 Gain"), "0.0 dB");
}

TEST(EqBandGuards, TwoBandsRefusedInOneCallEachGetTheirTextOnceAndTheRestIsWritten) {
    EqGuards t;
    const std::string q = t.shown("Band 3 Q");
    // The writes of both bands are interleaved, so skipping must go by band and not by position.
    // Band 1 Gain at +6 dB is no release, and only the Band 2 write lands, hence "partial".
    auto out = t.batch({{"Band 1 Frequency", "2000 Hz"},
                        {"Band 3 Frequency", "2000 Hz"},
                        {"Band 3 Q", "2"},
                        {"Band 1 Gain", "+6 dB"},
                        {"Band 2 Gain", "+3 dB"}});
    EXPECT_EQ(out["status"], "partial") << out;
    const std::string message = out["message"];
    EXPECT_EQ(occurrences(message, refusal("Band 1", "8.0 dB at 500 Hz", "2000 Hz", "free: Band 2")), 1u)
        << message;
    // A cut protects its band just as a boost does. Band 2 is still offered although this call
    // writes its gain, because it stays switched off.
    EXPECT_EQ(occurrences(message, refusal("Band 3", "-4.0 dB at 10.02 kHz", "2000 Hz", "free: Band 2")), 1u)
        << message;
    EXPECT_EQ(t.shown("Band 1 Frequency"), "500 Hz");
    EXPECT_EQ(t.shown("Band 1 Gain"), "8.0 dB");
    EXPECT_EQ(t.shown("Band 3 Frequency"), "10.02 kHz");
    EXPECT_EQ(t.shown("Band 3 Q"), q) << "every write of a refused band is skipped";
    EXPECT_EQ(t.shown("Band 2 Gain"), "3.0 dB") << "a free band is written";
}

TEST(EqBandGuards, ABandOffOrUnderOneDecibelNeverBlocksAndIsListedAsFree) {
    EqGuards t(234);  // Band 3 on at -0.6 dB
    auto weak = t.set("Band 3 Frequency", "2000 Hz");
    EXPECT_EQ(weak["status"], "ok") << weak;
    // Band 2 holds +5.0 dB, but being off it makes no sound, so its gain does not count.
    auto off = t.set("Band 2 Frequency", "5000 Hz");
    EXPECT_EQ(off["status"], "ok") << off;
    // The two moves above leave Band 2 off and Band 3 at -0.6 dB, so both are still listed as free
    // later in the same turn.
    auto moved = t.set("Band 1 Frequency", "2000 Hz");
    EXPECT_EQ(moved["guard"], "band_retarget");
    EXPECT_EQ(moved["message"], refusal("Band 1", "8.0 dB at 500 Hz", "2000 Hz", "free: Band 2, Band 3"));
}

}  // namespace
}  // namespace velmora
