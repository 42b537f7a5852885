// The assembled service graph on the simulated workstation and the stand-in backend: what start
// sets going, the health document, lazy services made once, and a clean stop.
#include "app/ServiceGraph.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "adapters/SteadyClock.hpp"
#include "sim/SimWorld.hpp"
#include "sim/demo/DemoSong.hpp"
#include "sim/permissions/SimulatedScreenCapturePermission.hpp"
#include "sim/plugin/SimCompanionPlugin.hpp"
#include "sim/plugin/SimPluginFleet.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/ProcessResources.hpp"
#include "testing/Sanitizer.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

using testing::ProcessResources;

nlohmann::json versionsDocument(const std::string& pluginLatest) {
    return {{"didadirad_latest", "0.2.0"},
            {"didadirad_minimum_supported", "0.1.0"},
            {"plugin_latest", pluginLatest},
            {"plugin_minimum_supported", "1.0.0"},
            {"plugin_pkg_url", nullptr}};
}

// The loopback listener, except that listening fails as told: no socket at all, or a port in use.
class RefusingListener final : public LoopbackListener {
  public:
    RefusingListener(LoopbackListener& inner, ListenResult refusal)
        : inner_(inner), refusal_(std::move(refusal)) {}
    void post(std::function<void()> work) override { inner_.post(std::move(work)); }
    bool isLoopThread() const override { return inner_.isLoopThread(); }
    Timers& timers() override { return inner_.timers(); }
    ListenResult listen(std::uint16_t) override { return refusal_; }
    void acceptNext(AcceptHandler done) override { inner_.acceptNext(std::move(done)); }
    void close() override { inner_.close(); }
    std::uint16_t boundPort() const override { return 0; }

  private:
    LoopbackListener& inner_;
    ListenResult refusal_;
};

// The desktop, except that Logic launches as the application asks to be told of launches and quits,
// just before it is told: a launch that comes as the graph starts to watch.
class LaunchingAsWatched final : public Workspace {
  public:
    explicit LaunchingAsWatched(sim::SimWorld& world) : world_(world) {}
    std::vector<RunningApplication> runningApplications() override {
        return world_.desktop.runningApplications();
    }
    std::optional<RunningApplication> frontmostApplication() override {
        return world_.desktop.frontmostApplication();
    }
    std::optional<Pid> currentProcessIdentifier() override {
        return world_.desktop.currentProcessIdentifier();
    }
    bool activate(Pid pid) override { return world_.desktop.activate(pid); }
    bool runScript(const std::string& source) override { return world_.desktop.runScript(source); }
    std::optional<std::string> applicationPath(const std::string& bundleIdentifier) override {
        return world_.desktop.applicationPath(bundleIdentifier);
    }
    std::optional<std::string> bundleInfoString(const std::string& bundlePath,
                                                const std::string& key) override {
        return world_.desktop.bundleInfoString(bundlePath, key);
    }
    Subscription observeActivation(ActivationHandler handler) override {
        return world_.desktop.observeActivation(std::move(handler));
    }
    Subscription observeLaunchAndTermination(ActivationHandler handler) override {
        world_.logic.launch();
        return world_.desktop.observeLaunchAndTermination(std::move(handler));
    }
    bool openURL(const std::string& url) override { return world_.desktop.openURL(url); }
    bool openFile(const std::string& path) override { return world_.desktop.openFile(path); }

  private:
    sim::SimWorld& world_;
};

// One whole graph over its own listener, HTTP client and stand-in backend.
struct Assembly {
    testing::ScopedSupportDir support;
    sim::SimWorld world{sim::DemoSong::scenario()};
    sim::SimulatedScreenCapturePermission screenCapture{true};
    MemoryDefaults defaults;
    sim::StandInBackend backend;
    CurlHttpClient http;
    AsioLoopbackListener listener;
    std::optional<RefusingListener> refusing;
    std::optional<LaunchingAsWatched> launching;
    std::unique_ptr<ServiceGraph> graph;

