#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include <chrono>

#include "ListenTesting.hpp"
#include "base/Text.hpp"
#include "capture/BarAnalysisEntry.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/ListenToolState.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/logic/Scenario.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using testing::ListenFixture;

bool has(const std::string& haystack, const std::string& needle) {
    return text::contains(haystack, needle);
}

std::size_t cyclePresses(ListenFixture& x) {
    std::size_t n = 0;
    for (const auto& r : x.f.world.desktop.events())
        if (r.event.type == EventType::KeyDown && r.event.keyCode == keycode::C) ++n;
    return n;
}

TEST(ListenTool, EightBarsPlayCaptureEveryInstanceStopAndReport) {
    ListenFixture x(ListenFixture::fourTracks());
    testing::ScopedCapturingLog log;
    const auto started = x.f.world.clock.now();
    auto output = x.listen(
        R"({"duration_seconds":16,"start_bar":1,"tracks":["Kick","Bass","Keys","Vox","Stereo Out"]})");
    const double spent = Clock::toSeconds(x.f.world.clock.now() - started);

    auto result = testing::ChatFixture::parsed(output);
    EXPECT_EQ(result["status"], "ok");
    EXPECT_EQ(result["durationSeconds"], 16.0);
    EXPECT_TRUE(result["tracks"].empty());
    const std::string summary = result["summary"];
    EXPECT_TRUE(text::startsWith(summary, "Audio captured for analyze_audio: "))
        << output << text::join(log->lines(), "\n");
    for (const char* name : {"Kick", "Bass", "Keys", "Vox", "Stereo Out"}) {
        EXPECT_TRUE(has(summary, name)) << name;
        auto snapshot = x.snapshots.latestSnapshot(name);
        ASSERT_TRUE(snapshot) << name;
        EXPECT_EQ(snapshot->bar, 1);
        EXPECT_EQ(snapshot->origin, SnapshotOrigin::Listen);
        EXPECT_NEAR(snapshot->sampleCount() / 16000.0, 16, 0.11) << name;
    }
    EXPECT_FALSE(has(summary, "TRACK STATUS"));
    // Logic stopped, and the playhead went back to where the listen found it.
    EXPECT_FALSE(x.f.world.logic.timeline().playing);
    EXPECT_EQ(x.f.world.logic.timeline().positionAt(x.f.world.clock.now()).bar, 1);
    ASSERT_FALSE(x.toolsUsed.empty());
    EXPECT_TRUE(x.toolsUsed.back().succeeded);
    EXPECT_EQ(x.toolsUsed.back().summary,
              "Listened to Kick, Bass, Keys, Vox, Stereo Out for 16s. 5 tracks monitored.");
    // The music is 16 s; everything else is the fixed waits of readiness, start and stop.
    std::printf(
        "[ listen ] 8 bars at 120 BPM: %.2f s of virtual time (music 16 s, overhead %.2f s, ratio %.3f)\n",
        spent, spent - 16, spent / 16);
    EXPECT_LT(spent - 16, 16);
}

// The four-track mix with the output shown as an Arrange track carrying `inserts`, on Logic `version`,
// and the output's companion instance already reporting.
struct OutputChain : ListenFixture {
    OutputChain(std::vector<std::string> inserts, const std::string& version)
        : ListenFixture(withOutputTrack(version)) {
        output().plugins = std::move(inserts);
        f.world.logic.refresh();
        states["out-instance"] = {"out-instance", "Stereo Out", "Stereo Out", std::nullopt, {}, true};
    }
    static sim::Scenario withOutputTrack(const std::string& version) {
        auto scenario = fourTracks();
        scenario.project.tracks.push_back(sim::SimTrack{});
        auto& out = scenario.project.tracks.back();
        out.id = 99;
        out.name = "Stereo Out";
        out.kind = sim::TrackKind::Output;
        out.output = "Output 1-2";
        scenario.logic.version = version;
        return scenario;
    }
    sim::SimTrack& output() {
        for (auto& t : f.world.logic.project().tracks)
            if (t.kind == sim::TrackKind::Output) return t;
        throw std::runtime_error("no output track");
    }
    std::vector<std::string> chain() {
        std::vector<std::string> names;
        for (const auto& name : output().plugins)
            if (!name.empty()) names.push_back(name);
        return names;
    }
    // The listen's text for the model.
    std::string message() {
        return testing::ChatFixture::parsed(
                   listen(R"({"duration_seconds":4,"start_bar":1,"tracks":["Stereo Out"]})"))
            .value("summary", std::string());
    }
};

// Logic quitting under a listen: after the window was found but before Play, the listen fails with
// Logic's state as the window check words it; halfway through the pass, it reports no capture rather
// than the older audio the companions' rings still hold from the listen before.
TEST(ListenTool, LogicQuittingUnderAListenEndsItWithoutOlderAudio) {
    const std::string args = R"({"duration_seconds":16,"start_bar":1,"tracks":["Keys","Stereo Out"]})";
    {
        SCOPED_TRACE("before Play");
        ListenFixture x(ListenFixture::fourTracks());
        // The window check reads without waiting; the quit lands in the first wait after it.
        x.f.world.clock.scheduleAfter(std::chrono::milliseconds(1), [&] { x.f.world.logic.quit(); });
        const auto refused = testing::ChatFixture::parsed(x.listen(args));
        EXPECT_EQ(refused.value("status", ""), "error") << refused;
        EXPECT_EQ(refused.value("message", ""), "Logic Pro is not running.") << refused;
    }
    // Halfway through the pass: the call fails as any Logic operation does with Logic gone. It calls
    // no track silent, asks nobody to press Space, counts no missed listen, and keeps no new clip.
    for (const std::string tracks : {R"(["Keys","Stereo Out"])", R"(["Keys"])"}) {
        SCOPED_TRACE("during the pass, tracks " + tracks);
        const std::string during = R"({"duration_seconds":16,"start_bar":1,"tracks":)" + tracks + "}";
        ListenFixture x(ListenFixture::fourTracks());
        ASSERT_TRUE(
            text::startsWith(ListenFixture::summaryOf(x.listen(during)), "Audio captured for analyze_audio"));
        const auto heard = x.snapshots.latestSnapshot("Keys");
        ASSERT_TRUE(heard);
        x.f.world.clock.scheduleAfter(Clock::seconds(10), [&] { x.f.world.logic.quit(); });
        const std::string output = x.listen(during);
        const auto failed = testing::ChatFixture::parsed(output);
        EXPECT_EQ(failed.value("status", ""), "error") << output;
        EXPECT_EQ(failed.value("message", ""), "Logic Pro is not running.") << output;
        EXPECT_FALSE(has(output, "silent")) << output;
        EXPECT_FALSE(has(output, "press Space")) << output;
        ASSERT_FALSE(x.toolsUsed.empty());
        EXPECT_FALSE(x.toolsUsed.back().succeeded);
        EXPECT_EQ(x.toolsUsed.back().summary, "Logic Pro is not running.");
        EXPECT_FALSE(x.executor.state().silentListenCount.count("keys"));
        ASSERT_TRUE(x.snapshots.latestSnapshot("Keys"));
        EXPECT_EQ(x.snapshots.latestSnapshot("Keys")->capturedAt, heard->capturedAt)
            << "a new clip of older audio";
    }
}

