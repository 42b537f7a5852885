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
        {9.2e9, std::chrono::seconds(9'200'000'000LL)},
        {1e300, Clock::Duration::max()},
        {9.3e9, Clock::Duration::max()},
        {kInf, Clock::Duration::max()},
        {-1e300, Clock::Duration::min()},
        {-kInf, Clock::Duration::min()},
        {std::numeric_limits<double>::quiet_NaN(), Clock::Duration::zero()},
    };
    for (const auto& c : cases) EXPECT_EQ(Clock::seconds(c.seconds), c.expected) << c.seconds;
}

}  // namespace
}  // namespace velmora
