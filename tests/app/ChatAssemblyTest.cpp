// One chat turn end to end through the assembled service graph: the stand-in's scripted agent calls
// five tools, the writes land on the simulated workstation, the reply is stored, and starting and
// stopping it all leaves nothing behind.
#include <gtest/gtest.h>
#include <future>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/EnvironmentPluginFolders.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "app/ServiceGraph.hpp"
#include "base/Text.hpp"
#include "chat/ChatOrchestrator.hpp"
#include "chat/ListenServices.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"
#include "sim/permissions/SimulatedScreenCapturePermission.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/HookedHttpClient.hpp"
#include "testing/ProcessResources.hpp"
#include "testing/Sanitizer.hpp"
#include "testing/TempDir.hpp"
#include "testing/Watchdog.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/ProblemReportSender.hpp"

namespace velmora {
namespace {

using testing::ProcessResources;

using json::Json;
using sim::StandInBackend;

sim::Scenario song(const std::string& logicVersion = {}) {
    auto builder = sim::ScenarioBuilder();
    if (!logicVersion.empty()) builder.logicVersion(logicVersion);
    auto scenario = builder.project("Song")
                        .track("Kick")
                        .selected()
                        .track("Snare")
                        .track("Bass")
                        .track("Vox")
                        .track("Gtr")
                        .track("Keys")
                        .build();
    scenario.project.addAuxForBus(4).name = "Verb";
    return scenario;
}

// The whole graph on the simulated workstation, the stand-in backend and a real loopback listener.
struct ChatAssembly {
    testing::ScopedSupportDir support;
    sim::SimWorld world;
    sim::SimulatedScreenCapturePermission screenCapture{true};
    MemoryDefaults defaults;
    StandInBackend backend;
    CurlHttpClient curl;
    testing::HookedHttpClient http{curl};  // passes everything on unless a test hooks it
    AsioLoopbackListener listener;
    testing::TempDir pluginTree;
    EnvironmentPluginFolders pluginFolders{(pluginTree.path() / "home").string(),
                                           (pluginTree.path() / "system").string()};
    std::unique_ptr<ServiceGraph> graph;