TEST(ListenTool, TheCompanionOnTheOutputIsMovedBelowTheInsertsItSatAbove) {
    using Names = std::vector<std::string>;
    OutputChain x({"Channel EQ", "Velmora Plugin", "Limiter"}, "12.0.1");
    const auto message = x.message();
    EXPECT_EQ(x.chain(), (Names{"Channel EQ", "Limiter", "Velmora Plugin"}));
    EXPECT_TRUE(
        has(message,
            "NOTE: on Stereo Out, Velmora sat ABOVE Limiter, so every earlier listen of Stereo Out heard "
            "the mix BEFORE those plugins. It has been moved below them; this listen is the first that "
            "hears their output. Tell the user in one line, and do not rely on earlier Stereo Out "
            "captures for anything those plugins do."))
        << message;
    EXPECT_FALSE(has(x.message(), "Velmora sat ABOVE"))
        << "the note is given once, and the place is right now";

    // An empty slot between the companion and the inserts below it: positions in the chain, not slot
    // numbers on the strip, say where it goes.
    OutputChain gap({"Velmora Plugin", "Compressor", "", "Limiter", "SPAN"}, "12.0.1");
    EXPECT_TRUE(has(gap.message(), "Velmora sat ABOVE Compressor, Limiter, so"));
    EXPECT_EQ(gap.chain(), (Names{"Compressor", "Limiter", "Velmora Plugin", "SPAN"}));

    // Meters and analysers may follow it; nothing is moved and nothing said.
    OutputChain meters({"Velmora Plugin", "SPAN", "Level Meter"}, "12.0.1");
    EXPECT_FALSE(has(meters.message(), "Velmora s"));
    EXPECT_EQ(meters.chain(), (Names{"Velmora Plugin", "SPAN", "Level Meter"}));

    // Logic 11 cannot be driven to move it: the listen says so and asks the user.
    OutputChain older({"Velmora Plugin", "Limiter"}, "11.1.2");
    const auto warning = older.message();
    EXPECT_TRUE(
        has(warning,
            "WARNING: on Stereo Out, Velmora sits ABOVE Limiter, so this listen of Stereo Out hears the "
            "mix BEFORE those plugins: nothing they do (including distortion or limiting they add) is in "
            "this capture. Moving it failed (the output track could not be selected). Tell the user "
            "plainly and ask them to drag Velmora below Limiter on Stereo Out; do not judge or verify "
            "those plugins from this capture."))
        << warning;
    EXPECT_EQ(older.chain(), (Names{"Velmora Plugin", "Limiter"}));
}

TEST(ListenTool, ArgumentsAreCheckedBeforeLogicIsTouched) {
    ListenFixture x(ListenFixture::fourTracks());
    struct Case {
        const char* args;
        const char* message;
    };
    for (const auto& c : std::vector<Case>{
             {R"([1,2])", "Missing duration_seconds parameter."},
             {R"({"start_bar":1})", "Missing duration_seconds parameter."},
             {R"({"duration_seconds":"soon","start_bar":1})", "Missing duration_seconds parameter."},
             {R"({"duration_seconds":8})", "Missing start_bar parameter."},
             {R"({"duration_seconds":"8","start_bar":1})", "Missing duration_seconds parameter."},
             {R"({"duration_seconds":8,"start_bar":"3"})", "Missing start_bar parameter."},
             {R"({"duration_seconds":8,"start_bar":null})", "Missing start_bar parameter."},
             {R"({"duration_seconds":8,"start_bar":1e300})", "start_bar 1e+300 is out of range."},
             {R"({"duration_seconds":8,"start_bar":3000000000})",
              "is out of range. Pass a bar number from 1 to"},
         }) {
        auto out = testing::ChatFixture::parsed(x.listen(c.args));
        EXPECT_EQ(out["status"], "error") << c.args;
        EXPECT_TRUE(has(out["message"], c.message)) << c.args << " → " << out["message"];
    }
    EXPECT_FALSE(x.f.world.logic.timeline().playing);
    EXPECT_EQ(x.snapshots.snapshotCount(), 0u);

    // A start bar below 1, however far below, means the playhead.
    auto summary =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":4,"start_bar":-1e300,"tracks":["Bass"]})"));
    EXPECT_TRUE(has(summary, "Listened from the playhead, which sat at bar 1")) << summary;
}

TEST(ListenTool, AChangeKeepsTheAskedBarSoBeforeAndAfterHearTheSameBars) {
    // Vox plays only from bar 20, so a window left free moves there.
    struct Case {
        const char* name;
        bool captureBeforeTheChange;  // a listen of Vox at the asked bar from before an earlier change
        bool changeThisTurn;
        const char* startBar;
        bool moved;
    };
    const std::vector<Case> cases = {
        {"an unheard change with a capture of these bars from before it", true, false, "1", false},
        {"an unheard change, no capture of these bars before it", false, false, "1", true},
        {"a change made in this turn", false, true, "12", false},
        {"a change made in this turn, listening from the playhead", false, true, "0", true},
    };
    for (const auto& c : cases) {
        ListenFixture x(ListenFixture::fourTracks(20));
        if (c.captureBeforeTheChange) {
            x.snapshots.appendChunk("Vox-instance", "Vox", ListenFixture::kRate,
                                    std::vector<std::int16_t>(ListenFixture::kRate * 4, 1000), 0,
                                    std::nullopt);
            x.snapshots.finalizeSnapshot("Vox-instance", "Vox", 1, 4, x.f.world.clock.now(), false, false,
                                         SnapshotOrigin::Listen);
        }
        x.f.world.clock.advanceSeconds(1);
        x.executor.beginTurn(x.thread, "Brighten the vox");
        x.executor.noteLogicWrite("set_plugin_parameters", R"({"track_name":"Vox"})", R"({"status":"ok"})");
        x.f.world.clock.advanceSeconds(10);
        if (!c.changeThisTurn) x.executor.beginTurn(x.thread, "How does it sound now?");
        auto summary = ListenFixture::summaryOf(x.listen(
            std::string(R"({"duration_seconds":8,"start_bar":)") + c.startBar + R"(,"tracks":["Vox"]})"));
        EXPECT_EQ(has(summary, "so the listen was moved to bar 20"), c.moved) << c.name << ": " << summary;
    }
}

