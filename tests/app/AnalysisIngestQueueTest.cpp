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
    std::size_t accepted = 2;
    for (int i = 0; accepted < AnalysisIngestQueue::kCapacity; ++i, ++accepted)
        ASSERT_TRUE(queue.enqueue([&ran, i] { ran.push_back(i); }));
    EXPECT_EQ(queue.depth(), AnalysisIngestQueue::kCapacity);
    EXPECT_FALSE(queue.enqueue([] {}));
    EXPECT_EQ(queue.dropped(), 1u);

    std::promise<void> done;
    release.set_value();
    // The blocker has gone, so there is room for one more: it runs last.
    for (int tries = 0; !queue.enqueue([&done] { done.set_value(); }); ++tries) ASSERT_LT(tries, 1'000'000);
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(ran.size(), AnalysisIngestQueue::kCapacity - 2);
    for (std::size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i], static_cast<int>(i));
}

}  // namespace
}  // namespace velmora
