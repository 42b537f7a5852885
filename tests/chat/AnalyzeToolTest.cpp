#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "ListenTesting.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "base/Text.hpp"
#include "base/ThreadStart.hpp"
#include "capture/BarAnalysisEntry.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/ListenPieces.hpp"
#include "networking/BackendChatService.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using sim::StandInBackend;
using testing::ListenFixture;

bool has(const std::string& haystack, const std::string& needle) {
    return text::contains(haystack, needle);
}

// The listen fixture with the backend's ear standing in on 127.0.0.1, reached over real HTTP.
struct AnalyzeFixture : ListenFixture {
    explicit AnalyzeFixture(sim::Scenario scenario = ListenFixture::fourTracks())
        : ListenFixture(std::move(scenario)) {
        backend.acceptToken("good");
        BackendChatService::Providers p;
        p.authTokenProvider = [] { return std::optional<std::string>("good"); };
        service.setProviders(p);
        auto s = services();
        s.analyzeAudio = [this](const AudioAnalysisRequest& request)
            -> std::pair<std::optional<AudioAnalysisResponse>, std::string> {
            auto reply = service.analyzeAudio(request);
            if (!reply.ok()) return {std::nullopt, reply.error().errorDescription()};
            return {reply.value(), ""};
        };
        executor.setListenServices(s);
        backend.setDefaultReply(StandInBackend::kAudioPath, StandInBackend::echoAudio(0.5));
    }
    json::Json analyze(const std::string& args) {
        ChatRequest request;
        request.message = "How does the bass sit?";
        last = executor.executeAnalyzeAudio("call-2", args, request, thread, std::nullopt, toolsUsed);
        return testing::ChatFixture::parsed(last.outputJSON);
    }

    StandInBackend backend;
    CurlHttpClient http;
    BackendChatService service{backend.chatURL(), backend.audioURL(), http};
    AgentToolOutputPayload last;
};

// What a study needs beside an analysis fixture: learned ranges of its own, the plug-in reader and
// the backend.
struct StudySetup {
    explicit StudySetup(AnalyzeFixture& fixture) : x(fixture), plugins{fixture.f.inspector, maps} {
        LearnedRanges::reset(x.f.dir.path() / LearnedRanges::kFileName);
        x.executor.readTools.pluginInspector = &plugins;
        x.executor.readTools.backend = &x.service;
    }
    ~StudySetup() { LearnedRanges::reset(); }

    // The bass is heard, then studied: is it loud enough (more level asked for). The study's records.
    std::vector<ToolExecution> studyTheBassLevel() {
        x.executor.beginTurn(x.thread, "The bass is too quiet");
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass","Stereo Out"]})");
        x.backend.enqueueChatKind("understand", StandInBackend::outputText("The bass sits low; raise it."));
        std::vector<ToolExecution> records;
        x.executor.executeToolCalls(
            {{"s1", "study_track",
              R"({"track_name":"Bass","question":"is it loud enough?","targets":[{"quality":"level","direction":"more"}]})"}},
            ChatRequest{}, x.thread, 1, std::string("Song"), records);
        return records;
    }
    // A gain change lifts the bass; the same bars are heard again and analysed. The analysis's text.
    std::string changeTheBassAndAnalyse(double gainDb, const std::function<void()>& beforeAnalysis = {}) {
        x.f.world.clock.advanceSeconds(1);
        x.executor.noteLogicWrite("set_plugin_parameters", R"({"track_name":"Bass"})", R"({"status":"ok"})");
        x.voices[1].peakDb += gainDb;
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass","Stereo Out"]})");
        if (beforeAnalysis) beforeAnalysis();
        return x.analyze(R"({"tracks":["Bass","Stereo Out"]})")["text"].get<std::string>();
    }

    AnalyzeFixture& x;
    PluginMapStore maps;
    PluginInspector plugins;
};

TEST(AnalyzeTool, SendsTheClipsToTheEarWithFeaturesAndSpectrograms) {
    AnalyzeFixture x;
    x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass","Stereo Out"]})");
    auto out = x.analyze(R"({"tracks":"Bass, Stereo Out","focus":" low end "})");
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(out["successCount"], 2);
    EXPECT_EQ(out["failureCount"], 0);
    EXPECT_EQ(out["totalCostCents"], 1.0);
    EXPECT_FALSE(out.contains("after_change"));
    const std::string textOut = out["text"];
    EXPECT_TRUE(has(textOut, "== Bass ==\n[Audio] heard Bass")) << textOut;
    EXPECT_TRUE(has(textOut, "[DSP] ")) << textOut;
    EXPECT_TRUE(has(textOut,
                    "== MEASURED SAMPLE PEAKS (this capture, at Velmora's slot in each chain, BEFORE the "
                    "fader) ==\nBass -9.0 dBFS; Stereo Out "))
        << textOut;

    auto requests = x.backend.requests(StandInBackend::kAudioPath);
    ASSERT_EQ(requests.size(), 1u);
    auto body = requests[0].json();
    ASSERT_EQ(body["items"].size(), 2u) << body.dump().substr(0, 400);
    EXPECT_EQ(body["items"][0]["track_name"], "Bass");
    EXPECT_EQ(body["items"][0]["is_mix"], false);
    EXPECT_EQ(body["items"][1]["is_mix"], true);
    EXPECT_EQ(body["global_focus"], "low end");

    ASSERT_TRUE(x.last.additionalImageAttachments);
    ASSERT_EQ(x.last.additionalImageAttachments->size(), 2u);
    EXPECT_EQ((*x.last.additionalImageAttachments)[0].caption, "Spectrogram \u2014 Bass");
    EXPECT_TRUE(
        text::startsWith((*x.last.additionalImageAttachments)[0].dataURL, "data:image/jpeg;base64,/9j/"));
    EXPECT_TRUE(x.toolsUsed.back().succeeded);
    EXPECT_TRUE(text::startsWith(x.toolsUsed.back().summary, "2/2 tracks\nBass: heard Bass"));
}