TEST(ListenTool, ALateStartIsListenedAgainWhereTheAudioEnters) {
    // The regions start at bar 1, but the audio in them enters at bar 4. The capture holds the last
    // 8 s of the window, which began while Logic's start was being verified.
    ListenFixture x(ListenFixture::fourTracks());
    for (auto& voice : x.voices) voice.entersAtBar = 4;
    auto summary =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Vox"]})"));
    EXPECT_TRUE(has(summary,
                    "NOTE: the first 5.5s at bar 1 were silent, so the capture was redone from bar 3 where "
                    "the audio actually enters. Use bar 3+ for future listens here."))
        << summary;
    EXPECT_EQ(x.snapshots.latestSnapshot("Vox")->bar, 3);
    auto memories = x.f.memories.trackMemories("Vox", "Song");
    ASSERT_EQ(memories.size(), 1u);
    EXPECT_EQ(memories[0].note,
              "This track's audio enters ~bar 3 \u2014 start listens there, earlier is silence.");
}

TEST(ListenTool, AWindowWhereNoNamedTrackPlaysMovesToWhereItDoes) {
    ListenFixture x(ListenFixture::fourTracks(20));
    auto summary =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Vox"]})"));
    EXPECT_TRUE(has(summary,
                    "NOTE: 'Vox' (plays bars 20 to 27) is not playing at bars 1 to 4, so the listen was "
                    "moved to bar 20 before playing."))
        << summary;
    EXPECT_EQ(x.snapshots.latestSnapshot("Vox")->bar, 20);
    ASSERT_TRUE(x.executor.listenState().lastListenAimNote);
}

TEST(ListenTool, ASilentTrackAndAMissingInstanceGetTheirOwnStatusLines) {
    // Vox has no region in the first eight bars; Bass has one but plays nothing in it; Keys has no
    // companion plug-in, and adding one fails.
    ListenFixture x(ListenFixture::fourTracks(20));
    auto& keys = x.f.world.logic.project().tracks[2];
    keys.plugins.clear();
    x.f.world.logic.refresh();
    x.voices.erase(x.voices.begin() + 2);
    x.voices[1].entersAtBar = 100;
    auto summary = ListenFixture::summaryOf(
        x.listen(R"({"duration_seconds":16,"start_bar":1,"tracks":"Kick, Bass, Keys, Vox"})"));
    EXPECT_TRUE(has(summary, "Audio captured for analyze_audio: Kick, Stereo Out.")) << summary;
    EXPECT_TRUE(has(summary,
                    "'Bass': Velmora is on this track and working; the track itself made no sound at bars "
                    "1-8, though a region covers them"))
        << summary;
    EXPECT_TRUE(has(summary,
                    "'Keys': NOT MONITORED \u2014 Velmora could not be added to it (the plug-in picker did "
                    "not open)."))
        << summary;
    EXPECT_TRUE(has(summary,
                    "'Vox': no region at bars 1-8, so silence here is expected and says nothing about the "
                    "plugin. Its regions sit at bars 20-28"))
        << summary;
    EXPECT_FALSE(x.executor.state().velmoraPresenceCache.count("Keys"));
    EXPECT_TRUE(x.executor.state().velmoraPresenceCache.count("Kick"));
}

TEST(ListenTool, ACopyOfASharedNameIsListenedToAndReportedByItsNumber) {
    // Two tracks named Gtr: the second track plays bars 1 to 5, the third bars 1 to 9.
    ListenFixture x(sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .region("Kick", 1, 9)
                        .selected()
                        .track("Gtr")
                        .region("Gtr A", 1, 5)
                        .track("Gtr")
                        .region("Gtr B", 1, 9)
                        .playhead(1)
                        .build());
    x.voices = {{"Kick", 60, -6}, {"Gtr", 200, -8, 0, 2, "gtr-2"}, {"Gtr", 300, -10, 0, 3, "gtr-3"}};
    std::map<std::int64_t, std::string> instances{{2, "gtr-2"}, {3, "gtr-3"}};
    x.executor.readTools.instanceForTrack = [&](std::int64_t n,
                                                const std::string&) -> std::optional<std::string> {
        auto it = instances.find(n);
        if (it == instances.end()) return std::nullopt;
        return it->second;
    };

    auto byNumber =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["#3"]})"));
    EXPECT_TRUE(has(byNumber, " CAPTURED BY NUMBER: #3. These names are shared by several tracks"))
        << byNumber;

    // The second track's companion says nothing: the other copy's audio is not taken for it.
    x.posting["gtr-2"] = false;
    auto other =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":2,"tracks":["#2"]})"));
    EXPECT_TRUE(has(other,
                    "'#2 Gtr': the 'Gtr' in the captured list is a DIFFERENT copy of this name; this copy "
                    "(#2) captured nothing on this pass."))
        << other;
    EXPECT_TRUE(has(other,
                    "'#2 Gtr': captured nothing at bar 2. This copy's own regions sit at bars 1-5; listen "
                    "inside one, still as `#2`."))
        << other;

    instances.erase(3);
    auto apart =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":3,"tracks":["#3"]})"));
    EXPECT_TRUE(has(apart,
                    "'#3 Gtr': several tracks share this name and this copy could not be told apart from "
                    "the others (collapsed folder, or no Velmora on it)."))
        << apart;
}

TEST(ListenTool, ACopyWithoutRegionsIsAimedAtTheBarsItsOwnInstanceWasHeard) {
    // Two tracks named Gtr. The third track's copy has no region of its own to read; its instance was
    // heard at bars 1 to 8.
    ListenFixture x(sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .region("Kick", 1, 20)
                        .selected()
                        .track("Gtr")
                        .region("Gtr A", 1, 20)
                        .track("Gtr")
                        .playhead(1)
                        .build());
    const auto bars = testing::loudBars(1, 8);
    x.activity.ingest("Gtr", "gtr-3", bars);
    x.f.world.clock.advanceSeconds(10);
    x.executor.readTools.instanceForTrack = [](std::int64_t n,
                                               const std::string&) -> std::optional<std::string> {
        if (n == 3) return std::string("gtr-3");
        return std::nullopt;
    };

    auto summary =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":12,"tracks":["#3"]})"));
    EXPECT_TRUE(has(summary,
                    "NOTE: '#3 Gtr' (plays bars 1 to 8) is not playing at bars 12 to 15, so the listen "
                    "was moved to bar "))
        << summary;
    EXPECT_TRUE(x.executor.listenState().lastListenAimNote) << summary;
    EXPECT_FALSE(x.activity.audibleRangesForInstance("gtr-3").empty())
        << "reading where to listen forgets nothing";
}

