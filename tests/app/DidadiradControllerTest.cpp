/*
 * Exercises the controller that answers local health and analysis requests, partly by calling
 * handle() directly and partly over real loopback sockets. An analysis post first updates the
 * table of tracks and calls the update handler, then leaves a job on the ingest queue and is
 * answered. A separate ingest thread runs those jobs in order and passes bars, audio and transport
 * to the ingest targets. What the targets received may therefore be read only after a wait, either
 * for a number of recorded calls or for a marker job queued behind the posts. The targets must
 * outlive the controller whose thread feeds them.
 */
#include "app/DidadiradController.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <new>

#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/SteadyClock.hpp"
#include "app/CaptureIngestTargets.hpp"
#include "app/RawConnection.hpp"
#include "app/RecordingTargets.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/permissions/SimulatedScreenCapturePermission.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/Sanitizer.hpp"

namespace velmora {
namespace {

using json::Json;
using testing::RecordingTargets;

HTTPRequest post(const std::string& body) {
    return HTTPRequest{"POST", "/analysis", "localhost", body};
}

// The clock and the targets are declared before the controller, so they are destroyed after it and
// its ingest thread never meets targets that are gone. No listener is passed, which is enough for
// tests that call handle() themselves.
class ControllerFixture : public ::testing::Test {
  protected:
    ControllerFixture() { controller_.setIngestTargets(&targets_); }

    sim::VirtualClock clock_;
    RecordingTargets targets_;
    DidadiradController controller_{clock_};
};

TEST_F(ControllerFixture, Routes) {
    testing::ScopedCapturingLog log;
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    // The query is ignored when a route is matched, but method and path must match exactly, upper
    // and lower case included. A known path with the wrong method gets the same 404 as an unknown
    // path.
    for (auto c :
         {Case{"GET", "/health?verbose=1", 200}, Case{"GET", "/HEALTH", 404}, Case{"POST", "/health", 404},
          Case{"GET", "/analysis", 404}, Case{"get", "/health", 404}, Case{"POST", "/analysis?x", 200}}) {
        auto response = controller_.handle(HTTPRequest{c.method, c.path, std::nullopt, "{}"});
        EXPECT_EQ(response.statusCode, c.status) << c.method << " " << c.path;
        EXPECT_EQ(response.contentType, "application/json");
        if (c.status == 404) {
            EXPECT_EQ(response.body, R"({"error":"Not found"})");
        }
    }
    EXPECT_TRUE(log->contains("[API] Local request GET /health?verbose=1"));
    // The CR and LF are dropped from the path before it is logged, so one request stays on one log
    // line. The query, as checked above, is kept.
    controller_.handle(HTTPRequest{"GET", "/a\r\nforged line", std::nullopt, ""});
    EXPECT_TRUE(log->contains("[API] Local request GET /aforged line"));
}

TEST_F(ControllerFixture, PostsFillTheTableAndFeedTheStoresInOrder) {
    // Only "i1" has a resolved name. For other instances the controller falls back on the name in
    // the post, or on "Unknown" when the post has none, as with "z".
    controller_.setNameResolver([](const std::string& id) -> std::optional<std::string> {
        if (id == "i1") return "Bass";
        return std::nullopt;
    });
    std::vector<std::string> updates;
    controller_.setAnalysisUpdateHandler([&](const std::string& id) {
        EXPECT_EQ(controller_.trackAnalysis().count(id), 1u);  // the table holds it before the callback
        updates.push_back(id);
    });

    auto r = controller_.handle(post(R"({"instanceID":"i1","trackName":"Audio 3","pluginVersion":"1.4",
        "editorVisible":false,"barAnalysisMap":[{"bar":5}],
        "audioAnalysis":{"transportWasPlaying":true,"captureEndBar":9,"hasTimelineInfo":true},
        "audioChunk":{"hasSignal":true,"sampleRate":44100,"samples":"AAABAAIA"}})"));
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    // An empty bar map and a chunk without signal are not passed on, even though samples are
    // present, so this post gives a transport call and nothing else. The leading space in the name
    // does not stop it from being taken as the master.
    controller_.handle(post(R"({"instanceID":"out","trackName":" Stereo Out","barAnalysisMap":[],
        "audioChunk":{"hasSignal":false,"samples":"AAABAAIA"}})"));
    controller_.handle(post("{}"));
    for (const char* rate : {"0", "-16000"})  // no positive rate: still a chunk, the store clamps it
        controller_.handle(
            post(std::string(R"({"instanceID":"z","audioChunk":{"hasSignal":true,"sampleRate":)") + rate +
                 R"(,"samples":"AAABAAIA"}})"));

    // Nine calls are due: three for "i1", one for "out", one for the default instance and two for
    // each of the two "z" posts. Within a post the order is bars, chunk, transport, and a "-"
    // marks a value the post did not give.
    auto calls = targets_.waitFor(9);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "bars i1 Audio 3 1",  // the activity map gets the reported name
                         "chunk i1 Bass 44100 3",
                         "transport i1 playing=1 bar=9 timeline=1",
                         "transport out master playing=- bar=- timeline=0",
                         "transport default playing=- bar=- timeline=0",
                         "chunk z Unknown 0 3",
                         "transport z playing=- bar=- timeline=0",
                         "chunk z Unknown -16000 3",
                         "transport z playing=- bar=- timeline=0",
                     }));
    auto table = controller_.trackAnalysis();
    // Five posts leave four rows because both "z" posts share one. The size is asserted before the
    // lookups below, since indexing with a missing key would add a row instead of failing.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table["i1"].trackName, "Bass");
    EXPECT_EQ(table["i1"].reportedName, "Audio 3");
    EXPECT_EQ(table["i1"].pluginVersion, "1.4");
    EXPECT_EQ(table["i1"].editorVisible, false);
    EXPECT_EQ(table["i1"].analysis->captureEndBar, 9);
    EXPECT_TRUE(table["out"].isMaster);
    EXPECT_EQ(table["default"].reportedName, "Unknown");
    // The handler runs once for each post, not once for each row, so "z" appears twice.
    EXPECT_EQ(updates, (std::vector<std::string>{"i1", "out", "default", "z", "z"}));

    // Rows expire by the controller's clock. The virtual clock is moved by hand, so the test does
    // not have to sleep.
    clock_.advanceSeconds(30);
    EXPECT_TRUE(controller_.trackAnalysis().empty());
}