TEST(AnalyzeTool, ReportsBeforeAndAfterLinesForAChangeBetweenTwoListens) {
    AnalyzeFixture x;
    testing::ScopedCapturingLog log;
    x.executor.beginTurn(x.thread, "Make the bass louder");
    x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass","Stereo Out"]})");
    // A gain plug-in raised the bass by 6 dB; the next listen hears the same bars.
    x.f.world.clock.advanceSeconds(1);
    x.executor.noteLogicWrite("set_plugin_parameters", R"({"track_name":"Bass"})", R"({"status":"ok"})");
    x.voices[1].peakDb += 6;
    auto again =
        ListenFixture::summaryOf(x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})"));
    EXPECT_EQ(x.snapshots.latestSnapshot("Bass")->bar, 1) << again;

    auto out = x.analyze(R"({"tracks":["Bass","Stereo Out"]})");
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(out["after_change"], true);
    const std::string t = out["text"];
    EXPECT_TRUE(
        text::startsWith(t,
                         "[AFTER A CHANGE] A change landed in Logic this turn. Below: what could be damage, "
                         "how far the sound moved (measured, the same bars before against after)"))
        << t;
    EXPECT_TRUE(
        has(t, "== DAMAGE CHECK ==\n- Bass: peak -3.0 dBFS. Signal present, no clipping: no damage found."))
        << t;
    EXPECT_TRUE(has(t, "- Stereo Out (the full mix), bar 1 on")) << text::join(log->lines(), "\n");
    EXPECT_TRUE(has(t, "- Bass, bar 1 on")) << t;
    EXPECT_TRUE(has(t, "level +6.0 dB")) << t;
    EXPECT_TRUE(has(t, "Describe the change by what moved above")) << t;
    EXPECT_FALSE(has(t, "MEASURED SAMPLE PEAKS")) << t;  // not after a change of this turn
    EXPECT_EQ(x.toolsUsed.back().summary, "Checked the change for damage: none found.");
}

TEST(AnalyzeTool, AFirstLookAfterAnEarlierTurnMeasuresEachTrackFromItsOwnChange) {
    AnalyzeFixture x;
    testing::ScopedCapturingLog log;
    x.executor.beginTurn(x.thread, "Make the bass louder");
    x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass","Keys","Stereo Out"]})");
    // The bass is shaped (+6 dB) and heard at once, but not analysed; later a fader moves on Keys.
    x.f.world.clock.advanceSeconds(1);
    x.executor.noteLogicWrite("set_plugin_parameters", R"({"track_name":"Bass"})", R"({"status":"ok"})");
    x.voices[1].peakDb += 6;
    x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})");
    x.f.world.clock.advanceSeconds(1);
    x.executor.noteLogicWrite("set_track_volume", R"({"track_name":"Keys"})", R"({"status":"ok"})");

    x.f.world.clock.advanceSeconds(30);
    x.executor.beginTurn(x.thread, "Did that work?");
    x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass","Keys","Stereo Out"]})");
    auto out = x.analyze(R"({"tracks":["Bass","Keys","Stereo Out"]})");
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_FALSE(out.contains("after_change"));
    const std::string t = out["text"];
    EXPECT_TRUE(text::startsWith(
        t,
        "[FIRST LOOK SINCE A CHANGE] Velmora changed this project in an earlier turn, and this is the first "
        "time Bass, Keys, Stereo Out have been heard since. Below: what could be damage, how far the sound "
        "moved (measured, the same bars before the change against now), and what the ear hears now. The ear "
        "describes each clip from scratch and cannot compare it with before: the measurement is the "
        "comparison.\n== DAMAGE CHECK ==\n- Bass: peak -3.0 dBFS."))
        << t;
    // The bass is measured against the listen before its own change, not the one between the two
    // changes; the fader move on Keys is named as a mixer move.
    EXPECT_TRUE(has(t, "- Stereo Out (the full mix), bar 1 on")) << text::join(log->lines(), "\n");
    EXPECT_TRUE(has(t, "- Bass, bar 1 on")) << t;
    EXPECT_TRUE(has(t, "level +6.0 dB")) << t;
    EXPECT_TRUE(has(t, "\n- Keys: moved at the mixer (fader, pan, send or output).")) << t;
    EXPECT_TRUE(has(t,
                    "\nAnswer what the user asked. If they asked whether the change worked, say what it did "
                    "from the measurement and the ear together. Say so plainly when a line above shows "
                    "damage.\n== MEASURED SAMPLE PEAKS"))
        << t;
    EXPECT_TRUE(x.executor.state().unheardChanges.isEmpty()) << "every changed track has been heard now";
    EXPECT_TRUE(text::startsWith(x.toolsUsed.back().summary, "3/3 tracks")) << x.toolsUsed.back().summary;
    EXPECT_TRUE(has(text::join(log->lines(), "\n"),
                    "[analyze_audio] first look since an earlier change: Bass, Keys, Stereo Out (4 measured "
                    "line(s))"));

    // Heard once, the change is no longer news: the next analysis is a plain one.
    auto again = x.analyze(R"({"tracks":["Bass"]})");
    EXPECT_TRUE(text::startsWith(again["text"].get<std::string>(), "== Bass ==")) << again;
}

TEST(AnalyzeTool, AQualityAskedInAStudyGetsItsVerdictAfterTheChangeWithinTheHour) {
    AnalyzeFixture x;
    StudySetup study(x);
    study.studyTheBassLevel();
    ASSERT_TRUE(x.executor.state().rememberedAsks.at(x.thread).contains("bass"));

    auto changeAndAnalyse = [&](double gainDb) { return study.changeTheBassAndAnalyse(gainDb); };
    const auto t = changeAndAnalyse(6);
    const auto verdicts =
        t.find("\n== WHAT THE USER ASKED FOR, AGAINST THE CHANGE (measured) ==\n- ASKED on Bass: ");
    ASSERT_NE(verdicts, std::string::npos) << t;
    EXPECT_LT(t.find("Describe the change by what moved above"), verdicts) << "after the closing line";
    EXPECT_LT(verdicts, t.find("== WHAT THE EAR HEARS NOW")) << t;

    // An hour and more later the ask no longer feeds a verdict.
    x.f.world.clock.advanceSeconds(3660);
    x.executor.beginTurn(x.thread, "And now?");
    const auto later = changeAndAnalyse(-3);
    EXPECT_TRUE(has(later, "- Bass, bar 1 on")) << later;
    EXPECT_FALSE(has(later, "WHAT THE USER ASKED FOR")) << "the ask is over an hour old";
}