TEST(ListenTool, AnInstanceThatStopsPostingCountsItsSilentListens) {
    ListenFixture x(ListenFixture::fourTracks());
    x.posting["Vox"] = false;
    auto first =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Vox","Bass"]})"));
    EXPECT_TRUE(has(first,
                    "'Vox': it has a region at these bars but no audio reached Velmora on this pass. A first "
                    "read can miss"))
        << first;
    auto second =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Vox","Bass"]})"));
    EXPECT_TRUE(has(second, "no audio reached Velmora on 2 listens now.")) << second;
    x.posting["Vox"] = true;
    auto third =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Vox","Bass"]})"));
    EXPECT_FALSE(has(third, "'Vox'")) << third;
    EXPECT_FALSE(x.executor.state().silentListenCount.count("vox"));
}

TEST(ListenTool, AFaderThatMovedDuringPlaybackIsReportedOnce) {
    ListenFixture x(ListenFixture::fourTracks());
    testing::ScopedCapturingLog log;
    // The volume tool left Bass at -6 dB; its automation put the fader at -12.3 dB while Logic played.
    x.executor.noteFaderLeftAt(x.thread, "Bass", -6);
    x.f.world.logic.project().tracks[1].volumeDb = -12.3;
    x.f.world.logic.refresh();
    auto summary =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})"));
    EXPECT_TRUE(has(summary,
                    "NOTE: the fader on 'Bass' (set to -6.0 dB, now -12.3 dB) moved by itself while Logic "
                    "played, so the level change made earlier did NOT hold"))
        << summary << text::join(log->lines(), "\n");
    const auto& record = x.executor.listenState().fadersLeftAt.begin()->second;
    EXPECT_TRUE(record.checkedAfterPlayback);
    EXPECT_TRUE(record.automated);
    auto again =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})"));
    EXPECT_FALSE(has(again, "the fader on")) << again;
}

// A fader found automated speaks for its own track only: Keys renamed Bass by the user, a write to
// its number carries no automation note, and its record is not marked automated.
TEST(ListenTool, AnAutomatedFaderIsNoneOfAnotherTrackOfItsName) {
    ListenFixture x(ListenFixture::fourTracks());
    auto volume = [&](const std::string& track, const std::string& value) {
        const json::Json args = {{"tracks", {{{"track_name", track}, {"value", value}}}}};
        auto outputs = x.executor.executeToolCalls({{"c1", "set_track_volume", args.dump()}}, ChatRequest{},
                                                   x.thread, 0, std::string("Song"), x.toolsUsed);
        return outputs.empty() ? json::Json() : testing::ChatFixture::parsed(outputs[0].outputJSON);
    };
    ASSERT_EQ(volume("#2", "-6 dB")["status"], "ok");
    x.f.world.logic.project().tracks[1].volumeDb = -12.3;  // its automation moved it while Logic played
    x.f.world.logic.refresh();
    auto heard =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})"));
    ASSERT_TRUE(has(heard, "NOTE: the fader on 'Bass'")) << heard;

    x.f.world.logic.project().tracks[2].name = "Bass";
    x.f.world.logic.refresh();
    auto other = volume("#3", "-3 dB");
    EXPECT_EQ(other["status"], "ok") << other;
    EXPECT_FALSE(text::contains(other.dump(), "NOTE")) << other;
    const auto& record = x.executor.listenState().fadersLeftAt.begin()->second;
    EXPECT_TRUE(record.sharedName);
    EXPECT_FALSE(record.automated) << "the track written last has shown no automation";
}

// Bass, the one track of its name, set by the volume tool and pulled back by its automation while
// Logic played: the next write says so, whole, through the Mixer or, without it, the Inspector, and the
// record stays automated. The same for a Bass inside a closed folder, which no header lists.
TEST(ListenTool, AWriteToAFaderFoundAutomatedCarriesTheWholeAutomationNote) {
    struct Case {
        const char* name;
        sim::Scenario scenario;
        bool withMixer;
    };
    const Case cases[] = {
        {"Mixer", ListenFixture::fourTracks(), true},
        {"Inspector", ListenFixture::fourTracks(), false},
        {"Mixer, inside a closed folder",
         sim::ScenarioBuilder()
             .project("Song")
             .track("Kick")
             .region("Kick", 1, 9)
             .selected()
             .folder(
                 "Rhythm", [](sim::ScenarioBuilder& f) { f.track("Bass").region("Bass", 1, 9); }, false)
             .track("Vox")
             .region("Vox", 1, 9)
             .playhead(1)
             .build(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListenFixture x(c.scenario);
        auto volume = [&](const std::string& value) {
            const json::Json args = {{"tracks", {{{"track_name", "Bass"}, {"value", value}}}}};
            auto outputs =
                x.executor.executeToolCalls({{"c1", "set_track_volume", args.dump()}}, ChatRequest{},
                                            x.thread, 0, std::string("Song"), x.toolsUsed);
            return outputs.empty() ? json::Json() : testing::ChatFixture::parsed(outputs[0].outputJSON);
        };
        auto& bass =
            *std::find_if(x.f.world.logic.project().tracks.begin(), x.f.world.logic.project().tracks.end(),
                          [](const sim::SimTrack& t) { return t.name == "Bass"; });
        ASSERT_EQ(volume("-6 dB")["status"], "ok");
        bass.volumeDb = -12.3;  // its automation, while Logic played
        x.f.world.logic.refresh();
        auto heard =
            ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})"));
        ASSERT_TRUE(has(heard, "NOTE: the fader on 'Bass'")) << heard;
        x.f.world.logic.mixer().config().windowOpens = c.withMixer;
        x.f.world.logic.refresh();

        auto again = volume("-4 dB");
        EXPECT_EQ(again["status"], "ok") << again;
        const std::string message = again["message"].get<std::string>();
        EXPECT_TRUE(text::endsWith(
            message,
            "dB \u2192 -4.0 dB NOTE: this fader moved on its own during an earlier playback, so the track "
            "has "
            "volume automation. A fader move does not hold on an automated track. Tell the user plainly, and "
            "make the level change with a Gain plugin at the end of the chain instead (add_plugin: Gain), "
            "which the automation does not undo."))
            << message;
        EXPECT_TRUE(x.executor.listenState().fadersLeftAt.begin()->second.automated);
    }
}

// A write made while two tracks were named Bass, after which the user renamed the one written "Sub":
// the playback check, minutes later, finds one Bass again, but not the one the write left at -6 dB,
// and says nothing of it.
TEST(ListenTool, AFaderWrittenUnderASharedNameIsNotCheckedAfterPlayback) {
    ListenFixture x(ListenFixture::fourTracks());
    x.f.world.logic.project().tracks[2].name = "Bass";
    x.f.world.logic.refresh();
    const json::Json args = {{"tracks", {{{"track_name", "#2"}, {"value", "-6 dB"}}}}};
    auto outputs = x.executor.executeToolCalls({{"c1", "set_track_volume", args.dump()}}, ChatRequest{},
                                               x.thread, 0, std::string("Song"), x.toolsUsed);
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_EQ(testing::ChatFixture::parsed(outputs[0].outputJSON)["status"], "ok") << outputs[0].outputJSON;
    x.f.world.logic.project().tracks[1].name = "Sub";
    x.f.world.logic.refresh();
    x.f.world.clock.advanceSeconds(200);  // the Mixer is read again
    auto heard =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})"));
    EXPECT_FALSE(has(heard, "the fader on")) << heard;
    EXPECT_FALSE(x.executor.listenState().fadersLeftAt.begin()->second.automated);
}

