/*
 * Exercises the chat tools that change a song: renaming, send levels, output routing, bus tracks,
 * plugin bypass and side chains. A call enters through executeToolCalls, acts on the simulated
 * Logic, and is judged in three places: the JSON reply, the simulated project, and the executor's
 * bookkeeping. That bookkeeping (tracks written this turn, changes not yet heard, time of the last
 * write) decides whether a later listen or study is allowed, so several tests chain calls on one
 * fixture and their order matters. Failed and half-finished calls get as much attention as
 * successful ones.
 */
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "audio/UnheardChanges.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora {
namespace {

using json::Json;

// Kick, Bass (sending to Bus 4, whose aux is "Verb"), Vox and Gtr, with the Mixer and the Track menu.
sim::Scenario mix() {
    // Tracks get ids 1 to 4 in this order, so Bass is index 1 in the vector but id 2 and reference
    // "#2". The send at -12 dB is the starting level from which the send tests compute their
    // expected values.
    auto scenario = sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .selected()
                        .track("Bass")
                        .track("Vox")
                        .track("Gtr")
                        .build();
    auto& verb = scenario.project.addAuxForBus(4);
    verb.name = "Verb";
    scenario.project.tracks[1].sendBuses = {4};
    scenario.project.tracks[1].sendDb[4] = -12;
    scenario.project.tracks[1].plugins = {"Channel EQ", "Compressor"};
    return scenario;
}

// The base builds the world, then the executor is made, and the constructor body applies the Mixer
// settings and refreshes. A test that wants the Inspector path passes a config with windowOpens
// false.
struct WriteTools : testing::ChatFixture {
    explicit WriteTools(sim::Scenario scenario = mix(), sim::SimMixerConfig mixerConfig = {})
        : testing::ChatFixture(std::move(scenario)), mixer(&world.logic.mixer()) {
        mixer->config() = mixerConfig;
        world.logic.refresh();
    }
    sim::SimMixer* mixer;
    sim::SimTrackMenu* menu = &world.logic.trackMenu();
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    // Returns the first track of that name, so it cannot reach the second of two namesakes; tests
    // with repeated names look tracks up by id. An unknown name throws, which fails the test at
    // once instead of handing out a bad reference. The reference allows changes to the live
    // project.
    sim::SimTrack& track(const std::string& name) {
        for (auto& t : world.logic.project().tracks)
            if (t.name == name) return t;
        throw std::runtime_error("no track " + name);
    }
    // A Json string is passed on as bare text, everything else is dumped. That is how Json("not
    // json") reaches the tool as malformed arguments and not as a well-formed quoted string.
    std::string raw(const std::string& name, const Json& args) {
        ChatRequest request;
        request.message = "go";
        auto outputs = executor.executeToolCalls(
            {{"c1", name, args.is_string() ? args.get<std::string>() : args.dump()}}, request, thread, 0,
            std::nullopt, used);
        return outputs.empty() ? std::string() : outputs[0].outputJSON;
    }
    Json run(const std::string& name, const Json& args) {
        auto text = raw(name, args);
        EXPECT_TRUE(json::parse(text).has_value()) << text;
        return parsed(text);
    }
    // Needs at least one recorded call, since back() on an empty vector is undefined.
    const ToolExecution& last() const { return used.back(); }
    // Track id 2 is Bass; slots count from 0, so 0 is Channel EQ and 1 is Compressor. The answer
    // comes from the simulated plugin state, independent of what the tool claims.
    bool bypassed(std::size_t slot) { return world.logic.pluginWindows().bypassed(2, slot); }
};

// The asked name has outer blanks and a tab inside, and Logic's header ends up as "BassDI".
// Reporting the header's text matters because later calls must find the track under the name it
// really has. The id stays 2, so this is the same track and not a new one.
TEST(RenameTrack, RenamesAndReportsTheHeadersSpelling) {
    WriteTools t;
    auto out = t.run("rename_track", {{"current_name", "Bass"}, {"new_name", " Bass\tDI "}});
    EXPECT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(out["new_name"], "BassDI");  // the header's spelling, not the asked text
    EXPECT_EQ(t.track("BassDI").id, 2);
    EXPECT_TRUE(t.last().succeeded);
    EXPECT_EQ(t.last().summary, out["message"]);
    // Renaming is no Logic write the listen must hear.
    EXPECT_TRUE(t.executor.state().unheardChanges.isEmpty());
}

TEST(RenameTrack, BadArgumentsTouchNothingAndLogicsRefusalIsTheAnswer) {
    WriteTools t;
    // A name of the wrong type, a missing name and text that is no JSON are answered alike. The
    // selection count checked after the loop proves that none of them got as far as selecting a
    // track.
    for (const auto& args : {Json{{"current_name", "Bass"}, {"new_name", 5}}, Json{{"current_name", "Bass"}},
                             Json("not json")}) {
        auto out = t.run("rename_track", args);
        EXPECT_EQ(out["status"], "error");
        EXPECT_EQ(out["message"], "Missing current_name or new_name.");
        EXPECT_FALSE(t.last().succeeded);
    }
    EXPECT_EQ(t.inspector.selectTrackCount, 0);
    auto missing = t.run("rename_track", {{"current_name", "Cello"}, {"new_name", "Viola"}});
    EXPECT_EQ(missing["status"], "error");
    EXPECT_FALSE(missing["message"].get<std::string>().empty());
    EXPECT_EQ(t.last().summary, missing["message"]);
}

// The reply names the track that was surfaced, so a caller can use that name at once; the loop
// then confirms that the project itself shows it in the Arrange view.
TEST(EnsureMasterTrack, ShowsTheOutputChannelAsATrack) {
    WriteTools t;
    auto out = t.run("ensure_master_track", Json::object());
    EXPECT_EQ(out, (Json{{"status", "ok"},
                         {"arrange_track_name", "Stereo Out"},
                         {"message", "Surfaced Stereo Out as Arrange track."}}));
    bool listed = false;
    for (const auto* shown : t.world.logic.project().shownTracks())
        listed = listed || shown->name == "Stereo Out";
    EXPECT_TRUE(listed);
    EXPECT_TRUE(t.last().succeeded);
}

// The level goes from -12 to about -10 by target, then to about -13 by a delta of -3. A target
// given as the text "-10" is accepted like a number. The tolerance of 1 dB allows for a control
// that does not stop on the exact value.
TEST(SetSendLevel, AbsoluteAndRelativeMovesLandOnTheSimulatedSend) {
    WriteTools t;
    auto out =
        t.run("set_send_level", {{"track_name", "Bass"}, {"bus_label", "Bus 4"}, {"target_db", "-10"}});
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(out["track"], "Bass");
    EXPECT_EQ(out["bus"], "Bus 4");
    EXPECT_NEAR(out["beforeDb"].get<double>(), -12, 0.2);
    EXPECT_NEAR(out["afterDb"].get<double>(), -10, 1.0);
    EXPECT_NEAR(t.track("Bass").sendDb[4], -10, 1.0);
    EXPECT_FALSE(out.contains("send_created"));
    EXPECT_TRUE(t.last().succeeded);
    // The write is stamped and the track's change is waiting to be heard.
    EXPECT_TRUE(t.executor.state().lastLogicWriteAt.has_value());
    EXPECT_TRUE(t.executor.state().unheardChanges.entries.contains("bass"));

    // An aux name stands for the bus that feeds it; a relative move starts from the read level.
    auto relative =
        t.run("set_send_level", {{"track_name", "Bass"}, {"bus_label", "verb"}, {"delta_db", -3}});
    // The second call depends on the first: its delta starts from the level read now, near -10,
    // not from the scenario's -12. The reply's before and after values are compared with each
    // other as well, so the arithmetic holds wherever the first move really landed.
    ASSERT_EQ(relative["status"], "ok") << relative;
    EXPECT_EQ(relative["bus"], "Bus 4");
    EXPECT_NEAR(t.track("Bass").sendDb[4], -13, 1.0);
    EXPECT_NEAR(relative["afterDb"].get<double>(), relative["beforeDb"].get<double>() - 3, 1.0);
    // The depth is back to 0, which means that whatever Mixer session the tool opened was closed
    // again. A leftover count would show a call that returned without ending its session.
    EXPECT_EQ(t.inspector.mixerSessionDepth, 0);
}

// The same tool works when the Mixer will not open: it adjusts an existing send, makes a missing
// one, and reports a level it cannot read. The steps share one fixture, so Bass stands at -10 when
// the last step begins.
TEST(SetSendLevel, WithoutTheMixerTheInspectorStripIsUsedAndAnUnreadableLevelIsNoSilence) {
    sim::SimMixerConfig closed;
    closed.windowOpens = false;
    WriteTools t(mix(), closed);
    auto out = t.run("set_send_level", {{"track_name", "Bass"}, {"bus_label", "4"}, {"delta_db", 2}});
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(out["bus"], "Bus 4") << "the number stands for the send's own label";
    EXPECT_NEAR(t.track("Bass").sendDb[4], -10, 1.0);

    // The Inspector's empty send slot makes a missing send.
    auto created =
        t.run("set_send_level",
              {{"track_name", "Vox"}, {"bus_label", "Verb"}, {"target_db", -14}, {"create", true}});
    ASSERT_EQ(created["status"], "ok") << created;
    EXPECT_EQ(created["bus"], "Bus 4");
    EXPECT_EQ(t.track("Vox").sendBuses, std::vector<int>{4});
    EXPECT_NEAR(t.track("Vox").sendDb[4], -14, 1.0);

    // A level display that cannot be read is reported as such, never taken for an off send.
    t.world.ax.addFault([](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
        if (attribute == "AXValueDescription" && node.key.find("send") != std::string::npos)
            return AXError::NoValue;
        return std::nullopt;
    });
    // A relative move needs a starting point. If the unreadable level were taken for -inf, the
    // tool would answer that there is nothing to reduce and call it a success; instead the call
    // fails and the send stays near -10.
    auto unreadable =
        t.run("set_send_level", {{"track_name", "Bass"}, {"bus_label", "Bus 4"}, {"delta_db", -3}});
    EXPECT_EQ(unreadable["status"], "error");
    EXPECT_EQ(unreadable["message"], "Couldn't read the current level of Bass's send to Bus 4.");
    EXPECT_NEAR(t.track("Bass").sendDb[4], -10, 1.0);
    EXPECT_FALSE(t.last().succeeded);
}

// Names in the bookkeeping are compared later against whatever the model writes next, so they are
// stored in lower case. A number reference is stored as written and also under its track's name,
// since either may be used to name the track afterwards.
TEST(WriteBookkeeping, WrittenTracksAreFiledLowerCasedAndByNameThenStudyIsRefusedWhateverTheCapitals) {
    WriteTools t;
    auto out =
        t.run("set_track_volume", {{"tracks", Json::array({{{"track_name", "VOX"}, {"value", "-8 dB"}},
                                                           {{"track_name", "#2"}, {"value", "-4 dB"}}})}});
    ASSERT_EQ(out["status"], "ok") << out;
    const auto& state = t.executor.state();
    // Two targets leave three entries: "VOX" becomes "vox", and "#2" is filed both as "#2" and as
    // "bass".
    EXPECT_EQ(state.tracksWrittenThisTurn, (std::set<std::string>{"vox", "#2", "bass"}));
    EXPECT_TRUE(state.toneShapedThisTurn.empty()) << "a fader does not shape tone";
    ASSERT_TRUE(state.unheardChanges.entries.contains("bass"));
    EXPECT_FALSE(state.unheardChanges.entries.at("bass").toneShaped);
    ASSERT_TRUE(state.unheardChanges.entries.contains(UnheardChanges::outputKey()));
    EXPECT_TRUE(state.unheardChanges.entries.at(UnheardChanges::outputKey()).toneShaped)
        << "the mix output is filed as a change of tone whatever moved";

    // Each spelling hits the guard: lower case for a track written as "VOX", the plain name for
    // one written by number, and the number itself.
    for (const char* name : {"vox", "Bass", "#2"}) {
        auto study = t.run("study_track", {{"track_name", name}});
        EXPECT_EQ(study["guard"], "study_after_write") << name << " " << study;
    }
}

TEST(WriteBookkeeping, OnlyBlanksAreCutFromNamesAndTheRenamedOutputIsFiledAsTheOutput) {
    {
        WriteTools t;
        // Two names with stray whitespace meet different ends. The leading tab of "Vox" is cut but
        // its line break stays, so the lookup fails. In " #2 Bass\n" the number alone identifies
        // the track, and the line break does no harm.
        auto out = t.run("set_track_volume",
                         {{"tracks", Json::array({{{"track_name", "\tVox\n"}, {"value", "-8 dB"}},
                                                  {{"track_name", " #2 Bass\n"}, {"value", "-4 dB"}}})}});
        // A line break is part of the name as given, so no track is named "Vox" plus a line break.
        EXPECT_EQ(out["status"], "partial") << out;
        // The good half comes first with its before and after levels, then the failure with the
        // name quoted as it was given, line break included. The error kind is appended so that the
        // model can tell an unknown track from other trouble.
        EXPECT_EQ(out["message"],
                  "Bass volume: +0.0 dB \u2192 -4.0 dB. Failed: 'Vox\n' \u2014 Track 'Vox\n' not found. "
                  "Available: Kick, Bass, Vox, Gtr [error_kind: track_not_found]");
        const auto& state = t.executor.state();
        // "#2 Bass" is the second track's number; the name no track has was never written to.
        EXPECT_EQ(state.tracksWrittenThisTurn, (std::set<std::string>{"#2", "bass"}));
        EXPECT_FALSE(state.unheardChanges.entries.contains("vox\n"));
    }
    // The user renamed the output "Mix Bus": a write to it is a change of the output, not of a track.
    auto scenario = mix();
    scenario.project.outputName = "Mix Bus";
    WriteTools t(std::move(scenario));
    auto out = t.run("set_track_volume",
                     {{"tracks", Json::array({{{"track_name", "Mix Bus"}, {"value", "-3 dB"}}})}});
    ASSERT_EQ(out["status"], "ok") << out;
    const auto& state = t.executor.state();
    // The two records differ on purpose: the written set keeps the name used in the call, while
    // the unheard change goes under outputKey(), whatever the user named the output.
    EXPECT_EQ(state.tracksWrittenThisTurn, (std::set<std::string>{"mix bus"}));
    EXPECT_FALSE(state.unheardChanges.entries.contains("mix bus"));
    EXPECT_TRUE(state.unheardChanges.entries.contains(UnheardChanges::outputKey()));
}

// A call that changed some of its targets changed Logic, though it failed as a whole: a listen
// repeated after it is heard afresh instead of being refused as the same audio.
TEST(WriteBookkeeping, ACallThatChangedSomeOfItsTargetsIsAChangeInLogic) {
    WriteTools t;
    // Listening twice sets up the guard: with nothing changed in between, a further identical
    // listen is refused, as the first case of the next test shows. The bypass call below has to
    // break that chain.
    const Json listen = {{"start_bar", 1}, {"duration_seconds", 4}, {"tracks", "Bass"}};
    t.run("listen_to_playback", listen);
    t.run("listen_to_playback", listen);
    auto bypass = t.run("set_plugin_bypass",
                        {{"track_name", "Bass"},
                         {"plugins", Json::array({{{"plugin_name", "Channel EQ"}, {"bypassed", true}},
                                                  {{"plugin_name", "Nope"}, {"bypassed", true}}})}});
    // One plugin switched and one unknown make the status "partial". The record counts as failed,
    // yet the write is stamped, so the stamp must follow what happened in Logic and not the
    // outcome of the call.
    EXPECT_EQ(bypass["status"], "partial");
    EXPECT_EQ(bypass["message"],
              "Bass: Channel EQ: enabled \u2192 bypassed \u00B7 FAILED: Plugin 'Nope' not found on Bass. "
              "Available: [0] Channel EQ, [1] Compressor");
    EXPECT_TRUE(t.bypassed(0));
    EXPECT_FALSE(t.last().succeeded) << "the call's record stays a failure";
    EXPECT_TRUE(t.executor.state().lastLogicWriteAt.has_value());
    auto third = t.run("listen_to_playback", listen);
    // value("guard", "") covers a reply without a guard, the expected case here. Comparing against
    // the one guard leaves the listen free to end in any other way.
    EXPECT_NE(third.value("guard", ""), "identical_listen") << third;
}

// A switch already in the state asked for is not pressed: beside one that failed, the call changed
// nothing in Logic, and a listen repeated after it is still the same audio. A call that succeeded is
// a change as before, even with nothing to press.
TEST(WriteBookkeeping, ACallThatPressedNothingIsNoChangeInLogicUnlessItSucceeded) {
    // `heardAgain` drives two checks: whether a write was stamped, and whether the third listen
    // escapes the identical_listen guard. The stamp is what lets it through, so both must agree.
    struct Case {
        Json plugins;
        std::string status;
        bool heardAgain;
    };
    // Channel EQ starts enabled, so asking for bypassed false presses nothing. Beside the unknown
    // plugin that gives "partial" and no stamp; on its own it gives "ok", which is stamped
    // although nothing moved.
    const std::vector<Case> cases{
        {Json::array({{{"plugin_name", "Channel EQ"}, {"bypassed", false}},
                      {{"plugin_name", "Nope"}, {"bypassed", true}}}),
         "partial", false},
        {Json::array({{{"plugin_name", "Channel EQ"}, {"bypassed", false}}}), "ok", true},
    };
    for (const auto& c : cases) {
        WriteTools t;
        const Json listen = {{"start_bar", 1}, {"duration_seconds", 4}, {"tracks", "Bass"}};
        t.run("listen_to_playback", listen);
        t.run("listen_to_playback", listen);
        auto bypass = t.run("set_plugin_bypass", {{"track_name", "Bass"}, {"plugins", c.plugins}});
        EXPECT_EQ(bypass["status"], c.status) << bypass;
        EXPECT_FALSE(t.bypassed(0));
        EXPECT_EQ(t.executor.state().lastLogicWriteAt.has_value(), c.heardAgain) << bypass;
        auto third = t.run("listen_to_playback", listen);
        EXPECT_EQ(third.value("guard", "") != "identical_listen", c.heardAgain) << third;
    }
}

// What a write files as written and not yet heard: the tracks it wrote to, or tried to, and none it
// never reached, whatever became of the call as a whole.
TEST(WriteBookkeeping, OnlyTheTracksACallWroteToAreFiledAsWritten) {
    struct Case {
        std::string tool;
        Json args;
        std::string status;
        std::set<std::string> written;
        std::string faderThatFails = "";  // its track's fader takes no write
    };
    // A case is a full call together with the exact set of names it may leave behind. Too many
    // names would block a study of an untouched track, and too few would let a change go unheard,
    // so the sets are compared for equality.
    const std::vector<Case> cases{
        // Bass lands; there is no track named Cello.
        {"set_track_volume",
         {{"tracks", Json::array({{{"track_name", "Bass"}, {"value", "-4 dB"}},
                                  {{"track_name", "Cello"}, {"value", "-3 dB"}}})}},
         "partial",
         {"bass"}},
        // "#2" is filed with the name of its track; a value that is no position writes nothing.
        {"set_track_pan",
         {{"tracks", Json::array({{{"track_name", "#2"}, {"value", "L20"}},
                                  {{"track_name", "Vox"}, {"value", "left 30"}}})}},
         "partial",
         {"#2", "bass"}},
        // An entry passed over for its number is not written either.
        {"set_track_volume",
         {{"tracks", Json::array({{{"track_name", "Bass"}, {"value", "-4 dB"}},
                                  {{"track_name", "Vox"}, {"value", -3}}})}},
         "ok",
         {"bass"}},
        // A write that was tried may have moved the fader though it did not land: Vox stays filed.
        {"set_track_volume",
         {{"tracks", Json::array({{{"track_name", "Bass"}, {"value", "-4 dB"}},
                                  {{"track_name", "Vox"}, {"value", "100"}}})}},
         "partial",
         {"bass", "vox"},
         "Vox"},
        // Vox is routed; Cello is not found and the main output has no output to change.
        {"set_track_output",
         {{"tracks", {"Vox", "Cello", "Stereo Out"}}, {"output", "Bus 4"}},
         "partial",
         {"vox"}},
        // A name beside the list the tool reads is no target of it: the list of names is routed alone,
        // and a list of objects leaves the single name to be routed alone.
        {"set_track_output",
         {{"tracks", {"Vox"}}, {"track_name", "Kick"}, {"output", "Bus 4"}},
         "ok",
         {"vox"}},
        {"set_track_output",
         {{"tracks", Json::array({{{"track_name", "Gtr"}}})}, {"track_name", "Vox"}, {"output", "Bus 4"}},
         "ok",
         {"vox"}},
        {"set_track_volume",
         {{"track_name", "Kick"}, {"tracks", Json::array({{{"track_name", "Bass"}, {"value", "-4 dB"}}})}},
         "ok",
         {"bass"}},
    };
    for (const auto& c : cases) {
        // A new fixture per case, because the written and unheard sets grow over a turn and names
        // from an earlier case would spoil the next.
        WriteTools t;
        // The fault is tied to a strip by track id: for Vox that is "mixer/strip/3/volume". The
        // other faders stay writable, so Bass in the same call still lands.
        if (!c.faderThatFails.empty())
            t.world.ax.failAttribute(
                "mixer/strip/" + std::to_string(t.track(c.faderThatFails).id) + "/volume", "AXValue",
                AXError::CannotComplete);
        auto out = t.run(c.tool, c.args);
        EXPECT_EQ(out["status"], c.status) << out;
        if (!c.faderThatFails.empty()) {
            EXPECT_TRUE(text::contains(out["message"].get<std::string>(), "AX write failed")) << out;
        }
        const auto& state = t.executor.state();
        EXPECT_EQ(state.tracksWrittenThisTurn, c.written) << out;
        // The output entry is left out because a volume, pan or routing change files it too,
        // whichever track was moved. What remains must equal the written set, number references
        // included.
        std::set<std::string> unheard;
        for (const auto& [key, change] : state.unheardChanges.entries)
            if (key != UnheardChanges::outputKey()) unheard.insert(key);
        EXPECT_EQ(unheard, c.written) << out;
        EXPECT_TRUE(state.lastSoundChangeAt.has_value()) << out;
    }
}

// Text that is no number counts as if the value were missing, so "loud", "+-6" and "++6" draw the
// same message as passing neither value. Passing both has its own message, because there the two
// values contradict each other.
TEST(SetSendLevel, ArgumentErrorsAnswerBeforeLogicIsTouched) {
    WriteTools t;
    struct Case {
        Json args;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {Json{{"track_name", "Bass"}}, "Missing track_name or bus_label."},
             {Json{{"track_name", "Bass"}, {"bus_label", "Bus 4"}},
              "Pass exactly one of delta_db (relative change) or target_db (absolute dB)."},
             {Json{{"track_name", "Bass"}, {"bus_label", "Bus 4"}, {"target_db", "loud"}},
              "Pass exactly one of delta_db (relative change) or target_db (absolute dB)."},
             // A number text has at most one sign; any other is no number.
             {Json{{"track_name", "Bass"}, {"bus_label", "Bus 4"}, {"target_db", "+-6"}},
              "Pass exactly one of delta_db (relative change) or target_db (absolute dB)."},
             {Json{{"track_name", "Bass"}, {"bus_label", "Bus 4"}, {"target_db", "++6"}},
              "Pass exactly one of delta_db (relative change) or target_db (absolute dB)."},
             {Json{{"track_name", "Bass"}, {"bus_label", "Bus 4"}, {"delta_db", "-+6"}},
              "Pass exactly one of delta_db (relative change) or target_db (absolute dB)."},
             {Json{{"track_name", "Bass"}, {"bus_label", "Bus 4"}, {"target_db", -6}, {"delta_db", 1}},
              "Pass delta_db OR target_db, not both."}}) {
        auto out = t.run("set_send_level", c.args);
        EXPECT_EQ(out["status"], "error");
        EXPECT_EQ(out["message"], c.message) << c.args;
    }
    EXPECT_EQ(t.inspector.mixerSessionDepth, 0);
    EXPECT_EQ(t.inspector.selectTrackCount, 0);
    // The tolerance is 1e-9, not the 1 dB used after a real move, because here the send must not
    // have moved at all. The missing write stamp says the same from the executor's side.
    EXPECT_NEAR(t.track("Bass").sendDb[4], -12, 1e-9);
    EXPECT_FALSE(t.executor.state().lastLogicWriteAt.has_value());
}

