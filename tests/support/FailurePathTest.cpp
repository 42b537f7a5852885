/*
 * Checks the two helpers that keep cleanup and error reporting working when a job throws.
 * ScopeExit is watched through a counter that its callback raises, and runOrFail through its
 * result, the text its failure callback builds and the lines the capturing log holds. The log is
 * set up before the first run because later expectations search it for lines that earlier runs
 * wrote.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "base/ScopeExit.hpp"
#include "platform/Log.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

TEST(ScopeExit, EndsWhatWasBegunOnReturnAndThrowButNotOnceReleased) {
    int ended = 0;
    {
        ScopeExit end([&] { ++ended; });
    }
    EXPECT_EQ(ended, 1);
    try {
        ScopeExit end([&] { ++ended; });
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ended, 2);
    {
        ScopeExit end([&] { ++ended; });
        // Releasing disarms the guard, so leaving this block must keep the count at 2.
        end.release();
    }
    EXPECT_EQ(ended, 2);
}

TEST(RunOrFail, AThrowReachesTheFailurePathWithItsTextAndGoesNoFurther) {
    testing::ScopedCapturingLog log;
    struct Case {
        std::exception_ptr error;
        std::string text;
    };
    // Running out of memory and a thrown int, which carries no message, get fixed sentences; the
    // runtime_error shows its own text.
    const Case cases[] = {
        {std::make_exception_ptr(std::bad_alloc()), "Velmora ran out of memory."},
        {std::make_exception_ptr(std::runtime_error("disk gone")), "disk gone"},
        {std::make_exception_ptr(42), "Velmora hit an internal error."},
    };
    for (const auto& c : cases) {
        std::string shown;
        const bool returned = runOrFail(
            "job", "the job failed", [&] { std::rethrow_exception(c.error); },
            [&](std::exception_ptr e) { shown = describeFailure(e); });
        EXPECT_FALSE(returned);
        EXPECT_EQ(shown, c.text);
    }
    EXPECT_TRUE(log->contains("[job] the job failed: disk gone"));

    bool failed = false;
    EXPECT_TRUE(runOrFail(
        "job", "the job failed", [] {}, [&](std::exception_ptr) { failed = true; }));
    EXPECT_FALSE(failed);

    // A failure path that throws in turn is contained too.
    EXPECT_FALSE(runOrFail(
        "job", "the job failed", [] { throw std::runtime_error("first"); },
        [](std::exception_ptr) { throw std::runtime_error("second"); }));
    EXPECT_TRUE(log->contains("[job] ending the failed work failed: second"));
}

}  // namespace
}  // namespace velmora
