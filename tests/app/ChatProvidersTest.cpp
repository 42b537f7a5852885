// What the assembled chat reads from the graph when it is used, not when it is made: the window's
// callbacks installed after the chat exists, and the playback that is still running when a turn
// starts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "app/ServiceGraph.hpp"
#include "chat/ChatOrchestrator.hpp"
#include "chat/ChatRequest.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/permissions/SimulatedScreenCapturePermission.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

using sim::StandInBackend;

struct ChatGraph {
    testing::ScopedSupportDir support;
    sim::SimWorld world{sim::ScenarioBuilder().project("Song").track("Bass").selected().build()};
    sim::SimulatedScreenCapturePermission screenCapture{true};
    MemoryDefaults defaults;
    StandInBackend backend;
    CurlHttpClient http;
    AsioLoopbackListener listener;
    std::unique_ptr<ServiceGraph> graph;

    ChatGraph() {
        backend.acceptToken("good");
        auto endpoints = Backend::resolve([&](const char* name) -> std::optional<std::string> {
            if (std::string(name) == Backend::kBaseEnv) return backend.baseURL();
            return std::nullopt;
        });
        // The ports are filled by position, so the order matters: the one simulated desktop takes
        // three neighbouring places. The notifications are set by name afterwards, before the
        // graph is made from the ports.
        ServiceGraph::Ports ports{
            world.clock,         world.main, world.ax, world.desktop, world.desktop, world.desktop,
            screenCapture,       http,       listener, defaults,      endpoints,     0,
            [] { return true; }, true,       {}};
        ports.notifications = &world.notifications;
        graph = std::make_unique<ServiceGraph>(ports);
        BackendChatService::Providers p;
        p.authTokenProvider = [] { return std::optional<std::string>("good"); };
        graph->backendChatService().setProviders(p);
    }
    std::string newThread() { return graph->conversationStore().createThread(std::nullopt).currentThreadID; }
    // One turn whose agent answers at once.
    void turn(const std::string& threadID) {
        // The reply is queued before the turn starts, so it is already there when the agent asks.
        // Its single call to respond carries the whole answer.
        backend.enqueueChatKind("agent",
                                StandInBackend::functionCalls("r1", {{"c1", "respond", {{"prose", "Ok."}}}}));
        ChatRequest request;
        request.message = "How does it sound?";
        request.threadID = threadID;
        graph->chatOrchestrator()->handleChatStreaming(request, {[](const AgentEvent&) {}, [] {}});
        // Streaming may still be going on when the call above returns. Waiting here lets callers
        // read the graph and the backend's recorded requests straight after turn().
        graph->chatOrchestrator()->waitForTurns();
    }
};

TEST(ChatProviders, CallbacksInstalledAfterTheChatWasMadeAreTheOnesCalled) {
    ChatGraph g;
    // The chat is fetched before either callback is assigned. That order is the point of the test:
    // a chat that had copied the callbacks when it was made would hold empty ones.
    ChatOrchestrator* chat = g.graph->chatOrchestrator();
    ASSERT_NE(chat, nullptr);
    std::vector<std::string> told;
    g.graph->onTrackDescriptionUpdate = [&](const std::string& track, const std::string& description) {
        told.push_back(track + ": " + description);
    };
    g.graph->onSongBriefUpdate = [&](const std::string& brief) { told.push_back("brief: " + brief); };
    ChatRequest request;
    std::vector<ToolExecution> used;
    // The tools are run directly, without a backend turn. Each call gives one output, and the
    // callbacks fire in the order of the calls, so the track line comes before the brief.
    auto outputs = chat->toolExecutor().executeToolCalls(
        {{"c1", "update_track_description", R"({"trackName":"Bass","description":"Round, under the kick."})"},
         {"c2", "update_song_brief", R"({"brief":"Late-night synth pop."})"}},
        request, g.newThread(), 0, std::string("Song"), used);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(told,
              (std::vector<std::string>{"Bass: Round, under the kick.", "brief: Late-night synth pop."}));

    // Replaced later, the newest callback is the one called.
    told.clear();
    // Only the brief callback is swapped, on the same chat. It writes to a different list and
    // without the "brief: " prefix, so a call to the old one would show up in told, which was just
    // emptied.
    std::vector<std::string> replaced;
    g.graph->onSongBriefUpdate = [&](const std::string& brief) { replaced.push_back(brief); };
    chat->toolExecutor().executeToolCalls({{"c3", "update_song_brief", R"({"brief":"Brighter."})"}}, request,
                                          g.newThread(), 0, std::string("Song"), used);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(replaced, std::vector<std::string>{"Brighter."});
}