// A store that fails to take a post's bars or audio (memory ran out, say) costs that post only those:
// the transport still reaches the passive capture, and the next post's job runs.
TEST(DidadiradControllerStores, TheTransportGoesOnWhenTheBarsOrTheAudioFail) {
    struct FailingStores final : AnalysisIngestTargets {
        void ingestBars(const std::string&, const std::string&,
                        const std::vector<BarAnalysisEntry>&) override {
            throw std::bad_alloc();
        }
        void appendChunk(const std::string&, const std::string&, int, const std::vector<std::int16_t>&,
                         double, std::optional<double>) override {
            throw std::bad_alloc();
        }
        void ingestTransport(const std::string& instanceID, bool, std::optional<bool> isPlaying,
                             std::optional<int>, std::optional<double>, bool) override {
            // Only a reported true adds " playing"; a missing value counts as not playing. The two
            // expected entries therefore show that the post's transport data came through intact,
            // not just that the call was made.
            transports.push_back(instanceID + (isPlaying.value_or(false) ? " playing" : ""));
        }
        std::vector<std::string> transports;  // touched only by the ingest thread until the wait below
    } stores;
    sim::VirtualClock clock;
    DidadiradController controller(clock, DidadiradController::Options{0, {}, nullptr});
    controller.setIngestTargets(&stores);
    for (const char* id : {"i1", "i2"})
        controller.handle(post(std::string(R"({"instanceID":")") + id + R"(","barAnalysisMap":[{"bar":5}],
            "audioAnalysis":{"transportWasPlaying":true,"captureEndBar":9,"hasTimelineInfo":true},
            "audioChunk":{"hasSignal":true,"sampleRate":44100,"samples":"AAABAAIA"}})"));
    std::promise<void> done;
    auto finished = done.get_future();
    // The marker job goes in behind both posts' jobs. Since the queue runs in order, its promise
    // is fulfilled only once they have finished, and waiting on the future also makes it sound to
    // read the transports here without a lock.
    controller.analysisIngestQueue().enqueue([&] { done.set_value(); });
    // The wait has a limit, so an ingest thread that died from an exception shows up as a failed
    // test instead of a hang.
    ASSERT_EQ(finished.wait_for(testing::stretched(std::chrono::seconds(30))), std::future_status::ready);
    EXPECT_EQ(stores.transports, (std::vector<std::string>{"i1 playing", "i2 playing"}));
}

TEST_F(ControllerFixture, BodiesThatAreNotObjectsStillGoTheWholeWayAsTheDefaultInstance) {
    int updates = 0;
    // A plain int is enough because the handler is called within handle(). The count is checked
    // below before anything waits for the ingest thread.
    controller_.setAnalysisUpdateHandler([&](const std::string&) { ++updates; });
    // An empty body, an array, text that is not JSON and a bare JSON string are all treated like
    // an empty object. They share the default instance, so four posts give four updates but a
    // single row.
    for (std::string body : {"", "[]", "garbage", "\"x\""}) {
        auto r = controller_.handle(post(body));
        EXPECT_EQ(r.statusCode, 200);
        EXPECT_EQ(r.body, R"({"ok":true})");
    }
    auto table = controller_.trackAnalysis();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table["default"].reportedName, "Unknown");
    EXPECT_EQ(updates, 4);
    const std::string job = "transport default playing=- bar=- timeline=0";
    EXPECT_EQ(targets_.waitFor(4), (std::vector<std::string>(4, job)))
        << "each post's job reaches the stores";
}

