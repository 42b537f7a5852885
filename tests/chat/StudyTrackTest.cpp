#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "ListenTesting.hpp"
#include "SignedInBackend.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "base/Text.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/ListenToolState.hpp"
#include "logic/MixerSnapshot.hpp"
#include "networking/BackendChatService.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/ax/SimAccessibility.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/standins/StandInBackend.hpp"

namespace velmora {
namespace {

using json::Json;
using testing::ChatFixture;

// The default song has a role for each track: Kick carries the companion plug-in, Drums is a
// folder with two tracks, Bass has a lowered fader, Pad is muted, and Keys and Strings are plain.
// Names in `moreTracks` follow at the end, so the order of the others stays the same.
sim::Scenario song(const std::vector<std::string>& moreTracks = {}) {
    sim::ScenarioBuilder builder;
    builder.project("Song")
        .track("Kick")
        .selected()
        .region("Kick", 1, 9)
        .folder("Drums", [](sim::ScenarioBuilder& f) { f.track("Snare").track("Hats"); })
        .track("Bass")
        .region("Bass line", 1, 9)
        .track("Keys")
        .track("Pad")
        .muted()
        .track("Strings");
    for (const auto& name : moreTracks) builder.track(name);
    auto scenario = builder.build();
    // Fader and plug-ins are set on the finished project, looked up by name so that the loop does
    // not depend on positions.
    for (auto& track : scenario.project.tracks) {
        if (track.name == "Bass") track.volumeDb = -6;
        if (track.name == "Kick") track.plugins = {"Velmora Plugin"};
    }
    return scenario;
}

// A sine of the given peak (full scale 1) at 8 kHz.
std::vector<std::int16_t> sine(double peak, double hz, double seconds) {
    // One sample for each 1/8000 s: four seconds make 32000.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 8000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<std::int16_t>(std::lround(peak * 32767 * std::sin(2 * M_PI * hz * i / 8000.0)));
    return samples;
}

struct Study : ChatFixture {
    explicit Study(const std::vector<std::string>& moreTracks = {}) : ChatFixture(song(moreTracks)) {
        // Only the snapshot store is wired in here. There is no plug-in reader, and the chain-only
        // test depends on the error that follows from it.
        executor.readTools.audioSnapshots = &snapshots;
    }
    sim::SimMixer* mixer = &world.logic.mixer();
    AudioSnapshotStore snapshots{world.clock};
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    // One listening pass: every instance captured over the same four seconds.
    void capture(const std::vector<std::tuple<std::string, double, double>>& tracks) {
        // All chunks are appended before the first capture is finalized, and the clock does not
        // move in between, so the captures count as one moment. Two calls with the clock advanced
        // between them make two separate passes.
        for (const auto& [name, peak, hz] : tracks)
            snapshots.appendChunk("id-" + name, name, 8000, sine(peak, hz, 4), 0, std::nullopt);
        for (const auto& [name, peak, hz] : tracks)
            snapshots.finalizeSnapshot("id-" + name, name, 5, 4, world.clock.now(), false, false,
                                       SnapshotOrigin::Listen);
    }
    // Sends the arguments as raw text, so a test can also pass something that is not valid JSON.
    Json run(const std::string& args) {
        ChatRequest request;
        auto outputs = executor.executeToolCalls({{"s1", "study_track", args}}, request, thread, 0,
                                                 std::string("Song"), used);
        return outputs.empty() ? Json() : parsed(outputs[0].outputJSON);
    }
};

TEST(LevelInMix, TheTracksLevelAtTheOutputAgainstTheFullMix) {
    Study t;
    t.capture({{"Bass", 0.5, 110}, {"Stereo Out", 0.9, 220}, {"Keys", 0.2, 880}});
    // Bass: capture at 20·log10(0.5/√2) ≈ -9 dB, fader -6 dB → -15 dB at the output; the mix
    // reads 20·log10(0.9/√2) ≈ -4 dB.
    auto level = t.executor.levelInMix("#3 Bass", std::nullopt, std::nullopt);
    ASSERT_TRUE(level);
    // Unrounded, -9.03 - 6 = -15.03 dB at the output against -3.93 dB for the mix, which is 11.1
    // dB apart; the line below prints the rounded 11.
    EXPECT_NEAR(level->underDb, 11.1, 0.1);
    // Compared only up to the closing remark, so the wording of that remark can change without
    // touching this test.
    EXPECT_EQ(
        level->line.substr(0, level->line.find(". This is arithmetic")),
        "While #3 Bass plays at these bars it reaches the output at about -15 dB RMS (its capture at -9 dB "
        "plus "
        "its fader at -6.0 dB), and the full mix reads -4 dB there: #3 Bass sits 11 dB under the full mix");
    EXPECT_FALSE(t.executor.levelInMix("Stereo Out", std::nullopt, std::nullopt)) << "the mix itself";
    EXPECT_FALSE(t.executor.levelInMix("Strings", std::nullopt, std::nullopt)) << "no capture";

    struct Case {
        std::optional<std::string> display;
        std::optional<double> db;
    };
    // The display text may carry a unit, a plus sign, a decimal comma or the typographic minus
    // U+2212. Minus infinity, an empty text and no text at all give no number, so that none of
    // them is mistaken for a level.
    for (const auto& c : std::vector<Case>{{"-6.5 dB", -6.5},
                                           {"+3,5", 3.5},
                                           {"\u221212.0", -12.0},
                                           {"-\u221e", std::nullopt},
                                           {"", std::nullopt},
                                           {std::nullopt, std::nullopt}})
        EXPECT_EQ(ChatToolExecutor::faderDb(c.display), c.db) << c.display.value_or("(none)");
}

TEST(LevelInMix, CapturesOfDifferentMomentsOrAMutedStripGiveNothing) {
    Study t;
    t.capture({{"Stereo Out", 0.9, 220}});
    // Without this step both captures would carry the same time and could be compared; a level is
    // only meaningful against a mix heard at the same moment.
    t.world.clock.advanceSeconds(3);
    t.capture({{"Bass", 0.5, 110}});
    EXPECT_FALSE(t.executor.levelInMix("Bass", std::nullopt, std::nullopt)) << "3 s apart";

    // Both captures are from one pass here, so the muted strip alone is the reason for getting
    // nothing.
    Study muted;
    muted.capture({{"Pad", 0.5, 110}, {"Stereo Out", 0.9, 220}});
    EXPECT_FALSE(muted.executor.levelInMix("Pad", std::nullopt, std::nullopt));
}

TEST(AskMeasurements, TheReadingAndTheNeighboursOfOnePass) {
    Study t;
    t.capture({{"Bass", 0.5, 110}, {"Stereo Out", 0.9, 220}, {"Keys", 0.3, 880}});
    auto ask = t.executor.askReading("Bass", t.thread, std::nullopt, std::nullopt);
    ASSERT_TRUE(ask);
    ASSERT_TRUE(ask->mix);
    EXPECT_EQ(ask->mix->trackName, "Stereo Out");
    EXPECT_NEAR(*ask->reading.levelUnderMixDb, 11.1, 0.1);
    // Half the 8 kHz sample rate of the captures: nothing above 4000 Hz can have been measured.
    EXPECT_EQ(ask->reading.nyquistHz, 4000);
    // The ranges are given relative to the track's own strongest one, so that one reads exactly 0
    // and the others lie below it. A range may hold no value and is skipped.
    int loudest = 0;
    for (const auto& own : ask->reading.ownDb)
        if (own) {
            EXPECT_LE(*own, 0.0);
            if (*own == 0) ++loudest;
        }
    EXPECT_EQ(loudest, 1) << "one range is the track's loudest";

    auto neighbours = t.executor.askNeighbours(ask->snapshot, ask->mix);
    // `carriers` holds one list for each frequency range, so Keys only needs to show up in one of
    // them.
    bool keysCarries = false;
    for (const auto& range : neighbours.carriers)
        for (const auto& carrier : range) keysCarries = keysCarries || carrier.name == "Keys";
    EXPECT_TRUE(keysCarries);
    // Expected are the strips that could have been heard but have no capture, in the order of the
    // song. Keys is missing from the list because it was captured.
    EXPECT_EQ(neighbours.notHeard, (std::vector<std::string>{"Drums", "Snare", "Hats", "Strings"}))
        << "Kick carries the companion plug-in, Pad is muted, Stereo Out and Master are the output";
    // Every capture of the pass found its strip in the Mixer.
    EXPECT_TRUE(neighbours.notPlaced.empty());

    EXPECT_FALSE(t.executor.askReading("Master", t.thread, std::nullopt, std::nullopt));
    // Without a mix the result is empty even though the same strips are still uncaptured, so an
    // empty list does not mean that everything was heard.
    EXPECT_TRUE(t.executor.askNeighbours(ask->snapshot, std::nullopt).notHeard.empty())
        << "no mix, no neighbours";
}

// A capture finds its strip by the name skeleton when the plug-in reports its track's name with
// another white-space character than the Mixer shows (a no-break space, a line separator).
TEST(AskMeasurements, ACaptureWhoseNameHoldsOtherWhiteSpaceFindsItsStrip) {
    // The tracks are named with a plain space, while the captures below use U+00A0 and U+2028 in
    // its place.
    Study t({"Lead Vox", "Back Vox"});
    t.capture({{"Bass", 0.5, 110},
               {"Stereo Out", 0.9, 220},
               {"Lead\u00a0Vox", 0.3, 880},
               {"Back\u2028Vox", 0.3, 1760}});
    auto ask = t.executor.askReading("Bass", t.thread, std::nullopt, std::nullopt);
    ASSERT_TRUE(ask);
    ASSERT_TRUE(ask->mix);
    // Both lists are checked, as a capture that missed its strip could show up either as a capture
    // without a place or as a strip that was not heard.
    const auto neighbours = t.executor.askNeighbours(ask->snapshot, ask->mix);
    EXPECT_TRUE(neighbours.notPlaced.empty()) << text::join(neighbours.notPlaced, ", ");
    EXPECT_EQ(neighbours.notHeard, (std::vector<std::string>{"Drums", "Snare", "Hats", "Keys", "Strings"}))
        << "both strips are heard through their captures";
}

TEST(StudyTrack, OnlyRowsWhoseContentIsTrueAndWhoseNameIsATextCountAsTracksWithContent) {
    // Only a boolean true counts: 1, "yes", null and an absent key do not. Stereo Out is left out
    // although its flag is true, and so are rows whose name is a number or missing. The first row
    // has no track at all and must be passed over without an error.
    const std::vector<Json> rows = {
        Json{{"calibration", "ok"}},
        Json{{"name", "Kick"}, {"hasContent", true}},
        Json{{"name", "Ones"}, {"hasContent", 1}},
        Json{{"name", "Yes"}, {"hasContent", "yes"}},
        Json{{"name", "Null"}, {"hasContent", nullptr}},
        Json{{"name", "Absent"}},
        Json{{"name", "Empty"}, {"hasContent", false}},
        Json{{"name", "Stereo Out"}, {"hasContent", true}},
        Json{{"name", 7}, {"hasContent", true}},
        Json{{"hasContent", true}},
        Json{{"name", "Bass"}, {"hasContent", true}},
    };
    EXPECT_EQ(ChatToolExecutor::tracksWithContent(rows), (std::vector<std::string>{"Kick", "Bass"}));
}

TEST(StudyTrack, WithoutACaptureItListensFirstAndSaysWhatIsMissing) {
    Study t;
    // Logic ignores every Play, so the study's own listen cannot start.
    t.world.logic.timeline().pressesToIgnore = 1000;
    // The simulated Logic is refreshed after the change to its timeline, before the study looks at
    // it.
    t.world.logic.refresh();
    auto out = t.run(R"({"track_name":" Bass\t","question":"  is it loud enough?\n"})");
    EXPECT_EQ(out["status"], "error");
    const auto message = out["message"].get<std::string>();
    // `rfind` with position 0 matches only at the start, so this is a prefix test: what follows
    // the reason may vary, and the ending is checked separately below.
    EXPECT_EQ(
        message.rfind("'Bass' has not been heard yet, and the listen study_track ran for it did not work: "
                      "Playback never started: Logic ignored the play command twice",
                      0),
        0u)
        << message;
    EXPECT_TRUE(text::endsWith(message, "no listen is needed for that."));
    ASSERT_EQ(t.used.size(), 1u) << "the own listen's record stays out of the turn's list";
    EXPECT_EQ(t.used[0].tool, "study_track");
    EXPECT_FALSE(t.used[0].succeeded);
    // The study notes the track under its lower-case name once it has gone to listen, even though
    // that listen failed.
    EXPECT_TRUE(t.executor.state().studyGateRefusedAt.count("bass"));
    EXPECT_EQ(std::count(t.hookCalls.begin(), t.hookCalls.end(), "shield up"), 0)
        << "study_track alone raises no shield";

    // A missing name, a blank one, a number and text that is no JSON all end in the same message,
    // before any track is looked up.
    for (const char* args : {"{}", R"({"track_name":"  "})", R"({"track_name":4})", "nope"})
        EXPECT_EQ(t.run(args)["message"], "Pass `track_name` (and `question`: what the user is asking).")
            << args;
}

// No capture exists in this test, so a study that wanted sound would have gone to listen. The
// chain-only path skips that and fails at the reader instead.
TEST(StudyTrack, AChainOnlyStudyReadsTheChainAndReturnsItsFailure) {
    Study t;
    auto out = t.run(R"({"track_name":"Bass","chain_only":true})");
    EXPECT_EQ(out["status"], "error");
    EXPECT_EQ(out["message"],
              "Plugin parameters cannot be read in this session: the plugin reader is not set up.")
        << "the chain read's own error comes back";
    ASSERT_EQ(t.used.size(), 1u);
    EXPECT_EQ(t.used[0].summary, "Could not read the chain on Bass.");
    EXPECT_FALSE(t.executor.state().studyGateRefusedAt.count("bass")) << "no listen for a chain-only ask";
    // The plug-in window hook is called even though the read failed.
    EXPECT_NE(std::find(t.hookCalls.begin(), t.hookCalls.end(), "close plug-in"), t.hookCalls.end());
}

// The whole road of a study: Bass carries the companion plug-in, an equaliser and a compressor; the
// companion instances of Bass and of the output posted one pass; the engineer's read comes from the
// stand-in backend.
struct StudyWithChain : Study {
    // The base has already built the world with its scenario, so the plug-ins are put into the
    // live project and Logic is refreshed to show them. The maps are reloaded after the learned
    // ranges have been pointed at this test's directory.
    StudyWithChain() {
        LearnedRanges::reset(dir.path() / LearnedRanges::kFileName);
        maps.reload();
        for (auto& track : world.logic.project().tracks)
            if (track.name == "Bass") track.plugins = {"Velmora Plugin", "Channel EQ", "Compressor"};
        world.logic.refresh();
        executor.readTools.pluginInspector = &plugins;
        executor.readTools.backend = &service;
        executor.beginTurn(thread, "Why is the bass so quiet?");
    }
    // The learned ranges are static and outlive the fixture, so they are reset before its
    // directory goes away.
    ~StudyWithChain() { LearnedRanges::reset(); }
    PluginMapStore maps;
    PluginInspector plugins{inspector, maps};
    // Has to stay above the two references below, which are bound to its members during
    // construction.
    testing::SignedInBackend remote;
    sim::StandInBackend& backend = remote.backend;
    BackendChatService& service = remote.service;
};

TEST(StudyTrack, AHeardTrackGetsItsChainItsLevelInTheMixAndTheEngineersRead) {
    StudyWithChain t;
    t.capture({{"Bass", 0.5, 110}, {"Stereo Out", 0.9, 220}, {"Keys", 0.2, 880}});
    // The study takes its read from this queued answer, which is expected back word for word in
    // `engineers_read`.
    t.backend.enqueueChatKind(
        "understand", sim::StandInBackend::outputText("The bass sits 11 dB under the mix; raise it."));
    auto out = t.run(R"({"track_name":"Bass","question":"why is it quiet?"})");
    ASSERT_EQ(out["status"], "ok") << out.dump();
    EXPECT_EQ(out["trackName"], "Bass");
    EXPECT_EQ(out["engineers_read"], "The bass sits 11 dB under the mix; raise it.");
    EXPECT_EQ(out["level_in_mix"].get<std::string>().rfind(
                  "While Bass plays at these bars it reaches the output at about -15 dB RMS", 0),
              0u)
        << out["level_in_mix"];
    ASSERT_EQ(t.used.size(), 1u) << "the chain read's record stays out of the turn's list";
    // Bass holds three plug-ins, but the companion is not counted, which leaves the equaliser and
    // the compressor.
    EXPECT_EQ(t.used[0].summary, "Studied Bass: chain of 2, no listen.");
    EXPECT_TRUE(t.used[0].succeeded);
    // A write to the compressor would be rejected as blind if its settings had not been read; the
    // study's own chain read satisfies that condition.
    EXPECT_FALSE(t.executor.blindWriteRejection(t.thread, "Bass", "Compressor"))
        << "the chain counts as read";

    // What the engineer was told is taken from the last request to the chat path, as the text of
    // the first content part of the first input.
    const auto sent = t.backend.requests(sim::StandInBackend::kChatPath);
    ASSERT_FALSE(sent.empty());
    const std::string evidence = sent.back().json()["input"][0]["content"][0]["text"];
    // The compressor estimate can be followed by hand: a peak of 0.5 is -6 dBFS, 14 dB above the
    // threshold of -20 dB, and at 4:1 three quarters of that are taken away, which is 10.5 dB.
    // Slots start at 1 here because the companion sits in slot 0 and still counts for the
    // numbering, though it is not listed.
    for (const char* part :
         {"USER SAID: \"why is it quiet?\"\n\n== CHAIN ON Bass (in signal order",
          "\n[slot 1] Channel EQ\n   Gain=0.0 dB; Low Cut Frequency=20 Hz;",
          "\n[slot 2] Compressor | On this track's last capture (peak -6.0 dBFS, post-chain), "
          "Threshold -20.0 dB at 4.0:1 should give roughly 10.5 dB of reduction",
          "\n   Threshold=-20.0 dB; Ratio=4.0:1; Attack=20.5 ms;",
          "\n\n== MEASURED LEVEL (not the ear's opinion) ==\nWhile Bass plays"})
        EXPECT_NE(evidence.find(part), std::string::npos) << part << "\n" << evidence;
    EXPECT_EQ(evidence.find("Velmora Plugin"), std::string::npos) << "the companion is not part of the chain";
}

// A switch that went through for one of the bass's plug-ins but not for another is among the changes
// a later study of the bass is told were made on it.
TEST(StudyTrack, ACallThatChangedSomeOfItsTargetsIsAmongTheChangesMadeOnTheTrack) {
    StudyWithChain t;
    // Channel EQ is on the Bass and "Nope" is not, so one target changes and one fails. That makes
    // the call partial, and its summary reads 1/2.
    const Json plugins = Json::array(
        {{{"plugin_name", "Channel EQ"}, {"bypassed", true}}, {{"plugin_name", "Nope"}, {"bypassed", true}}});
    const AgentToolCall bypass{"b1", "set_plugin_bypass",
                               Json{{"track_name", "Bass"}, {"plugins", plugins}}.dump()};
    auto outputs =
        t.executor.executeToolCalls({bypass}, ChatRequest{}, t.thread, 0, std::string("Song"), t.used);
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_EQ(ChatFixture::parsed(outputs[0].outputJSON)["status"], "partial") << outputs[0].outputJSON;
    // Kept in the chat as a turn keeps every call it ran.
    auto info = ToolCallInfo::started(bypass, 0);
    // `executeToolCalls` is used directly here, so the test stores the call itself: it joins the
    // record found by call id with the output and appends both to the thread. The later study
    // finds the change in that conversation.
    info.finish(ToolExecution::lastRecordFor(t.used, bypass.callID), &outputs[0], std::nullopt);
    t.conversations.appendToolCall(info, 0, t.thread);

    // Moves the clock on so that the captures are newer than the bypass; an older capture would
    // count as out of date and the study would want to listen again.
    t.world.clock.advanceSeconds(1);
    t.capture({{"Bass", 0.5, 110}, {"Stereo Out", 0.9, 220}});
    t.backend.enqueueChatKind("understand", sim::StandInBackend::outputText("The EQ is out of the way."));
    auto out = t.run(R"({"track_name":"Bass","question":"what did you change?"})");
    ASSERT_EQ(out["status"], "ok") << out.dump();
    const auto sent = t.backend.requests(sim::StandInBackend::kChatPath);
    ASSERT_FALSE(sent.empty());
    const std::string evidence = sent.back().json()["input"][0]["content"][0]["text"];
    EXPECT_TRUE(
        text::contains(evidence,
                       "\n== CHANGES VELMORA ALREADY MADE ON THIS TRACK IN THIS CONVERSATION (oldest first) "
                       "==\n- Bass: 1/2 bypass changes applied."))
        << evidence;
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The listen fixture's mix with a plug-in reader and the engineer's read from the stand-in backend:
// a study here can run its own listen.
struct StudyAfterListen : testing::ListenFixture {
    // The fixture is given bar 20, where Vox starts to play. As in the fixture above, plug-ins are
    // set on the live project and followed by a refresh, and the turn is begun once the tools are
    // wired.
    StudyAfterListen() : ListenFixture(ListenFixture::fourTracks(20)) {
        LearnedRanges::reset(f.dir.path() / LearnedRanges::kFileName);
        maps.reload();
        for (auto& track : f.world.logic.project().tracks)
            if (track.name == "Vox") track.plugins = {"Channel EQ", "Velmora Plugin"};
        f.world.logic.refresh();
        executor.readTools.pluginInspector = &plugins;
        executor.readTools.backend = &service;
        executor.beginTurn(thread, "How is the vocal?");
    }
    ~StudyAfterListen() { LearnedRanges::reset(); }
    Json run(const std::string& args) {
        ChatRequest request;
        request.message = "How is the vocal?";
        auto outputs = executor.executeToolCalls({{"s1", "study_track", args}}, request, thread, 0,
                                                 std::string("Song"), toolsUsed);
        // Records go into the listen fixture's own list instead of a separate one.
        return outputs.empty() ? Json() : ChatFixture::parsed(outputs[0].outputJSON);
    }
    // The reader below is built from these maps, so the order of the two members matters.
    PluginMapStore maps;
    PluginInspector plugins{f.inspector, maps};
    testing::SignedInBackend remote;
    sim::StandInBackend& backend = remote.backend;
    BackendChatService& service = remote.service;
};

TEST(StudyTrack, AStudyThatListenedItselfSaysWhereItsListenPlayed) {
    // Vox plays from bar 20 and the playhead stands at bar 1: the study's own listen moves there.
    StudyAfterListen t;
    t.backend.enqueueChatKind("understand",
                              sim::StandInBackend::outputText("The vocal is bright; leave it."));
    auto out = t.run(R"({"track_name":"Vox","question":"how is it?"})");
    ASSERT_EQ(out["status"], "ok") << out.dump();
    // Asserted before it is dereferenced below; it is empty unless a listen has left a note about
    // where it played.
    ASSERT_TRUE(t.executor.listenState().lastListenAimNote);
    EXPECT_EQ(out.value("where_it_listened", std::string()),
              t.executor.listenState().lastListenAimNote->first)
        << out.dump();
    EXPECT_TRUE(text::contains(out.value("where_it_listened", std::string()), "moved to bar 20"))
        << out.dump();
    EXPECT_FALSE(t.earRequests.empty()) << "the ear heard the fresh capture";

    // A later study without a listen of its own does not repeat where an earlier one played.
    t.backend.enqueueChatKind("understand", sim::StandInBackend::outputText("Still fine."));
    // The capture from the first study is still fresh, so this one needs no listen. The note of
    // the earlier listen may remain in the state, but it must not be reported as this study's own.
    auto again = t.run(R"({"track_name":"Vox","question":"and now?"})");
    ASSERT_EQ(again["status"], "ok") << again.dump();
    EXPECT_FALSE(again.contains("where_it_listened")) << again.dump();
}

TEST(StudyTrack, WithConsentTheChainIsReadWhileTheEarIsOut) {
    // Outlive the fixture, whose accessibility layer holds the check below.
    std::mutex m;
    // Both sides wait on this one condition variable, so each change to a flag is followed by a
    // notify, and the flags are touched under the mutex.
    std::condition_variable changed;
    bool earOut = false, chainLooked = false, chainMetTheEar = false;
    StudyAfterListen t;
    t.backend.enqueueChatKind("understand", sim::StandInBackend::outputText("The vocal is bright."));
    ASSERT_EQ(t.run(R"({"track_name":"Vox","question":"how is it?"})")["status"], "ok")
        << "the first study listens, so the next one finds a fresh capture";

    // The next study's ear holds its answer until the chain read reaches a plug-in window, and the
    // chain read's first look at one waits until the ear is out: each side waits at most 10 s, so
    // reads made one after the other fail here instead of hanging.
    // A value read inside a plug-in window is the chain read's: the ear reads none.
    t.f.world.ax.addFault(
        [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
            // Reads of other elements or attributes pass straight through; blocking them could
            // hold up work that has nothing to do with the chain.
            if (node.key.rfind("plugwin/", 0) != 0 || attribute != "AXValue") return std::nullopt;
            std::unique_lock lock(m);
            // Only the first look takes part in the meeting; later reads must not wait again.
            if (chainLooked) return std::nullopt;
            chainLooked = true;
            // `wait_for` gives up the lock while it waits, so the ear's side can enter and set its
            // flag. It returns the state of the condition, so the result is true if the ear was
            // out, and false after ten seconds without it. If the ear was there first, it returns
            // at once.
            chainMetTheEar = changed.wait_for(lock, std::chrono::seconds(10), [&] { return earOut; });
            changed.notify_all();
            return std::nullopt;
        });
    t.whileEarIsOut = [&] {
        std::unique_lock lock(m);
        earOut = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return chainMetTheEar; });
        // Cleared once the ear is done. With the flag left set, a chain read that only started
        // afterwards would find it true and pass as if the two had overlapped.
        earOut = false;
    };
    t.backend.enqueueChatKind("understand", sim::StandInBackend::outputText("Still bright."));
    auto out = t.run(R"({"track_name":"Vox","question":"and now?"})");
    ASSERT_EQ(out["status"], "ok") << out.dump();
    EXPECT_TRUE(chainMetTheEar) << "the chain read did not run while the ear was out";
    EXPECT_EQ(out["engineers_read"], "Still bright.");