// A study keeps its ask unless the name is known to be on several tracks. A second Bass inside a
// closed folder has no header but a Mixer strip: no ask is kept. A Bass of its own keeps it, and its
// verdict is given after the change even when the track list cannot be read at the analysis.
TEST(AnalyzeTool, AStudyKeepsItsAskUnlessAnotherTrackAnywhereCarriesTheName) {
    for (bool hiddenCopy : {true, false}) {
        SCOPED_TRACE(hiddenCopy ? "a second Bass in a closed folder" : "a Bass of its own");
        auto builder = sim::ScenarioBuilder()
                           .project("Song")
                           .track("Kick")
                           .region("Kick", 1, 9)
                           .selected()
                           .track("Bass")
                           .region("Bass", 1, 9)
                           .track("Keys")
                           .region("Keys", 1, 9)
                           .track("Vox")
                           .region("Vox", 1, 9);
        if (hiddenCopy)
            builder.folder(
                "Rhythm", [](sim::ScenarioBuilder& f) { f.track("Bass"); }, false);
        AnalyzeFixture x(builder.playhead(1).build());
        StudySetup study(x);
        const auto studyRecords = study.studyTheBassLevel();
        ASSERT_FALSE(studyRecords.empty());
        ASSERT_TRUE(studyRecords.back().succeeded) << studyRecords.back().summary;
        const auto& asks = x.executor.state().rememberedAsks;
        const bool kept = asks.contains(x.thread) && asks.at(x.thread).contains("bass");
        EXPECT_EQ(kept, !hiddenCopy);
        if (hiddenCopy) continue;

        bool headersFailed = false;
        const auto t = study.changeTheBassAndAnalyse(6, [&] {
            x.f.world.ax.addFault(
                [&](const sim::SimNode& node, const std::string&) -> std::optional<AXError> {
                    if (text::startsWith(node.key, "track/") || text::startsWith(node.key, "main/tracks")) {
                        headersFailed = true;
                        return AXError::CannotComplete;
                    }
                    return std::nullopt;
                });
        });
        x.f.world.ax.clearFaults();
        EXPECT_TRUE(headersFailed);
        EXPECT_TRUE(
            has(t, "\n== WHAT THE USER ASKED FOR, AGAINST THE CHANGE (measured) ==\n- ASKED on Bass: "))
            << t;
    }
}

// A quality asked about in a study of one Gtr, then the other Gtr is changed and analysed: that
// capture is known by its name alone and is not weighed against the ask. Either two tracks carried the
// name at the study ("#2 Gtr" studied, renamed Lead since, so that the Gtr changed is the one Gtr), or
// the name was the studied track's own and Keys was renamed Gtr since.
TEST(AnalyzeTool, AnAskIsNeverWeighedAgainstTheCaptureOfAnotherTrackOfItsName) {
    struct Case {
        const char* name;
        std::string third;  // the third track's name at the study
        const char* studied;
        int renamed;  // the index of the track renamed after the study
        const char* newName;
        const char* changed;  // the changed track, as the model names it
    };
    const Case cases[] = {{"two tracks named Gtr at the study", "Gtr", "#2 Gtr", 1, "Lead", "Gtr"},
                          {"Keys renamed Gtr after the study", "Keys", "Gtr", 2, "Gtr", "#3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyzeFixture x(sim::ScenarioBuilder()
                             .project("Song")
                             .track("Kick")
                             .region("Kick", 1, 9)
                             .selected()
                             .track("Gtr")
                             .region("Gtr A", 1, 9)
                             .track(c.third)
                             .region("B", 1, 9)
                             .playhead(1)
                             .build());
        x.voices = {{"Kick", 60, -6}, {"Gtr", 200, -8, 0, 2, "gtr-2"}, {c.third, 300, -10, 0, 3, "third-3"}};
        x.executor.readTools.instanceForTrack = [](std::int64_t n,
                                                   const std::string&) -> std::optional<std::string> {
            if (n == 2) return std::string("gtr-2");
            if (n == 3) return std::string("third-3");
            return std::nullopt;
        };
        StudySetup studying(x);
        x.executor.beginTurn(x.thread, "The guitar is too quiet");
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["#2","#3","Stereo Out"]})");
        x.backend.enqueueChatKind("understand", StandInBackend::outputText("It sits low; raise it."));
        std::vector<ToolExecution> studyRecords;
        const json::Json study{{"track_name", c.studied},
                               {"question", "is it loud enough?"},
                               {"targets", {{{"quality", "level"}, {"direction", "more"}}}}};
        x.executor.executeToolCalls({{"s1", "study_track", study.dump()}}, ChatRequest{}, x.thread, 1,
                                    std::string("Song"), studyRecords);
        ASSERT_FALSE(studyRecords.empty());
        ASSERT_TRUE(studyRecords.back().succeeded) << studyRecords.back().summary;

        x.f.world.logic.project().tracks[static_cast<std::size_t>(c.renamed)].name = c.newName;
        x.voices[static_cast<std::size_t>(c.renamed)].track = c.newName;  // the companion's label follows
        x.f.world.logic.refresh();
        // A gain change lifts the third track by 6 dB; the same bars are heard again and analysed.
        x.f.world.clock.advanceSeconds(1);
        const json::Json change{{"track_name", c.changed}};
        x.executor.noteLogicWrite("set_plugin_parameters", change.dump(), R"({"status":"ok"})");
        x.voices[2].peakDb += 6;
        const json::Json tracks{{"tracks", {c.changed, "Stereo Out"}}};
        x.listen(json::Json{{"duration_seconds", 8}, {"start_bar", 1}, {"tracks", tracks["tracks"]}}.dump());
        const auto out = x.analyze(tracks.dump());
        const std::string t = out.value("text", std::string());
        EXPECT_TRUE(has(t, "[AFTER A CHANGE]")) << out;
        EXPECT_FALSE(has(t, "WHAT THE USER ASKED FOR")) << t;
    }
}