// A target far below the control's range is carried out as switching the send off. The reply then
// holds the text "-inf", since JSON has no number for infinity, while the project holds a real
// infinity. The label comes back as "b4", the way it was asked.
TEST(SetSendLevel, AnyLevelAskedOfAnExistingSendIsDrivenAndTheLabelStaysAsWritten) {
    WriteTools t;
    auto off = t.run("set_send_level", {{"track_name", "Bass"}, {"bus_label", "b4"}, {"target_db", -250}});
    ASSERT_EQ(off["status"], "ok") << off;
    EXPECT_EQ(off["bus"], "b4");
    EXPECT_NEAR(off["beforeDb"].get<double>(), -12, 0.2);
    EXPECT_EQ(off["afterDb"], "-inf");
    EXPECT_TRUE(std::isinf(t.track("Bass").sendDb[4]));
    EXPECT_TRUE(t.last().succeeded);

    // From -inf a cut has nothing to reduce, whatever its size.
    auto cut = t.run("set_send_level", {{"track_name", "Bass"}, {"bus_label", "4"}, {"delta_db", "-1e9"}});
    ASSERT_EQ(cut["status"], "ok") << cut;
    EXPECT_EQ(cut["message"], "Bass's send to 4 is already at -\u221E (off); nothing to reduce.");
    EXPECT_EQ(t.inspector.mixerSessionDepth, 0);
}