    // `logicLaunchesAsWatched`: Logic, quit, launches as the graph asks to be told of launches.
    explicit Assembly(std::optional<LoopbackListener::ListenResult> refusal = std::nullopt,
                      bool logicLaunchesAsWatched = false) {
        if (refusal) refusing.emplace(listener, *refusal);
        if (logicLaunchesAsWatched) {
            world.logic.quit();
            world.main.drain();
            launching.emplace(world);
        }
        backend.setDefaultReply(sim::StandInBackend::kVersionsPath,
                                sim::ScriptedReply::json(versionsDocument("1.5.0")));
        auto endpoints = Backend::resolve([&](const char* name) -> std::optional<std::string> {
            if (std::string(name) == Backend::kBaseEnv) return backend.baseURL();
            return std::nullopt;
        });
        graph = std::make_unique<ServiceGraph>(
            ServiceGraph::Ports{world.clock,
                                world.main,
                                world.ax,
                                launching ? static_cast<Workspace&>(*launching) : world.desktop,
                                world.desktop,
                                world.desktop,
                                screenCapture,
                                http,
                                refusing ? static_cast<LoopbackListener&>(*refusing) : listener,
                                defaults,
                                endpoints,
                                0,
                                [] { return true; },
                                true,
                                {}});
    }

    // Runs the main thread's queue until `done` holds (or 30 s of real time pass, stretched under a
    // sanitizer).
    template <typename Done>
    bool pumpUntil(Done done) {
        for (int i = 0; i < 3000 * testing::kWaitStretch; ++i) {
            world.main.drain();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Starts a graph, lets a companion instance post and the version check fetch, then stops it all.
void runOnce() {
    Assembly a;
    std::vector<std::pair<bool, std::string>> bindReports;
    a.graph->setServerBindStateHandler(
        [&](bool bound, const std::string& detail) { bindReports.emplace_back(bound, detail); });
    a.graph->start();
    auto port = a.graph->link().server().boundPort();
    ASSERT_NE(port, 0);

    SteadyClock realTime;
    {
        sim::SimPluginFleet fleet(realTime, port);
        auto song = sim::DemoSong::companionInstances();
        fleet.add(song[0].config, song[0].signal);
        fleet.play();
        fleet.start();
        EXPECT_TRUE(a.pumpUntil([&] { return !a.graph->liveStates().empty(); }));
        fleet.stop();
    }
    ASSERT_TRUE(a.pumpUntil([&] { return a.graph->versionCheckService().snapshot().has_value(); }));
    // The fetch may have finished before the first post: the tick brings the running version in.
    a.graph->versionCheckService().recomputePluginRunningOnly();
    const auto& snapshot = *a.graph->versionCheckService().snapshot();
    EXPECT_EQ(snapshot.pluginLatest, "1.5.0");
    EXPECT_EQ(snapshot.pluginRunning, "1.4.2");  // the live instance's version
    EXPECT_TRUE(a.graph->versionCheckService().ticking());
    EXPECT_TRUE(a.pumpUntil([&] { return !bindReports.empty(); }));
    EXPECT_EQ(bindReports.front(), (std::pair<bool, std::string>{true, ""}));

    a.graph->stop();
    EXPECT_FALSE(a.graph->versionCheckService().ticking());
}

// The server starts before the window sets its handler: a bind that fails at launch, because no
// socket can be made or because the port is taken, still reaches the handler once it is set.
TEST(ServiceGraph, ABindFailureAtLaunchReachesAHandlerSetAfterwards) {
    using Status = LoopbackListener::ListenStatus;
    for (const auto& refusal : {LoopbackListener::ListenResult{Status::NotCreated, "Too many open files"},
                                LoopbackListener::ListenResult{Status::Failed, "Address already in use"}}) {
        SCOPED_TRACE(refusal.error);
        Assembly a(refusal);
        a.graph->start();
        // The first bind is tried within start(); its report is delivered on the main thread.
        a.world.main.drain();
        std::vector<std::pair<bool, std::string>> reports;
        a.graph->setServerBindStateHandler(
            [&](bool bound, const std::string& detail) { reports.emplace_back(bound, detail); });
        ASSERT_FALSE(reports.empty());
        EXPECT_FALSE(reports.back().first);
        EXPECT_NE(reports.back().second.find(refusal.error), std::string::npos) << reports.back().second;
        a.graph->stop();
    }
}

TEST(ServiceGraph, StartAndStopLeaveNoThreadSocketOrFileHandleBehind) {
    runOnce();  // first use of the libraries (their one-time state is not ours to count)
    ProcessResources before;
    runOnce();
    EXPECT_TRUE(ProcessResources::settlesTo(before))
        << "threads " << ProcessResources{}.threads << " (were " << before.threads << "), files "
        << ProcessResources{}.files << " (were " << before.files << ")";
}

// A companion post through the graph's router while a slow ingest job holds the lane: stopping (or
// destroying) the graph waits for the running job and drops the queued one, so no ingest job reaches
// the capture stores, the tracker or the targets once stop() has returned.
TEST(ServiceGraph, StopWaitsForTheRunningIngestJobAndDropsTheQueuedOnes) {
    auto song = sim::DemoSong::companionInstances();
    sim::SimTransportState playing{true, 2.0};
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        Assembly a;
        a.graph->start();
        // Each instance's first chunk makes its ring: the store's size tells whether a job ran.
        sim::SimCompanionPlugin first(song[0].config, song[0].signal);
        sim::SimCompanionPlugin second(song[1].config, song[1].signal);
        auto post = [&](sim::SimCompanionPlugin& plugin) {
            return a.graph->link().handle(
                HTTPRequest{"POST", "/analysis", "localhost", plugin.nextBody(playing)});
        };
        auto& queue = a.graph->link().analysisIngestQueue();
        auto drained = [&] {
            std::promise<void> done;
            auto finished = done.get_future();
            queue.enqueue([&] { done.set_value(); });
            finished.wait();
        };

        ASSERT_EQ(post(first).statusCode, 200);
        drained();
        auto& snapshots = a.graph->audioSnapshotStore();
        const auto ringAfterOnePost = snapshots.ringBytes();
        ASSERT_GT(ringAfterOnePost, 0u);

        std::promise<void> release, blockerRunning;
        auto released = release.get_future().share();
        ASSERT_TRUE(queue.enqueue([&, released] {
            blockerRunning.set_value();
            released.wait();
        }));
        blockerRunning.get_future().wait();
        ASSERT_EQ(post(second).statusCode, 200);  // its job waits behind the blocker
        ASSERT_EQ(queue.depth(), 2u);

        std::atomic<bool> ended{false};
        std::thread ending([&] {
            if (destroy)
                a.graph.reset();
            else
                a.graph->stop();
            ended = true;
        });
        // The blocker is released only once stop() is under way: the queue refuses jobs from then on.
        const auto giveUp = std::chrono::steady_clock::now() + testing::stretched(std::chrono::seconds(30));
        while (!queue.stopped() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(queue.stopped()) << "stop() never reached the ingest queue";
        EXPECT_FALSE(ended) << "the running ingest job was not waited for";
        release.set_value();
        ending.join();
        if (destroy) continue;  // nothing left to look at; the sanitizer builds watch this path
        EXPECT_EQ(queue.depth(), 0u);
        EXPECT_FALSE(queue.enqueue([] {})) << "a stopped link takes no ingest jobs";
        EXPECT_EQ(snapshots.ringBytes(), ringAfterOnePost) << "the queued job ran after stop()";

        // A restart ingests again.
        a.graph->start();
        ASSERT_EQ(post(second).statusCode, 200);
        drained();
        EXPECT_GT(snapshots.ringBytes(), ringAfterOnePost);
    }
}

TEST(ServiceGraph, ConstructionStartsNothing) {
    ProcessResources before;
    {
        Assembly a;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        a.world.main.drain();
        a.world.clock.advanceSeconds(120);  // no tick, no fetch, no timer of ours is waiting
        a.world.main.drain();
        EXPECT_TRUE(a.backend.requests().empty());
        EXPECT_TRUE(a.graph->liveStates().empty());
        EXPECT_EQ(a.world.main.queued(), 0u);
    }
    EXPECT_TRUE(ProcessResources::settlesTo(before));
}

TEST(ServiceGraph, LazyServicesAreMadeOnceWhenTwoThreadsAskAtOnce) {
    Assembly a;
    for (int round = 0; round < 2; ++round) {
        InstanceIdentityService* identity[2] = {};
        PassiveCaptureTracker* tracker[2] = {};
        std::thread first([&] {
            identity[0] = &a.graph->instanceIdentityService();
            tracker[0] = &a.graph->passiveCaptureTracker();
        });
        std::thread second([&] {
            tracker[1] = &a.graph->passiveCaptureTracker();
            identity[1] = &a.graph->instanceIdentityService();
        });
        first.join();
        second.join();
        EXPECT_EQ(identity[0], identity[1]);
        EXPECT_EQ(tracker[0], tracker[1]);
    }
    // The updater makes the version check it follows.
    auto& updater = a.graph->pluginUpdateService();
    EXPECT_EQ(&updater, &a.graph->pluginUpdateService());
    EXPECT_FALSE(a.graph->versionCheckService().snapshot());
}

TEST(ServiceGraph, DismissingThePassiveCaptureClearsTheSegmentAtOnce) {
    Assembly a;
    PassiveCaptureSegment segment;
    a.graph->setPassiveSegment(segment);
    ASSERT_TRUE(a.graph->currentPassiveSegment());
    a.graph->dismissPassiveCapture();
    EXPECT_FALSE(a.graph->currentPassiveSegment());
}

// Posts that stop coming end nothing; Logic quitting ends the playback under way at its last playing
// post, and the live capture row goes.
TEST(ServiceGraph, LogicQuittingEndsThePlaybackSegmentUnderWay) {
    Assembly a;
    a.graph->start();
    std::vector<std::optional<PassiveCaptureLiveState>> live;
    a.graph->onPassiveCaptureLive = [&](const std::optional<PassiveCaptureLiveState>& state) {
        live.push_back(state);
    };
    auto& tracker = a.graph->passiveCaptureTracker();
    double ppq = 0;
    for (int i = 0; i < 20; ++i) {  // two seconds of playback over bars 1 to 2
        tracker.ingest("demo-stereo-out", true, true, 1 + i / 10, ppq, true);
        ppq += 0.2;
        a.world.clock.advanceSeconds(0.1);
    }
    ASSERT_TRUE(tracker.isCapturing());
    ASSERT_FALSE(live.empty());
    ASSERT_TRUE(live.back().has_value());
    a.world.clock.advanceSeconds(10);  // a gap in the posts
    a.world.main.drain();
    EXPECT_TRUE(tracker.isCapturing());

    a.world.logic.quit();
    a.world.main.drain();
    EXPECT_FALSE(tracker.isCapturing());
    // The live row gives way: to nothing here, where no instance stored audio to cut a segment from.
    EXPECT_FALSE(live.back().has_value());

    // Posts still on their way from before the quit (queued for ingest, or in flight) open nothing
    // that no later post would end.
    const auto published = live.size();
    for (int i = 0; i < 3; ++i) {
        tracker.ingest("demo-stereo-out", true, true, 3, ppq, true);
        ppq += 0.2;
        a.world.clock.advanceSeconds(0.1);
    }
    EXPECT_FALSE(tracker.isCapturing());
    EXPECT_EQ(live.size(), published);

    // Logic opened again plays into a new segment as before.
    a.world.logic.launch();
    a.world.main.drain();
    tracker.ingest("demo-stereo-out", true, true, 1, 0, true);
    EXPECT_TRUE(tracker.isCapturing());
    a.graph->stop();
}

// Logic launching as the graph starts to watch for launches counts as running: its posts play.
TEST(ServiceGraph, LogicLaunchingAsTheGraphStartsCountsAsRunning) {
    Assembly a(std::nullopt, true);
    a.graph->start();
    a.world.main.drain();
    ASSERT_TRUE(a.world.logic.isRunning());
    auto& tracker = a.graph->passiveCaptureTracker();
    tracker.ingest("demo-stereo-out", true, true, 1, 0, true);
    EXPECT_TRUE(tracker.isCapturing());
    a.graph->stop();
}

// The playback that Logic's quitting ends is cut where its posts stopped, not where the quit came: the
// gap before the quit is no part of it.
TEST(ServiceGraph, APlaybackEndedByLogicQuittingIsCutAtItsLastPlayingPost) {
    Assembly a;
    a.graph->start();
    std::vector<PassiveCaptureSegment> segments;
    a.graph->onPassiveCaptureSegment = [&](const PassiveCaptureSegment& s) { segments.push_back(s); };
    auto& tracker = a.graph->passiveCaptureTracker();
    auto& store = a.graph->audioSnapshotStore();
    double ppq = 0;
    Clock::TimePoint lastPost;
    for (int i = 0; i < 30; ++i) {  // three seconds of playback over bars 1 to 3
        store.appendChunk("demo-stereo-out", "Stereo Out", 8000, std::vector<std::int16_t>(800, 1000), 0,
                          std::nullopt);
        lastPost = a.world.clock.now();
        tracker.ingest("demo-stereo-out", true, true, 1 + i / 10, ppq, true);
        ppq += 0.2;
        a.world.clock.advanceSeconds(0.1);
    }
    a.world.clock.advanceSeconds(10);  // no posts for a while, then Logic quits
    a.world.main.drain();
    ASSERT_TRUE(segments.empty());

    a.world.logic.quit();
    a.world.main.drain();
    // The quit is acted on off the main thread, or by the tracker's next operation at the latest.
    EXPECT_FALSE(tracker.isCapturing());
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].endedAt, lastPost);
    EXPECT_NEAR(segments[0].durationSeconds, 2.9, 1e-9);
    EXPECT_EQ(segments[0].startBar, std::optional<int>(1));
    EXPECT_EQ(segments[0].endBar, std::optional<int>(3));
    ASSERT_EQ(segments[0].tracks.size(), 1u);
    ASSERT_TRUE(a.graph->currentPassiveSegment());
    EXPECT_EQ(a.graph->currentPassiveSegment()->endedAt, lastPost);
    a.graph->stop();
}

TEST(ServiceGraph, HealthTextIsTheSortedPrettyDocumentWithOneNewline) {
    Assembly a;
    auto text = a.graph->healthText();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.substr(0, text.size() - 1).back(), '\n');
    auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["appName"], "Velmora");
    EXPECT_EQ(doc["logic"]["logicIsRunning"], true);
    EXPECT_NE(text.find("\n  \"appVersion\""), std::string::npos) << text;
    EXPECT_LT(text.find("\"appName\""), text.find("\"appVersion\""));
}