// With no thread to be had for the ear's request, the analysis fails as an ear that did not answer,
// says why in the log, and the next analysis is heard as usual.
// The ear of an analysis, or of a study beside its chain read, has no thread to run on: that tool
// fails alone and the log says why; the calls after it still run, and the tool works again once a
// thread can be had.
TEST(AnalyzeTool, AToolWhoseEarHasNoThreadToRunOnFailsAlone) {
    struct Case {
        const char* tool;
        const char* logged;
        std::function<void(AnalyzeFixture&)> run;
    };
    const Case cases[] = {
        {"analyze_audio", "[analyze_audio] the audio analysis did not start",
         [](AnalyzeFixture& x) {
             x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass","Stereo Out"]})");
             json::Json refused;
             {
                 ThreadStartRefusal noThreads;
                 refused = x.analyze(R"({"tracks":["Bass","Stereo Out"]})");
             }
             EXPECT_NE(refused["status"], "ok") << refused;
             EXPECT_TRUE(has(refused.dump(), "ear_unavailable: the audio analysis did not start: "))
                 << refused;
             EXPECT_TRUE(x.backend.requests(StandInBackend::kAudioPath).empty());
             EXPECT_EQ(x.analyze(R"({"tracks":["Bass","Stereo Out"]})")["status"], "ok");
         }},
        {"study_track", "[study_track] stopped",
         [](AnalyzeFixture& x) {
             StudySetup study(x);
             x.executor.beginTurn(x.thread, "The bass is too quiet");
             x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass","Stereo Out"]})");
             const std::vector<AgentToolCall> calls{
                 {"s1", "study_track", R"({"track_name":"Bass","question":"is it loud enough?"})"},
                 {"p1", "get_plugin_parameters",
                  R"({"plugin_index":-1,"plugin_name":"*","track_name":"Bass"})"}};
             std::vector<ToolExecution> records;
             std::vector<AgentToolOutputPayload> outputs;
             {
                 ThreadStartRefusal noThreads;
                 outputs = x.executor.executeToolCalls(calls, ChatRequest{}, x.thread, 1, std::string("Song"),
                                                       records);
             }
             ASSERT_EQ(outputs.size(), 2u);
             const auto studied = testing::ChatFixture::parsed(outputs[0].outputJSON);
             EXPECT_EQ(studied["status"], "error") << studied;
             EXPECT_TRUE(x.backend.requests(StandInBackend::kAudioPath).empty());
             // The chain read after it in the batch still ran.
             const auto chain = testing::ChatFixture::parsed(outputs[1].outputJSON);
             EXPECT_TRUE(chain.contains("plugins")) << chain;
             x.backend.enqueueChatKind("understand", StandInBackend::outputText("The bass sits low."));
             records.clear();
             x.executor.executeToolCalls({calls[0]}, ChatRequest{}, x.thread, 2, std::string("Song"),
                                         records);
             ASSERT_FALSE(records.empty());
             EXPECT_TRUE(records.back().succeeded) << records.back().summary;
             EXPECT_FALSE(x.backend.requests(StandInBackend::kAudioPath).empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        AnalyzeFixture x;
        testing::ScopedCapturingLog log;
        c.run(x);
        EXPECT_TRUE(log->contains(std::string(c.logged) + ": Resource temporarily unavailable"));
    }
}

TEST(AnalyzeTool, AStaleCaptureIsHeardAgainOnceThenAnalysed) {
    AnalyzeFixture x;
    x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})");
    x.f.world.clock.advanceSeconds(5);
    x.executor.noteLogicWrite("set_track_volume", R"({"track_name":"Keys"})", R"({"status":"ok"})");
    const auto recordsBefore = x.toolsUsed.size();
    auto out = x.analyze(R"({"tracks":["Bass"]})");
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(
        out["note"],
        "The capture was from before the latest change, so Velmora played bar 1 on again first; this is the "
        "fresh pass.");
    EXPECT_GT(x.snapshots.latestSnapshot("Bass")->capturedAt, *x.executor.state().lastLogicWriteAt);
    EXPECT_EQ(x.toolsUsed[recordsBefore].tool, "listen_to_playback");

    // Older than ten minutes and no write since: refused with the guard, no second listen.
    x.f.world.clock.advanceSeconds(660);
    const auto listensBefore = x.snapshots.snapshotCount();
    auto stale = x.analyze(R"({"tracks":["Bass"]})");
    EXPECT_EQ(stale["guard"], "stale_capture");
    EXPECT_TRUE(has(stale["message"], "min ago)")) << stale;
    EXPECT_EQ(x.snapshots.snapshotCount(), listensBefore);
}

// A listen's captures belong to the song they were made in: once Logic shows another song, a track
// of the same name there has no capture to analyse until it is heard.
TEST(AnalyzeTool, AListenOfTheSongBeforeAnswersForNoTrackOfTheSongInFront) {
    AnalyzeFixture x;
    ChatRequest request;
    request.message = "How does the bass sit?";
    auto batch = [&](const std::string& tool, const std::string& args) {
        return testing::ChatFixture::parsed(
            x.executor.executeToolCalls({{"c", tool, args}}, request, x.thread, 0, std::nullopt, x.toolsUsed)
                .at(0)
                .outputJSON);
    };
    auto heard = batch("listen_to_playback", R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})");
    ASSERT_TRUE(x.snapshots.latestSnapshot("Bass")) << heard;

    // Another song with a Bass of its own opens; the model asks about its bass at once.
    x.f.world.logic.project().name = "Other Song";
    x.f.world.logic.refresh();
    auto out = batch("analyze_audio", R"({"tracks":["Bass"]})");
    EXPECT_EQ(out["status"], "error") << out;
    EXPECT_TRUE(has(out["message"], "All requested tracks failed to resolve.")) << out;
    EXPECT_TRUE(x.backend.requests(StandInBackend::kAudioPath).empty()) << "no audio of the song before";
    EXPECT_FALSE(x.snapshots.latestSnapshot("Bass"));
}

// Two identical listens in one song, then Logic opens another between two rounds of the same turn:
// the same listen there is heard, not refused as the audio already captured.
TEST(AnalyzeTool, ListensOfTheSongBeforeDoNotCountAgainstTheSameListenInTheSongInFront) {
    AnalyzeFixture x;
    ChatRequest request;
    request.message = "How does the bass sit?";
    const std::string listen = R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})";
    auto round = [&](std::int64_t index) {
        return testing::ChatFixture::parsed(
            x.executor
                .executeToolCalls({{"c" + std::to_string(index), "listen_to_playback", listen}}, request,
                                  x.thread, index, std::nullopt, x.toolsUsed)
                .at(0)
                .outputJSON);
    };
    round(0);
    round(1);
    x.f.world.logic.project().name = "Other Song";
    x.f.world.logic.refresh();
    auto third = round(2);
    EXPECT_NE(third.value("guard", ""), "identical_listen") << third;
    EXPECT_TRUE(x.snapshots.latestSnapshot("Bass")) << "heard in the song in front: " << third;
}