TEST(SetSendLevel, ANumberReferenceReachesItsOwnStripWhenNamesRepeat) {
    auto scenario =
        sim::ScenarioBuilder().project("Song").track("Kick").selected().track("Gtr").track("Gtr").build();
    scenario.project.addAuxForBus(4).name = "Verb";
    // Indexes 1 and 2 are the two Gtr tracks, ids 2 and 3. Both start at -20, so only the level
    // tells afterwards which strip was moved.
    for (std::size_t i : {1u, 2u}) {
        scenario.project.tracks[i].sendBuses = {4};
        scenario.project.tracks[i].sendDb[4] = -20;
    }
    WriteTools t(std::move(scenario));
    auto out = t.run("set_send_level", {{"track_name", "#3"}, {"bus_label", "Bus 4"}, {"target_db", -8}});
    ASSERT_EQ(out["status"], "ok") << out;
    // Looked up by id, since the fixture's track() would return the first Gtr for either. The
    // untouched send is checked to 1e-9, which rules out a move that was made and then taken back
    // roughly.
    EXPECT_NEAR(t.world.logic.project().track(3)->sendDb[4], -8, 1.0);
    EXPECT_NEAR(t.world.logic.project().track(2)->sendDb[4], -20, 1e-9) << "the other Gtr kept its send";
}