TEST(ServiceGraph, OwnsOneChatViewModelWiredToItsSongDataAndPassiveCapture) {
    Assembly a;
    auto& chat = a.graph->createChatViewModel(a.world.notifications, {});
    EXPECT_EQ(&a.graph->createChatViewModel(a.world.notifications, {}), &chat);
    EXPECT_EQ(a.graph->chatViewModel(), &chat);
    EXPECT_EQ(chat.detectedProjectName(), std::string(sim::DemoSong::kProjectName));

    chat.setSongSections({SongSection::fromStored({"Intro", 1, 4, 0})});
    EXPECT_EQ(a.graph->songSections(), chat.songSections());
    chat.updateTrackDescription("Bass", "Round and low");
    EXPECT_EQ(a.graph->trackDescriptions().at("Bass"), "Round and low");
    EXPECT_EQ(a.graph->projectDataStore().load(sim::DemoSong::kProjectName)->sections.size(), 1u);

    a.graph->setPassiveSegment(PassiveCaptureSegment{});
    chat.dismissPassiveCapture();
    EXPECT_FALSE(a.graph->currentPassiveSegment());
}

// A memory this version cannot read stays in the file, and the window tells the user once, when it
// next comes to rest after the memories were read.
TEST(ServiceGraph, AMemoryThatCannotBeReadIsToldOnceInTheStatusLine) {
    Assembly a;
    const std::string stored =
        R"([{"id":"a1b2c3","scope":"master","note":"likes a dry vocal","createdAt":"2025-01-01T00:00:00Z"},)"
        R"({"id":"d4e5f6","scope":"master","note":7,"createdAt":"2025-01-01T00:00:00Z"}])";
    {
        std::filesystem::create_directories(a.graph->memoryStore().fileURL().parent_path());
        std::ofstream out(a.graph->memoryStore().fileURL(), std::ios::binary);
        out << stored;
    }
    auto& chat = a.graph->createChatViewModel(a.world.notifications, {});
    const std::string notice =
        "Some saved memories could not be read by this version of Velmora. They are kept unchanged in the "
        "memories file.";
    chat.setStatusMessage("Saved.");
    EXPECT_EQ(chat.statusMessage(), "Saved.");  // nothing read yet, nothing to tell
    ASSERT_EQ(a.graph->memoryStore().all().size(), 1u);
    chat.setStatusMessage("Ready.");
    EXPECT_EQ(chat.statusMessage(), notice);
    chat.setStatusMessage("Saved.");
    chat.setStatusMessage("Ready.");
    EXPECT_EQ(chat.statusMessage(), "Ready.");  // told once
    a.graph->memoryStore().add("master", "keep the snare dry");
    std::ifstream in(a.graph->memoryStore().fileURL(), std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find(R"("note":7)"), std::string::npos) << saved;
}

