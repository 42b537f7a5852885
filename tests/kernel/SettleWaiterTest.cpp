/*
 * Polls a condition on a virtual clock and checks when the wait ends, how often it tests and what
 * it answers. Time passes here through the waiter's sleeps, so the elapsed time and the number of
 * tests can be checked without real delays.
 */
#include "kernel/SettleWaiter.hpp"

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "sim/VirtualClock.hpp"

namespace velmora {
namespace {

TEST(SettleWaiter, ConditionAlreadyTrueAnswersAtOnceWithoutSleeping) {
    sim::VirtualClock clock;
    EXPECT_TRUE(SettleWaiter::wait(clock, 1.0, 0.15, [] { return true; }));
    EXPECT_EQ(clock.sleepCount(), 0u);
}

TEST(SettleWaiter, NeverTrueEndsAfterTheBudgetPlusAtMostOneInterval) {
    sim::VirtualClock clock;
    int tests = 0;
    EXPECT_FALSE(SettleWaiter::wait(clock, 1.0, 0.15, [&] { return ++tests, false; }));
    double spent = Clock::toSeconds(clock.now().time_since_epoch());
    EXPECT_GE(spent, 1.0);
    // Six sleeps reach 0.9 s and the seventh 1.05 s, inside the limit of 1.15 s; the 1e-9 absorbs
    // rounding.
    EXPECT_LE(spent, 1.0 + 0.15 + 1e-9);
    EXPECT_EQ(tests, 1 + 7);  // the first test, then one after each of the 7 sleeps
}

TEST(SettleWaiter, ConditionThatHoldsAfterTheLastSleepStillCounts) {
    sim::VirtualClock clock;
    auto start = clock.now();
    // Becomes true at 0.31 s: only the test after the sleep that crosses the 0.3 s end sees it.
    EXPECT_TRUE(SettleWaiter::wait(clock, 0.3, 0.03, [&] { return clock.now() - start >= Clock::seconds(0.3); }));
}

TEST(SettleWaiter, ConditionBecomingTrueMidwayStopsThePolls) {
    sim::VirtualClock clock;
    bool landed = false;
    clock.scheduleAfter(Clock::seconds(0.5), [&] { landed = true; });
    EXPECT_TRUE(SettleWaiter::wait(clock, 1.2, 0.05, [&] { return landed; }));
    // The change may be noticed one 0.05 s poll late, hence the margin of 0.051.
    EXPECT_NEAR(Clock::toSeconds(clock.now().time_since_epoch()), 0.5, 0.051);
}

TEST(SettleWaiter, NonPositiveIntervalDoesNotHang) {
    sim::VirtualClock clock;
    EXPECT_FALSE(SettleWaiter::wait(clock, 0.01, 0.0, [] { return false; }));
    // Comparisons with NaN are false, so the wait must end without relying on one being true.
    EXPECT_FALSE(SettleWaiter::wait(clock, std::nan(""), std::nan(""), [] { return false; }));
}

}  // namespace
}  // namespace velmora