// Four seconds of a 220 Hz tone at `peakDb` captured by `instance` on a track named Gtr, a second
// before the next.
void captureGtr(AnalyzeFixture& x, const std::string& instance, double peakDb) {
    std::vector<std::int16_t> samples(ListenFixture::kRate * 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(std::lround(
            32767 * std::pow(10, peakDb / 20) * std::sin(2 * M_PI * 220 * i / ListenFixture::kRate)));
    x.snapshots.appendChunk(instance, "Gtr", ListenFixture::kRate, samples, 0, std::nullopt);
    x.snapshots.finalizeSnapshot(instance, "Gtr", 1, 4, x.f.world.clock.now(), false, false,
                                 SnapshotOrigin::Listen);
    x.f.world.clock.advanceSeconds(1);
}

TEST(AnalyzeTool, ANumberedCopyOfASharedNameIsHeardFromItsOwnInstanceOnly) {
    AnalyzeFixture x(
        sim::ScenarioBuilder().project("Song").track("Kick").selected().track("Gtr").track("Gtr").build());
    // Both copies were captured; the third track's copy (quieter) came last.
    const auto capture = [&](const std::string& instance, double peakDb) { captureGtr(x, instance, peakDb); };
    capture("gtr-2", -6);
    capture("gtr-3", -20);
    std::map<std::int64_t, std::string> instances{{2, "gtr-2"}};
    x.executor.readTools.instanceForTrack = [&](std::int64_t n,
                                                const std::string&) -> std::optional<std::string> {
        auto it = instances.find(n);
        if (it == instances.end()) return std::nullopt;
        return it->second;
    };

    auto out = x.analyze(R"({"tracks":["#2"]})");
    ASSERT_EQ(out["status"], "ok") << out;
    const std::string heard = out["text"];
    EXPECT_TRUE(has(heard, "== #2 Gtr ==")) << heard;
    EXPECT_TRUE(has(heard, "#2 Gtr -6.0 dBFS"))
        << "the second track's own audio, not the later copy's: " << heard;
    auto requests = x.backend.requests(StandInBackend::kAudioPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].json()["items"][0]["track_name"], "#2 Gtr");

    // The third track has no instance of its own that can be told apart: no other copy stands in.
    auto apart = x.analyze(R"({"tracks":["#3"]})");
    EXPECT_EQ(apart["status"], "error");
    EXPECT_TRUE(has(apart["message"],
                    "  - #3: several tracks are named 'Gtr' and #3 Gtr could not be told apart "
                    "from the others (it may sit in a collapsed folder, or have no Velmora on it "
                    "yet). Expand its folder and listen with `#3` in `tracks`; do not judge it "
                    "from another copy's audio."))
        << apart;
    // Its instance is known but has captured nothing yet.
    instances[3] = "gtr-new";
    auto nothing = x.analyze(R"({"tracks":["#3"]})");
    EXPECT_TRUE(has(nothing["message"],
                    "  - #3: nothing has been captured from #3 Gtr itself yet. Listen with "
                    "`#3` in `tracks`, at a bar inside ITS regions (get_arrangement lists each "
                    "copy's regions by track number), then analyze `#3` again."))
        << nothing;
    EXPECT_EQ(x.backend.requests(StandInBackend::kAudioPath).size(), 1u);
}

// A fader move on the second of two tracks named Gtr, then the user drags that Gtr below the other:
// nothing the headers show tells the copies apart, so the copy now second, never changed and heard
// since, is not said to have been changed by Velmora in an earlier turn.
TEST(AnalyzeTool, ACopyOfASharedNameAtTheNumberOfAChangedOneIsNotTakenForIt) {
    AnalyzeFixture x(
        sim::ScenarioBuilder().project("Song").track("Kick").selected().track("Gtr").track("Gtr").build());
    const auto capture = [&](const std::string& instance, double peakDb) { captureGtr(x, instance, peakDb); };
    std::map<std::int64_t, std::string> instances{{2, "gtr-a"}, {3, "gtr-b"}};
    x.executor.readTools.instanceForTrack = [&](std::int64_t n,
                                                const std::string&) -> std::optional<std::string> {
        auto it = instances.find(n);
        if (it == instances.end()) return std::nullopt;
        return it->second;
    };
    x.executor.beginTurn(x.thread, "Pull the second guitar down");
    capture("gtr-a", -6);
    capture("gtr-b", -20);
    x.executor.noteLogicWrite("set_track_volume", R"({"tracks":[{"track_name":"#2","value":"-3 dB"}]})",
                              R"({"status":"ok"})");

    auto& tracks = x.f.world.logic.project().tracks;
    std::swap(tracks[1], tracks[2]);  // the Gtr written is dragged below the other
    x.f.world.logic.refresh();
    instances = {{2, "gtr-b"}, {3, "gtr-a"}};
    x.f.world.clock.advanceSeconds(30);
    x.executor.beginTurn(x.thread, "How does the second guitar sound?");
    capture("gtr-b", -20);

    auto out = x.analyze(R"({"tracks":["#2"]})");
    ASSERT_EQ(out["status"], "ok") << out;
    const std::string heard = out["text"];
    EXPECT_TRUE(has(heard, "== #2 Gtr ==")) << heard;
    EXPECT_FALSE(has(heard, "FIRST LOOK SINCE A CHANGE")) << heard;
    EXPECT_FALSE(has(heard, "Velmora changed")) << heard;
}

TEST(AnalyzeTool, BarsOfAMovedRegionAreNeverOffered) {
    AnalyzeFixture x;
    // Vox was heard with energy at bars 1 to 8 earlier in the session; then its region moved to bar 20.
    const auto bars = testing::loudBars(1, 8);
    x.activity.ingest("Vox", "Vox-instance", bars);
    ASSERT_FALSE(x.activity.audibleRanges("Vox").empty());
    auto& regions = x.f.world.logic.timeline().regions[x.track("Vox")->id];
    ASSERT_FALSE(regions.empty());
    regions.front().startBar = 20;
    regions.front().endBar = 28;
    x.f.world.logic.refresh();

    auto out = x.analyze(R"({"tracks":["Vox"]})");
    const std::string message = out["message"];
    EXPECT_TRUE(has(message, "  - Vox: the last listen captured NO AUDIO from this track")) << message;
    EXPECT_FALSE(has(message, "HAS been heard with energy at bars 1-8")) << message;
    EXPECT_TRUE(x.activity.audibleRanges("Vox").empty()) << "the map forgot the bars of the old region";
}

TEST(AnalyzeTool, BarsOfACopysMovedRegionAreNeverOffered) {
    // Two tracks named Gtr. The third track's copy was heard with energy at bars 1 to 8; its region
    // has since moved to bars 20 to 28, and its latest capture is silent.
    AnalyzeFixture x(sim::ScenarioBuilder()
                         .project("Song")
                         .track("Kick")
                         .region("Kick", 1, 9)
                         .selected()
                         .track("Gtr")
                         .region("Gtr A", 1, 9)
                         .track("Gtr")
                         .region("Gtr B", 20, 28)
                         .build());
    const auto bars = testing::loudBars(1, 8);
    x.activity.ingest("Gtr", "gtr-3", bars);
    x.snapshots.appendChunk("gtr-3", "Gtr", ListenFixture::kRate,
                            std::vector<std::int16_t>(ListenFixture::kRate * 4, 0), 0, std::nullopt);
    x.snapshots.finalizeSnapshot("gtr-3", "Gtr", 1, 4, x.f.world.clock.now(), false, false,
                                 SnapshotOrigin::Listen);
    x.executor.readTools.instanceForTrack = [](std::int64_t n,
                                               const std::string&) -> std::optional<std::string> {
        if (n == 3) return std::string("gtr-3");
        return std::nullopt;
    };

    const std::string message = x.analyze(R"({"tracks":["#3"]})")["message"];
    EXPECT_TRUE(has(message, "is digital silence")) << message;
    EXPECT_FALSE(has(message, "heard with energy at bars 1-8")) << message;
    EXPECT_TRUE(has(message, "Listen with `#3` at a bar inside ITS regions")) << message;
    EXPECT_TRUE(x.activity.audibleRangesForInstance("gtr-3").empty())
        << "the map forgot the bars of the copy's old region";
}

TEST(AnalyzeTool, TheCardShowsTheEarsFirstSentence) {
    struct Case {
        std::string description;
        std::string card;  // after "Bass\nBass: ", before the measured part
    };
    // The first stretch without a full stop that is not empty, as the ear wrote it.
    for (const auto& c : std::vector<Case>{{"A steady tone. Nothing else.", "A steady tone \u00b7 "},
                                           {".Warm and round. Slight mud.", "Warm and round \u00b7 "},
                                           {"..  Dark. Thin.", "  Dark \u00b7 "},
                                           {"No full stop at all", "No full stop at all \u00b7 "},
                                           {"...", ""}}) {
        ListenFixture x(ListenFixture::fourTracks());
        auto s = x.services();
        s.analyzeAudio = [&](const AudioAnalysisRequest& request) {
            AudioAnalysisResponse response;
            for (const auto& item : request.items)
                response.results.push_back({item.trackName, c.description, item.durationSeconds, {}});
            return std::pair<std::optional<AudioAnalysisResponse>, std::string>{response, ""};
        };
        x.executor.setListenServices(s);
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})");
        ChatRequest request;
        x.executor.executeAnalyzeAudio("call-2", R"({"tracks":["Bass"]})", request, x.thread, std::nullopt,
                                       x.toolsUsed);
        EXPECT_TRUE(text::startsWith(x.toolsUsed.back().summary, "Bass\nBass: " + c.card + "[DSP] "))
            << c.description << " \u2192 " << x.toolsUsed.back().summary;
    }
}

TEST(DamageCheck, EachFindingAgainstTheCaptureOfTheSameBarsFromBefore) {
    struct Capture {
        int bar;
        double truePeak;
        SnapshotOrigin origin = SnapshotOrigin::Listen;
    };
    struct Case {
        std::string track;
        std::optional<Capture> before;  // the track's capture from before the change
        Capture after;
        bool changeTimeGiven;  // the change was made in an earlier turn
        std::string rest;      // the line after "- <track>: peak <peak>. "
    };
    const std::string sameBarsNoSignal =
        "NO SIGNAL reached this track: check whether the change muted or bypassed something";
    const std::vector<Case> cases = {
        {"Bass", std::nullopt, {1, -85}, false, sameBarsNoSignal},
        {"Bass",
         Capture{3, -10},
         {1, -85},
         true,
         "NO SIGNAL reached this track at these bars: either it is not playing here, or the change muted or "
         "bypassed something. Listen where it plays before saying which"},
        {"Bass", Capture{1, -10}, {1, -85}, true, sameBarsNoSignal},
        {"Bass",
         Capture{1, -20},
         {1, -60},
         false,
         "next to silent at these bars, so this listen did not hear the change: the track is not playing "
         "here, "
         "or something is muting it. Listen again where it plays before saying anything about the result; "
         "LEVEL DROPPED 40 dB (peak -60.0 dBFS, was -20.0 before the change): the user will hear this as the "
         "track going quiet. Say the drop plainly and offer Make Up or the fader in the same reply; never "
         "report it as applied without that"},
        // Peaks exactly 6 dB apart (in binary -63.6 - -69.6 is just under 6) are a drop; 5.9 dB is not.
        {"Bass",
         Capture{1, -63.6},
         {1, -69.6},
         false,
         "next to silent at these bars, so this listen did not hear the change: the track is not playing "
         "here, or something is muting it. Listen again where it plays before saying anything about the "
         "result; LEVEL DROPPED 6 dB (peak -69.6 dBFS, was -63.6 before the change): the user will hear this "
         "as the track going quiet. Say the drop plainly and offer Make Up or the fader in the same reply; "
         "never report it as applied without that"},
        {"Bass",
         Capture{1, -63.7},
         {1, -69.6},
         false,
         "next to silent at these bars, so this listen did not hear the change: the track is not playing "
         "here, or something is muting it. Listen again where it plays before saying anything about the "
         "result"},
        {"Bass", Capture{1, -6.1}, {1, -12}, false, "Signal present, no clipping: no damage found."},
        {"Bass",
         Capture{1, -6},
         {1, -0.2},
         false,
         "peaks at -0.2 dBFS, up from -6.0 before the change: the change may be clipping it"},
        {"Bass", Capture{1, -6}, {1, -0.3}, false, "Signal present, no clipping: no damage found."},
        {"Bass",
         Capture{1, -0.1},
         {1, -0.2},
         false,
         "Signal present, nothing new from this change. It already peaked at -0.1 dBFS before this change "
         "(pre-fader capture), so this is not new."},
        {"Stereo Out",
         Capture{1, -0.1},
         {1, -0.2},
         false,
         "Signal present, nothing new from this change. It already peaked at -0.1 dBFS before this change "
         "(pre-fader capture), so this is not new. On the output that means the mix is touching full scale "
         "at "
         "these bars. When the user's ask is about peaking, clipping, distortion, loudness or mastering, say "
         "so in one line: it is the first thing to bring down, and nothing in this turn has fixed it."},
        {"Bass",
         std::nullopt,
         {1, -0.2},
         false,
         "peaks at -0.2 dBFS: the change may be clipping it (no earlier capture to compare)"},
        {"Bass",
         Capture{1, -6},
         {1, -0.2, SnapshotOrigin::Passive},
         true,
         "peaks at -0.2 dBFS, at full scale: no listen to these bars from before the change says whether the "
         "change did it"},
    };
    for (const auto& c : cases) {
        ListenFixture x(ListenFixture::fourTracks());
        const std::string id = c.track + "-instance";
        auto capture = [&](const Capture& k) {
            x.snapshots.appendChunk(id, c.track, ListenFixture::kRate,
                                    std::vector<std::int16_t>(ListenFixture::kRate * 4, 1000), 0, k.truePeak);
            return x.snapshots
                .finalizeSnapshot(id, c.track, k.bar, 4, x.f.world.clock.now(), false, false, k.origin)
                .snapshot;
        };
        if (c.before) {
            ASSERT_TRUE(capture(*c.before)) << c.rest;
        }
        x.f.world.clock.advanceSeconds(10);
        const auto changedAt = x.f.world.clock.now();
        x.f.world.clock.advanceSeconds(10);
        auto after = capture(c.after);
        ASSERT_TRUE(after) << c.rest;
        const auto line = x.executor.damageCheckLine(
            c.track, *after, c.changeTimeGiven ? std::optional<Clock::TimePoint>(changedAt) : std::nullopt);
        EXPECT_EQ(line, "- " + c.track + ": peak " + ListenPieces::peakText(*after) + ". " + c.rest)
            << c.after.truePeak;
    }
}

TEST(AnalyzeTool, CapturesAtOrBelowMinus80DbfsAreNotSentToTheEar) {
    AnalyzeFixture x;
    struct Case {
        double truePeak;
        const char* silentLine;  // nothing: the capture is analysed
    };
    const std::vector<Case> cases{
        {-79.9, nullptr},
        {-80.0,
         "  - Bass: its latest capture (from the last listen, bar 3) is digital silence (peak -80 dBFS) and "
         "was "
         "NOT analyzed. A silent capture is not proof the track is silent in Logic: do not tell the user "
         "this "
         "track produces no signal. Instead: the last listen captured NO AUDIO from this track"},
        {-95.5, "is digital silence (peak -96 dBFS) and was NOT analyzed."},
    };
    for (const auto& c : cases) {
        x.f.world.clock.advanceSeconds(5);
        std::vector<std::int16_t> samples(ListenFixture::kRate * 4);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>(std::lround(2 * std::sin(2 * M_PI * 110 * i / 16000.0)));
        x.snapshots.appendChunk("Bass-instance", "Bass", ListenFixture::kRate, samples, 0, c.truePeak);
        x.snapshots.finalizeSnapshot("Bass-instance", "Bass", 3, 4, x.f.world.clock.now(), false, false,
                                     SnapshotOrigin::Listen);
        const auto requestsBefore =
            x.earRequests.size() + x.backend.requests(StandInBackend::kAudioPath).size();
        auto out = x.analyze(R"({"tracks":["Bass"]})");
        const auto requestsAfter =
            x.earRequests.size() + x.backend.requests(StandInBackend::kAudioPath).size();
        if (!c.silentLine) {
            EXPECT_EQ(out["status"], "ok") << c.truePeak << ": " << out;
            EXPECT_EQ(requestsAfter, requestsBefore + 1) << c.truePeak;
        } else {
            EXPECT_EQ(out["status"], "error") << c.truePeak;
            EXPECT_TRUE(has(out.value("message", ""), c.silentLine)) << c.truePeak << ": " << out;
            EXPECT_EQ(requestsAfter, requestsBefore) << c.truePeak;
        }
    }
}

TEST(AnalyzeTool, TheFirstConsentAskStoresTheAnswer) {
    for (const bool allow : {true, false}) {
        AnalyzeFixture x;
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})");
        x.consent = AudioAnalysisConsent::notAsked;
        x.allowInDialog = allow;
        auto out = x.analyze(R"({"tracks":["Bass"]})");
        EXPECT_EQ(x.dialogs, 1) << allow;
        EXPECT_EQ(x.consent, allow ? AudioAnalysisConsent::granted : AudioAnalysisConsent::denied);
        if (allow) {
            EXPECT_EQ(out["status"], "ok") << out;
        } else {
            EXPECT_TRUE(has(out.value("message", ""), "The user has not allowed audio analysis")) << out;
            EXPECT_TRUE(x.backend.requests(StandInBackend::kAudioPath).empty());
        }
    }
}

// A question that could not be put to the user (showing it failed on the window's thread) was answered
// neither way: the call ends at once as a refusal does, nothing is stored, and the question is still
// owed: the next call asks it (a stored refusal's one offer again in a run is not spent on it).
TEST(AnalyzeTool, AConsentQuestionThatCannotBeShownStoresNothing) {
    for (const auto before : {AudioAnalysisConsent::notAsked, AudioAnalysisConsent::denied}) {
        SCOPED_TRACE(before == AudioAnalysisConsent::denied ? "refused before" : "never asked");
        AnalyzeFixture x;
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})");
        x.consent = before;
        auto s = x.services();
        int stored = 0;
        s.storeConsent = [&](AudioAnalysisConsent) { ++stored; };
        s.presentConsentDialog = []() -> bool {
            throw std::runtime_error("the question could not be shown");
        };
        x.executor.setListenServices(s);
        nlohmann::json out;
        EXPECT_NO_THROW(out = x.analyze(R"({"tracks":["Bass"]})"));
        EXPECT_EQ(stored, 0);
        EXPECT_EQ(out["status"], "error") << out;
        EXPECT_TRUE(has(out.value("message", ""), "The user has not allowed audio analysis")) << out;
        EXPECT_TRUE(x.backend.requests(StandInBackend::kAudioPath).empty());

        x.allowInDialog = true;
        x.executor.setListenServices(x.services());
        EXPECT_EQ(x.analyze(R"({"tracks":["Bass"]})")["status"], "ok");
        EXPECT_EQ(x.dialogs, 1);
        EXPECT_EQ(x.consent, AudioAnalysisConsent::granted);
    }
}