// Bass set to -6 dB with the Mixer open; the user renames Keys "Bass" and drags it above the Bass
// written (Kick, Bass at 0 dB, Bass at -5.8 dB, Vox). A listen 10 s later cannot tell which Bass was
// written: neither is said to have moved by itself, the record is neither checked nor marked
// automated, and it speaks no more once the name is on one track again (the Bass written renamed
// "Sub", the one left at 0 dB).
TEST(ListenTool, AFaderWhoseNameTwoTracksCarryAtTheListenIsNotChecked) {
    ListenFixture x(ListenFixture::fourTracks());
    x.f.world.logic.mixer().openNow(x.f.world.logic.state().mainWindowFrame);
    x.f.world.logic.refresh();
    const json::Json args = {{"tracks", {{{"track_name", "Bass"}, {"value", "-6 dB"}}}}};
    auto outputs = x.executor.executeToolCalls({{"c1", "set_track_volume", args.dump()}}, ChatRequest{},
                                               x.thread, 0, std::string("Song"), x.toolsUsed);
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_EQ(testing::ChatFixture::parsed(outputs[0].outputJSON)["status"], "ok") << outputs[0].outputJSON;
    auto& tracks = x.f.world.logic.project().tracks;
    tracks[2].name = "Bass";
    std::swap(tracks[1], tracks[2]);
    x.f.world.logic.refresh();
    x.f.world.clock.advanceSeconds(10);

    auto heard =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Kick"]})"));
    EXPECT_FALSE(has(heard, "the fader on")) << heard;
    const auto& record = x.executor.listenState().fadersLeftAt.begin()->second;
    EXPECT_FALSE(record.automated);
    EXPECT_FALSE(record.checkedAfterPlayback);

    tracks[2].name = "Sub";  // the Bass written is renamed: the one Bass left stands at 0 dB
    x.f.world.logic.refresh();
    auto again =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Kick"]})"));
    EXPECT_FALSE(has(again, "the fader on")) << again;
    EXPECT_FALSE(x.executor.listenState().fadersLeftAt.begin()->second.automated);
}

// The fader shows the level as Logic's one-decimal text; a reading exactly 0.4 dB from the level left
// is not a move (in binary, -6.4 - -6.0 comes out above 0.4), and any reading past it is.
TEST(ListenTool, AFaderReadExactlyFourTenthsOfADecibelAwayIsCheckedButNotReported) {
    struct Case {
        double left;
        const char* shown;
        bool reported;
    };
    const Case cases[] = {
        {-6.0, "-6.4 dB", false}, {0.0, "-0.4 dB", false}, {-6.0, "-5.6 dB", false},
        {-6.0, "-6.5 dB", true},  {0.0, "+0.5 dB", true},
    };
    for (const auto& c : cases) {
        ListenFixture x(ListenFixture::fourTracks());
        x.f.world.ax.addValueForm([&](const sim::SimNode& node, const std::string& attribute,
                                      const AXValue&) -> std::optional<AXValue> {
            if (node.key != "mixer/strip/2/volume" || attribute != "AXValueDescription") return std::nullopt;
            return AXValue(std::string(c.shown));
        });
        x.executor.noteFaderLeftAt(x.thread, "Bass", c.left);
        auto summary =
            ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})"));
        EXPECT_EQ(has(summary, "NOTE: the fader on 'Bass'"), c.reported) << c.shown << "\n" << summary;
        const auto& record = x.executor.listenState().fadersLeftAt.begin()->second;
        EXPECT_TRUE(record.checkedAfterPlayback) << c.shown;
        EXPECT_EQ(record.automated, c.reported) << c.shown;
    }
}

TEST(ListenTool, TheSoloItSetIsReleasedAndTheUsersOwnSoloStays) {
    ListenFixture x(ListenFixture::fourTracks());
    auto summary = ListenFixture::summaryOf(
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"],"solo_track":"Bass"})"));
    EXPECT_TRUE(has(summary, "Captured with 'Bass' soloed (now un-soloed)")) << summary;
    EXPECT_FALSE(x.f.world.logic.project().tracks[1].soloed);
    EXPECT_TRUE(x.snapshots.latestSnapshot("Stereo Out")->wasSoloed);

    x.f.world.logic.project().tracks[3].soloed = true;  // the user's own solo on Vox
    x.f.world.logic.refresh();
    auto users = ListenFixture::summaryOf(
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Vox"],"solo_track":"Vox"})"));
    EXPECT_TRUE(x.f.world.logic.project().tracks[3].soloed);
    EXPECT_TRUE(has(users, "Captured with 'Vox' soloed \u2014 the Stereo Out capture")) << users;
    EXPECT_FALSE(has(users, "un-soloed")) << "the user's solo was left on: " << users;

    auto missing = ListenFixture::summaryOf(
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"],"solo_track":"Tuba"})"));
    EXPECT_TRUE(
        has(missing, "NOTE: solo target 'Tuba' doesn't exist as a track, so this capture is the FULL MIX"))
        << missing;
}

TEST(ListenTool, CycleIsSwitchedOffForTheListenAndBackOnAfterIt) {
    auto scenario = ListenFixture::fourTracks();
    scenario.logic.version = "12.0.1";  // a version whose Cycle state is read back
    scenario.timeline.cycle = true;
    scenario.timeline.cycleStartBar = 3;
    scenario.timeline.cycleEndBar = 7;
    ListenFixture x(std::move(scenario));
    auto summary =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":16,"start_bar":1,"tracks":["Kick"]})"));
    EXPECT_TRUE(has(summary,
                    "NOTE: the user's cycle marks bars 3 to 6, so this listen stayed inside it: from bar 3 "
                    "for 8 s (asked: bar 1 for 16 s)."))
        << summary;
    EXPECT_EQ(x.snapshots.latestSnapshot("Kick")->bar, 3);
    EXPECT_TRUE(x.f.world.logic.timeline().cycle);
    EXPECT_EQ(cyclePresses(x), 2u);  // off for the listen, on after it

    // The user switches Cycle back on while the listen plays: the way out presses Cycle all the same,
    // reads it off and presses it once more.
    x.f.world.desktop.clearEvents();
    auto& timeline = x.f.world.logic.timeline();
    timeline.transportListeners.push_back([&timeline](bool playing, double) {
        if (playing) timeline.cycle = true;
    });
    x.listen(R"({"duration_seconds":8,"start_bar":3,"tracks":["Kick"]})");
    EXPECT_TRUE(timeline.cycle);
    EXPECT_EQ(cyclePresses(x), 3u);
}

