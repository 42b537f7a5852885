// The end of a listen as the dispatch reaches it: the automatic second pass after a silent capture,
// the opening of a message that captured nothing, the labels of muted tracks and the identity report,
// and the per-track lines and notes of the result.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ListenTesting.hpp"
#include "base/Text.hpp"
#include "capture/BarAnalysisEntry.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "sim/logic/Scenario.hpp"
#include "testing/AllocationFailure.hpp"

namespace velmora {
namespace {

using testing::ListenFixture;

bool has(const std::string& haystack, const std::string& needle) {
    return text::contains(haystack, needle);
}

// Kick plays bars 1 to 8; Keys has no region; Vox has one from bar 1 to `voxEnd`. Only Kick sounds.
sim::Scenario kickKeysVox(double voxEnd) {
    return sim::ScenarioBuilder()
        .project("Song")
        .track("Kick")
        .region("Kick", 1, 9)
        .selected()
        .track("Keys")
        .track("Vox")
        .region("Vox", 1, voxEnd)
        .playhead(1)
        .build();
}

void heard(ActivityMapStore& map, const std::string& name, const std::string& instance,
           const std::vector<int>& bars) {
    std::vector<BarAnalysisEntry> entries;
    for (int bar : bars) {
        BarAnalysisEntry e;
        e.bar = bar;
        e.peakDbfs = -10;
        e.rmsDbfs = -16;
        entries.push_back(e);
    }
    map.ingest(name, instance, entries);
}

// The listen as the dispatch runs it, one call in a round of its own.
std::string dispatchListen(ListenFixture& x, const std::string& args) {
    ChatRequest request;
    std::vector<ToolExecution> used;
    auto outputs = x.executor.executeToolCalls({{"c1", "listen_to_playback", args}}, request, x.thread, 0,
                                               std::string("Song"), used);
    if (outputs.empty()) return {};
    return ListenFixture::summaryOf(outputs[0].outputJSON);
}

TEST(ListenEnd, ASilentCaptureIsListenedAgainOnceWhereTheTrackCanBeHeard) {
    struct Case {
        const char* name;
        double voxEnd;
        std::vector<int> heardBars;  // bars where Vox was heard with energy earlier in the session
        const char* tracks;
        std::vector<const char*> notes;
    };
    const std::vector<Case> cases{
        {"the activity map knows a bar",
         9,
         {7, 8},
         R"(["Vox"])",
         {"NOTE: 'Vox' captured NO audio at bar 1, so the capture was automatically redone at bar 7 \u2014 "
          "where that track's sound has actually been heard to begin this session."}},
        {"a short region, nothing known",
         9,
         {},
         R"(["Vox"])",
         {"NOTE: 'Vox' captured NO audio at bar 1 on the first pass, so the capture was redone once at the "
          "same bar."}},
        {"a long region; Keys has none and is passed over",
         31,
         {},
         R"(["Keys","Vox"])",
         {"NOTE: 'Vox' captured NO audio at bar 1, so the capture was redone at bar ",
          ", further into its region."}},
    };
    for (const auto& c : cases) {
        ListenFixture x(kickKeysVox(c.voxEnd));
        x.voices = {{"Kick", 60, -6}, {"Keys", 440, -12, 1000}, {"Vox", 1000, -10, 1000}};
        if (!c.heardBars.empty()) heard(x.activity, "Vox", "Vox-instance", c.heardBars);
        const auto summary = dispatchListen(
            x, std::string(R"({"duration_seconds":8,"start_bar":1,"tracks":)") + c.tracks + "}");
        for (const char* note : c.notes) EXPECT_TRUE(has(summary, note)) << c.name << ": " << summary;
        EXPECT_FALSE(has(summary, "'Keys' captured NO audio")) << c.name;
        auto out = x.snapshots.latestSnapshot("Stereo Out");
        ASSERT_TRUE(out) << c.name;
        EXPECT_LE(out->sampleCount() / 16000.0, 8.11) << c.name << ": a silent re-listen lasts at most 8 s";
    }
}

// The snapshot store has room for the rings of the first instances that post only (Kick, Bass, Keys,
// Vox, then the output's, in that order). The others sound, but their audio is dropped for want of
// memory: they are not silent, so no second pass is made for them and no line calls them silent; the
// result names them once, as not kept because Velmora's audio memory was full, and the ear's tool says
// the same of them.
TEST(ListenEnd, ATrackWhoseAudioWasDroppedForWantOfMemoryIsNamedAsSuchNeverAsSilent) {
    struct Case {
        std::size_t rings;
        const char* tracks;
        const char* note;
    };
    const std::vector<Case> cases{
        {4, R"(["Bass","Stereo Out"])",
         " NOT CAPTURED: 'Stereo Out' \u2014 Velmora's audio memory was full, so the audio of this track was "
         "not kept on this listen. This is not silence and says nothing about the track or its plugin: do "
         "not call it silent and do not send the user to check anything; tell them plainly that Velmora's "
         "audio memory was full."},
        {2, R"(["Keys","Vox"])",
         " NOT CAPTURED: 'Keys', 'Vox', 'Stereo Out' \u2014 Velmora's audio memory was full, so the audio of "
         "these tracks was not kept on this listen. This is not silence and says nothing about the tracks or "
         "their plugins: do not call them silent and do not send the user to check anything; tell them "
         "plainly that Velmora's audio memory was full."},
        {3, R"(["Vox"])", " NOT CAPTURED: 'Vox', 'Stereo Out' \u2014 Velmora's audio memory was full"},
        // With nothing kept at all, the opening does not call the tracks silent either.
        {0, R"(["Keys"])",
         "Audio captured on 0 tracks. NOT CAPTURED: 'Bass', 'Keys', 'Kick', 'Vox', 'Stereo Out' \u2014 "
         "Velmora's audio memory was full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tracks);
        ListenFixture x(ListenFixture::fourTracks(),
                        c.rings * ListenFixture::kRate * 45 * sizeof(std::int16_t));
        const auto summary = dispatchListen(
            x, std::string(R"({"duration_seconds":8,"start_bar":1,"tracks":)") + c.tracks + "}");
        EXPECT_TRUE(has(summary, c.note)) << summary;
        EXPECT_EQ(summary.find("NOT CAPTURED"), summary.rfind("NOT CAPTURED")) << "named once: " << summary;
        for (const char* silent : {"captured NO audio", "no audio reached Velmora", "made no sound", "redone",
                                   "silent at these bars"})
            EXPECT_FALSE(has(summary, silent)) << silent << ": " << summary;
        EXPECT_TRUE(x.executor.state().silentListenCount.empty());

        const std::string refused = c.rings == 4 ? "Stereo Out" : "Vox";
        const auto analyzed = x.executor.executeAnalyzeAudio(
            "c2", R"({"tracks":[")" + refused + R"("]})", ChatRequest{}, x.thread, std::nullopt, x.toolsUsed);
        EXPECT_TRUE(has(analyzed.outputJSON, "Velmora's audio memory was full when it played"))
            << analyzed.outputJSON;
        EXPECT_FALSE(has(analyzed.outputJSON, "captured NO AUDIO")) << analyzed.outputJSON;
    }
}

// Memory runs out while the listen cuts what its tracks played: they sounded, so they are named as not
// kept for want of memory, as when their rings were refused, never as silent, and the ear's tool says
// the same of them.
TEST(ListenEnd, ACutThatRunsOutOfMemoryIsNamedAsSuchNeverAsSilent) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    ListenFixture x(ListenFixture::fourTracks());
    // The rings are there before the listen plays; cutting 8 s of one takes 256,000 bytes.
    for (const auto& [id, name] :
         std::vector<std::pair<std::string, std::string>>{{"Kick-instance", "Kick"},
                                                          {"Bass-instance", "Bass"},
                                                          {"Keys-instance", "Keys"},
                                                          {"Vox-instance", "Vox"},
                                                          {"out-instance", "Stereo Out"}})
        x.snapshots.appendChunk(id, name, ListenFixture::kRate, std::vector<std::int16_t>(1600, 100), 0,
                                std::nullopt);
    std::string summary;
    {
        testing::FailLargeAllocations fail(200000);
        summary = dispatchListen(x, R"({"duration_seconds":8,"start_bar":1,"tracks":["Keys","Vox"]})");
    }
    EXPECT_TRUE(
        has(summary,
            "Audio captured on 0 tracks. NOT CAPTURED: 'Bass', 'Keys', 'Kick', 'Vox', 'Stereo Out' "
            "\u2014 Velmora's audio memory was full, so the audio of these tracks was not kept on this "
            "listen."))
        << summary;
    for (const char* silent :
         {"captured NO audio", "no audio reached Velmora", "made no sound", "redone", "silent at these bars"})
        EXPECT_FALSE(has(summary, silent)) << silent << ": " << summary;
    EXPECT_FALSE(x.snapshots.latestSnapshot("Vox"));
    const auto analyzed = x.executor.executeAnalyzeAudio("c2", R"({"tracks":["Vox"]})", ChatRequest{},
                                                         x.thread, std::nullopt, x.toolsUsed);
    EXPECT_TRUE(has(analyzed.outputJSON, "Velmora's audio memory was full when it played"))
        << analyzed.outputJSON;
}

// Two tracks are named Gtr; there is memory for the rings of Kick and the second track only, so the
// third track's copy sounds but is not kept while the other copy of its name is.
TEST(ListenEnd, ACopyOfASharedNameDroppedForWantOfMemoryIsNamedByItsNumber) {
    ListenFixture x(sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .region("Kick", 1, 9)
                        .selected()
                        .track("Gtr")
                        .region("Gtr A", 1, 9)
                        .track("Gtr")
                        .region("Gtr B", 1, 9)
                        .playhead(1)
                        .build(),
                    2 * ListenFixture::kRate * 45 * sizeof(std::int16_t));
    x.voices = {{"Kick", 60, -6}, {"Gtr", 200, -8, 0, 2, "gtr-2"}, {"Gtr", 300, -10, 0, 3, "gtr-3"}};
    x.executor.readTools.instanceForTrack = [](std::int64_t n,
                                               const std::string&) -> std::optional<std::string> {
        return "gtr-" + std::to_string(n);
    };
    const auto summary = dispatchListen(x, R"({"duration_seconds":8,"start_bar":1,"tracks":["#2","#3"]})");
    EXPECT_TRUE(has(summary, " CAPTURED BY NUMBER: #2.")) << summary;
    EXPECT_TRUE(has(summary,
                    " NOT CAPTURED: 'Stereo Out', '#3 Gtr' \u2014 Velmora's audio memory was full, so the "
                    "audio of these tracks was not kept on this listen."))
        << summary;
    for (const char* silent : {"captured nothing", "silent at bar", "redone"})
        EXPECT_FALSE(has(summary, silent)) << silent << ": " << summary;
}

// Vox loses its audio for want of memory on one listen, then the user mutes it and listens again: the
// memory it lacked before says nothing about the later listen, so the ear's tool speaks of that one.
TEST(ListenEnd, AnEarlierListenThatLackedMemoryIsNotBlamedForALaterSilence) {
    ListenFixture x(ListenFixture::fourTracks(), 3 * ListenFixture::kRate * 45 * sizeof(std::int16_t));
    auto analyzeVox = [&] {
        return x.executor
            .executeAnalyzeAudio("c2", R"({"tracks":["Vox"]})", ChatRequest{}, x.thread, std::nullopt,
                                 x.toolsUsed)
            .outputJSON;
    };
    const auto first = dispatchListen(x, R"({"duration_seconds":8,"start_bar":1,"tracks":["Vox"]})");
    ASSERT_TRUE(has(first, "NOT CAPTURED: 'Vox', 'Stereo Out'")) << first;
    ASSERT_TRUE(has(analyzeVox(), "Velmora's audio memory was full when it played"));

    for (auto& t : x.f.world.logic.project().tracks)
        if (t.name == "Vox") t.muted = true;
    x.f.world.logic.refresh();
    const auto second = dispatchListen(x, R"({"duration_seconds":8,"start_bar":1,"tracks":["Vox"]})");
    EXPECT_FALSE(has(second, "'Vox' \u2014")) << second;
    const auto analyzed = analyzeVox();
    EXPECT_FALSE(has(analyzed, "audio memory was full")) << analyzed;
    EXPECT_TRUE(has(analyzed, "captured NO AUDIO from this track")) << analyzed;
}

TEST(ListenEnd, AListenThatCapturedNothingSaysWhyInItsOpening) {
    struct Case {
        const char* name;
        const char* tracks;
        std::function<void(ListenFixture&)> setUp;
        const char* opening;
    };
    auto withoutCompanionOnKeys = [](ListenFixture& x) {
        x.f.world.logic.project().tracks[2].plugins.clear();
        x.f.world.logic.refresh();
    };
    const std::vector<Case> cases{
        {"no companion could be added anywhere", R"(["Keys"])", withoutCompanionOnKeys,
         "Audio captured on 0 tracks. Velmora could not add its plugin to any of the 1 named tracks (first "
         "error: the plug-in picker did not open). Tell the user plainly"},
        {"the companion could not be added to one", R"(["Keys","Vox"])", withoutCompanionOnKeys,
         "Audio captured on 0 tracks. Auto-add of Velmora failed on: "},
        {"no named track could be reached", R"(["Tuba"])", [](ListenFixture&) {},
         "Audio captured on 0 tracks \u2014 none of the named tracks could be reached to monitor."},
        {"no instance reported at all", R"(["Vox"])",
         [](ListenFixture& x) {
             for (const char* id : {"Kick", "Bass", "Keys", "Vox", "out-instance"}) x.posting[id] = false;
         },
         "Audio captured on 0 tracks. Velmora's plugin sits on the named tracks, but nothing reached the app "
         "from ANY track while Logic played this pass"},
        {"every instance heard silence", R"(["Vox"])", [](ListenFixture&) {},
         "Audio captured on 0 tracks. Velmora is on the named tracks and heard nothing in this window"},
    };
    for (const auto& c : cases) {
        ListenFixture x(ListenFixture::fourTracks());
        for (auto& voice : x.voices) voice.entersAtBar = 1000;
        c.setUp(x);
        const auto summary = dispatchListen(
            x, std::string(R"({"duration_seconds":8,"start_bar":1,"tracks":)") + c.tracks + "}");
        EXPECT_TRUE(text::startsWith(summary, c.opening)) << c.name << ": " << summary;
    }
}

TEST(ListenEnd, AStaleMutedLabelAndInaudibleInstancesAreLeftOutWithTheirNotes) {
    // Keys is muted, yet an instance still labelled Keys (it sits on Bass) sends audio; the identity
    // service judges Bass's own instance inaudible and has a note about Vox.
    auto scenario = ListenFixture::fourTracks();
    scenario.project.tracks[2].muted = true;
    ListenFixture x(std::move(scenario));
    x.voices.push_back({"Keys", 500, -10, 0, x.track("Bass")->id, "stale-keys"});
    x.audibility.inaudible = {"Bass-instance"};
    x.audibility.notes = {"two instances report 'Vox'"};
    const auto summary =
        dispatchListen(x, R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass","Keys","Vox"]})");
    EXPECT_TRUE(text::startsWith(summary, "Audio captured for analyze_audio: Kick, Vox, Stereo Out."))
        << summary;
    EXPECT_TRUE(has(summary, " IDENTITY CAVEAT: two instances report 'Vox'")) << summary;
    EXPECT_TRUE(has(summary,
                    " WARNING: audio arrived labeled 'Keys', but that track is MUTED in Logic \u2014 the "
                    "plugin's track label is stale"))
        << summary;
    EXPECT_FALSE(x.snapshots.latestSnapshot("Bass")) << "an inaudible instance is never captured";
}

TEST(ListenEnd, TheRenamedOutputIsNamedAsLogicShowsItOnceTheTracksWereSelected) {
    // The selected Kick goes to a bus, so before the listen selects anything the Inspector shows that
    // bus's aux beside it and not the output, which the user renamed "Mix Bus".
    auto scenario = ListenFixture::fourTracks();
    scenario.project.outputName = "Mix Bus";
    scenario.project.tracks[0].output = "Bus 4";
    scenario.project.addAuxForBus(4).name = "Verb";
    ListenFixture x(std::move(scenario));
    x.outputLabel = "Mix Bus";
    const auto summary = dispatchListen(x, R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})");
    EXPECT_TRUE(
        has(summary, "Mix Bus (this project's output track: Logic's Stereo Out, renamed by the user)"))
        << summary;
}

TEST(ListenEnd, TheResultLinesOfTracksThatCapturedNothingAndTheNotesAfterThem) {
    struct Case {
        const char* name;
        const char* args;
        std::function<void(ListenFixture&)> setUp;
        std::vector<const char*> lines;
    };
    auto voxQuiet = [](ListenFixture& x) {
        for (auto& voice : x.voices)
            if (voice.track == "Vox") voice.entersAtBar = 1000;
    };
    const std::vector<Case> cases{
        {"heard elsewhere this session",
         R"({"duration_seconds":8,"start_bar":1,"tracks":["Kick","Vox"]})",
         [&](ListenFixture& x) {
             voxQuiet(x);
             heard(x.activity, "Vox", "Vox-instance", {5, 6});
         },
         {"'Vox': silent at the listened bars, but it HAS been heard with energy at bars 5-6 this session "
          "\u2014 listen there instead of guessing"}},
        {"a name two instances report",
         R"({"duration_seconds":8,"start_bar":1,"tracks":["Kick","Vox"]})",
         [&](ListenFixture& x) {
             voxQuiet(x);
             heard(x.activity, "Vox", "vox-a", {5});
             heard(x.activity, "Vox", "vox-b", {5});
         },
         {"'Vox': captured nothing here, and several tracks share this name so heard-energy history can't "
          "say where it plays \u2014 address it as '#<track number>' and pick a bar from ITS region spans"}},
        {"nothing from any track",
         R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass","Vox"]})",
         [](ListenFixture& x) {
             for (auto& voice : x.voices) voice.entersAtBar = 1000;
         },
         {"'Bass': nothing was captured from any track on this pass, so this says nothing about the plugin "
          "on this track. Listen once more, 15 seconds or longer, before drawing any conclusion",
          "'Vox': nothing was captured from any track on this pass"}},
        {"from the playhead",
         R"({"duration_seconds":8,"start_bar":0,"tracks":["Kick"]})",
         [](ListenFixture&) {},
         {" Listened from the playhead, which sat at bar 1; the playhead was left there."}},
        {"Logic would not stop",
         R"({"duration_seconds":8,"start_bar":1,"tracks":["Kick"]})",
         [](ListenFixture& x) {
             auto& timeline = x.f.world.logic.timeline();
             timeline.transportListeners.push_back([&timeline](bool playing, double) {
                 if (playing) timeline.pressesToIgnore = 1000;
             });
         },
         {" NOTE: playback could not be stopped after the capture \u2014 Logic may still be playing. Tell "
          "the user to press Space to stop it."}},
    };
    for (const auto& c : cases) {
        ListenFixture x(ListenFixture::fourTracks());
        c.setUp(x);
        const auto summary = dispatchListen(x, c.args);
        for (const char* line : c.lines) EXPECT_TRUE(has(summary, line)) << c.name << ": " << summary;
    }
}

}  // namespace
}  // namespace velmora