TEST(AnalyzeTool, ThePlugInVersionGateReadsVersionsAsTheUpdateBannerDoes) {
    AnalyzeFixture x;
    x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})");
    struct Case {
        const char* running;
        const char* minimum;
        bool refused;
    };
    const std::vector<Case> cases{
        {"1.2.9", "1.10.0", true},
        {"1.10", "1.10.0", false},
        {"1..2", "1.1", false},                   // an empty part is skipped, not read as 0
        {"99999999999999999999.0", "1.0", true},  // a part beyond 64 bits reads as 0
        {"1\xd9\xa3.0", "1.0", true},  // a part with a non-ASCII digit (Arabic-Indic three) reads as 0
    };
    for (const auto& c : cases) {
        auto s = x.services();
        s.versionSnapshotProvider = [c] { return CompanionVersionSnapshot{c.running, c.minimum}; };
        x.executor.setListenServices(s);
        auto out = x.analyze(R"({"tracks":["Bass"]})");
        const std::string refusal = std::string("ear_unavailable: the user's Velmora plugin (") + c.running +
                                    ") is below the minimum supported version (" + c.minimum + ").";
        if (c.refused) {
            EXPECT_EQ(out["status"], "error") << c.running << " < " << c.minimum;
            EXPECT_TRUE(text::startsWith(out.value("message", ""), refusal)) << out;
            EXPECT_EQ(x.toolsUsed.back().summary, "Audio analysis unavailable") << c.running;
        } else {
            EXPECT_EQ(out["status"], "ok") << c.running << " >= " << c.minimum << ": " << out;
        }
    }
}

