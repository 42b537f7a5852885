/*
 * Checks that a sleep advances simulated time by its length and runs the work that falls due
 * inside it. Reactions are scheduled on VirtualClock itself and QueuedMainExecutor follows the
 * same clock for its timers, so one sleepSeconds() call drives both. Posted work is separate and
 * waits for drain().
 */
#include "sim/VirtualClock.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "sim/QueuedMainExecutor.hpp"

namespace velmora::sim {
namespace {

TEST(VirtualClock, AChainOfSleepsAddsUpExactlyAndCostsNoWallTime) {
    VirtualClock clock;
    auto start = clock.now();
    // The pauses of a drag: 1.6 s of fixed sleeps in many small steps.
    for (int i = 0; i < 14; ++i) clock.sleepSeconds(0.03);
    clock.sleepSeconds(0.15);
    clock.sleepSeconds(0.3);
    clock.sleepSeconds(0.05);
    for (int i = 0; i < 10; ++i) clock.sleepSeconds(0.03);
    clock.sleepSeconds(0.5);
    clock.sleepSeconds(0.1);
    // 14 × 0.03 + 0.5 + 10 × 0.03 + 0.6 = 1.82 s, made in 14 + 3 + 10 + 2 = 29 sleeps.
    EXPECT_NEAR(Clock::toSeconds(clock.now() - start), 1.82, 1e-9);
    EXPECT_EQ(clock.sleepCount(), 29u);
    EXPECT_EQ(clock.wallNow() - VirtualClock::defaultStart(),
              std::chrono::duration_cast<Clock::WallTime::duration>(clock.now() - start));
    // A day of sleep: were it real time, the test would never end.
    clock.sleepSeconds(24 * 3600);
    EXPECT_NEAR(Clock::toSeconds(clock.now() - start), 1.82 + 24 * 3600, 1e-6);
}

TEST(VirtualClock, ReactionsRunInTimeOrderAtTheirOwnTime) {
    VirtualClock clock;
    std::vector<std::pair<std::string, double>> ran;
    auto at = [&](const std::string& name) {
        // The name is copied because the reaction runs after at() has returned, while clock and
        // ran are still alive.
        return [&, name] { ran.emplace_back(name, Clock::toSeconds(clock.now().time_since_epoch())); };
    };
    clock.scheduleAfter(Clock::seconds(0.2), at("menu appears"));
    clock.scheduleAfter(Clock::seconds(0.1), at("first"));
    auto cancelled = clock.scheduleAfter(Clock::seconds(0.15), at("cancelled"));
    clock.cancel(cancelled);
    clock.scheduleAfter(Clock::seconds(0.1), [&] {
        // A reaction may schedule another that falls inside the same sleep.
        clock.scheduleAfter(Clock::seconds(0.05), at("chained"));
    });
    // This one sleep crosses 0.1, 0.15 and 0.2 s. The chained reaction is due at 0.1 + 0.05 s and
    // so overtakes the menu, which was scheduled first.
    clock.sleepSeconds(0.5);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0].first, "first");
    EXPECT_NEAR(ran[0].second, 0.1, 1e-9);
    EXPECT_EQ(ran[1].first, "chained");
    EXPECT_NEAR(ran[1].second, 0.15, 1e-9);
    EXPECT_EQ(ran[2].first, "menu appears");
    EXPECT_NEAR(Clock::toSeconds(clock.now().time_since_epoch()), 0.5, 1e-9);
    // A negative sleep must leave the clock where it is, not turn it back.
    clock.sleepSeconds(-1);
    EXPECT_NEAR(Clock::toSeconds(clock.now().time_since_epoch()), 0.5, 1e-9);
}

TEST(QueuedMainExecutor, TimersFireOnVirtualTimeAndCancelStopsThem) {
    VirtualClock clock;
    QueuedMainExecutor main(clock);
    int ticks = 0;
    int watchdog = 0;
    auto follow = main.schedule(Clock::seconds(0.5), true, [&] { ++ticks; });
    auto dog = main.schedule(Clock::seconds(120), false, [&] { ++watchdog; });
    clock.sleepSeconds(2.0);
    // Ticks fall due at 0.5, 1.0, 1.5 and 2.0 s, so a timer due exactly when the sleep ends still
    // fires.
    EXPECT_EQ(ticks, 4);
    follow->cancel();
    clock.sleepSeconds(200);
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(watchdog, 1);

    int posted = 0;
    main.post([&] { ++posted; });
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(main.drain(), 1u);
    EXPECT_EQ(posted, 1);
    (void)dog;
}

}  // namespace
}  // namespace velmora::sim
