// The application's executor onto the window's thread, with memory running out in its timers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "QuickRenderHarness.hpp"
#include "adapters/QtMainExecutor.hpp"
#include "testing/AllocationFailure.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Runs the window's event loop until `done` holds or `ms` pass; nothing may be thrown out of it.
bool pumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        EXPECT_NO_THROW(QCoreApplication::processEvents(QEventLoop::AllEvents, 10));
    return done();
}

// Memory running out at any allocation as a one-shot timer fires, or as a repeating one is
// cancelled: nothing reaches the event loop or the caller, the one-shot task still runs once, and
// the cancelled task runs no more.
TEST(QtMainExecutor, ATimerShortOfMemoryNeverThrowsIntoTheEventLoop) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    testing::QuickRenderHarness::ensureApplication();
    QtMainExecutor main;
    std::size_t failures = 0;
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        int ran = 0;
        auto task = main.schedule(0ms, false, [&] { ++ran; });
        const auto failedBefore = testing::nthAllocationsFailed();
        testing::failNthAllocationOnThisThread(n);
        pumpUntil([&] { return ran > 0; }, 2000);
        testing::failNthAllocationOnThisThread(0);
        pumpUntil([] { return false; }, 20);
        EXPECT_EQ(ran, 1);
        if (testing::nthAllocationsFailed() == failedBefore) break;
        ++failures;
    }
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        int ran = 0;
        auto task = main.schedule(5ms, true, [&] { ++ran; });
        ASSERT_TRUE(pumpUntil([&] { return ran > 0; }, 5000));
        const auto failedBefore = testing::nthAllocationsFailed();
        // (The toolkit's own dispatch of the queued stop allocates before any code of ours runs, so
        // the cancel call alone runs short here.)
        testing::failNthAllocationOnThisThread(n);
        EXPECT_NO_THROW(task->cancel());
        testing::failNthAllocationOnThisThread(0);
        const int cancelledAt = ran;
        pumpUntil([] { return false; }, 60);
        EXPECT_EQ(ran, cancelledAt);
        if (testing::nthAllocationsFailed() == failedBefore) break;
        ++failures;
    }
    EXPECT_GT(failures, 1u);
}

// Memory running out at any allocation of a timer set up on the window's thread: the caller either
// holds the timer, which its cancel stops, or is told by a throw, and then the task never runs.
TEST(QtMainExecutor, ATimerThatCouldNotBeSetUpNeverRuns) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    testing::QuickRenderHarness::ensureApplication();
    QtMainExecutor main;
    std::size_t refused = 0;
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        // (Kept by the task: a timer left running must not outlive what it counts.)
        const auto ran = std::make_shared<int>(0);
        std::shared_ptr<ScheduledTask> task;
        const auto failedBefore = testing::nthAllocationsFailed();
        testing::failNthAllocationOnThisThread(n);
        try {
            task = main.schedule(1ms, true, [ran] { ++*ran; });
        } catch (const std::bad_alloc&) {
        }
        testing::failNthAllocationOnThisThread(0);
        if (task) {
            ASSERT_TRUE(pumpUntil([&] { return *ran > 0; }, 5000));
            task->cancel();
            pumpUntil([] { return false; }, 20);
            const int cancelledAt = *ran;
            pumpUntil([] { return false; }, 40);
            EXPECT_EQ(*ran, cancelledAt);
        } else {
            ++refused;
            pumpUntil([] { return false; }, 40);
            EXPECT_EQ(*ran, 0);
        }
        if (testing::nthAllocationsFailed() == failedBefore) break;
    }
    EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace velmora