// The backend refuses the companion as too old: the refusal names the version known by then, which
// the companion may have reported while the request was out.
TEST(AnalyzeTool, ABackendVersionRefusalNamesTheVersionKnownWhenItArrives) {
    AnalyzeFixture x;
    x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})");
    auto s = x.services();
    auto asked = std::make_shared<std::atomic<bool>>(false);
    s.analyzeAudio = [asked](const AudioAnalysisRequest&) {
        asked->store(true);
        return std::pair<std::optional<AudioAnalysisResponse>, std::string>{std::nullopt,
                                                                            "HTTP 426: plugin_below_minimum"};
    };
    s.versionSnapshotProvider = [asked]() -> std::optional<CompanionVersionSnapshot> {
        if (!asked->load()) return std::nullopt;
        return CompanionVersionSnapshot{"1.2.9", "1.10.0"};
    };
    x.executor.setListenServices(s);
    auto out = x.analyze(R"({"tracks":["Bass"]})");
    EXPECT_EQ(out["status"], "error");
    EXPECT_TRUE(text::startsWith(out.value("message", ""),
                                 "ear_unavailable: the user's Velmora plugin (1.2.9) is below the minimum "
                                 "supported version (1.10.0)."))
        << out;
    EXPECT_EQ(x.toolsUsed.back().summary, "Audio analysis unavailable");
}