// A listen whose end fails (memory runs out once playback has stopped, while the faders of the last
// write are read in the Mixer) still switches Cycle back on and then releases the solo it set before
// its error goes back, and ends the Mixer session it opened.
TEST(ListenTool, AListenThatFailsWhileItEndsStillGivesBackTheCycleThenTheSolo) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    auto scenario = ListenFixture::fourTracks();
    scenario.logic.version = "12.0.1";
    scenario.timeline.cycle = true;
    scenario.timeline.cycleStartBar = 1;
    scenario.timeline.cycleEndBar = 9;
    ListenFixture x(std::move(scenario));
    auto& timeline = x.f.world.logic.timeline();
    const int bass = x.track("Bass")->id;
    // The volume tool left Bass at -6 dB: the listen's end reads the fader in the Mixer.
    x.executor.noteFaderLeftAt(x.thread, "Bass", -6);
    bool stopped = false;
    timeline.transportListeners.push_back([&stopped](bool playing, double) {
        if (!playing) stopped = true;
    });
    bool ranOut = false;
    std::optional<bool> cycleOnAtSoloRelease;
    x.f.world.ax.addFault(
        [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
            if (!ranOut && stopped && x.f.inspector.mixerSessionDepth > 0 &&
                text::startsWith(node.key, "mixer/strip/")) {
                ranOut = true;
                testing::failAllocationsOnThisThread(testing::Failing::once);
            }
            if (ranOut && attribute.empty() && node.key == "track/" + std::to_string(bass) + "/solo" &&
                !cycleOnAtSoloRelease)
                cycleOnAtSoloRelease = timeline.cycle;
            return std::nullopt;
        });
    std::vector<AgentToolOutputPayload> outputs;
    {
        testing::FailLargeAllocations shortage(1, testing::FailLargeAllocations::Threads::thoseThatAsk);
        outputs = x.executor.executeToolCalls(
            {{"c1", "listen_to_playback",
              R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"],"solo_track":"Bass"})"}},
            ChatRequest{}, x.thread, 0, std::string("Song"), x.toolsUsed);
    }
    x.f.world.ax.clearFaults();
    ASSERT_TRUE(ranOut) << "the listen's end never read the Mixer";
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(testing::ChatFixture::parsed(outputs[0].outputJSON)["message"],
              "Velmora ran out of memory while running this tool, so it stopped before finishing.");
    EXPECT_TRUE(timeline.cycle);
    EXPECT_EQ(cyclePresses(x), 2u);  // off for the listen, on after it
    EXPECT_FALSE(x.track("Bass")->soloed);
    EXPECT_EQ(cycleOnAtSoloRelease, std::optional<bool>(true)) << "the cycle comes back before the solo goes";
    EXPECT_EQ(x.f.inspector.mixerSessionDepth, 0);
    EXPECT_FALSE(x.mixer->isOpen());
}

TEST(ListenTool, OnlyLogicTwelveAndLaterAreReadBackAfterACyclePress) {
    // The user switches Cycle back on while the listen plays. The way out presses Cycle without reading
    // it first; Logic 12 then reads it off and presses again, older or unknown versions are not read.
    struct Case {
        const char* version;
        std::size_t presses;
        bool cycleAfter;
    };
    for (const auto& c : std::vector<Case>{{"12.0.1", 3, true}, {"11.1.2", 2, false}, {"beta", 2, false}}) {
        auto scenario = ListenFixture::fourTracks();
        scenario.logic.version = c.version;
        scenario.timeline.cycle = true;
        scenario.timeline.cycleStartBar = 1;
        scenario.timeline.cycleEndBar = 9;
        ListenFixture x(std::move(scenario));
        auto& timeline = x.f.world.logic.timeline();
        timeline.transportListeners.push_back([&timeline](bool playing, double) {
            if (playing) timeline.cycle = true;
        });
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Kick"]})");
        EXPECT_EQ(cyclePresses(x), c.presses) << c.version;
        EXPECT_EQ(timeline.cycle, c.cycleAfter) << c.version;
    }
}

TEST(ListenTool, ACyclePressThatDoesNotTakeIsRepeatedOnlyWhereCycleIsReadBack) {
    // Logic misses the press that switches Cycle off. Logic 12 reads Cycle back, presses once more and
    // restores it after the listen; older or unknown versions trust the one press each way.
    struct Case {
        const char* version;
        std::size_t presses;
        bool cycleAfter;
    };
    for (const auto& c : std::vector<Case>{{"12.0.1", 3, true}, {"11.1.2", 2, false}, {"beta", 2, false}}) {
        auto scenario = ListenFixture::fourTracks();
        scenario.logic.version = c.version;
        scenario.timeline.cycle = true;
        scenario.timeline.cycleStartBar = 1;
        scenario.timeline.cycleEndBar = 9;
        scenario.timeline.cycleKeysToIgnore = 1;
        ListenFixture x(std::move(scenario));
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Kick"]})");
        EXPECT_EQ(cyclePresses(x), c.presses) << c.version;
        EXPECT_EQ(x.f.world.logic.timeline().cycle, c.cycleAfter) << c.version;
    }
}

// The Play presses one whole start attempt makes before it gives up on a transport that ignores them.
int pressesOfOneRefusedStart() {
    ListenFixture x(ListenFixture::fourTracks());
    auto& timeline = x.f.world.logic.timeline();
    timeline.pressesToIgnore = 1000;
    auto window = x.f.inspector.findMainWindow();
    if (!window || x.f.inspector.setTransportPlaying(true, *window).ok) return -1;
    return 1000 - timeline.pressesToIgnore;
}

