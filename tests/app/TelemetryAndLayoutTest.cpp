// Product telemetry's documents and funnel metadata, and the side-by-side window arithmetic.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/CurlHttpClient.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "adapters/OsReleaseOperatingSystem.hpp"
#include "app/AuthTelemetry.hpp"
#include "app/OnboardingTelemetry.hpp"
#include "app/WindowLayout.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "sim/SimWorld.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/Sanitizer.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

// request() builds the event's HTTP request without sending it, so the address here needs no
// server behind it. The two telemetry objects differ in their optional providers: the first has
// none, the second gets one for the token and one for extra headers.
TEST(ProductTelemetry, EventDocumentCarriesTheWireNameAndTheProviders) {
    CurlHttpClient http;
    WorkerLane lane(1);
    OnboardingTelemetry anonymous("https://api.velmora.app/api/track/event", http, lane);
    auto plain = anonymous.request(OnboardingEvent::setupListenTestFailed, nlohmann::json::object());
    // Comparing parsed JSON keeps key order and spacing out of the check. Metadata with no entries
    // must still be sent as an empty object, not left out.
    EXPECT_EQ(nlohmann::json::parse(plain.body), (nlohmann::json{{"event_type", "setup_listen_test_failed"},
                                                                 {"metadata", nlohmann::json::object()}}));
    EXPECT_EQ(plain.headers.get("Content-Type"), "application/json");
    EXPECT_FALSE(plain.headers.get("Authorization"));

    OnboardingTelemetry signedIn(
        "https://api.velmora.app/api/track/event", http, lane,
        [] { return std::optional<std::string>("tok"); },
        [] {
            return std::map<std::string, std::string>{{"X-Velmora-Version", "1.0"}};
        });
    auto withToken = signedIn.request(OnboardingEvent::appLaunch, {{"k", 1}});
    EXPECT_EQ(withToken.headers.get("Authorization"), "Bearer tok");
    EXPECT_EQ(withToken.headers.get("X-Velmora-Version"), "1.0");
    EXPECT_EQ(withToken.method, "POST");
}

TEST(ProductTelemetry, SendReachesTheBackendWithoutATokenAndNeverBlocks) {
    sim::StandInBackend backend;
    CurlHttpClient http;
    {
        WorkerLane lane(1);
        // The telemetry object is a temporary, destroyed at the end of this statement, while its
        // request may still be waiting on the lane.
        OnboardingTelemetry(backend.baseURL() + sim::StandInBackend::kTrackEventPath, http, lane)
            .send(OnboardingEvent::didadiradFirstLaunch, {{"step", "welcome"}});
        // Waiting inside the block keeps the lane alive until the request has arrived. The 30
        // seconds are a ceiling, not a delay; a timeout shows up below as a wrong number of posts.
        backend.waitForRequests(sim::StandInBackend::kTrackEventPath, 1,
                                testing::stretched(std::chrono::seconds(30)));
    }
    auto posts = backend.requests(sim::StandInBackend::kTrackEventPath);
    ASSERT_EQ(posts.size(), 1u);  // anonymous events are let in
    EXPECT_EQ(posts[0].json()["event_type"], "didadirad_first_launch");
    EXPECT_EQ(posts[0].json()["metadata"]["step"], "welcome");
    EXPECT_FALSE(posts[0].header("Authorization"));
}