TEST(DidadiradControllerStores, AChunkWithoutAPositiveRateIsHeldAtTheLowestRate) {
    sim::VirtualClock clock;
    AudioSnapshotStore snapshots(clock);
    ActivityMapStore activity(clock);
    PluginTransportWitness witness;
    PassiveCaptureTracker tracker(clock, snapshots, witness, [] { return AudibilityReport::empty(); });
    // Real stores are used here in place of the recording ones, to follow the chunk through to the
    // audio store. The recording test shows a rate of 0 passed on unchanged, so the correction
    // seen at the end is made behind these targets.
    CaptureIngestTargets targets(activity, snapshots, tracker);
    // Made after the stores its ingest thread feeds, so that it stops before they go.
    DidadiradController controller(clock, DidadiradController::Options{0, {}, nullptr});
    controller.setIngestTargets(&targets);

    controller.handle(post(
        R"({"instanceID":"z","trackName":"Bass","audioChunk":{"hasSignal":true,"sampleRate":0,"samples":"AAABAAIA"}})"));
    std::promise<void> done;
    auto finished = done.get_future();
    // The snapshot may be asked for only after the chunk's job has run, so a marker job is queued
    // behind it and waited for.
    controller.analysisIngestQueue().enqueue([&] { done.set_value(); });
    finished.wait();

    auto snapshot =
        snapshots.finalizeSnapshot("z", "Bass", 1, 1, clock.now(), false, false, SnapshotOrigin::Listen)
            .snapshot;
    ASSERT_TRUE(snapshot) << "the chunk reached the store";
    // The posted rate of 0 is raised to 8000, the lowest rate the store holds audio at.
    EXPECT_EQ(snapshot->sampleRate, 8000);
}

