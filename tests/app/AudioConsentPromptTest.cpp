// The audio-analysis consent question asked from a tool's thread: the answer given on the GUI
// thread reaches the waiting thread, and a window that goes away never leaves it waiting.
#include "app/AudioConsentPrompt.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Log.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/Sanitizer.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

struct ConsentPromptTest : ::testing::Test {
    sim::VirtualClock clock;
    sim::QueuedMainExecutor main{clock};  // this thread is the GUI thread
    std::vector<AudioConsentPrompt::Answer> shown;
    AudioConsentPrompt prompt{main, [this](AudioConsentPrompt::Answer answer) { shown.push_back(answer); }};

    // Runs the GUI thread's queue until the question is on screen (or 30 s pass, stretched under
    // a sanitizer).
    bool pumpUntilShown(std::size_t count) {
        for (int i = 0; i < 30000 * testing::kWaitStretch && shown.size() < count; ++i) {
            main.drain();
            std::this_thread::sleep_for(1ms);
        }
        return shown.size() >= count;
    }
    static bool settles(std::future<bool>& answer) {
        return answer.wait_for(testing::stretched(30s)) == std::future_status::ready;
    }
};

TEST_F(ConsentPromptTest, TheAnswerGivenOnTheGuiThreadReachesTheWaitingToolThread) {
    auto ask = prompt.asker();
    auto first = std::async(std::launch::async, ask);
    ASSERT_TRUE(pumpUntilShown(1));
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);  // waits for the user
    shown[0](true);
    shown[0](false);  // a second answer to the same question changes nothing
    ASSERT_TRUE(settles(first));
    EXPECT_TRUE(first.get());

    auto second = std::async(std::launch::async, ask);
    ASSERT_TRUE(pumpUntilShown(2));
    shown[1](false);  // "Not Now"
    ASSERT_TRUE(settles(second));
    EXPECT_FALSE(second.get());
}

// The question's showing failing at any one of its allocations on the GUI thread: the asking thread
// goes on at once, told that nobody answered; a question that was shown is answered as usual.
TEST_F(ConsentPromptTest, AQuestionThatCannotBeShownEndsTheWaitAtOnceUnanswered) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    auto ask = prompt.asker();
    std::size_t unasked = 0;
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        auto asking = std::async(std::launch::async, [&]() -> std::optional<bool> {
            try {
                return ask();
            } catch (const AudioConsentPrompt::Unasked&) {
                return std::nullopt;
            }
        });
        for (int i = 0; i < 30000 * testing::kWaitStretch && main.queued() == 0; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(main.queued(), 1u);
        const auto failedBefore = testing::nthAllocationsFailed();
        testing::failNthAllocationOnThisThread(n);
        // As the application's executor does, a job that throws ends itself only.
        runContained("test", "a queued job failed", [&] { main.drain(); });
        testing::failNthAllocationOnThisThread(0);
        const bool wasShown = !shown.empty();
        if (wasShown) shown.back()(true);
        ASSERT_EQ(asking.wait_for(testing::stretched(30s)), std::future_status::ready);
        const auto answer = asking.get();
        if (wasShown) {
            EXPECT_EQ(answer, std::optional<bool>(true));
        } else {
            EXPECT_FALSE(answer);
            ++unasked;
        }
        shown.clear();
        if (testing::nthAllocationsFailed() == failedBefore) break;
    }
    EXPECT_GT(unasked, 0u);
}

TEST_F(ConsentPromptTest, ClosingTheWindowLetsAWaitingThreadGoWithNo) {
    auto ask = prompt.asker();
    auto waiting = std::async(std::launch::async, ask);
    ASSERT_TRUE(pumpUntilShown(1));
    prompt.close();  // the window goes while the question is open
    ASSERT_TRUE(settles(waiting));
    EXPECT_FALSE(waiting.get());
    shown[0](true);  // a late answer from a dialog being torn down is harmless

    // Later questions answer no at once and show nothing.
    EXPECT_FALSE(ask());
    main.drain();
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(ConsentPromptTest, AQuestionStillQueuedWhenTheWindowGoesIsNeverShown) {
    auto waiting = std::async(std::launch::async, prompt.asker());
    while (main.queued() == 0) std::this_thread::sleep_for(1ms);
    prompt.close();
    ASSERT_TRUE(settles(waiting));
    EXPECT_FALSE(waiting.get());
    main.drain();
    EXPECT_TRUE(shown.empty());
}

TEST_F(ConsentPromptTest, TheAskerOutlivesThePromptAndAnswersNo) {
    std::function<bool()> ask;
    {
        AudioConsentPrompt shortLived(main,
                                      [this](AudioConsentPrompt::Answer answer) { shown.push_back(answer); });
        ask = shortLived.asker();
    }
    auto answer = std::async(std::launch::async, ask);
    ASSERT_TRUE(settles(answer));
    EXPECT_FALSE(answer.get());
    main.drain();
    EXPECT_TRUE(shown.empty());
}

TEST_F(ConsentPromptTest, AskingOnTheGuiThreadAnswersNoInsteadOfWaitingForItself) {
    EXPECT_FALSE(prompt.ask());
    main.drain();
    EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace velmora