TEST(ChatProviders, ATurnStartedDuringPlaybackKeepsTheSegmentInFlightAndOtherwiseLeavesTheStoredOne) {
    ChatGraph g;
    g.graph->start();
    PassiveCaptureSegment earlier;
    // Seven seconds serves as a marker: the playback below lasts three, so the two segments can be
    // told apart by length alone.
    earlier.durationSeconds = 7;
    g.graph->setPassiveSegment(earlier);
    const std::string thread = g.newThread();

    // Nothing plays: the stored segment stays as it was.
    g.turn(thread);
    ASSERT_TRUE(g.graph->currentPassiveSegment());
    EXPECT_EQ(g.graph->currentPassiveSegment()->durationSeconds, 7);
    EXPECT_TRUE(g.graph->currentPassiveSegment()->tracks.empty());

    // The user plays three seconds of bars 1 and 2; the output's companion posts its audio and position.
    auto& tracker = g.graph->passiveCaptureTracker();
    double ppq = 0;
    // Thirty steps of 0.1 seconds make the three seconds. Each chunk has 800 samples at 8000 per
    // second, also 0.1 seconds, so audio and clock advance together.
    for (int i = 0; i < 30; ++i) {
        std::vector<std::int16_t> chunk(800);
        // The phase runs on from chunk to chunk through i * 800 + k, giving one unbroken tone with
        // no jump at the seams.
        for (std::size_t k = 0; k < chunk.size(); ++k)
            chunk[k] = static_cast<std::int16_t>(8000 * std::sin(0.05 * static_cast<double>(i * 800 + k)));
        g.graph->audioSnapshotStore().appendChunk("out-1", "Stereo Out", 8000, chunk, 0, std::nullopt);
        // The integer division puts steps 0 to 14 in bar 1 and steps 15 to 29 in bar 2.
        tracker.ingest("out-1", true, true, 1 + i / 15, ppq, true);
        ppq += 0.2;
        g.world.clock.advanceSeconds(0.1);
    }
    ASSERT_TRUE(tracker.isCapturing());

    g.turn(thread);
    auto segment = g.graph->currentPassiveSegment();
    ASSERT_TRUE(segment);
    EXPECT_NE(segment->durationSeconds, 7) << "the playback in flight replaced the stored segment";
    // All the audio came from the one instance "out-1", hence a single track.
    ASSERT_EQ(segment->tracks.size(), 1u);
    EXPECT_TRUE(tracker.isCapturing()) << "taking the segment does not end the playback";
    g.graph->stop();
}

// The model hears every name that differs once lower-cased, and the note counts every captured
// track, however alike their names.
TEST(ChatProviders, TheLastPlaybackNamesEachDistinctTrackAndItsNoteCountsEveryTrack) {
    ChatGraph g;
    PassiveCaptureSegment played;
    played.durationSeconds = 7;
    played.endedAt = g.world.clock.now();
    for (const char* name : {"Bass", "bass", "Stra\u00dfe", "STRASSE"})
        played.tracks.push_back({std::string("inst-") + name, name, {}});
    g.graph->setPassiveSegment(played);
    const std::string thread = g.newThread();
    EXPECT_EQ(g.graph->chatOrchestrator()->captureNoteForNextMessage(thread), "last 7s \u00b7 4 tracks");

    g.turn(thread);
    auto sent = g.backend.requests(StandInBackend::kChatPath);
    ASSERT_FALSE(sent.empty());
    // "bass" is missing from the list because the first spelling met is the one kept. The body is
    // parsed and dumped again before the search, so the check does not hang on how the request was
    // laid out.
    EXPECT_NE(sent.front().json().dump().find("ready for: Bass, Stra\u00dfe, STRASSE."), std::string::npos)
        << sent.front().body;
}

}  // namespace
}  // namespace velmora