TEST(DidadiradControllerLink, FullIngestQueueDropsJobsButStillAnswers) {
    SteadyClock clock;
    RecordingTargets targets;
    AsioLoopbackListener listener;
    // The listener is passed as a pointer and declared before the controller, so it is still there
    // when the controller is destroyed.
    DidadiradController controller(clock, DidadiradController::Options{0, {}, &listener});
    controller.setIngestTargets(&targets);
    ASSERT_TRUE(controller.start());
    // The port is known only once the server has started, so it is read back here and used for
    // both the connection and the Host header.
    const auto port = controller.server().boundPort();
    auto postOverHttp = [&](int i) {
        // The remainder gives just four instances, "i0" to "i3", however many posts are sent. Each
        // body holds only an ID, so each accepted job makes exactly one transport call and
        // recorded calls can be counted as jobs.
        std::string body = R"({"instanceID":"i)" + std::to_string(i % 4) + R"("})";
        testing::RawConnection c(port);
        c.send("POST /analysis HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return c.readAll();
    };

    targets.hold();  // the first job blocks in the store; the rest wait behind it
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(postOverHttp(i).starts_with("HTTP/1.1 200 OK")) << i;
    // The depth counts the job blocked in the store as well as the 511 waiting behind it, so the
    // queue is now exactly full with nothing dropped yet.
    EXPECT_EQ(controller.analysisIngestQueue().depth(), 512u);
    EXPECT_EQ(controller.analysisIngestQueue().dropped(), 0u);

    // This is the 513th post, and its job finds no room. The sender still gets the usual answer,
    // since the loss concerns only the stores; the drop shows in the queue's counter.
    std::string response = postOverHttp(512);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK"));
    EXPECT_EQ(testing::responseBody(response), R"({"ok":true})");
    EXPECT_EQ(controller.analysisIngestQueue().dropped(), 1u);
    EXPECT_EQ(controller.trackAnalysis().size(), 4u);

    targets.release();
    EXPECT_EQ(targets.waitFor(512).size(), 512u);  // every accepted job ran, the dropped one never
    // With the backlog gone the queue accepts jobs again. The total rises by one to 513 while the
    // drop count stays at 1, so being full is a passing state.
    postOverHttp(513);
    EXPECT_EQ(targets.waitFor(513).size(), 513u);
    EXPECT_EQ(controller.analysisIngestQueue().dropped(), 1u);
}

TEST(DidadiradControllerLink, HealthDocumentOverHttp) {
    SteadyClock clock;
    sim::SimulatedScreenCapturePermission screen(true);
    AsioLoopbackListener listener;
    DidadiradController controller(clock, DidadiradController::Options{0, {}, &listener});
    // The snapshot source writes the flag it receives into the app name. The document then reveals
    // that the health route asked for the snapshot without accessibility data. The first source is
    // left null, and the document reports accessibilityTrusted as false.
    controller.setHealthSources(nullptr, &screen, [](bool includeAccessibilityData) {
        LogicContextSnapshot s;
        s.logicIsRunning = true;
        s.appName = includeAccessibilityData ? "with-ax" : "without-ax";
        return s;
    });
    ASSERT_TRUE(controller.start());
    const auto port = controller.server().boundPort();
    testing::RawConnection c(port);
    c.send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string response = c.readAll();
    ASSERT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n")) << response;
    std::string body = testing::responseBody(response);
    auto doc = Json::parse(body);
    // Parsing the body and printing it again must give the same text, which checks the layout and
    // key order without spelling out the whole document.
    EXPECT_EQ(body, json::dumpPretty(doc));  // pretty-printed with sorted keys
    EXPECT_EQ(doc["appName"], "Velmora");
    EXPECT_EQ(doc["serverPort"], port);
    EXPECT_EQ(doc["permissions"]["screenRecordingGranted"], true);
    EXPECT_EQ(doc["permissions"]["accessibilityTrusted"], false);
    EXPECT_EQ(doc["logic"]["appName"], "without-ax");
    // No capture has taken place, so the key is left out altogether, not written as null.
    EXPECT_FALSE(doc.contains("lastCapture"));
    EXPECT_TRUE(HealthResponse::decode(doc));
    // Checking whether permission is held and asking the user for it are counted separately. One
    // health request makes one check.
    EXPECT_EQ(screen.preflightCalls(), 1);
    EXPECT_EQ(screen.requestCalls(), 0);  // the health route never prompts
}

TEST_F(ControllerFixture, WithoutAListenerTheServerReportsThatItCannotStart) {
    testing::ScopedCapturingLog log;
    std::vector<std::pair<bool, std::string>> reports;
    controller_.setOnBindStateChange(
        [&](bool bound, const std::string& detail) { reports.emplace_back(bound, detail); });
    // Starting without a listener returns false and does not throw. The same reason goes to the
    // bind callback, exactly once, and to the log.
    EXPECT_FALSE(controller_.start());
    EXPECT_FALSE(controller_.server().isListening());
    EXPECT_EQ(reports, (std::vector<std::pair<bool, std::string>>{{false, "no loopback listener is wired"}}));
    EXPECT_TRUE(
        log->contains("TessalyDidadirad failed to start local server: no loopback listener is wired"));
}

TEST(DidadiradControllerLink, AHungWorkstationHoldsUpNoAnalysisPost) {
    SteadyClock clock;
    AsioLoopbackListener listener;
    DidadiradController controller(clock, DidadiradController::Options{0, {}, &listener});
    std::mutex m;
    std::condition_variable changed;
    int healthReads = 0;
    bool hung = true;
    // Each health read announces itself and then blocks until hung is cleared, standing in for a
    // workstation that does not reply. Waiting on the condition variable lets go of the mutex, so
    // further reads and the test itself can still take it.
    controller.setHealthSources(nullptr, nullptr, [&](bool) {
        std::unique_lock lock(m);
        ++healthReads;
        changed.notify_all();
        changed.wait(lock, [&] { return !hung; });
        return LogicContextSnapshot{};
    });
    ASSERT_TRUE(controller.start());
    const auto port = controller.server().boundPort();

    std::vector<std::unique_ptr<testing::RawConnection>> health;
    // Four requests are sent without reading their replies, because a read here would block until
    // the hang is over.
    for (int i = 0; i < 4; ++i) {
        health.push_back(std::make_unique<testing::RawConnection>(port));
        health.back()->send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
    }
    {
        std::unique_lock lock(m);
        // The posts should meet a health read that is already stuck, so the test waits for the
        // first one. It does not wait for all four, as that would require the controller to run
        // them side by side.
        changed.wait_for(lock, testing::stretched(std::chrono::seconds(30)), [&] { return healthReads > 0; });
    }
    // Each of the eight posts must be answered in full while hung is still true. If analysis
    // waited its turn behind health reads, the first readAll() would not get its answer.
    for (int i = 0; i < 8; ++i) {
        testing::RawConnection c(port);
        c.send("POST /analysis HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}");
        EXPECT_EQ(testing::responseBody(c.readAll()), R"({"ok":true})") << i;
    }
    {
        std::lock_guard lock(m);
        // The flag is changed under the mutex, so a health read cannot test it and then miss the
        // notification that follows.
        hung = false;
    }
    changed.notify_all();
    // The delayed health requests are answered late, not dropped. Reading all four replies also
    // ensures that their reads are done with the local mutex and flag before the test ends.
    for (auto& c : health) EXPECT_TRUE(c->readAll().starts_with("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace velmora
