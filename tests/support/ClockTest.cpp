#include "platform/Clock.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Clock, SecondsConvertExactlyInRangeAndSaturateBeyondIt) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        Clock::Duration expected;
    };
    const Case cases[] = {
        {0.0, Clock::Duration::zero()},
        {1.5, std::chrono::milliseconds(1500)},
        {-0.25, std::chrono::milliseconds(-250)},
        {3.1e9, std::chrono::seconds(3'100'000'000LL)},
        {1e300, Clock::kLongest},
        {9.3e9, Clock::kLongest},
        {kInf, Clock::kLongest},
        {-1e300, -Clock::kLongest},
        {-kInf, -Clock::kLongest},
        {std::numeric_limits<double>::quiet_NaN(), Clock::Duration::zero()},
    };
    for (const auto& c : cases) EXPECT_EQ(Clock::seconds(c.seconds), c.expected) << c.seconds;
}

TEST(Clock, ADeadlineFromAnyDurationStaysAfterNow) {
    // A steady clock that has run for fifty years: forming a deadline from an infinite wait must not
    // wrap around to the past.
    const Clock::TimePoint now{std::chrono::hours(24 * 365 * 50)};
    EXPECT_GT(now + Clock::seconds(std::numeric_limits<double>::infinity()), now);
    EXPECT_GT(now + Clock::seconds(1e300), now);
    EXPECT_LT(now + Clock::seconds(-1e300), now);
}

}  // namespace
}  // namespace velmora