TEST(ListenTool, APlayLogicRefusesIsTriedOnceMoreWithLogicActivated) {
    const int oneStart = pressesOfOneRefusedStart();
    ASSERT_GT(oneStart, 0);
    {
        // Refused once while listening from where the playhead stands: the retry starts at the first
        // bar the track plays.
        auto scenario = ListenFixture::fourTracks();
        scenario.timeline.pressesToIgnore = oneStart;
        ListenFixture x(std::move(scenario));
        x.f.world.logic.timeline().setBeats(x.f.world.logic.timeline().beatsOfBar(3), x.f.world.clock.now());
        x.f.world.logic.refresh();
        auto out = testing::ChatFixture::parsed(
            x.listen(R"({"duration_seconds":8,"start_bar":0,"tracks":["Bass"]})"));
        EXPECT_EQ(out["status"], "ok") << out;
        EXPECT_TRUE(has(out.value("summary", ""),
                        "NOTE: Logic would not start playback from where the playhead was parked (bar 3), so "
                        "the listen ran from bar 1 instead."))
            << out;
        ASSERT_TRUE(x.snapshots.latestSnapshot("Bass"));
        EXPECT_EQ(x.snapshots.latestSnapshot("Bass")->bar, 1);
    }
    // Refused twice: nothing is captured, the playhead goes back, and the transport trace the failure
    // diagnostics show holds both attempts around the retry's marker.
    auto scenario = ListenFixture::fourTracks();
    scenario.timeline.pressesToIgnore = 1000;
    ListenFixture x(std::move(scenario));
    auto out =
        testing::ChatFixture::parsed(x.listen(R"({"duration_seconds":8,"start_bar":5,"tracks":["Bass"]})"));
    EXPECT_EQ(out["status"], "error");
    EXPECT_EQ(
        out["message"],
        "Playback never started: Logic ignored the play command twice (verified via transport state). No "
        "audio was captured. This is on Velmora's side, not the user's key commands. Tell the user "
        "plainly that the listen could not start, ask them to press Play in Logic once themselves to see "
        "that it runs (Logic also refuses Play while it waits on a dialog or an external sync source), "
        "and try again next turn. Do not ask about their Space key.");
    ASSERT_FALSE(x.toolsUsed.empty());
    EXPECT_FALSE(x.toolsUsed.back().succeeded);
    EXPECT_EQ(x.snapshots.snapshotCount(), 0u);
    EXPECT_EQ(x.f.world.logic.timeline().positionAt(x.f.world.clock.now()).bar, 1) << "put back";
    const auto& trace = x.f.inspector.lastTransportTrace;
    const auto marker = std::find(trace.begin(), trace.end(), "--- retry with Logic activated ---");
    ASSERT_NE(marker, trace.end()) << text::join(trace, "\n");
    ASSERT_NE(marker, trace.begin());
    ASSERT_NE(marker + 1, trace.end());
    EXPECT_TRUE(text::startsWith(trace.front(), "0.00s start: element")) << trace.front();
    EXPECT_TRUE(text::startsWith(*(marker + 1), "0.00s start: element")) << *(marker + 1);
    EXPECT_TRUE(has(x.f.inspector.axStateDump(60000), "--- retry with Logic activated ---"));
}

TEST(ListenTool, WithTheTransportUnreadableARefusedPlayIsNotRetried) {
    auto scenario = ListenFixture::fourTracks();
    scenario.timeline.narrowWindow = true;
    scenario.timeline.lcdHidden = true;
    ListenFixture x(std::move(scenario));
    for (const char* instance : {"Kick", "Bass", "Keys", "Vox", "out-instance"}) x.posting[instance] = false;
    auto out =
        testing::ChatFixture::parsed(x.listen(R"({"duration_seconds":8,"start_bar":5,"tracks":["Bass"]})"));
    EXPECT_EQ(out["status"], "error");
    EXPECT_EQ(
        out["message"],
        "Logic's transport controls aren't visible to Velmora right now, so playback can't be started "
        "safely (blindly toggling could stop something the user is playing). No audio was captured. Tell "
        "the user, in plain words: Velmora needs Logic's Play/Stop buttons visible to run listens \u2014 "
        "make the Logic window wider, or right-click Logic's control bar \u2192 Customize Control Bar and "
        "Display and enable the Transport buttons \u2014 then ask again.");
    const auto& trace = x.f.inspector.lastTransportTrace;
    EXPECT_EQ(std::find(trace.begin(), trace.end(), "--- retry with Logic activated ---"), trace.end())
        << text::join(trace, "\n");
    EXPECT_FALSE(x.f.world.logic.timeline().playing);
    EXPECT_EQ(x.snapshots.snapshotCount(), 0u);
}

TEST(ListenTool, APlayheadParkedAtTheProjectEndListensFromWhereTheTrackPlays) {
    // Vox plays from bar 33 to the project's end at bar 40, where the playhead stands.
    auto scenario = ListenFixture::fourTracks(33);
    scenario.timeline.projectEndBar = 40;
    ListenFixture x(std::move(scenario));
    auto& timeline = x.f.world.logic.timeline();
    timeline.setBeats(timeline.maxBeats(), x.f.world.clock.now());
    x.f.world.logic.refresh();
    testing::ScopedCapturingLog log;
    const std::string summary =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":0,"tracks":["Vox"]})"));
    // The end-of-project note replaces the note of the window the bar choice fitted before the end,
    // and names the bar the playhead stood at, as the playhead line does, not the fitted window's.
    EXPECT_TRUE(has(summary, "Listened from the playhead, which sat at bar 40;")) << summary;
    const auto note = summary.find("NOTE: the playhead was parked at the end of the project (bar 40)");
    ASSERT_NE(note, std::string::npos) << summary;
    EXPECT_TRUE(log->contains("playhead at bar 40 is the end of the project; listening from bar 33 instead"));
    EXPECT_TRUE(
        has(summary.substr(note), "), where Logic does not play, so the listen ran from bar 33 instead."))
        << summary;
    EXPECT_EQ(summary.find("NOTE:"), note) << "one note: " << summary;
    EXPECT_EQ(summary.find("NOTE:", note + 1), std::string::npos) << "one note: " << summary;
    ASSERT_TRUE(x.snapshots.latestSnapshot("Vox"));
    EXPECT_EQ(x.snapshots.latestSnapshot("Vox")->bar, 33);
}

TEST(ListenTool, PlaybackThatBeginsAtTheLeftLocatorSwitchesTheCycleOffAndStartsAgainAtTheBar) {
    // Logic 11 misses the press that switches Cycle off and is not read back; with Cycle still on,
    // Play from bar 20 begins at the left locator, bar 9.
    auto scenario = ListenFixture::fourTracks(20);
    scenario.logic.version = "11.1.2";
    scenario.timeline.cycle = true;
    scenario.timeline.cycleStartBar = 9;
    scenario.timeline.cycleEndBar = 13;
    scenario.timeline.cycleKeysToIgnore = 1;
    scenario.timeline.cyclePlaysFromLeftLocator = true;
    ListenFixture x(std::move(scenario));
    testing::ScopedCapturingLog log;
    auto out =
        testing::ChatFixture::parsed(x.listen(R"({"duration_seconds":8,"start_bar":20,"tracks":["Vox"]})"));
    EXPECT_EQ(out["status"], "ok") << out;
    ASSERT_TRUE(x.snapshots.latestSnapshot("Vox"));
    EXPECT_EQ(x.snapshots.latestSnapshot("Vox")->bar, 20);
    EXPECT_TRUE(
        has(text::join(log->lines(), "\n"),
            "[listen_to_playback] playback began at bar 9 (left locator 9), not bar 20: Cycle is still "
            "on"))
        << text::join(log->lines(), "\n");
    // Off for the listen (missed), off again during playback, and back on after it.
    EXPECT_EQ(cyclePresses(x), 3u);
    EXPECT_TRUE(x.f.world.logic.timeline().cycle);
}

