/*
 * Sends plug-in write calls as JSON through the chat executor to a simulated Logic, then judges
 * them by the JSON answer, the recorded tool use and the value the simulated plug-in shows. The
 * fixture opens a turn on one conversation thread, and since a plug-in must be read in that
 * conversation before it is written, most tests read first. Single writes come first, with their
 * guards and notes; the batch tests after them check report lines, the undo line, and what remains
 * when a write fails, is put back or is cut short by a stop.
 */
#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/ParameterWriteGuards.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora {
namespace {

using json::Json;
using testing::ChatFixture;

// Bass is the second track, with Channel EQ in slot 0 and Compressor in slot 1. The tests rely on
// this order when they use track 2, "#2" or a slot number.
sim::Scenario song() {
    auto scenario = sim::ScenarioBuilder().project("Song").track("Kick").track("Bass").selected().build();
    for (auto& track : scenario.project.tracks)
        if (track.name == "Bass") track.plugins = {"Channel EQ", "Compressor"};
    return scenario;
}

// The simulated song with the shipped plug-in maps and a plug-in inspector on the executor.
struct WriteTool : ChatFixture {
    // The learned ranges are reached through static calls and so are shared between tests. They
    // are pointed at a file in this fixture's directory before the maps are loaded, and the
    // destructor resets them again. The inspector has to be attached before the first call.
    explicit WriteTool(sim::Scenario scenario = song()) : ChatFixture(std::move(scenario)) {
        LearnedRanges::reset(dir.path() / LearnedRanges::kFileName);
        maps.reload();
        executor.readTools.pluginInspector = &plugins;
        executor.beginTurn(thread, "Tighten the bass.");
    }
    ~WriteTool() { LearnedRanges::reset(); }

    // The declaration order matters: plugins is built from maps, and the executor is later given a
    // pointer to plugins. Destruction runs in reverse, so the executor goes before the objects it
    // points to.
    PluginMapStore maps;
    PluginInspector plugins{inspector, maps};
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    // Grows over the calls of one test, so tests look at back() for the latest call, or clear it
    // before they count.
    std::vector<ToolExecution> used;