TEST(AnalyzeTool, GatesAndFailuresAnswerWithoutSendingAudio) {
    AnalyzeFixture x;
    x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["Bass"]})");

    // A refused consent is offered once more per run, then answered without a dialog.
    x.consent = AudioAnalysisConsent::denied;
    x.allowInDialog = false;
    EXPECT_TRUE(
        has(x.analyze(R"({"tracks":["Bass"]})")["message"], "The user has not allowed audio analysis"));
    EXPECT_TRUE(
        has(x.analyze(R"({"tracks":["Bass"]})")["message"], "The user has not allowed audio analysis"));
    EXPECT_EQ(x.dialogs, 1);
    x.consent = AudioAnalysisConsent::granted;

    auto s = x.services();
    s.analyzeAudio = [](const AudioAnalysisRequest&) {
        return std::pair<std::optional<AudioAnalysisResponse>, std::string>{std::nullopt, "unused"};
    };
    s.versionSnapshotProvider = [] { return CompanionVersionSnapshot{"1.2.9", "1.10.0"}; };
    x.executor.setListenServices(s);
    auto old = x.analyze(R"({"tracks":["Bass"]})");
    EXPECT_EQ(old["status"], "error");
    EXPECT_EQ(
        old["message"],
        "ear_unavailable: the user's Velmora plugin (1.2.9) is below the minimum supported version "
        "(1.10.0). Tell the user honestly that audio analysis is disabled until they install the latest "
        "plugin from https://velmora.app/plugin \u2014 do not attempt perceptual claims without it.")
        << "the page the window's banner and setup open";

    s.versionSnapshotProvider = nullptr;
    x.executor.setListenServices(s);
    auto none = x.analyze(R"({"tracks":["Tuba"]})");
    EXPECT_TRUE(text::startsWith(none["message"].get<std::string>(),
                                 "All requested tracks failed to resolve. Fix and retry.\n  - Tuba: "))
        << none;
    EXPECT_TRUE(has(none["message"], "Captures ready right now: ")) << none;
    EXPECT_TRUE(has(x.analyze(R"({"tracks":[]})")["message"], "Pass at least one track in `tracks`."));
    EXPECT_EQ(x.analyze("not json")["message"], "Could not parse arguments.");
    EXPECT_TRUE(x.backend.requests(StandInBackend::kAudioPath).empty());

    // A cost that is not a number reads 0, and the output stays valid JSON whatever the texts hold.
    s.analyzeAudio = [](const AudioAnalysisRequest& request) {
        AudioAnalysisResponse r;
        r.results.push_back({request.items[0].trackName, "A \"quoted\"\nline\\", 8, {}});
        r.totalCostCents = std::nan("");
        return std::pair<std::optional<AudioAnalysisResponse>, std::string>{r, ""};
    };
    s.trackAmbiguityNote = [](const std::string& name) -> std::optional<std::string> {
        if (name == "bass") return std::string("two instances report 'Bass'");
        return std::nullopt;
    };
    x.executor.setListenServices(s);
    auto odd = x.analyze(R"({"tracks":["Bass"]})");
    ASSERT_EQ(odd["status"], "ok") << x.last.outputJSON;
    EXPECT_EQ(odd["totalCostCents"], 0.0);
    EXPECT_TRUE(
        has(odd["text"], "== Bass ==\n[Identity] two instances report 'Bass'\n[Audio] A \"quoted\"\nline\\"))
        << odd;

    // The ear fails: the error reaches the model as ear_unavailable.
    s.analyzeAudio = [](const AudioAnalysisRequest&) {
        return std::pair<std::optional<AudioAnalysisResponse>, std::string>{std::nullopt, "HTTP 503"};
    };
    x.executor.setListenServices(s);
    EXPECT_EQ(x.analyze(R"({"tracks":["Bass"]})")["message"], "ear_unavailable: HTTP 503");
}

}  // namespace
}  // namespace velmora