// Writes `text` as the whole of `file`, making its folder first.
void putFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// Chats or memories that cannot be read at all are kept aside in a copy, and a change of song data
// that replaces a record that did not read keeps the file as read in a copy first: the window names
// each copy once in the status line.
TEST(ServiceGraph, EachCopyKeptAsideIsNamedOnceInTheStatusLine) {
    Assembly a;
    auto copyOf = [](const std::filesystem::path& file) {
        std::vector<std::filesystem::path> copies;
        for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
            if (e.path().filename().string().rfind(file.filename().string() + ".corrupt-", 0) == 0)
                copies.push_back(e.path());
        EXPECT_EQ(copies.size(), 1u) << file;
        return copies.empty() ? std::string() : copies[0].string();
    };
    const auto& chats = a.graph->conversationStore().fileURL();
    const auto& memories = a.graph->memoryStore().fileURL();
    const auto& songData = a.graph->projectDataStore().fileURL();
    putFile(chats, R"({"threads": [],})");
    putFile(memories,
            R"([{"id":"a1b2c3","scope":"master","note":"dry vocal","createdAt":"2025-01-01T00:00:00Z"},])");
    putFile(
        songData,
        std::string(R"({")") + sim::DemoSong::kProjectName +
            R"(":{"sections":[{"name":"Verse","startBar":1,"endBar":8}],"trackDescriptions":{"Kick":"Deep"}}})");

    auto& chat = a.graph->createChatViewModel(a.world.notifications, {});
    const std::string songDataKept =
        "Some saved song data could not be read by this version of Velmora. It is kept unchanged in the "
        "project data file.";
    EXPECT_EQ(chat.statusMessage(), songDataKept);
    chat.loadConversations();
    const std::string onShow =
        songDataKept +
        " The saved chats could not be read by this version of Velmora. They are kept in a copy of the chat "
        "file: " +
        copyOf(chats);
    EXPECT_EQ(chat.statusMessage(), onShow);
    // The notice of a change saved joins those still shown.
    chat.updateTrackDescription("Snare", "Crisp");
    EXPECT_EQ(
        chat.statusMessage(),
        onShow +
            " Song data of this project that this version of Velmora could not read was replaced by your "
            "change. It is kept in a copy of the project data file: " +
            copyOf(songData));
    EXPECT_TRUE(a.graph->memoryStore().all().empty());
    chat.setStatusMessage("Ready.");
    EXPECT_EQ(
        chat.statusMessage(),
        "The saved memories could not be read by this version of Velmora. They are kept in a copy of the "
        "memories file: " +
            copyOf(memories));
    chat.loadConversations();
    chat.updateTrackDescription("Snare", "Crisper");
    chat.setStatusMessage("Ready.");
    EXPECT_EQ(chat.statusMessage(), "Ready.") << "each told once";
}

