#include "ui/StreamedReveal.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <new>

#include "QuickRenderHarness.hpp"
#include "adapters/QtMainExecutor.hpp"
#include "base/Text.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "testing/AllocationFailure.hpp"

namespace velmora {
namespace {

// A reveal on the virtual clock's main executor, with the ends it reported counted.
struct RevealFixture {
    sim::VirtualClock clock;
    sim::QueuedMainExecutor main{clock};
    StreamedReveal reveal{main};
    int finished = 0;

    RevealFixture() {
        reveal.onFinished = [this] { ++finished; };
    }
};

TEST(StreamedReveal, StepsFollowTheReplyLength) {
    struct Case {
        std::size_t length, ticks, firstStep, lastStep;
    };
    for (const auto& c : std::vector<Case>{{9, 1, 9, 9},
                                           {239, 24, 10, 9},
                                           {240, 24, 10, 10},
                                           {500, 25, 20, 20},
                                           {864, 24, 36, 36},
                                           {2000, 56, 36, 20}}) {
        SCOPED_TRACE(c.length);
        std::size_t ticks = 0;
        std::size_t shown = 0;
        std::size_t first = 0;
        std::size_t last = 0;
        while (shown < c.length) {
            const std::size_t step = StreamedReveal::stepFor(c.length, c.length - shown);
            ASSERT_GT(step, 0u);
            if (ticks == 0) first = step;
            last = step;
            shown += step;
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_EQ(first, c.firstStep);
        EXPECT_EQ(last, c.lastStep);
    }
}

TEST(StreamedReveal, TicksOnTheClockAndEndsTheBusyStateOnce) {
    RevealFixture f;
    const std::string reply(239, 'x');
    f.reveal.begin(reply);
    EXPECT_TRUE(f.reveal.revealing());
    EXPECT_EQ(f.reveal.streamingText(), "");
    f.clock.advance(std::chrono::milliseconds(124));
    f.main.drain();
    EXPECT_EQ(f.reveal.streamingText(), "");  // no tick before 0.125 s
    f.clock.advance(std::chrono::milliseconds(1));
    f.main.drain();
    EXPECT_EQ(f.reveal.streamingText(), std::string(10, 'x'));
    EXPECT_EQ(f.reveal.streamedLength(), 10u);

    int ticks = 1;
    while (f.reveal.revealing() && ticks < 100) {
        f.clock.advance(StreamedReveal::kTickInterval);
        f.main.drain();
        ++ticks;
    }
    EXPECT_EQ(ticks, 24);
    EXPECT_EQ(f.finished, 1);
    EXPECT_FALSE(f.reveal.streamingText());
    EXPECT_FALSE(f.reveal.pendingFullResponse());
    EXPECT_EQ(f.reveal.streamedLength(), 0u);
    f.clock.advance(std::chrono::seconds(5));
    f.main.drain();
    EXPECT_EQ(f.finished, 1);  // the timer is gone
}

TEST(StreamedReveal, EmojiSequencesAreNeverCut) {
    RevealFixture f;
    const std::string family =
        "\U0001F468\u200D\U0001F469\u200D\U0001F467";         // one character, five code points
    const std::string reply = "abcdefghi" + family + "tail";  // the 10th character is the emoji
    f.reveal.begin(reply);
    f.clock.advance(StreamedReveal::kTickInterval);
    f.main.drain();
    EXPECT_EQ(f.reveal.streamingText(), "abcdefghi" + family);
    f.clock.advance(StreamedReveal::kTickInterval);
    f.main.drain();
    EXPECT_FALSE(f.reveal.revealing());
    EXPECT_EQ(f.finished, 1);
}

TEST(StreamedReveal, EmptyReplyEndsAtOnceAndStopOrInterruptCutsShort) {
    RevealFixture f;
    f.reveal.begin("");
    EXPECT_EQ(f.finished, 1);
    EXPECT_FALSE(f.reveal.revealing());
    EXPECT_EQ(f.main.queued(), 0u);

    f.reveal.begin("   ");  // blanks are a reply like any other
    EXPECT_TRUE(f.reveal.revealing());
    f.reveal.finish();  // the stop button
    EXPECT_EQ(f.finished, 2);
    EXPECT_FALSE(f.reveal.streamingText());

    f.reveal.begin(std::string(300, 'y'));
    f.clock.advance(StreamedReveal::kTickInterval);
    f.main.drain();
    EXPECT_TRUE(f.reveal.interrupt());  // a new conversation state
    EXPECT_FALSE(f.reveal.revealing());
    EXPECT_FALSE(f.reveal.streamingText());
    EXPECT_EQ(f.reveal.streamedLength(), 12u);  // kept until the next reveal
    EXPECT_EQ(f.finished, 2);                   // the owner ends its busy state itself
    f.clock.advance(std::chrono::seconds(5));
    f.main.drain();
    EXPECT_EQ(f.reveal.streamedLength(), 12u);
    EXPECT_FALSE(f.reveal.interrupt());
}

// On the application's executor, memory running out at any allocation of a reveal's start, its timer's
// set-up included, either throws to the caller at once (which then ends what it began) or leaves a
// reveal that runs to its end: never one that waits for a timer that was lost.
TEST(StreamedReveal, OnTheWindowsExecutorAStartShortOfMemoryThrowsOrRunsToItsEnd) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    testing::QuickRenderHarness::ensureApplication();
    QtMainExecutor main;
    StreamedReveal reveal(main);
    int finished = 0;
    reveal.onFinished = [&] { ++finished; };
    const std::string reply = "Brighter now, and the vocal sits above the guitars.";
    const auto pump = [](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    std::size_t throws = 0;
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        const int finishedBefore = finished;
        const auto failedBefore = testing::nthAllocationsFailed();
        bool threw = false;
        testing::failNthAllocationOnThisThread(n);
        try {
            reveal.begin(reply);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // The queued work of the start, if any, runs with the allocation still to fail.
        if (!threw) pump(20);
        testing::failNthAllocationOnThisThread(0);
        if (threw) {
            ++throws;
            reveal.interrupt();
            continue;
        }
        QElapsedTimer waited;
        waited.start();
        while (reveal.revealing() && waited.elapsed() < 20000) pump(20);
        ASSERT_FALSE(reveal.revealing());
        EXPECT_EQ(finished, finishedBefore + 1);
        if (testing::nthAllocationsFailed() == failedBefore) break;
    }
    EXPECT_GT(throws, 0u);
}

}  // namespace
}  // namespace velmora