// Without `create` a missing send is an error that changes nothing. With it, the send is made and
// then driven to the target, which is why an absolute target is required.
TEST(SetSendLevel, MissingSendsAreExplainedOrCreated) {
    WriteTools t;
    auto missing =
        t.run("set_send_level", {{"track_name", "Vox"}, {"bus_label", "Bus 4"}, {"target_db", -10}});
    EXPECT_EQ(missing["status"], "error");
    EXPECT_TRUE(t.track("Vox").sendBuses.empty());
    EXPECT_FALSE(t.executor.state().lastLogicWriteAt.has_value());

    // The text "TRUE" is taken as true for `create`; otherwise the reply would be the plain
    // missing-send error. The refusal is then about the delta: a new send starts at -inf, and
    // adding 2 dB to that gives no usable level.
    auto needsTarget =
        t.run("set_send_level",
              {{"track_name", "Vox"}, {"bus_label", "Bus 4"}, {"delta_db", 2}, {"create", "TRUE"}});
    EXPECT_EQ(
        needsTarget["message"],
        "Vox has no send to Bus 4. Creating one needs target_db (a new send starts at -\u221E, so delta_db "
        "has nothing to work from).");

    auto created =
        t.run("set_send_level",
              {{"track_name", "Vox"}, {"bus_label", "Bus 4"}, {"target_db", -10}, {"create", true}});
    ASSERT_EQ(created["status"], "ok") << created;
    EXPECT_EQ(created["send_created"], true);
    EXPECT_EQ(t.track("Vox").sendBuses, std::vector<int>{4});
    EXPECT_NEAR(t.track("Vox").sendDb[4], -10, 1.0);
    EXPECT_NEAR(created["afterDb"].get<double>(), -10, 1.0);

    // A new send asked to stay off is left at -inf.
    auto off = t.run("set_send_level",
                     {{"track_name", "Gtr"}, {"bus_label", "Bus 4"}, {"target_db", -70}, {"create", true}});
    // Both ends read "-inf" for a target of -70, so the send exists on the track but its level was
    // not raised. Success here means the send was made, not that a level changed.
    ASSERT_EQ(off["status"], "ok") << off;
    EXPECT_EQ(off["beforeDb"], "-inf");
    EXPECT_EQ(off["afterDb"], "-inf");
    EXPECT_EQ(t.track("Gtr").sendBuses, std::vector<int>{4});
    EXPECT_EQ(t.inspector.mixerSessionDepth, 0);
}

