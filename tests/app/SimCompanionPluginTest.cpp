/*
 * Drives simulated companion plug-ins against a real controller over local sockets and checks what
 * comes out at both ends. A post from an instance goes through the controller's server, which
 * passes bars, audio and transport to the recording targets and keeps a table of instances that
 * the tests read back. The table ages on virtual time that a test moves by hand, while the fleet
 * posts on real time. Two further tests stand apart from that controller: one makes allocations
 * fail on the demo's posting thread, the other reads a hand-written WAV file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/SteadyClock.hpp"
#include "app/DidadiradController.hpp"
#include "app/RecordingTargets.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/demo/DemoSession.hpp"
#include "sim/plugin/SimPluginFleet.hpp"
#include "sim/standins/StandInServer.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/Sanitizer.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

using sim::SimPluginConfig;
using sim::SimPluginSignal;
using sim::SimTransportState;

// The controller's table and its server's waits on virtual time; the server and the simulated
// instances on real sockets.
class SimulatedPluginsFixture : public ::testing::Test {
  protected:
    // The options hold pointers to the listener and the virtual clock, so both must be declared
    // before the controller: members are built in declaration order and destroyed in reverse, and
    // the controller then never outlives what it points to.
    SimulatedPluginsFixture() : controller_(virtualTime_, options()) {
        controller_.setIngestTargets(&targets_);
        EXPECT_TRUE(controller_.start());
        // The port is asked for only after the start, once the listener has one; every post in the
        // fixture's tests goes to it.
        port_ = controller_.server().boundPort();
    }
    DidadiradController::Options options() {
        return DidadiradController::Options{0, {}, &listener_, &virtualTime_};
    }

    sim::VirtualClock virtualTime_;
    SteadyClock realTime_;
    AsioLoopbackListener listener_;
    testing::RecordingTargets targets_;
    DidadiradController controller_;
    std::uint16_t port_ = 0;
};

TEST_F(SimulatedPluginsFixture, PostsCarryWhatTheInstanceHeard) {
    sim::SimCompanionPlugin bass({"bass-1", "Bass", "2.0.1", 0.1, false}, SimPluginSignal::sine(110, -6));
    sim::SimCompanionPlugin master({"out-1", "Stereo Out", "2.0.1", 0.1, {}}, SimPluginSignal::noise(-20));
    SimTransportState playing{true, 4.0, 120, 4, 4};  // bar 3, beat 1

    EXPECT_EQ(bass.post(port_, playing).status, 200);
    EXPECT_EQ(master.post(port_, playing).status, 200);
    // A post made while playing yields three calls in order: bars, chunk, transport. Two posts
    // give six, with 0 to 2 from the bass and 3 to 5 from the master.
    auto calls = targets_.waitFor(6);
    EXPECT_EQ(calls[0], "bars bass-1 Bass 1");
    // 0.1 s of audio at 48000 Hz is 4800 samples.
    EXPECT_EQ(calls[1], "chunk bass-1 Bass 48000 4800");
    EXPECT_EQ(calls[2], "transport bass-1 playing=1 bar=3 timeline=1");
    EXPECT_EQ(calls[5], "transport out-1 master playing=1 bar=3 timeline=1");

    auto table = controller_.trackAnalysis();
    ASSERT_EQ(table.size(), 2u);
    const auto& heard = *table["bass-1"].analysis;
    EXPECT_NEAR(heard.peakDbfs, -6.0, 0.05);
    EXPECT_NEAR(heard.rmsDbfs, -9.01, 0.1);  // a sine's RMS is 3 dB below its peak
    EXPECT_GT(heard.bassBandRatio, 0.9);
    EXPECT_EQ(table["bass-1"].pluginVersion, "2.0.1");
    EXPECT_EQ(table["bass-1"].editorVisible, false);
    EXPECT_TRUE(table["out-1"].isMaster);
    EXPECT_GT(table["out-1"].analysis->airBandRatio, 0.2);  // white noise reaches the top band
}

TEST_F(SimulatedPluginsFixture, HeartbeatsAndFaults) {
    sim::SimCompanionPlugin vox({"vox-1", "Vox", "2.0.1", 0.1, {}}, SimPluginSignal::sine(440, -12));
    sim::SimCompanionPlugin keys({"keys-1", "Keys", "2.0.1", 0.1, {}}, SimPluginSignal::sine(220, -12));
    SimTransportState stopped{false, 8.0, 120, 4, 4};

    // Stopped: a heartbeat, no audio.
    EXPECT_EQ(vox.post(port_, stopped).status, 200);
    // No bars or chunk come before the transport call when stopped. The bar follows from the
    // position: 8 s at 120 beats a minute is 16 beats, four full bars of 4/4, hence bar 5.
    EXPECT_EQ(targets_.waitFor(1), (std::vector<std::string>{"transport vox-1 playing=0 bar=5 timeline=1"}));
    EXPECT_FALSE(controller_.trackAnalysis()["vox-1"].analysis->transportWasPlaying);

    // A stale name is what the table reports.
    vox.setStaleName("Audio 4");
    vox.post(port_, stopped);
    EXPECT_EQ(controller_.trackAnalysis()["vox-1"].reportedName, "Audio 4");

    // A malformed body is answered and still goes the whole way, as the default instance.
    keys.setMalformedBody(true);
    EXPECT_EQ(keys.post(port_, stopped).status, 200);
    // The third call overall: the two stopped posts of vox gave one transport call each.
    EXPECT_EQ(targets_.waitFor(3).back(), "transport default playing=- bar=- timeline=0")
        << "the passive capture hears the post";
    auto table = controller_.trackAnalysis();
    EXPECT_FALSE(table.count("keys-1"));
    ASSERT_TRUE(table.count("default"));
    EXPECT_EQ(table["default"].reportedName, "Unknown");
    EXPECT_FALSE(table["default"].analysis);

    // An instance that stops posting leaves the table 30 s after its last post.
    keys.setMalformedBody(false);
    keys.post(port_, stopped);
    vox.setPosting(false);
    virtualTime_.advanceSeconds(20);
    // At 20 s vox is refused locally and keeps its last post at 0 s, while keys renews its own
    // just below. At 30 s vox is exactly 30 s old and gone, and keys is 10 s old and stays.
    EXPECT_EQ(vox.post(port_, stopped).status, 0);  // nothing sent
    keys.post(port_, stopped);
    virtualTime_.advanceSeconds(10);
    auto live = controller_.trackAnalysis();
    EXPECT_FALSE(live.count("vox-1"));
    EXPECT_TRUE(live.count("keys-1"));
}

TEST_F(SimulatedPluginsFixture, FleetPostsAtItsRateAndHeartbeatsWhenStopped) {
    sim::SimPluginFleet fleet(realTime_, port_, {20, 0.1});
    fleet.add({"a", "Kick", "1.0", 0.05, {}}, SimPluginSignal::sine(60, -3));
    fleet.add({"b", "Snare", "1.0", 0.05, {}}, SimPluginSignal::noise(-18));
    fleet.play(0);
    fleet.start();
    realTime_.sleepSeconds(0.3);
    fleet.stopTransport();
    realTime_.sleepSeconds(0.25);
    fleet.stop();

    auto stats = fleet.stats();
    // Two instances at 20 posts a second for 0.3 s make about 12, and one heartbeat every 0.1 s
    // for 0.25 s adds about 4. The bounds are wide because real sleeps and thread scheduling vary.
    EXPECT_GE(stats.posts, 8u);  // about 12 while playing and 4 heartbeats at most
    EXPECT_LE(stats.posts, 24u);
    EXPECT_EQ(stats.failures, 0u);
    EXPECT_EQ(stats.latenciesMs.size(), stats.posts);
    // Virtual time stands still in this test, so neither instance can age out of the table.
    EXPECT_EQ(controller_.trackAnalysis().size(), 2u);
    EXPECT_FALSE(controller_.trackAnalysis()["a"].analysis->transportWasPlaying);
}

// Memory running out on the demo's companion instances' thread at any one allocation of a round of
// posts: that post is lost, as a plug-in's would be, the process goes on, and the instances post
// again.
TEST(DemoCompanionPosts, ARoundShortOfMemoryLosesAPostOnlyAndTheNextRoundGoes) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    using namespace std::chrono_literals;
    std::atomic<std::size_t> heard{0};
    sim::StandInServer server([&](const sim::RecordedRequest&) {
        ++heard;
        return sim::ScriptedReply::json({{"ok", true}});
    });
    sim::DemoSession demo;
    std::atomic<std::size_t> failAt{0};
    // The failure is armed per thread, so it has to be set from this hook, which runs on the
    // posting thread, and not from the test's own.
    demo.setBeforeEachRound([&] { testing::failNthAllocationOnThisThread(failAt); });
    demo.startPlugins(static_cast<std::uint16_t>(server.port()));
    const auto nextRound = [&] {
        // The count is taken before the clock moves; taken after, a quick round could already be
        // included and the wait would run to its deadline.
        const auto sent = demo.postRoundsSent();
        demo.world.clock.advance(250ms);
        const auto deadline = std::chrono::steady_clock::now() + testing::stretched(30s);
        while (demo.postRoundsSent() == sent && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        return demo.postRoundsSent() > sent;
    };
    std::size_t failures = 0;
    // Tries allocations 1 to 64 one by one, then in growing steps (102, 163, 260) to keep the
    // number of rounds small.
    for (std::size_t n = 1;; n = n < 64 ? n + 1 : n * 8 / 5) {
        failAt = n;
        const auto failedBefore = testing::nthAllocationsFailed();
        ASSERT_TRUE(nextRound()) << n;
        // No new failure means that the round made fewer than n allocations, so every later n
        // would pass untouched too.
        if (testing::nthAllocationsFailed() == failedBefore) break;
        ++failures;
    }
    // Guards against a loop that ended at n = 1 without having failed anything.
    EXPECT_GT(failures, 0u);
    failAt = 0;
    const auto before = heard.load();
    ASSERT_TRUE(nextRound());
    EXPECT_GT(heard.load(), before);
    demo.stopPlugins();
}

TEST(SimPluginSignal, WavFilesAreMixedToMono) {
    testing::TempDir dir;
    auto path = (dir.path() / "two.wav").string();
    {
        // 16-bit stereo, 8 kHz, two frames: (0.5, -0.5) and (0.25, 0.25).
        auto le = [](std::ofstream& o, std::uint32_t v, int bytes) {
            // Lowest byte first, as WAV stores numbers: 44 in four bytes becomes 2C 00 00 00.
            for (int i = 0; i < bytes; ++i) o.put(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        std::ofstream o(path, std::ios::binary);
        o << "RIFF";
        // The size after this field: 36 bytes of headers and 8 of samples.
        le(o, 36 + 8, 4);
        o << "WAVEfmt ";
        le(o, 16, 4), le(o, 1, 2), le(o, 2, 2), le(o, 8000, 4), le(o, 8000 * 4, 4), le(o, 4, 2), le(o, 16, 2);
        o << "data";
        le(o, 8, 4);
        // Full scale is 32768, so 16384 is 0.5. The casts keep the 16-bit pattern of a negative
        // sample: -16384 is written as 00 C0.
        for (int s : {16384, -16384, 8192, 8192})
            le(o, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)), 2);
    }
    // The block above has closed the stream by now, so the whole file is on disk to be read.
    auto signal = SimPluginSignal::fromWav(path);
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->sampleRate(), 8000);
    // Each frame becomes the mean of its channels: 0.5 and -0.5 give 0, 0.25 twice gives 0.25, and
    // the third sample is the first frame again.
    EXPECT_EQ(signal->next(3), (std::vector<float>{0.0f, 0.25f, 0.0f}));  // loops
    EXPECT_FALSE(SimPluginSignal::fromWav((dir.path() / "missing.wav").string()));
}

}  // namespace
}  // namespace velmora
