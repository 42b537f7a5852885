// The memory watch reports every 600 s and stops with its owner.
#include "app/MemoryWatch.hpp"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include "sim/VirtualClock.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

TEST(MemoryWatch, ReportsFootprintAndBacklogEveryTenMinutesUntilStopped) {
    testing::ScopedCapturingLog log;
    sim::VirtualClock clock;
    AnalysisIngestQueue queue;
    {
        MemoryWatch watch(clock, queue);
        watch.start();
        watch.start();  // restarting keeps one timer
        // One second short of the period gives no line and the 600th second gives exactly one. A
        // second timer left by the repeated start() would show here as two lines.
        clock.advanceSeconds(599);
        EXPECT_TRUE(log->lines().empty());
        clock.advanceSeconds(1);
        ASSERT_EQ(log->lines().size(), 1u);
        EXPECT_TRUE(
            RE2::FullMatch(log->lines()[0], R"(\[memory\] footprint \d+ MB, ingest backlog 0, dropped 0)"))
            << log->lines()[0];
        clock.advanceSeconds(600);
        EXPECT_EQ(log->lines().size(), 2u);
        watch.stop();
        // Two whole periods pass after stop(), so a timer that had survived it would have raised
        // the count from 2 to 4.
        clock.advanceSeconds(1200);
        EXPECT_EQ(log->lines().size(), 2u);
        // Started again so that the destructor meets a running timer; otherwise the check after
        // the scope would show no more than stop() already did.
        watch.start();
    }
    clock.advanceSeconds(1200);  // gone with its owner
    EXPECT_EQ(log->lines().size(), 2u);
    EXPECT_GT(MemoryWatch::footprintBytes().value_or(0), 0u);
}

}  // namespace
}  // namespace velmora