    // Plug-ins are added to tracks only from Logic 12 on; the default song runs an older Logic.
    explicit ChatAssembly(const std::string& logicVersion = {}) : world(song(logicVersion)) {
        backend.acceptToken("good");
        auto endpoints = Backend::resolve([&](const char* name) -> std::optional<std::string> {
            if (std::string(name) == Backend::kBaseEnv) return backend.baseURL();
            return std::nullopt;
        });
        ServiceGraph::Ports ports{
            world.clock,         world.main, world.ax, world.desktop, world.desktop, world.desktop,
            screenCapture,       http,       listener, defaults,      endpoints,     0,
            [] { return true; }, true,       {}};
        ports.notifications = &world.notifications;
        ports.pluginFolders = &pluginFolders;
        graph = std::make_unique<ServiceGraph>(ports);
        BackendChatService::Providers p;
        p.authTokenProvider = [] { return std::optional<std::string>("good"); };
        graph->backendChatService().setProviders(p);
    }
    sim::SimTrack& track(const std::string& name) {
        for (auto& t : world.logic.project().tracks)
            if (t.name == name) return t;
        throw std::runtime_error("no track " + name);
    }
};

// The "UNDO: set_track_output tracks [...] output "..."" lines of a message: track name → output before.
std::map<std::string, std::string> outputUndo(const std::string& message) {
    std::map<std::string, std::string> undo;
    for (const auto& line : text::split(message, "\n")) {
        const std::string head = "UNDO: set_track_output tracks ";
        auto at = line.find(head);
        if (at == std::string::npos) continue;
        auto rest = line.substr(at + head.size());
        auto close = rest.find("] output ");
        auto tracks = json::parse(rest.substr(0, close + 1));
        auto output = json::parse(rest.substr(close + 9));
        EXPECT_TRUE(tracks && output) << line;
        if (!tracks || !output) continue;
        for (const auto& t : *tracks) undo[t.get<std::string>()] = output->get<std::string>();
    }
    return undo;
}

TEST(ChatAssembly, AScriptedTurnOfFiveToolCallsLandsOnTheWorkstationAndTheReplyIsStored) {
    ChatAssembly a;
    a.graph->start();
    auto* orchestrator = a.graph->chatOrchestrator();
    ASSERT_NE(orchestrator, nullptr);
    EXPECT_EQ(orchestrator, a.graph->chatOrchestrator());

    a.backend.enqueueChatKind(
        "agent",
        StandInBackend::functionCalls(
            "r1", {{"c1",
                    "set_track_volume",
                    {{"tracks",
                      {{{"track_name", "Kick"}, {"value", "-6 dB"}},
                       {{"track_name", "Snare"}, {"value", "-4 dB"}},
                       {{"track_name", "Bass"}, {"value", "-8 dB"}},
                       {{"track_name", "Vox"}, {"value", "-2 dB"}},
                       {{"track_name", "Gtr"}, {"value", "-10 dB"}},
                       {{"track_name", "Cello"}, {"value", "-3 dB"}}}}}},
                   {"c2", "set_track_mute", {{"enabled", true}, {"track_names", {"Keys"}}}},
                   {"c3", "set_track_pan", {{"tracks", {{{"track_name", "Gtr"}, {"value", "L30"}}}}}},
                   {"c4", "set_track_output", {{"tracks", Json::array({"Vox", "Gtr"})}, {"output", "Bus 4"}}},
                   {"c5", "list_installed_plugins", Json::object()}}));
    a.backend.enqueueChatKind("agent",
                              StandInBackend::functionCalls("r2", {{"c6", "respond", {{"prose", "Done."}}}}));

    const auto thread = a.graph->conversationStore().createThread(std::nullopt).currentThreadID;
    ChatRequest request;
    request.message = "Balance the band";
    request.threadID = thread;
    std::vector<AgentEvent> events;
    const auto sleptBefore = a.world.clock.totalSlept();
    orchestrator->handleChatStreaming(request, {[&](const AgentEvent& e) { events.push_back(e); }, [] {}});
    orchestrator->waitForTurns();
    // The tools' pauses (seconds of them) pass on the virtual clock, not in real time.
    EXPECT_GT(a.world.clock.totalSlept() - sleptBefore, Clock::seconds(1));

    auto requests = a.backend.requests(StandInBackend::kChatPath);
    ASSERT_EQ(requests.size(), 2u);
    std::map<std::string, Json> outputs;
    const Json continuation = requests[1].json();
    for (const auto& item : continuation["input"])
        if (item.value("type", "") == "function_call_output")
            outputs[item["call_id"].get<std::string>()] =
                json::parse(item["output"].get<std::string>()).value_or(Json());
    ASSERT_EQ(outputs.size(), 5u);

    // Six volume targets: five land, the missing track is named.
    EXPECT_EQ(outputs["c1"]["status"], "partial") << outputs["c1"];
    EXPECT_TRUE(text::contains(outputs["c1"]["message"].get<std::string>(), "'Cello' \u2014 "));
    for (const auto& [name, db] : std::vector<std::pair<std::string, double>>{
             {"Kick", -6}, {"Snare", -4}, {"Bass", -8}, {"Vox", -2}, {"Gtr", -10}})
        EXPECT_NEAR(a.track(name).volumeDb, db, 0.3) << name;
    EXPECT_EQ(outputs["c2"]["message"], "Muted Keys.");
    EXPECT_TRUE(a.track("Keys").muted);
    EXPECT_EQ(a.track("Gtr").pan, -30);
    EXPECT_EQ(outputs["c5"]["status"], "ok");
    EXPECT_GT(outputs["c5"]["totalCount"].get<int>(), 0);  // Logic's own effects are always there

    // The workstation shows exactly the routing changes the UNDO lines describe.
    auto undo = outputUndo(outputs["c4"]["message"].get<std::string>());
    EXPECT_EQ(undo, (std::map<std::string, std::string>{{"Vox", "Stereo Output"}, {"Gtr", "Stereo Output"}}));
    for (const auto& t : a.world.logic.project().tracks) {
        if (!t.inArrange && t.name == "Verb") continue;
        const bool changed = t.output != "Stereo Output";
        EXPECT_EQ(changed, undo.count(t.name) == 1) << t.name << " outputs to " << t.output;
        if (changed) {
            EXPECT_EQ(t.output, "Bus 4");
        }
    }

    // The final reply is stored in the thread.
    auto entries = a.graph->conversationStore().recentEntries(thread, 20);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().content, "Done.");
    a.graph->stop();
}

TEST(ChatAssembly, TheListenToolsReachTheStoredConsentTheCompanionInsertAndTheEar) {
    ChatAssembly a;
    auto listen = a.graph->listenServices();
    EXPECT_EQ(listen.readConsent(), AudioAnalysisConsent::notAsked);
    listen.storeConsent(AudioAnalysisConsent::granted);
    EXPECT_EQ(a.defaults.string("Velmora.privacy.audioAnalysisConsent"), "granted");
    EXPECT_EQ(listen.readConsent(), AudioAnalysisConsent::granted);
    a.defaults.set("Velmora.privacy.audioAnalysisConsent", "maybe");
    EXPECT_EQ(listen.readConsent(), AudioAnalysisConsent::notAsked) << "anything else reads as not asked";

    EXPECT_FALSE(listen.presentConsentDialog()) << "no window to ask in";
    a.graph->presentAudioAnalysisConsent = [] { return true; };
    EXPECT_TRUE(listen.presentConsentDialog());

    EXPECT_TRUE(listen.trackAnalysisProvider().empty()) << "no instance has posted";
    ASSERT_TRUE(listen.addCompanionPlugin && listen.installCompanionOnOutput && listen.analyzeAudio);
}

// The output of a listen to `track` that the scripted agent asks for in one turn of the started graph.
Json listenTurnOutput(ChatAssembly& a, const std::string& track) {
    auto* orchestrator = a.graph->chatOrchestrator();
    EXPECT_NE(orchestrator, nullptr);
    if (!orchestrator) return Json();
    a.backend.enqueueChatKind(
        "agent", StandInBackend::functionCalls(
                     "r1", {{"c1",
                             "listen_to_playback",
                             {{"duration_seconds", 4}, {"start_bar", 1}, {"tracks", {track}}}}}));
    a.backend.enqueueChatKind(
        "agent", StandInBackend::functionCalls("r2", {{"c2", "respond", {{"prose", "Listened."}}}}));
    const auto thread = a.graph->conversationStore().createThread(std::nullopt).currentThreadID;
    ChatRequest request;
    request.message = "Listen to the " + track;
    request.threadID = thread;
    orchestrator->handleChatStreaming(request, {[](const AgentEvent&) {}, [] {}});
    orchestrator->waitForTurns();

    auto requests = a.backend.requests(StandInBackend::kChatPath);
    EXPECT_EQ(requests.size(), 2u);
    if (requests.size() != 2u) return Json();
    const Json body = requests[1].json();
    Json listened;
    for (const auto& item : body["input"])
        if (item.value("type", "") == "function_call_output" && item.value("call_id", "") == "c1")
            listened = json::parse(item["output"].get<std::string>()).value_or(Json());
    EXPECT_TRUE(listened.is_object()) << body;
    return listened;
}

TEST(ChatAssembly, AListenPutsTheCompanionOnANamedTrackThatLacksIt) {
    ChatAssembly a("12.0.1");
    a.graph->start();
    auto companions = [&] {
        std::size_t n = 0;
        for (const auto& p : a.track("Keys").plugins) n += text::containsIgnoringCase(p, "velmora");
        return n;
    };
    ASSERT_EQ(companions(), 0u);
    const Json listened = listenTurnOutput(a, "Keys");
    EXPECT_EQ(listened.value("status", ""), "ok") << listened;
    EXPECT_FALSE(text::contains(listened.value("summary", ""), "could not be added")) << listened;
    EXPECT_EQ(companions(), 1u) << "the application's own insert put the companion on Keys";
    a.graph->stop();
}

TEST(ChatAssembly, AListensInsertAsksThePickerForTheCompanionByItsOneWordName) {
    ChatAssembly a("12.0.1");
    // The picker takes the typed name but shows no result list, so the insert fails as it does when
    // Logic's picker misbehaves, and its text says what it asked for.
    a.world.logic.component<sim::SimInsertChain>()->config().listNeverShows = true;
    a.graph->start();
    const std::string dumped = listenTurnOutput(a, "Keys").dump();
    EXPECT_TRUE(text::contains(dumped, "Logic's plugin picker showed no results for 'Velmora' twice."))
        << dumped;
    EXPECT_FALSE(text::contains(dumped, "Velmora Plugin")) << dumped;
    for (const auto& p : a.track("Keys").plugins) EXPECT_FALSE(text::containsIgnoringCase(p, "velmora")) << p;
    a.graph->stop();
}

TEST(ChatAssembly, TheListenToolsSeeMutedTracksSharedNamesAndThePublishedVersions) {
    ChatAssembly a;
    auto listen = a.graph->listenServices();
    ASSERT_TRUE(listen.audibilityReportProvider && listen.trackAmbiguityNote &&
                listen.versionSnapshotProvider);

    // The report the passive capture uses: the muted track's instance is left out, and two
    // instances under one name get the note.
    a.track("Bass").muted = true;
    a.world.logic.refresh();
    auto instance = [](const std::string& id, const std::string& name) {
        CompanionInstanceState state;
        state.id = id;
        state.trackName = name;
        state.reportedName = name;
        return state;
    };
    auto report = listen.audibilityReportProvider({instance("i-bass", "Bass"), instance("i-kick", "Kick"),
                                                   instance("i-keys", "Keys"), instance("i-keys-2", "Keys")});
    EXPECT_EQ(report.inaudible, std::set<std::string>{"i-bass"});
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_EQ(report.notes[0].rfind("Several tracks share one name: 'Keys' \u00d72.", 0), 0u)
        << report.notes[0];
    EXPECT_EQ(listen.trackAmbiguityNote("Keys"), std::nullopt) << "no live instance shares the name";

    // The versions the maker publishes, read on the main thread once fetched.
    EXPECT_EQ(listen.versionSnapshotProvider(), std::nullopt) << "nothing fetched yet";
    a.backend.setDefaultReply(StandInBackend::kVersionsPath,
                              sim::ScriptedReply::json({{"didadirad_latest", "0.2.0"},
                                                        {"didadirad_minimum_supported", "0.1.0"},
                                                        {"plugin_latest", "1.5.0"},
                                                        {"plugin_minimum_supported", "1.2.0"},
                                                        {"plugin_pkg_url", nullptr}}));
    a.graph->versionCheckService().refresh();
    for (int i = 0; i < 3000 && !a.graph->versionCheckService().snapshot(); ++i) {
        a.world.main.drain();
        a.world.main.waitForWork(std::chrono::milliseconds(10));
    }
    auto version = listen.versionSnapshotProvider();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->pluginMinimumSupported, "1.2.0");
    EXPECT_EQ(version->pluginRunning, std::nullopt) << "no instance is running";
}