// Memory running out on the lane at any one allocation of an event's job: the application goes on,
// the event goes whole or not at all, and the lane takes the next event.
TEST(ProductTelemetry, AnEventShortOfMemoryOnTheLaneGoesWholeOrNotAtAll) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    // send() runs on the lane's thread while the test reads the bodies from its own, hence the
    // mutex. Copying the body allocates too, so the injected failure can strike here; push_back
    // then leaves the list as it was, which counts as an event not sent.
    struct Recording final : HttpClient {
        std::mutex mutex;
        std::vector<std::string> bodies;
        HttpResult send(const HttpRequest& request) override {
            std::lock_guard lock(mutex);
            bodies.push_back(request.body);
            return HttpResponse{200, {}};
        }
    } http;
    // Declared after the client so that it is destroyed first: its jobs use the client. One worker
    // is essential, because the allocation failure is armed for a single thread and the event must
    // run on that same thread.
    WorkerLane lane(1);
    OnboardingTelemetry telemetry("https://api.velmora.app/api/track/event", http, lane);
    nlohmann::json metadata = nlohmann::json::object();
    // Strings this long do not fit a std::string's internal buffer, so copying them allocates and
    // gives the loop below more places to fail.
    metadata["step"] = "a step of the sign-in that has a long name";
    metadata["reason"] = "no account for <email>, try another address";
    metadata["seconds_since_open"] = 90;
    // Queues three jobs that the single worker runs in order: arm the failure of allocation n,
    // send the event, disarm. Returning only after the third means the event has been dealt with.
    // An n of 0 arms nothing.
    const auto sendFailing = [&](std::size_t n) {
        std::promise<void> done;
        lane.post([n] { testing::failNthAllocationOnThisThread(n); });
        telemetry.send(OnboardingEvent::appAuth, metadata);
        lane.post([&] {
            testing::failNthAllocationOnThisThread(0);
            done.set_value();
        });
        done.get_future().wait();
    };
    std::size_t n = 1;
    // Moves the failure one allocation further each round until a round passes without one. If the
    // job made five allocations, rounds 1 to 5 would each lose one, and round 6 would end the loop
    // with n at 6.
    for (;; ++n) {
        SCOPED_TRACE(n);
        const auto failedBefore = testing::nthAllocationsFailed();
        sendFailing(n);
        // Taken only after sendFailing has returned: holding it during the call would block send()
        // on the lane, and the wait would never end.
        std::lock_guard lock(http.mutex);
        for (const auto& body : http.bodies) {
            // With exceptions off, a truncated body parses to a discarded value and fails the
            // comparison instead of throwing. An empty list passes, since losing the whole event
            // is allowed.
            const auto sent = nlohmann::json::parse(body, nullptr, false);
            EXPECT_EQ(sent, (nlohmann::json{{"event_type", "app_auth"}, {"metadata", metadata}})) << body;
        }
        http.bodies.clear();
        if (testing::nthAllocationsFailed() == failedBefore) break;
    }
    // Proves that at least one failure was really injected; otherwise the loop would have ended in
    // its first round having tested nothing.
    EXPECT_GT(n, 1u);
    sendFailing(0);
    std::lock_guard lock(http.mutex);
    EXPECT_EQ(http.bodies.size(), 1u);
}

TEST(ProductTelemetry, SignInFunnelScrubsAddressesAndCountsSecondsFromTheFirstStep) {
    struct Case {
        std::string reason;
        std::string sent;
    };
    for (const auto& c :
         {Case{"no account for ana@example.com", "no account for <email>"},
          Case{"a@b.c and x@y.z", "<email> and <email>"}, Case{"wrong password", "wrong password"}}) {
        EXPECT_EQ(AuthTelemetry::scrubEmails(c.reason), c.sent);
    }
    CurlHttpClient http;
    WorkerLane lane(1);
    OnboardingTelemetry telemetry("https://api.velmora.app/api/track/event", http, lane);
    MemoryDefaults defaults;
    sim::VirtualClock clock;
    AuthTelemetry funnel(telemetry, defaults, clock, "1.2.3");
    // The first call starts the count of seconds. An empty reason is dropped, and so is an absent
    // via; the later call shows that an empty via, by contrast, is kept.
    auto first = funnel.metadata("shown", "sign_in", std::string(""), std::nullopt);
    EXPECT_EQ(first["seconds_since_open"], 0);
    EXPECT_FALSE(first.contains("reason"));
    EXPECT_FALSE(first.contains("via"));
    EXPECT_EQ(first["setup_done"], false);
    EXPECT_EQ(first["didadirad_version"], "1.2.3");
    EXPECT_EQ(first["install_id"], OnboardingFlags::installID(defaults));  // made once, then kept
    // The fraction tells truncation from rounding: 90.9 seconds must be reported as 90, not 91.
    clock.advanceSeconds(90.9);
    // Storing the completion time is what turns setup_done true; the same funnel object picks it
    // up on its next call.
    defaults.set(OnboardingFlags::kSetupCompletedAtKey, "2026-01-01T00:00:00.000Z");
    auto later = funnel.metadata("failed", "sign_in", std::string("bad a@b.c"), std::string(""));
    EXPECT_EQ(later["seconds_since_open"], 90);
    EXPECT_EQ(later["reason"], "bad <email>");
    EXPECT_EQ(later["via"], "");
    EXPECT_EQ(later["setup_done"], true);
}

