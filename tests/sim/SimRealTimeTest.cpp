// The simulated world in real time, as the application runs it: sleeps off the pacing thread last
// their real duration, the keyboard tap's timeout counts real time, and the companion instances
// send their posts from their own thread.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "sim/SimWorld.hpp"
#include "sim/demo/DemoSession.hpp"
#include "sim/standins/StandInServer.hpp"
#include "testing/Gate.hpp"

namespace velmora::sim {
namespace {

using namespace std::chrono_literals;

// Real time under the test's hand: it reads what the test set, and a sleep on it waits at a gate
// until the test lets the sleeper go (then the time it slept has passed).
class HeldRealClock final : public Clock {
  public:
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    WallTime wallNow() const override { return WallTime{}; }
    void sleep(Duration d) override {
        gate.arriveAndWait();
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    void pass(Duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }

    testing::Gate gate;

  private:
    mutable std::mutex mutex_;
    TimePoint now_{};
};

TEST(SimRealTime, ASleepOffThePacingThreadLastsRealTimeWhileThePacerRunsWhatFallsDue) {
    VirtualClock clock;
    HeldRealClock real;
    clock.followRealTime(real);
    std::vector<std::thread::id> ranOn;
    clock.scheduleAfter(300ms, [&] { ranOn.push_back(std::this_thread::get_id()); });
    clock.scheduleAfter(400ms, [&] { ranOn.push_back(std::this_thread::get_id()); });

    std::thread worker([&] { clock.sleep(450ms); });
    ASSERT_TRUE(real.gate.waitForArrivals(1, 30s)) << "the sleep never waited for real time";
    EXPECT_EQ(clock.now().time_since_epoch(), Clock::Duration::zero()) << "time jumped ahead";
    // The pacer keeps up with real time: what falls due runs on its thread.
    clock.advance(350ms);
    ASSERT_EQ(ranOn.size(), 1u);
    EXPECT_EQ(ranOn[0], std::this_thread::get_id());
    real.gate.open();
    worker.join();
    // The sleeper moved time on to its own end, where the pacer had not got yet.
    EXPECT_EQ(clock.now().time_since_epoch(), Clock::Duration(450ms));
    ASSERT_EQ(ranOn.size(), 2u);
    EXPECT_NE(ranOn[1], std::this_thread::get_id());

    // On the pacer's own thread a sleep moves time at once; without the mode every sleep does.
    clock.sleep(1s);
    EXPECT_EQ(real.gate.arrived(), 1);
    clock.stopFollowingRealTime();
    std::thread([&] { clock.sleep(1s); }).join();
    EXPECT_EQ(real.gate.arrived(), 1);
    EXPECT_EQ(clock.now().time_since_epoch(), Clock::Duration(2450ms));
}

TEST(SimRealTime, AHeldKeyTimesOutOnRealTimeNotOnTimeTheMainThreadJumped) {
    SimWorld world;
    HeldRealClock real;
    world.clock.followRealTime(real);
    std::vector<EventType> seen;
    auto tap = world.desktop.createKeyboardTap([&](const InputEvent& e) {
        seen.push_back(e.type);
        return true;
    });
    tap->setEnabled(true);
    InputEvent down;
    down.type = EventType::KeyDown;
    down.keyCode = 0;

    // A key from another thread waits for the main thread; the main thread sleeps two seconds of
    // virtual time in one go, but no real time has passed: the system has no reason to step in.
    std::thread([&] { world.desktop.postToPid(SimLogic::kPid, down); }).join();
    world.clock.advance(2s);
    EXPECT_TRUE(tap->isEnabled());
    EXPECT_EQ(world.desktop.tapTimeouts(), 0u);
    EXPECT_EQ(world.main.drain(), 1u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], EventType::KeyDown);
    EXPECT_EQ(world.desktop.events().back().disposition, EventDisposition::Delivered);

    // A main thread that really stalls past the timeout gets the tap switched off.
    std::thread([&] { world.desktop.postToPid(SimLogic::kPid, down); }).join();
    real.pass(SimDesktop::kDefaultTapTimeout + 100ms);
    world.clock.advance(SimDesktop::kDefaultTapTimeout + 100ms);
    EXPECT_FALSE(tap->isEnabled());
    EXPECT_EQ(world.desktop.tapTimeouts(), 1u);
    world.clock.stopFollowingRealTime();
}

TEST(SimRealTime, CompanionPostsAreSentFromTheInstancesOwnThreadNotTheOneMovingTheClock) {
    testing::Gate held;
    StandInServer server([&](const RecordedRequest&) {
        held.arriveAndWait();
        return ScriptedReply::json({{"ok", true}});
    });
    struct OpenAtEnd {
        testing::Gate& gate;
        ~OpenAtEnd() { gate.open(); }
    } openAtEnd{held};
    DemoSession demo;
    demo.startPlugins(static_cast<std::uint16_t>(server.port()));

    // The server keeps the first post waiting; the clock still moves on past the next rounds.
    auto moved = std::async(std::launch::async, [&] { demo.world.clock.advance(800ms); });
    ASSERT_TRUE(held.waitForArrivals(1, 30s)) << "no post arrived";
    EXPECT_EQ(moved.wait_for(10s), std::future_status::ready)
        << "moving the clock waited for a plug-in's post to be answered";
    EXPECT_EQ(demo.postRoundsSent(), 0u);
    held.open();
    // The rounds measured meanwhile go out in order once the server answers.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (demo.postRoundsSent() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(demo.postRoundsSent(), 3u);
    moved.wait();
    demo.stopPlugins();
}

}  // namespace
}  // namespace velmora::sim