TEST(ChatAssembly, EndingTheTurnsAnswersAToolWaitingOnTheMainThreadSoTheGraphCanGo) {
    ChatAssembly a;
    a.graph->start();
    // The shield's hook waits on the main thread, as the window's does.
    std::promise<void> waitingOnMain;
    std::once_flag once;
    a.graph->chatHooks.beginLogicOps = [&] {
        std::call_once(once, [&] { waitingOnMain.set_value(); });
        a.world.main.runSync([] {});
    };
    auto* orchestrator = a.graph->chatOrchestrator();
    a.backend.enqueueChatKind(
        "agent",
        StandInBackend::functionCalls(
            "r1",
            {{"c1", "set_track_volume", {{"tracks", {{{"track_name", "Kick"}, {"value", "-6 dB"}}}}}}}));
    ChatRequest request;
    request.message = "Turn the kick down";
    request.threadID = a.graph->conversationStore().createThread(std::nullopt).currentThreadID;
    orchestrator->handleChatStreaming(request, {[](const AgentEvent&) {}, [] {}});
    ASSERT_EQ(waitingOnMain.get_future().wait_for(testing::stretched(std::chrono::seconds(30))),
              std::future_status::ready);

    // Nobody answers the main thread: the wait gives up once the budget has passed on the graph's
    // clock, however little real time that took.
    int pumps = 0;
    EXPECT_FALSE(a.graph->endChatTurns(
        [&] {
            ++pumps;
            a.world.clock.advance(std::chrono::seconds(1));
        },
        std::chrono::seconds(5)));
    EXPECT_LE(pumps, 6);
    EXPECT_TRUE(a.graph->endChatTurns([&] { a.world.main.drain(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(orchestrator->isTurnRunning());
    a.graph->stop();
}  // the graph goes without waiting on the turn

// Turn logs that the backend takes and then holds without an answer until the test lets them go.
// The state is shared with the stand-in's handler and the sending threads, which may still reach it
// after the test's end.
class HeldTurnLogs {
  public:
    explicit HeldTurnLogs(ChatAssembly& a) {
        auto state = state_;
        a.backend.setDefaultReply(
            StandInBackend::kTurnLogPath,
            sim::ScriptedReply::json({{"message_id", "m-1"}})
                .heldUntil([state] { return state->released.load(); }, std::chrono::minutes(5)));
        // Sees each turn-log exchange end on the sending side, and how.
        a.http.setHook([state, &curl = a.curl](const HttpRequest& request) -> std::optional<HttpResult> {
            if (!text::endsWith(request.url, StandInBackend::kTurnLogPath)) return std::nullopt;
            auto result = curl.send(request);
            std::lock_guard lock(state->mutex);
            ++state->ended;
            if (!result.ok() && result.error().code == HttpErrorCode::Cancelled) ++state->cancelled;
            return result;
        });
    }
    ~HeldTurnLogs() { release(); }
    void release() { state_->released = true; }
    std::pair<int, int> endedAndCancelled() const {
        std::lock_guard lock(state_->mutex);
        return {state_->ended, state_->cancelled};
    }

  private:
    struct State {
        std::atomic<bool> released{false};
        std::mutex mutex;
        int ended = 0;
        int cancelled = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The chat's main thread, as the window runs it: queued work and the virtual clock's timers (the
// reply's reveal) move on until `done` holds, for at most about 20 s of real time (stretched under a
// sanitizer).
bool pumpUntil(ChatAssembly& a, const std::function<bool()>& done) {
    for (int i = 0; i < 2000 * testing::kWaitStretch; ++i) {
        a.world.main.drain();
        if (done()) return true;
        a.world.clock.advance(std::chrono::milliseconds(100));
        a.world.main.waitForWork(std::chrono::milliseconds(10));
    }
    return false;
}

std::size_t titleRequests(const StandInBackend& backend) {
    std::size_t count = 0;
    for (const auto& request : backend.requests(StandInBackend::kChatPath))
        if (request.json().value("kind", "") == "title") ++count;
    return count;
}

// Sends each message as a turn of the chat and lets its reply be revealed.
void sendTurns(ChatAssembly& a, ChatViewModel& chat, std::initializer_list<const char*> messages) {
    for (const char* message : messages) {
        a.backend.enqueueChatKind("agent", StandInBackend::message("r", "Nothing yet."));
        chat.sendMessage(QString::fromUtf8(message));
        ASSERT_TRUE(pumpUntil(a, [&] { return !chat.isBusy(); })) << message;
    }
}

TEST(ChatAssembly, HeldTurnLogsHoldUpNeitherTitlesNorTheStereoOutInstall) {
    ChatAssembly a;
    HeldTurnLogs held(a);
    auto& chat = a.graph->createChatViewModel(a.world.notifications, {});
    // Two turns in one chat, each logged to a backend that does not answer.
    sendTurns(a, chat, {"What is on the kick?", "And on the snare?"});
    ASSERT_TRUE(pumpUntil(a, [&] { return !a.backend.requests(StandInBackend::kTurnLogPath).empty(); }));

    // The chat's other jobs still go through: the Stereo Out install ends, and a new chat's first
    // reply gets its title.
    chat.installPluginOnStereoOut();
    EXPECT_TRUE(pumpUntil(a, [&] { return !chat.pluginInstallInProgress() && chat.pluginInstallMessage(); }))
        << "the Stereo Out install waited behind the turn logs";
    const auto titlesBefore = titleRequests(a.backend);
    chat.clearConversation();
    sendTurns(a, chat, {"What is on the bass?"});
    EXPECT_TRUE(pumpUntil(a, [&] { return titleRequests(a.backend) > titlesBefore; }))
        << "the title request waited behind the turn logs";
    EXPECT_EQ(held.endedAndCancelled(), (std::pair<int, int>{0, 0})) << "a held turn log was answered";
}

TEST(ChatAssembly, TheGraphGoesWithoutWaitingForAHeldTurnLogAndGivesItUp) {
    ChatAssembly a;
    HeldTurnLogs held(a);
    auto& chat = a.graph->createChatViewModel(a.world.notifications, {});
    sendTurns(a, chat, {"What is on the kick?", "And on the snare?"});
    ASSERT_TRUE(pumpUntil(a, [&] { return !a.backend.requests(StandInBackend::kTurnLogPath).empty(); }));

    // The graph goes, as on quit, while an upload is held.
    EXPECT_TRUE(testing::endsWithoutRelease([&] { a.graph.reset(); }, [&] { held.release(); }))
        << "the graph waited for the held upload";
    // The upload that was on the wire ended, given up, before the graph was gone.
    auto [ended, cancelled] = held.endedAndCancelled();
    EXPECT_GE(ended, 1);
    EXPECT_EQ(cancelled, ended) << "an upload ended otherwise than given up";
}

TEST(ChatAssembly, TheOrchestratorIsMadeOnceWhenTwoThreadsAskAtOnce) {
    ChatAssembly a;
    ChatOrchestrator* made[2] = {};
    std::thread first([&] { made[0] = a.graph->chatOrchestrator(); });
    std::thread second([&] { made[1] = a.graph->chatOrchestrator(); });
    first.join();
    second.join();
    ASSERT_NE(made[0], nullptr);
    EXPECT_EQ(made[0], made[1]);
    EXPECT_EQ(&made[0]->toolExecutor(), &a.graph->chatOrchestrator()->toolExecutor());
}

TEST(ChatAssembly, StartTurnAndStopLeaveNoThreadSocketOrFileHandleBehind) {
    auto once = [] {
        ChatAssembly a;
        a.graph->start();
        auto* orchestrator = a.graph->chatOrchestrator();
        a.backend.enqueueChatKind(
            "agent", StandInBackend::functionCalls("r1", {{"c1", "respond", {{"prose", "Hi."}}}}));
        ChatRequest request;
        request.message = "Hello";
        request.threadID = a.graph->conversationStore().createThread(std::nullopt).currentThreadID;
        orchestrator->handleChatStreaming(request, {[](const AgentEvent&) {}, [] {}});
        orchestrator->waitForTurns();
        a.graph->stop();
    };
    once();  // the libraries' one-time state is not ours to count
    ProcessResources before;
    once();
    EXPECT_TRUE(ProcessResources::settlesTo(before))
        << "threads " << ProcessResources{}.threads << " (were " << before.threads << "), files "
        << ProcessResources{}.files << " (were " << before.files << ")";
}

}  // namespace
}  // namespace velmora