    const auto sent = t.backend.requests(sim::StandInBackend::kChatPath);
    ASSERT_FALSE(sent.empty());
    const std::string evidence = sent.back().json()["input"][0]["content"][0]["text"];
    // The evidence must hold both halves, the chain and what was heard, even though they were
    // gathered at the same time. Channel EQ is in slot 0 here because it stands before the
    // companion on Vox.
    for (const char* part : {"== CHAIN ON Vox", "[slot 0] Channel EQ", "== Vox ==", "A steady tone."})
        EXPECT_NE(evidence.find(part), std::string::npos) << part << "\n" << evidence;
}

// The engineer is told how old the Mixer read is on the application's own clock: a read made just
// before the study is "just now", whatever the calendar date of that clock.
TEST(StudyTrack, TheMixerReadsAgeIsTakenOnTheApplicationsClock) {
    StudyWithChain t;
    // Takes the Mixer read up front, so its time is known: one simulated second before the capture
    // and the study.
    ASSERT_TRUE(t.inspector.readMixerSnapshot());
    t.world.clock.advanceSeconds(1);
    t.capture({{"Bass", 0.5, 110}, {"Stereo Out", 0.9, 220}});
    t.backend.enqueueChatKind("understand", sim::StandInBackend::outputText("Warm enough."));
    auto out = t.run(R"({"track_name":"Bass","question":"is it warm?"})");
    ASSERT_EQ(out["status"], "ok") << out.dump();
    const auto sent = t.backend.requests(sim::StandInBackend::kChatPath);
    ASSERT_FALSE(sent.empty());
    const std::string evidence = sent.back().json()["input"][0]["content"][0]["text"];
    // Measured against the system's calendar clock instead, the age could come out as anything, as
    // the simulated time need not be near today's date.
    EXPECT_TRUE(text::contains(evidence, "read from Logic's Mixer just now)")) << evidence;
}

}  // namespace
}  // namespace velmora