TEST(SetTrackOutput, ANewBusGroupsTheTracksAndEveryUndoLineIsOneValidCall) {
    auto scenario = mix();
    // One backslash in the name is enough to spoil an undo line that is put together without JSON
    // escaping, and a different former output forces a second undo line.
    scenario.project.tracks[3].name = "Gtr \\Lead";
    scenario.project.tracks[3].output = "Output 3-4";
    WriteTools t(scenario);
    // The names are trimmed, the tab included, and the empty one is dropped. "new" lets Logic
    // choose the bus.
    auto out = t.run("set_track_output", {{"tracks", {"Kick", " Gtr \\Lead\t", ""}}, {"output", "new"}});
    ASSERT_EQ(out["status"], "ok") << out;
    // The chosen bus is not known in advance, so it is read back from Kick and used for the checks
    // that follow. Gtr having the same number shows that one bus was made for both, not one for
    // each.
    const int bus = *LogicInspector::busNumber(t.track("Kick").output);
    EXPECT_EQ(t.track("Gtr \\Lead").output, "Bus " + std::to_string(bus));
    EXPECT_EQ(out["bus_label"], "Bus " + std::to_string(bus));
    EXPECT_EQ(out["changed"], (Json{"Kick", "Gtr \\Lead"}));
    const auto message = out["message"].get<std::string>();
    auto lines = text::split(message, "\n");
    // The lines are indexed directly below, so the count is asserted first: a routing line, a line
    // about the new aux, then the undo lines.
    ASSERT_GE(lines.size(), 3u) << message;
    EXPECT_EQ(lines[0].rfind("Output of Kick, Gtr \\Lead now goes to Bus " + std::to_string(bus), 0), 0u)
        << lines[0];
    // Former outputs are listed in sorted order, not in the order of the tracks: "Output 3-4"
    // belonged to Gtr, which was named second.
    EXPECT_NE(lines[0].find("(was Output 3-4 / Stereo Output)"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("Logic made a new aux for Bus " + std::to_string(bus), 0), 0u) << lines[1];
    // One undo line per former output, sorted, each naming the tracks as JSON strings.
    std::vector<std::string> undo;
    for (const auto& line : lines)
        if (line.rfind("UNDO: ", 0) == 0) undo.push_back(line);
    ASSERT_EQ(undo.size(), 2u);
    EXPECT_EQ(undo[0], R"(UNDO: set_track_output tracks ["Gtr \\Lead"] output "Output 3-4")");
    EXPECT_EQ(undo[1], "UNDO: set_track_output tracks [\"Kick\"] output \"Stereo Output\"");
    // Cuts out the text from the first "[" to the first "]" and parses it, which works as long as
    // no track name contains a bracket. Decoding must give the name back with its single
    // backslash.
    auto list = json::parse(undo[0].substr(undo[0].find('['), undo[0].find(']') - undo[0].find('[') + 1));
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ((*list)[0], "Gtr \\Lead");
    EXPECT_TRUE(t.last().succeeded);
    EXPECT_EQ(t.last().summary.rfind("Routed Kick, Gtr \\Lead to Bus " + std::to_string(bus), 0), 0u);

    // The undo line is a call the tool takes as it stands.
    t.run("set_track_output", Json::parse(R"({"tracks":["Kick"],"output":"Stereo Output"})"));
    EXPECT_EQ(t.track("Kick").output, "Stereo Output");
}

TEST(SetTrackOutput, TheMainOutputIsNeverWrittenAndFailuresAreReported) {
    WriteTools t;
    // "master" is understood as the main output although no strip has that name. The other track
    // in the call is still routed, so one bad target does not hold up the rest.
    auto partial = t.run("set_track_output", {{"tracks", {"Vox", "master"}}, {"output", "Bus 4"}});
    EXPECT_EQ(partial["status"], "partial") << partial;
    EXPECT_EQ(t.track("Vox").output, "Bus 4");
    EXPECT_NE(partial["message"].get<std::string>().find(
                  "NOT changed: master is the main output; it has no output to "
                  "change."),
              std::string::npos);
    EXPECT_FALSE(t.last().succeeded);

    auto unknown = t.run("set_track_output", {{"tracks", {"Cello", "Kick"}}, {"output", "Bus 4"}});
    EXPECT_EQ(unknown["status"], "partial");
    // Json{"Kick"} is an array with one element, matching the list form of "changed". The unknown
    // name stood first in the request, so the loop goes on after a failure.
    EXPECT_EQ(unknown["changed"], Json{"Kick"});
    EXPECT_NE(unknown["message"].get<std::string>().find("NOT changed: Track not found: Cello"),
              std::string::npos);
    EXPECT_EQ(t.track("Kick").output, "Bus 4");

    auto none = t.run("set_track_output", {{"tracks", {"Stereo Out"}}, {"output", "Bus 4"}});
    EXPECT_EQ(none["status"], "error");
    EXPECT_EQ(none["message"], "Stereo Out is the main output; it has no output to change.");

    // Numbers in the list are no names, so nothing usable remains and the answer is the same as
    // for no tracks at all. A blank output is reported separately, with the accepted forms.
    EXPECT_EQ(t.run("set_track_output", {{"tracks", {1, 2}}, {"output", "Bus 4"}})["message"],
              "Missing tracks.");
    EXPECT_EQ(t.run("set_track_output", {{"tracks", {"Vox"}}, {"output", " \t"}})["message"],
              "Missing output: 'Bus N', an aux name, 'new', or 'Stereo Out'.");

    // Vox has been on Bus 4 since the first call of this test. Nothing is changed, so the reply
    // offers no UNDO line; undoing would otherwise point back at the same bus.
    auto already = t.run("set_track_output", {{"track_name", "Vox"}, {"output", "Bus 4"}});
    EXPECT_EQ(already["status"], "ok") << already;
    EXPECT_EQ(t.last().summary.rfind("Vox already output to Bus 4", 0), 0u) << t.last().summary;
    EXPECT_EQ(already["message"].get<std::string>().find("UNDO"), std::string::npos);
}

TEST(SetTrackOutput, AStoppedTurnChangesNoFurtherTrack) {
    WriteTools t;
    TurnCancellation cancellation;
    // The hook has to be in place before the executor is built from these services, so the test
    // makes its own executor in place of the fixture's. Cancelling from inside the hook puts the
    // stop after the call was accepted and before the first track.
    auto services = t.executorServices();
    // The turn is stopped once the call has begun.
    services.hooks.beginLogicOps = [&cancellation] { cancellation.cancel(); };
    ChatToolExecutor executor(services);
    ChatRequest request;
    auto outputs = executor.executeToolCalls(
        {{"c1", "set_track_output", R"({"tracks":["Kick","Vox"],"output":"Bus 4"})"}}, request, t.thread, 0,
        std::nullopt, t.used, cancellation);
    ASSERT_EQ(outputs.size(), 1u);
    // No track was reached, so there is no note to tell: the failure's text is empty.
    const auto out = testing::ChatFixture::parsed(outputs[0].outputJSON);
    EXPECT_EQ(out["status"], "error") << out;
    EXPECT_EQ(out["message"], "") << out;
    ASSERT_FALSE(t.used.empty());
    EXPECT_EQ(t.used.back().tool, "set_track_output");
    EXPECT_EQ(t.used.back().summary, "");
    EXPECT_FALSE(t.used.back().succeeded);
    // Both outputs are still the default, so the check for a stopped turn comes before the first
    // track and not just between tracks.
    EXPECT_EQ(t.track("Kick").output, "Stereo Output");
    EXPECT_EQ(t.track("Vox").output, "Stereo Output");
}

// Starts from a send and ends at the aux behind it: Bass sends to Bus 4, whose aux is named Verb.
// The track name in the reply is the one to use in later calls, since "b4" is a label for the bus
// and no track's name.
TEST(EnsureBusTrack, TheAuxOfASendBecomesAnArrangeTrack) {
    WriteTools t;
    auto out = t.run("ensure_bus_track", {{"source_track", "Bass"}, {"bus_label", "b4"}});
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(out["arrange_track_name"], "Verb");
    EXPECT_EQ(out["bus_label"], "b4") << "the label stays as the model wrote it";
    EXPECT_EQ(out["source_track"], "Bass");
    EXPECT_EQ(out["message"], "b4 is available as Arrange track 'Verb'.");
    EXPECT_TRUE(t.track("Verb").inArrange);
    EXPECT_TRUE(t.last().succeeded);
}

TEST(EnsureBusTrack, AnOutputRouteIsFollowedAndAMissingSendIsExplainedOrMade) {
    WriteTools t;
    // Setup for the next call: Vox has no send, so the sole link between it and Bus 4 is its
    // output. routed_by "output" tells the model that the signal goes there whole and not as a
    // copy.
    t.run("set_track_output", {{"tracks", {"Vox"}}, {"output", "Bus 4"}});
    auto routed = t.run("ensure_bus_track", {{"source_track", "Vox"}, {"bus_label", "verb"}});
    ASSERT_EQ(routed["status"], "ok") << routed;
    EXPECT_EQ(routed["routed_by"], "output");
    EXPECT_EQ(routed["arrange_track_name"], "Verb");

    auto missing = t.run("ensure_bus_track", {{"source_track", "Kick"}, {"bus_label", "Bus 4"}});
    EXPECT_EQ(missing["status"], "error");
    EXPECT_TRUE(t.track("Kick").sendBuses.empty());

    // The same request that just failed succeeds with `create`. The new send stays at -inf, so
    // making the bus reachable does not alter the mix until somebody raises the level.
    auto made =
        t.run("ensure_bus_track", {{"source_track", "Kick"}, {"bus_label", "Bus 4"}, {"create", true}});
    ASSERT_EQ(made["status"], "ok") << made;
    EXPECT_EQ(made["send_created"], true);
    EXPECT_EQ(made["send_db"], "-inf");
    EXPECT_EQ(made["aux_track"], "Verb");
    EXPECT_EQ(t.track("Kick").sendBuses, std::vector<int>{4});
    EXPECT_EQ(made["message"].get<std::string>().rfind("Created a send from Kick to Bus 4", 0), 0u) << made;

    EXPECT_EQ(t.run("ensure_bus_track", {{"source_track", "Cello"}, {"bus_label", "Bus 4"}})["message"],

              "Track not found: Cello");
}

TEST(SetPluginBypass, SwitchesAndReadsBackEachPlugin) {
    // The whole sequence runs once through the Mixer and once without it, and the expected texts
    // are the same for both, so a caller cannot notice which path was taken.
    for (bool mixerOpens : {true, false}) {
        sim::SimMixerConfig config;
        config.windowOpens = mixerOpens;
        WriteTools t(mix(), config);
        auto out = t.run("set_plugin_bypass",
                         {{"track_name", "Bass"}, {"plugin_name", "channel eq"}, {"bypassed", true}});
        EXPECT_EQ(out, (Json{{"status", "ok"}, {"message", "Bass: Channel EQ: enabled \u2192 bypassed"}}))
            << mixerOpens;
        EXPECT_TRUE(t.bypassed(0));
        EXPECT_TRUE(t.last().succeeded);
        EXPECT_EQ(t.last().summary, "Bass: Channel EQ: enabled \u2192 bypassed");
        // Bypass shapes no sound of its own: the write is stamped, nothing waits to be heard.
        EXPECT_TRUE(t.executor.state().lastLogicWriteAt.has_value());
        EXPECT_TRUE(t.executor.state().unheardChanges.isEmpty());

        // A list: one toggled back on (no "bypassed": toggle), one already on, one not on the track.
        auto list =
            t.run("set_plugin_bypass",
                  {{"track_name", "Bass"},
                   {"plugins",
                    R"([{"plugin_index":0},{"plugin_index":1,"bypassed":false},{"plugin_name":"Reverb"}])"}});
        EXPECT_EQ(list["status"], "partial");
        EXPECT_EQ(list["message"],
                  "Bass: Channel EQ: bypassed \u2192 enabled \u00B7 Compressor: already enabled, no-op. "
                  "\u00B7 FAILED: Plugin 'Reverb' not found on Bass. Available: [0] Channel EQ, [1] "
                  "Compressor");
        EXPECT_FALSE(t.bypassed(0));
        // The summary counts 2 of 3 because a plugin already in the wished state counts as
        // applied. The third entry still turns the record into a failure.
        EXPECT_EQ(t.last().summary, "Bass: 2/3 bypass changes applied.");
        EXPECT_FALSE(t.last().succeeded);
        EXPECT_EQ(t.inspector.mixerSessionDepth, 0);
    }
}

TEST(SetPluginBypass, MissingTargetsAndIgnoredPressesAreErrorsNeverSuccess) {
    WriteTools t;
    // A single plugin that is not found gives "error", not "partial", since no entry of the call
    // succeeded. The list of slots in the message lets the model correct itself without another
    // read.
    auto noPlugin = t.run("set_plugin_bypass", {{"track_name", "Bass"}, {"plugin_name", "Reverb"}});
    EXPECT_EQ(noPlugin["status"], "error");
    EXPECT_EQ(noPlugin["message"],
              "Bass: FAILED: Plugin 'Reverb' not found on Bass. Available: [0] Channel EQ, [1] Compressor");

    // An unknown track is settled before plugins are looked at, so the reply has the
    // track_not_found kind and no per-plugin text.
    auto noTrack = t.run("set_plugin_bypass", {{"track_name", "Cello"}, {"plugin_index", 0}});
    EXPECT_EQ(noTrack["status"], "error");
    EXPECT_EQ(noTrack["error_kind"], "track_not_found");
    EXPECT_EQ(noTrack["message"].get<std::string>().rfind("Track 'Cello' not found.", 0), 0u) << noTrack;
    EXPECT_EQ(t.last().tool, "set_plugin_bypass");
    EXPECT_FALSE(t.last().succeeded);

    EXPECT_EQ(t.run("set_plugin_bypass", {{"plugin_index", 0}})["message"], "Missing track_name parameter.");
    EXPECT_EQ(t.run("set_plugin_bypass", {{"track_name", "Bass"}, {"plugins", Json::array()}})["message"],
              "Pass at least one entry in `plugins`.");

    // A bypass button that ignores presses.
    t.world.ax.addFault([](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
        // "/bypass" has seven characters. The size check comes first because size() - 7 is
        // unsigned and would wrap to a huge offset for a shorter key.
        if (attribute == "AXPress" && node.key.size() > 7 &&
            node.key.substr(node.key.size() - 7) == "/bypass")
            return AXError::CannotComplete;
        return std::nullopt;
    });
    auto ignored = t.run("set_plugin_bypass",
                         {{"track_name", "Bass"}, {"plugin_name", "Compressor"}, {"bypassed", true}});
    EXPECT_EQ(ignored["status"], "error");
    // The press failed and the button still reads enabled, so the tool says that nothing changed
    // and leaves the write unstamped. It relies on the state read back, not on having sent the
    // press.
    EXPECT_EQ(ignored["message"],
              "Bass: FAILED: Compressor is still enabled; the press did not take. Nothing changed.");
    EXPECT_FALSE(t.bypassed(1));
    EXPECT_FALSE(t.executor.state().lastLogicWriteAt.has_value());
}

TEST(SetPluginBypass, OnlyAButtonValueOfExactlyOneReadsAsBypassed) {
    // After the press the slot's bypass button hands its "on" value out in another form, or not at
    // all; the chain read after it sees the same button.
    struct Case {
        const char* name;
        std::optional<AXValue> bypassedForm;  // nothing: the value cannot be read
        const char* status;
        const char* message;
    };
    // The text "1" is read as on. "1.0" is not, so the tool believes the press failed. A value
    // that cannot be read at all contradicts nothing, so the press is reported as done with a
    // remark that it was not confirmed.
    for (const auto& c : std::vector<Case>{
             {"the text 1", AXValue("1"), "ok", "Bass: Compressor: enabled \u2192 bypassed"},
             {"the text 1.0", AXValue("1.0"), "error",
              "Bass: FAILED: Compressor is still enabled; the press did not take. Nothing changed."},
             {"unreadable", std::nullopt, "ok",
              "Bass: Compressor: enabled \u2192 bypassed (pressed; the new state could not be read back)"}}) {
        SCOPED_TRACE(c.name);
        WriteTools t;
        // Matches a slot's bypass button only while the node really holds 1. Before the press it
        // holds another value and reads normally, so the tool sees "enabled" first and meets the
        // odd form afterwards.
        auto isOnSlotBypass = [](const sim::SimNode& node, const std::string& attribute) {
            auto held = node.attributes.find("AXValue");
            return attribute == "AXValue" && text::contains(node.key, "/insert/") &&
                   text::endsWith(node.key, "/bypass") && held != node.attributes.end() &&
                   held->second.number() && *held->second.number() == 1;
        };
        // The two hooks differ in effect: a value form replaces what is read, while a fault makes
        // the read itself fail. An empty optional in the table selects the fault.
        if (c.bypassedForm) {
            t.world.ax.addValueForm([&](const sim::SimNode& node, const std::string& attribute,
                                        const AXValue&) -> std::optional<AXValue> {
                if (isOnSlotBypass(node, attribute)) return *c.bypassedForm;
                return std::nullopt;
            });
        } else {
            t.world.ax.addFault(
                [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                    if (isOnSlotBypass(node, attribute)) return AXError::CannotComplete;
                    return std::nullopt;
                });
        }
        auto out = t.run("set_plugin_bypass",
                         {{"track_name", "Bass"}, {"plugin_name", "Compressor"}, {"bypassed", true}});
        EXPECT_EQ(out["status"], c.status) << out;
        EXPECT_EQ(out["message"], c.message);
        EXPECT_EQ(t.last().succeeded, std::string(c.status) == "ok");
        EXPECT_TRUE(t.bypassed(1)) << "the press itself landed";
        // The hooks refer to `isOnSlotBypass`, a local that is destroyed before the fixture, so
        // they are cleared while it still exists.
        t.world.ax.clearFaults();
    }
}

// The source "#1" is resolved to Kick, and it is that name which Logic shows and the executor
// remembers. The memory is keyed by track and plugin in lower case, "bass|compressor".
TEST(SetPluginSidechain, KeysTheCompressorAndRemembersTheSource) {
    WriteTools t;
    auto out = t.run("set_plugin_sidechain",
                     {{"track_name", "Bass"}, {"plugin_name", "Compressor"}, {"source", "#1"}});
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(out["message"], "Compressor on Bass: Side Chain: Internal \u2192 Kick");
    EXPECT_EQ(t.world.logic.pluginWindows().sideChain(2, 1), "Kick");
    EXPECT_EQ(t.executor.state().sidechainKeys.at("bass|compressor"), "Kick");
    EXPECT_TRUE(t.last().succeeded);
    EXPECT_TRUE(t.executor.state().lastLogicWriteAt.has_value());

    // The plugin is given by index this time, yet the entry stored under its name disappears, so
    // the index must be turned into the plugin's name before the key is built. " OFF " counts as
    // off despite blanks and capitals, and Logic shows that as Internal.
    auto off =
        t.run("set_plugin_sidechain", {{"track_name", "Bass"}, {"plugin_index", 1}, {"source", " OFF "}});
    ASSERT_EQ(off["status"], "ok") << off;
    EXPECT_EQ(t.world.logic.pluginWindows().sideChain(2, 1), "Internal");
    EXPECT_FALSE(t.executor.state().sidechainKeys.count("bass|compressor"));
}

TEST(SetPluginSidechain, RefusesTheTracksOwnOutputBusAndMissingPlugins) {
    auto scenario = mix();
    // Bass is routed to Bus 5, so Bus 5 carries Bass's own signal. That makes it the one bus the
    // guard has to refuse as a key for Bass's Compressor.
    scenario.project.tracks[1].output = "Bus 5";
    WriteTools t(scenario);
    // The bus is recognised in lower case and with blanks around it; the message repeats it
    // trimmed but in the model's spelling. The reply carries a guard name besides the error, so a
    // refusal by rule can be told from a failure in Logic.
    auto refused = t.run("set_plugin_sidechain",
                         {{"track_name", "Bass"}, {"plugin_name", "Compressor"}, {"source", " bus 5 "}});
    EXPECT_EQ(refused["status"], "error");
    EXPECT_EQ(refused["guard"], "sidechain_own_bus");
    EXPECT_EQ(refused["message"],
              "Not set: bus 5 is the bus 'Bass' itself outputs to, so keying from it would duck this track "
              "from the "
              "whole mix, including itself. Use the source track's own bus or name (the kick, the drum bus "
              "it feeds), "
              "never the destination bus.");
    EXPECT_EQ(t.world.logic.pluginWindows().sideChain(2, 1), "Internal");

    // These three stop at different points: a plugin the track does not have, no plugin given at
    // all, and no source. The state checked at the end covers the refused call too: no key
    // remembered and no write stamped.
    auto missing = t.run("set_plugin_sidechain",
                         {{"track_name", "Bass"}, {"plugin_name", "Limiter"}, {"source", "Kick"}});
    EXPECT_EQ(missing["message"],
              "Plugin 'Limiter' not found on Bass. Available: [0] Channel EQ, [1] Compressor");
    auto noSlot = t.run("set_plugin_sidechain", {{"track_name", "Bass"}, {"source", "Kick"}});
    EXPECT_EQ(noSlot["message"], "Missing plugin_name or plugin_index parameter.");
    EXPECT_EQ(t.run("set_plugin_sidechain", {{"track_name", "Bass"}})["message"],
              "Missing parameters. Need: track_name, plugin_name or plugin_index, source.");
    EXPECT_TRUE(t.executor.state().sidechainKeys.empty());
    EXPECT_FALSE(t.executor.state().lastLogicWriteAt.has_value());
}

}  // namespace
}  // namespace velmora