    // Runs a round holding a single call and returns its parsed answer, or a null Json when there
    // is no output. The text "Song" is passed whatever the project is called, so a test that
    // renames the project changes the simulated Logic and nothing here.
    Json call(const std::string& tool, const std::string& args) {
        ChatRequest request;
        auto outputs =
            executor.executeToolCalls({{"c1", tool, args}}, request, thread, 0, std::string("Song"), used);
        return outputs.empty() ? Json() : parsed(outputs[0].outputJSON);
    }
    // Names the plug-in without an index, which is the form that the control keys built with index
    // -1 further down stand for.
    Json set(const std::string& plugin, const std::string& parameter, const std::string& value) {
        return call("set_plugin_parameter", Json{{"track_name", "Bass"},
                                                 {"plugin_name", plugin},
                                                 {"parameter_name", parameter},
                                                 {"value", value}}
                                                .dump());
    }
    // The answer is dropped; what the tests need is the effect that this thread has now read the
    // plug-in.
    void read(const std::string& plugin) {
        call("get_plugin_parameters", Json{{"track_name", "Bass"}, {"plugin_name", plugin}}.dump());
    }
    // Asks the simulator and not the executor, so it shows whether a write really landed. The
    // track is fixed to id 2, Bass. An unknown name gives "?", which fails a comparison with a
    // real value instead of stopping the test.
    std::string shown(std::size_t slot, const std::string& plugin, const std::string& name) {
        auto& p = world.logic.pluginWindows().parameters();
        const auto& specs = p.type(plugin).parameters;
        for (std::size_t i = 0; i < specs.size(); ++i)
            if (specs[i].name == name)
                return sim::SimPluginParameters::displayText(specs[i], p.raw(2, slot, plugin, i));
        return "?";
    }
};

TEST(PluginWriteTool, WritesOnlyAPlugInReadInThisConversation) {
    WriteTool t;
    // Nothing has been read yet, so the write is refused and the threshold keeps its starting
    // value.
    auto blind = t.set("Compressor", "Threshold", "-18 dB");
    EXPECT_EQ(blind["guard"], "blind_write");
    EXPECT_EQ(t.shown(1, "Compressor", "Threshold"), "-20.0 dB");

    // The same call passes after the read, which shows that the read alone made the difference.
    t.read("Compressor");
    auto done = t.set("Compressor", "Threshold", "-18 dB");
    EXPECT_EQ(done["status"], "ok") << done.dump();
    EXPECT_EQ(done["message"], "Compressor on Bass: Threshold: -20.0 dB \u2192 -18.0 dB");
    EXPECT_EQ(t.shown(1, "Compressor", "Threshold"), "-18.0 dB");
    ASSERT_FALSE(t.used.empty());
    EXPECT_TRUE(t.used.back().succeeded);
    EXPECT_EQ(t.used.back().tool, "set_plugin_parameter");
}

// Kick and Bass both carry a Compressor in their first slot, and the Inspector strip's slot is one
// element whichever track it shows: a window kept from one track's read never serves the other's
// read or write.
TEST(PluginWriteTool, AWindowKeptForOneTrackNeverServesAnother) {
    auto scenario = sim::ScenarioBuilder().project("Song").track("Kick").track("Bass").selected().build();
    for (auto& track : scenario.project.tracks) track.plugins = {"Compressor"};
    WriteTool t(std::move(scenario));
    auto& params = t.world.logic.pluginWindows().parameters();
    const auto& specs = params.type("Compressor").parameters;
    std::size_t threshold = 0;
    while (threshold < specs.size() && specs[threshold].name != "Threshold") ++threshold;
    // Without this check a missing Threshold would leave the index one past the end, and the
    // lookups below would read outside the list.
    ASSERT_LT(threshold, specs.size());
    // Takes the track as an argument, since the fixture's own helper looks at Bass alone.
    auto shown = [&](int trackId) {
        return sim::SimPluginParameters::displayText(specs[threshold],
                                                     params.raw(trackId, 0, "Compressor", threshold));
    };
    constexpr int kKick = 1, kBass = 2;
    // Kick's threshold differs from Bass's, so a read tells whose values it returned.
    params.setRaw(kKick, 0, "Compressor", threshold, params.raw(kKick, 0, "Compressor", threshold) - 40);
    t.world.logic.refresh();
    const std::string kickBefore = shown(kKick);
    // If both tracks showed the same threshold, a read served from the wrong track would go
    // unnoticed.
    ASSERT_NE(kickBefore, shown(kBass));

    auto read = [](const std::string& track) {
        return Json{{"track_name", track}, {"plugin_name", "Compressor"}}.dump();
    };
    auto write = [](const std::string& track, const std::string& value) {
        return Json{{"track_name", track},
                    {"plugin_name", "Compressor"},
                    {"parameter_name", "Threshold"},
                    {"value", value}}
            .dump();
    };
    ChatRequest request;
    // Both reads come before both writes in one round, so Kick's window is the latest one when
    // Bass is written, and Bass's is the latest when Kick is written. A window reused without
    // checking its track would show up in either write.
    auto outputs = t.executor.executeToolCalls({{"c1", "get_plugin_parameters", read("Bass")},
                                                {"c2", "get_plugin_parameters", read("Kick")},
                                                {"c3", "set_plugin_parameter", write("Bass", "-18 dB")},
                                                {"c4", "set_plugin_parameter", write("Kick", "-30 dB")}},
                                               request, t.thread, 0, std::string("Song"), t.used);
    ASSERT_EQ(outputs.size(), 4u);
    // Falls back to "(none)", so a read that lacks the parameter fails the comparison with a clear
    // text.
    auto thresholdRead = [](const Json& out) {
        for (const auto& p : out["parameters"])
            if (p["def"]["label"] == "Threshold") return p["currentDisplay"].get<std::string>();
        return std::string("(none)");
    };
    EXPECT_EQ(thresholdRead(ChatFixture::parsed(outputs[0].outputJSON)), "-20.0 dB");
    EXPECT_EQ(thresholdRead(ChatFixture::parsed(outputs[1].outputJSON)), kickBefore) << "Kick's own values";
    const Json bass = ChatFixture::parsed(outputs[2].outputJSON);
    EXPECT_EQ(bass["status"], "ok") << bass.dump();
    EXPECT_EQ(bass["message"], "Compressor on Bass: Threshold: -20.0 dB \u2192 -18.0 dB");
    const Json kick = ChatFixture::parsed(outputs[3].outputJSON);
    EXPECT_EQ(kick["status"], "ok") << kick.dump();
    // The old value in the message is Kick's own, so it also proves which track the write started
    // from.
    EXPECT_EQ(kick["message"], "Compressor on Kick: Threshold: " + kickBefore + " \u2192 -30.0 dB");
    EXPECT_EQ(shown(kBass), "-18.0 dB");
    EXPECT_EQ(shown(kKick), "-30.0 dB");
}

// The chat stays open while Logic opens another song with a Compressor on its Bass: the read of the
// song before does not make this one's values known.
TEST(PluginWriteTool, APlugInReadInTheSongBeforeIsUnreadInTheSongInFront) {
    WriteTool t;
    t.read("Compressor");
    // The track, slot and plug-in names stay the same, so the project name is all that tells the
    // two songs apart.
    t.world.logic.project().name = "Other Song";
    t.world.logic.refresh();
    auto blind = t.set("Compressor", "Threshold", "-30 dB");
    EXPECT_EQ(blind["guard"], "blind_write") << blind;
    EXPECT_EQ(t.shown(1, "Compressor", "Threshold"), "-20.0 dB");
}

// A band the model tuned in the song before is not one it placed in the song in front, whose band at
// the same place on a Bass of the same name is the user's own: switching it off is refused.
TEST(PluginWriteTool, ABandTunedInTheSongBeforeIsTheUsersOwnInTheSongInFront) {
    WriteTool t;
    t.read("Channel EQ");
    // This write is what makes band 1 count as placed by the conversation, but for the first song
    // only.
    ASSERT_EQ(t.set("Channel EQ", "Band 1 Gain", "+2 dB")["status"], "ok");
    t.world.logic.project().name = "Other Song";
    t.world.logic.refresh();
    // The plug-in is unread in the new song, so without this second read the answer would be the
    // blind write refusal and the band guard would not be reached.
    t.read("Channel EQ");
    auto off = t.set("Channel EQ", "Band 1 Used", "Unused");
    EXPECT_EQ(off["guard"], "band_not_ours") << off;
    EXPECT_EQ(t.shown(0, "Channel EQ", "Band 1 Used"), "Used");
}

TEST(PluginWriteTool, GuardsRefuseRunawaysOpaqueLabelsAndTheUsersOwnBand) {
    WriteTool t;
    t.read("Compressor");
    t.read("Channel EQ");
    // The key has to equal the one the executor builds for a call by name without an index;
    // otherwise the six adjustments below would be counted against another control.
    const std::string key =
        ParameterWriteGuards::controlKey("Bass", ParameterWriteGuards::pluginKey("Compressor", -1), "Ratio");
    // Six adjustments are recorded directly, without moving the control, so the write that follows
    // is the seventh and meets the cap.
    for (int i = 0; i < 6; ++i) t.executor.recordParameterAdjustment(t.thread, key, "2:1");
    auto cap = t.set("Compressor", "Ratio", "4:1");
    EXPECT_EQ(cap["guard"], "param_cap");
    EXPECT_EQ(
        cap["message"],
        "Skipped Ratio on 'Compressor' on 'Bass' \u2014 6 writes to this one control this turn is a runaway. "
        "Stop, report what each value did, and ask the user.");

    // An opaque label is refused as an ordinary error: the answer has no guard entry at all.
    auto opaque = t.set("Compressor", "Knob 3", "0.5");
    EXPECT_EQ(opaque["status"], "error");
    EXPECT_EQ(opaque.count("guard"), 0u);

    // Band 1 was in use before this conversation wrote anything, so the first request to switch it
    // off is refused and leaves it on.
    auto off = t.set("Channel EQ", "Band 1 Used", "Unused");
    EXPECT_EQ(off["guard"], "band_not_ours");
    EXPECT_EQ(t.shown(0, "Channel EQ", "Band 1 Used"), "Used");
    // Repeating the identical request counts as confirmation and goes through, here even within
    // the same turn.
    auto again = t.set("Channel EQ", "Band 1 Used", "Unused");
    EXPECT_EQ(again["status"], "ok") << again.dump();
    EXPECT_EQ(t.shown(0, "Channel EQ", "Band 1 Used"), "Unused");
}

// An equaliser whose bands each have their own on switch, labelled with the band's name alone.
sim::SimPluginType linearPhaseEq(const sim::SimPluginType& channelEq) {
    // Works on a copy, so Channel EQ itself stays as it was and the parameters keep their order
    // and ranges.
    sim::SimPluginType type = channelEq;
    type.name = "Linear Phase EQ";
    for (auto& p : type.parameters) {
        if (!text::endsWith(p.name, " Used")) continue;
        // " Used" is five characters long, so "Band 1 Used" becomes "Band 1", the label that marks
        // a band's own switch.
        p.name = p.name.substr(0, p.name.size() - 5);
        p.choices = {"Off", "On"};
    }
    for (auto& p : type.parameters)
        if (p.name == "Band 1 Gain") p.initial = 320;  // the user's own move: band 1 boosted by 8 dB
    return type;
}

TEST(PluginWriteTool, ARetuneRefusedOnceGoesThroughNextTurnWhenAskedTheSameWay) {
    WriteTool t;
    auto& parameters = t.world.logic.pluginWindows().parameters();
    parameters.add(linearPhaseEq(parameters.type("Channel EQ")));
    for (auto& track : t.world.logic.project().tracks)
        if (track.name == "Bass") track.plugins = {"Linear Phase EQ", "Compressor"};
    t.world.logic.refresh();
    t.read("Linear Phase EQ");
    // Kept as the display text, so the checks below can tell an untouched band from a moved one
    // without knowing the starting frequency.
    const std::string frequency = t.shown(0, "Linear Phase EQ", "Band 1 Frequency");

    // The band is switched on and boosted, so moving its frequency would change a setting the user
    // made. The refusal states the gain found there, 8.0 dB.
    auto moved = t.set("Linear Phase EQ", "Band 1 Frequency", "4000 Hz");
    EXPECT_EQ(moved["guard"], "band_retarget") << moved;
    EXPECT_TRUE(text::startsWith(moved["message"].get<std::string>(),
                                 "Band 1 on Linear Phase EQ is in use (8.0 dB at "))
        << moved;
    EXPECT_EQ(t.shown(0, "Linear Phase EQ", "Band 1 Frequency"), frequency);

    // Next turn: asked under the track's number, it is a new ask and is refused in its turn.
    t.executor.beginTurn(t.thread, "Yes, move that band.");
    const Json params = Json::array({{{"parameter_name", "Band 1 Frequency"}, {"value", "4000 Hz"}}});
    auto byNumber =
        t.call("set_plugin_parameters",
               Json{{"track_name", "#2"}, {"plugin_name", "Linear Phase EQ"}, {"params", params}}.dump());
    // The only entry was refused, yet the status reads "partial"; the refusal itself appears as a
    // FAIL line in the report.
    EXPECT_EQ(byNumber["status"], "partial") << byNumber;
    EXPECT_TRUE(
        text::contains(byNumber["message"].get<std::string>(), "FAIL  Band 1 on Linear Phase EQ is in use"))
        << byNumber;
    EXPECT_EQ(t.shown(0, "Linear Phase EQ", "Band 1 Frequency"), frequency);
    // Asked as the refused call named the track, it goes through.
    auto byName =
        t.call("set_plugin_parameters",
               Json{{"track_name", "BASS"}, {"plugin_name", "Linear Phase EQ"}, {"params", params}}.dump());
    // The refused request is remembered across the turn and across tools: it was made as a single
    // write and is confirmed here as a batch. "BASS" counts as the same name as "Bass", whereas
    // "#2" did not, although it is the same track.
    EXPECT_EQ(byName["status"], "ok") << byName;
    EXPECT_NE(t.shown(0, "Linear Phase EQ", "Band 1 Frequency"), frequency);
}

TEST(PluginWriteTool, OnlyTheBandsOwnSwitchSaysItIsOnAndABandPlacedHereMayGoOffHoweverAddressed) {
    WriteTool t;
    // Channel EQ shows "Band 1 Used" but no switch labelled with the band's name: no retune is refused.
    sim::SimPluginType type = t.world.logic.pluginWindows().parameters().type("Channel EQ");
    // Gives band 1 the same 8 dB boost as in the test before, so the missing switch label is what
    // changes the outcome.
    for (auto& p : type.parameters)
        if (p.name == "Band 1 Gain") p.initial = 320;
    t.world.logic.pluginWindows().parameters().add(type);
    t.read("Channel EQ");
    // Makes sure the band really is in use; otherwise the accepted write below would say nothing
    // about the switch label.
    ASSERT_EQ(t.shown(0, "Channel EQ", "Band 1 Used"), "Used");
    auto moved = t.set("Channel EQ", "Band 1 Frequency", "4000 Hz");
    EXPECT_EQ(moved["status"], "ok") << moved;

    // A band this conversation placed may be switched off again, whichever way it is addressed.
    EXPECT_EQ(t.set("Channel EQ", "Band 3 Gain", "+3 dB")["status"], "ok");
    // Band 3 was placed by a call with the track's name and no index, and this one uses the
    // track's number and an index. Unlike a refused request, the record of placed bands must not
    // depend on how the call was written.
    auto off = t.call("set_plugin_parameter", Json{{"track_name", "#2"},
                                                   {"plugin_name", "Channel EQ"},
                                                   {"plugin_index", 0},
                                                   {"parameter_name", "Band 3 Used"},
                                                   {"value", "Unused"}}
                                                  .dump());
    EXPECT_EQ(off["status"], "ok") << off;
    EXPECT_EQ(t.shown(0, "Channel EQ", "Band 3 Used"), "Unused");
}

TEST(PluginWriteTool, AFailedWriteCarriesItsLogicError) {
    WriteTool t;
    sim::SimPluginType type = t.world.logic.pluginWindows().parameters().type("Compressor");
    // The slider takes the write without moving, so the failure comes from Logic's side and not
    // from a guard or from bad arguments.
    for (auto& p : type.parameters)
        if (p.name == "Threshold") p.writes = sim::SliderWrites::Ignore;
    // The changed type goes in under the same name and before the read, because the test needs it
    // to take the place of the ordinary Compressor.
    t.world.logic.pluginWindows().parameters().add(type);
    t.read("Compressor");
    auto r = t.set("Compressor", "Threshold", "-18 dB");
    EXPECT_EQ(r["status"], "error") << r.dump();
    EXPECT_EQ(r["plugin_name"], "Compressor");
    EXPECT_EQ(r["parameter_name"], "Threshold");
    EXPECT_TRUE(r.contains("error_kind")) << r.dump();
    ASSERT_FALSE(t.used.empty());
    EXPECT_FALSE(t.used.back().succeeded);
}

TEST(PluginWriteTool, ArgumentsWithoutTheThreeTextsAreRefusedBeforeLogicIsTouched) {
    WriteTool t;
    // With the plug-in read, the blind write guard cannot be the reason for the refusals below.
    t.read("Compressor");
    const std::string missing =
        "Missing parameters. Need: track_name, plugin_name or plugin_index, parameter_name, value.";
    // The cases are text that is not JSON, JSON that is not an object, a number as value, a
    // missing parameter name and a number as track. All of them get the same message: a number is
    // not turned into text.
    for (
        const std::string& args : std::vector<std::string>{
            "not json", "[]",
            R"({"track_name":"Bass","plugin_name":"Compressor","parameter_name":"Threshold","value":-18})",
            R"({"track_name":"Bass","plugin_name":"Compressor","value":"-18 dB"})",
            R"({"track_name":2,"plugin_name":"Compressor","parameter_name":"Threshold","value":"-18 dB"})"}) {
        // Cleared on each pass so that the size check below counts this call alone.
        t.used.clear();
        auto out = t.call("set_plugin_parameter", args);
        EXPECT_EQ(out["status"], "error") << args;
        EXPECT_EQ(out["message"], missing) << args;
        EXPECT_FALSE(out.contains("guard")) << args;
        ASSERT_EQ(t.used.size(), 1u) << args;
        EXPECT_EQ(t.used[0].summary, missing);
        EXPECT_FALSE(t.used[0].succeeded);
    }
    // Checked after all five calls, so none of them reached the plug-in.
    EXPECT_EQ(t.shown(1, "Compressor", "Threshold"), "-20.0 dB");
}

TEST(PluginWriteTool, TheAnswerNamesABypassedPlugInAndWhichTwinWasWritten) {
    {
        // The inner scope ends this tool before the next one is built, so the two do not hold the
        // shared learned ranges at the same time.
        WriteTool t;
        // Presses the bypass button on the selected track's strip, the way a user would, for
        // insert 1, which is the Compressor.
        t.world.ax.performAction(t.world.ax.elementFor(t.world.ax.nodeByKey(
                                     sim::SimLogic::kPid, "inspector/strip/selected/insert/1/bypass")),
                                 "AXPress");
        ASSERT_TRUE(t.world.logic.pluginWindows().bypassed(2, 1));
        t.read("Compressor");
        auto out = t.set("Compressor", "Threshold", "-18 dB");
        EXPECT_EQ(out["status"], "ok") << out;
        // Bypass does not block the write. The value is set, the status is ok, and the note is
        // appended to the message.
        EXPECT_EQ(out["message"],
                  "Compressor on Bass: Threshold: -20.0 dB \u2192 -18.0 dB NOTE: Compressor is BYPASSED, so "
                  "none of this is audible yet. If the move is meant to be heard, turn it on with "
                  "set_plugin_bypass in this same round, before any listen.");
        EXPECT_TRUE(t.used.back().succeeded);
        EXPECT_EQ(t.used.back().summary, out["message"]);
    }
    auto scenario = song();
    for (auto& track : scenario.project.tracks)
        if (track.name == "Bass") track.plugins = {"Compressor", "Channel EQ", "Compressor"};
    WriteTool t(std::move(scenario));
    // The name alone would match two plug-ins, so both the read and the write give the index.
    t.call("get_plugin_parameters", Json{{"track_name", "Bass"}, {"plugin_index", 2}}.dump());
    auto out = t.call(
        "set_plugin_parameter",
        Json{
            {"track_name", "Bass"}, {"plugin_index", 2}, {"parameter_name", "Threshold"}, {"value", "-18 dB"}}
            .dump());
    EXPECT_EQ(out["status"], "ok") << out;
    // Slots count from 0 while the place among twins counts from 1, so slot 2 is the 2nd of 2.
    EXPECT_EQ(out["message"],
              "Compressor [slot 2, the 2nd of 2 Compressor plugins on this track (slots 0, 2); say which one "
              "you changed] on Bass: Threshold: -20.0 dB \u2192 -18.0 dB");
    EXPECT_EQ(t.shown(2, "Compressor", "Threshold"), "-18.0 dB");
    // The other twin keeps its value, which shows that the index chose the target and not the
    // first match by name.
    EXPECT_EQ(t.shown(0, "Compressor", "Threshold"), "-20.0 dB");
}

TEST(PluginWriteTool, AValueThePlugInPutsBackIsAFailureAndCountsNoWrite) {
    WriteTool t;
    t.read("Compressor");
    auto& parameters = t.world.logic.pluginWindows().parameters();
    // A moment after its Limiter (raw 1 on, 0 off) is switched on, the plug-in switches it off again.
    bool putBack = false;
    parameters.setOnChange([&](int track, std::size_t slot, const std::string& plugin) {
        // Leaves unless the Limiter was just switched on. The flag is set before anything is
        // scheduled, so the value is put back once and later changes are ignored.
        if (putBack || plugin != "Compressor" || parameters.raw(track, slot, plugin, 7) != 1) return;
        putBack = true;
        // The delay on the simulated clock lets the first check still see On, so a later look is
        // needed to notice the change. Track and slot are captured by value because they are
        // parameters of the outer call, which has returned by the time this runs.
        t.world.clock.scheduleAfter(Clock::seconds(0.3), [&, track, slot] {
            parameters.setRaw(track, slot, "Compressor", 7, 0);
            t.world.logic.refresh();
        });
    });
    auto out = t.set("Compressor", "Limiter", "On");
    // The hook refers to local variables of this test, so it is removed as soon as the write is
    // over.
    parameters.setOnChange(nullptr);
    // If the plug-in had not put the value back, the checks below would be testing something else.
    ASSERT_TRUE(putBack);
    EXPECT_EQ(out["status"], "error") << out;
    const std::string message = out["message"];
    // The start and the end of the message are compared separately, which leaves out the value
    // read back between them.
    EXPECT_TRUE(text::startsWith(message,
                                 "Compressor on Bass: Limiter was set to On and verified, then the "
                                 "plugin put it back; it now reads '"))
        << message;
    EXPECT_TRUE(text::endsWith(message,
                               "'. This plugin does not hold that value from here. Tell the user the "
                               "exact setting to choose on the plugin themselves, and do not report "
                               "it as done."))
        << message;
    ASSERT_FALSE(t.used.empty());
    EXPECT_FALSE(t.used.back().succeeded);
    EXPECT_EQ(t.used.back().summary, message);
    const std::string key = ParameterWriteGuards::controlKey(
        "Bass", ParameterWriteGuards::pluginKey("Compressor", -1), "Limiter");
    // The count is looked at first because at() throws for a thread without an entry. Having no
    // entry for the thread and having none for the control are both accepted.
    const auto& adjustments = t.executor.state().paramAdjustmentsThisTurn;
    EXPECT_FALSE(adjustments.count(t.thread) && adjustments.at(t.thread).count(key))
        << "a value that did not hold is not a write for the runaway count";
}

TEST(PluginWriteTool, NotesSayWhatADbWriteDidAndWhichTwinItChanged) {
    // The request asked for -3 dB on a band standing at -6 dB, so the gain went up by 3 dB
    // although the minus sign suggests a cut. The suggested total adds the two: -6 plus -3 is -9
    // dB.
    EXPECT_EQ(ChatToolExecutor::directionNote("Band 2 Gain", "-3 dB", "Band 2 Gain: -6.0 dB \u2192 -3.0 dB"),
              " NOTE: that is a LIFT of 3.0 dB, not a cut \u2014 this band was already at -6.0 dB. If you "
              "meant to cut "
              "FURTHER, write the total (e.g. -9.0 dB).");
    // The same figures on Threshold give no note, since it is not a band's gain.
    EXPECT_EQ(ChatToolExecutor::directionNote("Threshold", "-3 dB", "Threshold: -6.0 dB \u2192 -3.0 dB"), "");
    std::vector<PluginSlot> chain{{"Compressor", AXElement(), false}, {"Channel EQ", AXElement(), false}};
    // The chain holds a single Compressor, so there is no twin to tell it from.
    EXPECT_EQ(ChatToolExecutor::twinNote(chain[0], chain), "");
}

TEST(PluginWriteTool, DirectionNoteStartsPastFiveHundredthsOfADb) {
    struct Case {
        const char* asked;
        const char* message;
        const char* note;  // the note's first words, or "" for none
    };
    // A note needs a move against the sign of the request of more than 0.05 dB: 1.00 to 1.05 stays
    // silent, and 1.051 gives a note with the amount rounded to 0.1. In binary floating point 1.05
    // minus 1.00 comes out slightly above 0.05, so a bare comparison would wrongly give a note for
    // the first row.
    const Case cases[] = {
        {"-3 dB", "Gain: 1.00 dB \u2192 1.05 dB", ""},
        {"-3 dB", "Gain: 1.00 dB \u2192 1.06 dB", " NOTE: that is a LIFT of 0.1 dB"},
        {"-3 dB", "Gain: 1.00 dB \u2192 1.051 dB", " NOTE: that is a LIFT of 0.1 dB"},
        {"-3 dB", "Gain: -0.05 dB \u2192 0.00 dB", ""},
        {"-3 dB", "Gain: 0.1 dB \u2192 0.15 dB", ""},
        {"+3 dB", "Gain: 2.00 dB \u2192 1.95 dB", ""},
        {"+3 dB", "Gain: 2.00 dB \u2192 1.94 dB", " NOTE: that is a REDUCTION of 0.1 dB"},
        {"+3 dB", "Gain: 0.05 dB \u2192 0.00 dB", ""},
        {"+3 dB", "Gain: 0.3 dB \u2192 0.25 dB", ""},
        {"+3 dB", "Gain: 0.3 dB \u2192 0.24 dB", " NOTE: that is a REDUCTION of 0.1 dB"},
        // Only an ask that is one decimal figure before dB has a sign to compare with.
        {" -3DB ", "Gain: 1.00 dB \u2192 2.00 dB", " NOTE: that is a LIFT of 1.0 dB"},
        {"-3 to -6 dB", "Gain: 1.00 dB \u2192 2.00 dB", ""},
        {"Gain, -3 dB", "Gain: 1.00 dB \u2192 2.00 dB", ""},
    };
    for (const auto& c : cases) {
        const std::string note = ChatToolExecutor::directionNote("Band 1 Gain", c.asked, c.message);
        // The empty case needs its own comparison, because a prefix of length zero would match any
        // note at all.
        if (std::string(c.note).empty())
            EXPECT_EQ(note, "") << c.asked << " / " << c.message;
        else
            EXPECT_EQ(note.substr(0, std::string(c.note).size()), c.note) << c.asked << " / " << c.message;
    }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Adds a helper that sends several writes in one call. The entries keep the order of the list,
// which matters to the tests in which one write affects an earlier one.
struct BatchTool : WriteTool {
    Json batch(const std::string& plugin, const std::vector<std::pair<std::string, std::string>>& writes) {
        Json params = Json::array();
        for (const auto& [name, value] : writes)
            params.push_back({{"parameter_name", name}, {"value", value}});
        return call("set_plugin_parameters",
                    Json{{"track_name", "Bass"}, {"plugin_name", plugin}, {"params", params}}.dump());
    }
};

TEST(PluginBatchTool, WritesEachControlAndAnswersWithLinesAndAnUndo) {
    BatchTool t;
    t.read("Compressor");
    // Two writes can land and the third names an opaque slot, so one call covers success, refusal
    // and a mixed status.
    auto r = t.batch("Compressor", {{"Threshold", "-18 dB"}, {"Ratio", "2:1"}, {"Knob 3", "0.5"}});
    EXPECT_EQ(r["status"], "partial");
    // The undo part lists just the two controls that changed, with the text they showed before. It
    // also gives plugin_index 1, although the call named the plug-in without an index.
    EXPECT_EQ(
        r["message"],
        "Compressor on Bass \u2014 2/3 writes succeeded.\n"
        "OK    Threshold: Threshold: -20.0 dB \u2192 -18.0 dB\n"
        "OK    Ratio: Ratio: 4.0:1 \u2192 2.0:1\n"
        "FAIL  Knob 3: looks like an opaque numeric slot (this plugin doesn't expose named controls) \u2014 "
        "refusing to write blindly.\n"
        "UNDO: set_plugin_parameters track_name \"Bass\" plugin_name \"Compressor\" plugin_index 1 params "
        "[{\"parameter_name\":\"Threshold\",\"value\":\"-20.0 "
        "dB\"},{\"parameter_name\":\"Ratio\",\"value\":\"4.0:"
        "1\"}] \u2014 restores every value above exactly.");
    EXPECT_EQ(t.shown(1, "Compressor", "Ratio"), "2.0:1");
    ASSERT_FALSE(t.used.empty());
    EXPECT_TRUE(t.used.back().succeeded);
    // The summary repeats the values as they were asked, "-18 dB" and "2:1", while the report
    // lines show what the plug-in displays, "-18.0 dB" and "2.0:1".
    EXPECT_EQ(t.used.back().summary,
              "Compressor on Bass \u2014 set Threshold to -18 dB and Ratio to 2:1 (1 failed)");
    // The inspector's batch flag must be down again once the call is over, even though one write
    // failed; left up, it would carry over into later calls.
    EXPECT_FALSE(t.plugins.inWriteBatch);
}

TEST(PluginBatchTool, EntriesThatAreNotTwoTextsAreListedFirstOrRefuseTheCall) {
    BatchTool t;
    t.read("Compressor");
    // Takes raw JSON, since the fixture's own batch helper can express nothing but pairs of texts.
    const auto batch = [&](const Json& params) {
        return t.call("set_plugin_parameters",
                      Json{{"track_name", "Bass"}, {"plugin_name", "Compressor"}, {"params", params}}.dump());
    };
    // The value is a number and this is the only entry, so no valid write remains and the whole
    // call is refused.
    auto none = batch(Json::array({{{"parameter_name", "Threshold"}, {"value", 3}}}));
    EXPECT_EQ(none["status"], "error");
    EXPECT_EQ(none["message"], "No valid params: params[0]: missing parameter_name or value");
    EXPECT_EQ(t.used.back().summary, none["message"]);
    EXPECT_FALSE(t.used.back().succeeded);
    EXPECT_EQ(t.shown(1, "Compressor", "Threshold"), "-20.0 dB");
    EXPECT_EQ(batch(Json::array())["message"],
              "params array is empty \u2014 pass at least one {parameter_name, value} entry.");

    // One usable entry is enough to go ahead. The bad one is named by its place in the array,
    // counted from 0, and still counts towards the total, hence 1/2.
    auto some = batch(Json::array({{{"parameter_name", "Ratio"}, {"value", "2:1"}}, {{"value", "-18 dB"}}}));
    EXPECT_EQ(some["status"], "partial");
    EXPECT_EQ(
        some["message"],
        "Compressor on Bass \u2014 1/2 writes succeeded.\n"
        "OK    Ratio: Ratio: 4.0:1 \u2192 2.0:1\n"
        "FAIL  params[1]: missing parameter_name or value\n"
        "UNDO: set_plugin_parameters track_name \"Bass\" plugin_name \"Compressor\" plugin_index 1 params "
        "[{\"parameter_name\":\"Ratio\",\"value\":\"4.0:1\"}] \u2014 restores every value above exactly.");
    EXPECT_TRUE(t.used.back().succeeded);
}

TEST(PluginBatchTool, ASwitchThePlugInPutsBackIsNotReportedAsDone) {
    BatchTool t;
    t.read("Compressor");
    auto& parameters = t.world.logic.pluginWindows().parameters();
    // Once Ratio moves, the plug-in switches its Limiter (raw 1 on, 0 off) back off.
    bool putBack = false;
    parameters.setOnChange([&](int track, std::size_t slot, const std::string& plugin) {
        // While parameter 1 still holds 408 the hook does nothing, so the Limiter's own write does
        // not set it off. The flag goes up before the change below, so a nested call would return
        // at once.
        if (putBack || plugin != "Compressor" || parameters.raw(track, slot, plugin, 1) == 408) return;
        putBack = true;
        parameters.setRaw(track, slot, plugin, 7, 0);
    });
    // The Limiter comes first and is already verified when Ratio moves, so its change can be
    // noticed only by looking at it again after the later write.
    auto r = t.batch("Compressor", {{"Limiter", "On"}, {"Ratio", "2:1"}});
    parameters.setOnChange(nullptr);
    ASSERT_TRUE(putBack);
    EXPECT_EQ(r["status"], "partial");
    const std::string message = r["message"];
    EXPECT_TRUE(
        text::startsWith(message,
                         "Compressor on Bass \u2014 1/2 writes succeeded.\n"
                         "OK    Ratio: Ratio: 4.0:1 \u2192 2.0:1\n"
                         "FAIL  Limiter: was set and verified, then the plugin put it back; it now reads '"))
        << message;
    // A value that did not hold is left out of the undo as well, which restores Ratio alone.
    EXPECT_TRUE(text::contains(message,
                               "'. This plugin does not hold that value from here. Tell the user the exact "
                               "setting to choose on the plugin themselves, and do not report it as done.\n"
                               "UNDO: set_plugin_parameters track_name \"Bass\" plugin_name \"Compressor\" "
                               "plugin_index 1 params [{\"parameter_name\":\"Ratio\",\"value\":\"4.0:1\"}]"))
        << message;
    EXPECT_EQ(t.used.back().summary, "Compressor on Bass \u2014 set Ratio to 2:1 (1 failed)");
}

TEST(PluginBatchTool, AStopBetweenControlsLeavesTheRestUnwritten) {
    BatchTool t;
    t.read("Compressor");
    TurnCancellation stop;
    // The user stops the turn as soon as the first control moves.
    t.world.logic.pluginWindows().parameters().setOnChange(
        [stop](int, std::size_t, const std::string&) { stop.cancel(); });
    const Json params = Json::array({{{"parameter_name", "Threshold"}, {"value", "-18 dB"}},
                                     {{"parameter_name", "Ratio"}, {"value", "2:1"}},
                                     {{"parameter_name", "Attack"}, {"value", "10 ms"}}});
    ChatRequest request;
    // Goes to the executor directly because the fixture's helper passes no stop signal.
    auto outputs = t.executor.executeToolCalls(
        {{"c1", "set_plugin_parameters",
          Json{{"track_name", "Bass"}, {"plugin_name", "Compressor"}, {"params", params}}.dump()}},
        request, t.thread, 0, std::string("Song"), t.used, stop);
    t.world.logic.pluginWindows().parameters().setOnChange(nullptr);
    ASSERT_EQ(outputs.size(), 1u);
    const std::string message = ChatFixture::parsed(outputs[0].outputJSON)["message"];
    // The stop arrives while Threshold is being written, and that write is still finished and
    // reported.
    EXPECT_EQ(t.shown(1, "Compressor", "Threshold"), "-18.0 dB");
    EXPECT_EQ(t.shown(1, "Compressor", "Ratio"), "4.0:1") << "no control is written after the stop";
    EXPECT_TRUE(text::contains(message, "OK    Threshold:")) << message;
    // Controls that were not reached get no line, not even a failure line.
    EXPECT_FALSE(text::contains(message, "Ratio")) << message;
    EXPECT_FALSE(text::contains(message, "Attack")) << message;
}

TEST(PluginBatchTool, AHalfLandedEqBandIsPutBack) {
    BatchTool t;
    sim::SimPluginType type = t.world.logic.pluginWindows().parameters().type("Channel EQ");
    // Band 1's gain will refuse to move while its frequency still can, which leaves the band half
    // changed.
    for (auto& p : type.parameters)
        if (p.name == "Band 1 Gain") p.writes = sim::SliderWrites::Ignore;
    t.world.logic.pluginWindows().parameters().add(type);
    t.read("Channel EQ");
    const std::string frequency = t.shown(0, "Channel EQ", "Band 1 Frequency");
    // Entries for the same band stand or fall together. The frequency lands first, the gain does
    // not, and the frequency is then returned to its old value.
    auto r = t.batch("Channel EQ", {{"Band 1 Frequency", "1000 Hz"}, {"Band 1 Gain", "-4 dB"}});
    EXPECT_EQ(r["status"], "partial");
    const std::string message = r["message"];
    // The frequency did land for a moment but was put back, so it does not count as a success:
    // 0/2.
    EXPECT_TRUE(text::startsWith(message, "Channel EQ on Bass \u2014 0/2 writes succeeded.")) << message;
    EXPECT_NE(message.find(
                  "FAIL  Band 1: Band 1 Gain did not land, so the rest of this band was put back as it was "
                  "(Band 1 Frequency "),
              std::string::npos)
        << message;
    // Nothing remains changed, so there is nothing for an undo line to restore.
    EXPECT_EQ(message.find("UNDO"), std::string::npos);
    EXPECT_EQ(t.shown(0, "Channel EQ", "Band 1 Frequency"), frequency);
    EXPECT_FALSE(t.used.back().succeeded);
}

TEST(PluginBatchTool, AStopInsideAnEqBandKeepsWhatLandedAndLeavesTheRestUnwritten) {
    BatchTool t;
    t.read("Channel EQ");
    // Both values are kept before the call: one has to change, the other must not.
    const std::string frequency = t.shown(0, "Channel EQ", "Band 1 Frequency");
    const std::string gain = t.shown(0, "Channel EQ", "Band 1 Gain");
    TurnCancellation stop;
    // The user stops the turn as soon as the band's frequency moves.
    t.world.logic.pluginWindows().parameters().setOnChange(
        [stop](int, std::size_t, const std::string&) { stop.cancel(); });
    const Json params = Json::array({{{"parameter_name", "Band 1 Frequency"}, {"value", "1000 Hz"}},
                                     {{"parameter_name", "Band 1 Gain"}, {"value", "-4 dB"}}});
    ChatRequest request;
    auto outputs = t.executor.executeToolCalls(
        {{"c1", "set_plugin_parameters",
          Json{{"track_name", "Bass"}, {"plugin_name", "Channel EQ"}, {"params", params}}.dump()}},
        request, t.thread, 0, std::string("Song"), t.used, stop);
    t.world.logic.pluginWindows().parameters().setOnChange(nullptr);
    ASSERT_EQ(outputs.size(), 1u);
    const Json out = ChatFixture::parsed(outputs[0].outputJSON);
    const std::string message = out["message"];
    // A stop is not treated as a failed write, so the band is not put back. The totals cover just
    // the entries that were reached, giving 1/1 and the status ok.
    EXPECT_EQ(out["status"], "ok") << message;
    EXPECT_NE(t.shown(0, "Channel EQ", "Band 1 Frequency"), frequency) << "the landed write stays";
    EXPECT_EQ(t.shown(0, "Channel EQ", "Band 1 Gain"), gain) << "written after the stop";
    EXPECT_TRUE(text::startsWith(message, "Channel EQ on Bass \u2014 1/1 writes succeeded.")) << message;
    EXPECT_TRUE(text::contains(message, "\nOK    Band 1 Frequency: ")) << message;
    EXPECT_FALSE(text::contains(message, "Band 1 Gain")) << "no line for the entry not reached: " << message;
    EXPECT_FALSE(text::contains(message, "FAIL")) << message;
    // The undo carries the frequency as it was displayed before the call, so a band left half done
    // by a stop can still be restored.
    EXPECT_TRUE(text::contains(message,
                               "\nUNDO: set_plugin_parameters track_name \"Bass\" plugin_name "
                               "\"Channel EQ\" plugin_index 0 params [{\"parameter_name\":\"Band 1 "
                               "Frequency\",\"value\":\"" +
                                   frequency + "\"}]"))
        << message;
    EXPECT_TRUE(t.used.back().succeeded);
}

TEST(PluginBatchTool, TheReportNamesTheTwinItWroteABypassedPlugInAndAGainThatWentDown) {
    BatchTool t;
    // A second Channel EQ, bypassed, whose first band the user boosted by 8 dB.
    for (auto& track : t.world.logic.project().tracks)
        if (track.name == "Bass") track.plugins = {"Channel EQ", "Compressor", "Channel EQ"};
    sim::SimPluginType type = t.world.logic.pluginWindows().parameters().type("Channel EQ");
    for (auto& p : type.parameters)
        if (p.name == "Band 1 Gain") p.initial = 320;
    t.world.logic.pluginWindows().parameters().add(type);
    // The second track in the list is Bass, and slot 2 is the second Channel EQ. The other one
    // stays active, so the note has to belong to the slot that was addressed.
    t.world.logic.pluginWindows().setBypassed(t.world.logic.project().tracks[1].id, 2, true);
    t.world.logic.refresh();
    t.call("get_plugin_parameters", Json{{"track_name", "Bass"}, {"plugin_index", 2}}.dump());

    // The band stands at 8 dB, so asking for +3 dB lowers it by 5 dB although the plus sign
    // suggests a boost. The suggested total for a further boost is 8 plus 3, or 11 dB.
    const Json params = Json::array({{{"parameter_name", "Band 1 Gain"}, {"value", "+3 dB"}}});
    auto r = t.call("set_plugin_parameters",
                    Json{{"track_name", "Bass"}, {"plugin_index", 2}, {"params", params}}.dump());
    ASSERT_EQ(r["status"], "ok") << r.dump();
    const std::string message = r["message"];
    EXPECT_TRUE(text::startsWith(
        message,
        "Channel EQ [slot 2, the 2nd of 2 Channel EQ plugins on this track (slots 0, 2); say which one you "
        "changed] on Bass \u2014 1/1 writes succeeded. NOTE: Channel EQ is BYPASSED, so none of this is "
        "audible yet."))
        << message;
    EXPECT_TRUE(text::contains(message,
                               " NOTE: that is a REDUCTION of 5.0 dB, not a boost \u2014 this band was "
                               "already at 8.0 dB. If you meant to boost FURTHER, write the total (e.g. "
                               "11.0 dB)."))
        << message;
    // The undo names slot 2, since the name alone would fit both equalisers.
    EXPECT_TRUE(text::contains(message, "plugin_index 2 params [{\"parameter_name\":\"Band 1 Gain\","))
        << message;
}

TEST(PluginBatchTool, ATargetReductionWithoutACaptureIsOneFailureLine) {
    BatchTool t;
    t.read("Compressor");
    // The target reduction needs a capture of the track to measure from and this test makes none.
    // The entry fails alone, and Attack after it is still written.
    auto r = t.batch("Compressor", {{"Target Gain Reduction", "3 dB"}, {"Attack", "10 ms"}});
    EXPECT_EQ(r["status"], "partial");
    const std::string message = r["message"];
    EXPECT_NE(message.find("OK    Attack: Attack: "), std::string::npos) << message;
    EXPECT_NE(message.find("FAIL  Target Gain Reduction: no capture of 'Bass' to measure from"),
              std::string::npos)
        << message;
    // The threshold is not moved on a guess when there is nothing to measure.
    EXPECT_EQ(t.shown(1, "Compressor", "Threshold"), "-20.0 dB");
}

}  // namespace
}  // namespace velmora