TEST(ListenTool, CancellationBeforePlayEndsTheListenAfterPlayLikeAStopDuringIt) {
    auto scenario = ListenFixture::fourTracks();
    scenario.timeline.playing = true;
    ListenFixture x(std::move(scenario));
    x.f.world.logic.timeline().startPlaying(x.f.world.clock.now());
    TurnCancellation cancellation;
    cancellation.cancel();
    std::vector<ToolExecution> used;
    ChatRequest request;
    auto outputs = x.executor.executeToolCalls(
        {{"c1", "listen_to_playback", R"({"duration_seconds":8,"start_bar":5,"tracks":["Bass"]})"}}, request,
        x.thread, 0, std::string("Song"), used, cancellation);
    EXPECT_TRUE(outputs.empty());  // a cancelled turn runs no further calls

    TurnCancellation later;
    // Cancelled while the tracks were readied: Play is pressed as usual, the wait ends at once and the
    // listen stops the transport and puts the playhead back, capturing nothing.
    x.executor.executeToolCalls({}, request, x.thread, 0, std::string("Song"), used, later);
    later.cancel();
    auto out =
        testing::ChatFixture::parsed(x.listen(R"({"duration_seconds":8,"start_bar":5,"tracks":["Bass"]})"));
    EXPECT_EQ(out["status"], "error");
    EXPECT_EQ(out["message"],
              "Listen cancelled by the user \u2014 playback stopped, nothing captured this pass.");
    EXPECT_FALSE(x.f.world.logic.timeline().playing);
    EXPECT_EQ(x.snapshots.snapshotCount(), 0u);
}

TEST(ListenTool, AStopDuringTheWindowEndsTheListenWithNothingCaptured) {
    ListenFixture x(ListenFixture::fourTracks());
    TurnCancellation turn;
    ChatRequest request;
    x.executor.executeToolCalls({}, request, x.thread, 0, std::string("Song"), x.toolsUsed, turn);
    const auto started = x.f.world.clock.now();
    x.f.world.clock.scheduleAfter(Clock::seconds(6), [turn] { turn.cancel(); });
    auto out =
        testing::ChatFixture::parsed(x.listen(R"({"duration_seconds":16,"start_bar":3,"tracks":["Bass"]})"));
    EXPECT_EQ(out["message"],
              "Listen cancelled by the user \u2014 playback stopped, nothing captured this pass.");
    EXPECT_LT(Clock::toSeconds(x.f.world.clock.now() - started), 8);
    EXPECT_FALSE(x.f.world.logic.timeline().playing);
    EXPECT_EQ(x.f.world.logic.timeline().positionAt(x.f.world.clock.now()).bar, 1);  // put back
    EXPECT_EQ(x.snapshots.snapshotCount(), 0u);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(ListenTool, TheDispatchRoutesListenAndAnalyzeToTheirHandlers) {
    ListenFixture x(ListenFixture::fourTracks());
    ChatRequest request;
    request.message = "How does the bass sit?";
    x.executor.beginTurn(x.thread, request.message);
    std::vector<ToolExecution> used;
    auto outputs = x.executor.executeToolCalls(
        {{"c1", "listen_to_playback", R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})"},
         {"c2", "analyze_audio", R"({"tracks":["Bass"]})"}},
        request, x.thread, 0, std::string("Song"), used);
    ASSERT_EQ(outputs.size(), 2u);
    auto listened = testing::ChatFixture::parsed(outputs[0].outputJSON);
    EXPECT_EQ(listened["status"], "ok") << outputs[0].outputJSON;
    EXPECT_TRUE(
        text::startsWith(listened.value("summary", std::string()), "Audio captured for analyze_audio: "));
    auto analysed = testing::ChatFixture::parsed(outputs[1].outputJSON);
    EXPECT_EQ(analysed["status"], "ok") << outputs[1].outputJSON;
    EXPECT_EQ(analysed["successCount"], 1);
    ASSERT_EQ(x.earRequests.size(), 1u);
    EXPECT_EQ(x.earRequests[0].userMessage, "How does the bass sit?");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(ListenTool, MutedTracksAndTracksInMutedFoldersAreNotListenedTo) {
    auto scenario =
        sim::ScenarioBuilder()
            .project("Song")
            .track("Kick")
            .region("Kick", 1, 9)
            .selected()
            .folder("Drums",
                    [](sim::ScenarioBuilder& f) {
                        f.track("Snare").region("Snare", 1, 9).folder("Toms", [](sim::ScenarioBuilder& g) {
                            g.track("Tom").region("Tom", 1, 9);
                        });
                    })
            .track("Keys")
            .region("Keys", 1, 9)
            .muted()
            .playhead(1)
            .build();
    for (auto& t : scenario.project.tracks)
        if (t.name == "Drums" || t.name == "Toms") t.muted = true;
    ListenFixture x(std::move(scenario));
    x.voices = {{"Kick", 60, -6}, {"Snare", 200, -8}, {"Tom", 150, -8}, {"Keys", 440, -12}};
    auto summary = ListenFixture::summaryOf(
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Snare","Tom","Keys","Tuba"]})"));
    // Inside two muted folders: unmuting the inner one would not make it heard, so the outer is named.
    EXPECT_TRUE(has(summary,
                    "'Tom': NOT MONITORED \u2014 this track sits inside the MUTED folder 'Drums' \u2014 it "
                    "is inaudible in the current mix."))
        << summary;
    EXPECT_TRUE(has(summary,
                    "'Snare': NOT MONITORED \u2014 this track sits inside the MUTED folder 'Drums' \u2014 it "
                    "is inaudible in the current mix."))
        << summary;
    EXPECT_TRUE(has(summary,
                    "'Keys': NOT MONITORED \u2014 this track is MUTED \u2014 it is not part of the current "
                    "mix."))
        << summary;
    EXPECT_TRUE(
        has(summary, "'Tuba': NOT MONITORED \u2014 no track with this name is reachable in the track list"))
        << summary;
}

TEST(ListenTool, OnlyATrackNumberIsLookedUpNotANameThatBeginsWithAHash) {
    ListenFixture x(sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .region("Kick", 1, 9)
                        .selected()
                        .track("Bass")
                        .region("Bass", 1, 9)
                        .track("#Drums")
                        .region("Drums", 1, 9)
                        .playhead(1)
                        .build());
    x.voices = {{"Kick", 60, -6}, {"Bass", 110, -9}, {"#Drums", 200, -8}};
    auto summary = ListenFixture::summaryOf(
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["#drums","#2"]})"));
    // "#2" is a number and gets its note; "#drums" names no number, so it is neither noted nor rewritten.
    EXPECT_TRUE(has(summary, " (#2 is 'Bass'.)")) << summary;
    EXPECT_FALSE(has(summary, "#drums is")) << summary;
}

}  // namespace
}  // namespace velmora
