#include "app/AnalysisIngestQueue.hpp"

#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(AnalysisIngestQueue, RunsInOrderSurvivesAThrowingJobAndDropsBeyondItsCapacity) {
    AnalysisIngestQueue queue;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> ran;  // touched only by the queue's one thread until `done` is ready
    ASSERT_TRUE(queue.enqueue([released] { released.wait(); }));
    ASSERT_TRUE(queue.enqueue([] { throw std::runtime_error("bad post"); }));
    ASSERT_TRUE(queue.enqueue([] { throw 42; }));  // not even a standard error
    // The last job that fits tells when the queue has worked through everything before it.
    std::promise<void> drained;
    for (std::size_t i = 0, accepted = 3; accepted < AnalysisIngestQueue::kCapacity; ++i, ++accepted) {
        const bool last = accepted + 1 == AnalysisIngestQueue::kCapacity;
        ASSERT_TRUE(queue.enqueue([&ran, &drained, i, last] {
            ran.push_back(static_cast<int>(i));
            if (last) drained.set_value();
        }));
    }
    EXPECT_EQ(queue.depth(), AnalysisIngestQueue::kCapacity);
    EXPECT_FALSE(queue.enqueue([] {}));
    EXPECT_EQ(queue.dropped(), 1u);

    release.set_value();
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // At most that last job is still counted, so there is room again, and the new job runs last.
    EXPECT_LE(queue.depth(), 1u);
    std::promise<void> done;
    ASSERT_TRUE(queue.enqueue([&done] { done.set_value(); }));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(queue.dropped(), 1u);
    ASSERT_EQ(ran.size(), AnalysisIngestQueue::kCapacity - 3);
    for (std::size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i], static_cast<int>(i));
}

}  // namespace
}  // namespace velmora