// Several files read at once can each have something to tell (the launch reads them all; a change of
// thread reads the chats while the notes' notice is still up): no notice hides another still shown.
TEST(ServiceGraph, NoticesThatComeTogetherAreAllShown) {
    Assembly a;
    const auto& chats = a.graph->conversationStore().fileURL();
    const std::string chatsKept = "The saved chats could not be read by this version of Velmora.";
    const std::string songDataKept =
        "Some saved song data could not be read by this version of Velmora. It is kept unchanged in the "
        "project data file.";
    const std::string memoriesKept =
        "Some saved memories could not be read by this version of Velmora. They are kept unchanged in the "
        "memories file.";
    // At launch the song of the open project is read before the chats.
    putFile(chats, R"({"threads": [],})");
    putFile(a.graph->projectDataStore().fileURL(),
            std::string(R"({")") + sim::DemoSong::kProjectName +
                R"(":{"sections":[{"name":"Verse","startBar":1,"endBar":8}],"trackDescriptions":{}}})");
    auto& chat = a.graph->createChatViewModel(a.world.notifications, {});
    chat.loadConversations();
    const auto atLaunch = chat.statusMessage();
    EXPECT_EQ(atLaunch.rfind(songDataKept, 0), 0u) << atLaunch;
    EXPECT_NE(atLaunch.find(chatsKept), std::string::npos) << atLaunch;

    // Later: a turn read notes that do not decode, and the chats file is found broken again.
    chat.setStatusMessage("Thinking...");
    putFile(a.graph->memoryStore().fileURL(),
            R"([{"id":"d4e5f6","scope":"master","note":7,"createdAt":"2025-01-01T00:00:00Z"}])");
    EXPECT_TRUE(a.graph->memoryStore().all().empty());
    chat.setStatusMessage("Ready.");
    EXPECT_EQ(chat.statusMessage(), memoriesKept);
    putFile(chats, R"({"threads": [1,]})");
    chat.loadConversations();
    const auto later = chat.statusMessage();
    EXPECT_EQ(later.rfind(memoriesKept + " " + chatsKept, 0), 0u) << later;

    // Once something else was shown, a new notice stands alone.
    chat.setStatusMessage("Thinking...");
    putFile(chats, R"({"threads": [2,]})");
    chat.loadConversations();
    EXPECT_EQ(chat.statusMessage().rfind(chatsKept, 0), 0u) << chat.statusMessage();
}

}  // namespace
}  // namespace velmora