TEST(ProductTelemetry, EnvironmentSnapshotDescribesTheMachineAndLogic) {
    MemoryDefaults defaults;
    sim::SimWorld world;
    world.desktop.setSystemVersion({14, 5, 0});
    auto env = OnboardingTelemetry::environmentSnapshot(defaults, world.desktop, &world.desktop, "1.2.3");
    EXPECT_EQ(env["macos_version"], "14.5.0");
    EXPECT_EQ(env["didadirad_version"], "1.2.3");
    EXPECT_EQ(env["logic_installed"], true);
    EXPECT_EQ(env["logic_running"], true);
    EXPECT_TRUE(env.contains("logic_version"));
    EXPECT_FALSE(env["mac_model"].get<std::string>().empty());

    // Installed but not started: the bundle on disk still gives its version.
    sim::SimWorld closed(sim::ScenarioBuilder().logicVersion("11.0.1").notRunning().build());
    // Null stands for having no operating system to ask; the facts about Logic still come from the
    // desktop.
    auto idle = OnboardingTelemetry::environmentSnapshot(defaults, closed.desktop, nullptr, "1.2.3");
    EXPECT_EQ(idle["logic_installed"], true);
    EXPECT_EQ(idle["logic_running"], false);
    EXPECT_EQ(idle["logic_version"], "11.0.1");

    sim::SimWorld absent(sim::ScenarioBuilder().notInstalled().build());
    auto none = OnboardingTelemetry::environmentSnapshot(defaults, absent.desktop, nullptr, "1.2.3");
    EXPECT_EQ(none["logic_installed"], false);
    EXPECT_EQ(none["logic_running"], false);
    EXPECT_FALSE(none.contains("logic_version"));
    EXPECT_EQ(none["macos_version"], "0.0.0");  // no system to ask
}

// The system's version numbers as an os-release file gives them, always three in the snapshot.
TEST(ProductTelemetry, TheSystemVersionComesFromTheOsReleaseFile) {
    struct Case {
        std::string file;
        std::string sent;
    };
    // Each part is read as a number, so 24.04 becomes 24.4, and absent parts are filled with 0.
    // Quotes may be double, single or missing, and a suffix such as _alpha is dropped. A missing
    // or non-numeric VERSION_ID gives 0.0.0.
    for (const auto& c :
         {Case{"NAME=Debian\nVERSION_ID=\"13\"\n", "13.0.0"},
          Case{"VERSION_ID=24.04\nPRETTY_NAME=\"Ubuntu 24.04 LTS\"\n", "24.4.0"},
          Case{"VERSION_ID='3.21.2_alpha'\n", "3.21.2"}, Case{"NAME=Arch Linux\nBUILD_ID=rolling\n", "0.0.0"},
          Case{"VERSION_ID=rolling\n", "0.0.0"}}) {
        testing::TempDir dir;
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the file is read.
        std::ofstream(dir.path() / "os-release") << c.file;
        OsReleaseOperatingSystem system((dir.path() / "os-release").string());
        MemoryDefaults defaults;
        sim::SimWorld world;
        EXPECT_EQ(OnboardingTelemetry::environmentSnapshot(defaults, world.desktop, &system,
                                                           "1.2.3")["macos_version"],
                  c.sent)
            << c.file;
    }
}

TEST(WindowLayout, TheApplicationTakesAColumnOfAtLeast520Points) {
    struct Case {
        QRect visible;
        QRect logic;
        QRect app;
    };
    // The expected column is a fifth of the width, but at least 520. A fifth of 1512 is about 302,
    // so 520 applies and Logic keeps 992; a fifth of 3000 is 600; a fifth of 2600 is exactly 520.
    // The last area starts at x 1512, which puts the column at 1512 + 2080 = 3592.
    for (const auto& c :
         {Case{QRect(0, 25, 1512, 900), QRect(0, 25, 992, 900), QRect(992, 25, 520, 900)},
          Case{QRect(0, 0, 3000, 1600), QRect(0, 0, 2400, 1600), QRect(2400, 0, 600, 1600)},
          Case{QRect(1512, 0, 2600, 1400), QRect(1512, 0, 2080, 1400), QRect(3592, 0, 520, 1400)}}) {
        auto frames = WindowLayout::sideBySideFrames(c.visible);
        EXPECT_EQ(frames.logic, c.logic);
        EXPECT_EQ(frames.app, c.app);
    }
}

}  // namespace
}  // namespace velmora
