/*
 * Checks that comparing the distance between two doubles with a limit gives the answer decimal
 * arithmetic would, despite binary rounding. One table holds pairs exactly on the limit, the next
 * holds pairs as little as 0.01 off it, so together they bound how much rounding error the
 * comparisons may forgive. The last test covers infinities and NaN, where the comparisons stop
 * being each other's opposites.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/Difference.hpp"

namespace velmora {
namespace {

// Pairs whose decimal difference is exactly the threshold; in binary each comes out a little above
// or below it.
TEST(Difference, ADifferenceOnTheThresholdIsOnIt) {
    struct Case {
        double a, b, limit;
    };
    const Case cases[] = {
        {-6.4, -6.0, 0.4}, {-5.6, -6.0, 0.4}, {-0.4, 0.0, 0.4},    {-6.2, -6.0, 0.2}, {3.1, 3.0, 0.1},
        {2.1, 2.0, 0.1},   {-3.1, -3.0, 0.1}, {-32.7, -31.7, 1.0}, {-7.7, -7.0, 0.7}, {0.15, 0.10, 0.05},
        {0.4, 1.4, 1.0},   {4.1, 2.6, 1.5},   {-63.6, -69.6, 6.0}, {2010, 2412, 402}, {-6.0, -6.2, 0.2},
        {15.0, 10.0, 5.0}, {1e-9, 0, 1e-9},   {19990, 19995, 5.0},
    };
    // 3.1 - 3.0 gives 0.10000000000000009, so a plain <= 0.1 would say no; 0.15 - 0.10 falls just
    // short of 0.05, so a plain >= would too. On the limit both inclusive forms must hold and both
    // strict ones must fail.
    for (const auto& c : cases) {
        EXPECT_TRUE(difference::atMost(c.a, c.b, c.limit)) << c.a << " " << c.b << " " << c.limit;
        EXPECT_TRUE(difference::atLeast(c.a, c.b, c.limit)) << c.a << " " << c.b << " " << c.limit;
        EXPECT_FALSE(difference::above(c.a, c.b, c.limit)) << c.a << " " << c.b << " " << c.limit;
        EXPECT_FALSE(difference::below(c.a, c.b, c.limit)) << c.a << " " << c.b << " " << c.limit;
        EXPECT_TRUE(difference::atMost(c.b, c.a, c.limit)) << "either order";
    }
    // Argument order matters in the signed form: -63.6 - (-69.6) is a rise of 6, the swapped call
    // a change of -6.
    EXPECT_TRUE(difference::signedAtLeast(-63.6, -69.6, 6));
    EXPECT_FALSE(difference::signedAtLeast(-69.6, -63.6, 6)) << "a fall is not a rise";
}

TEST(Difference, ADifferenceClearlyPastTheThresholdCounts) {
    struct Case {
        double a, b, limit;
        bool above;
    };
    const Case cases[] = {
        {-6.41, -6.0, 0.4, true},  {-6.45, -6.0, 0.4, true}, {0.41, 0, 0.4, true},
        {-6.39, -6.0, 0.4, false}, {-6.3, -6.0, 0.2, true},  {-5.9, -6.0, 0.2, false},
        {2009, 2412, 402, true},   {2011, 2412, 402, false}, {0.14, 0.10, 0.05, false},
        {0.16, 0.10, 0.05, true},  {-6.0, -6.0, 0, false},   {-6.1, -6.0, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(difference::above(c.a, c.b, c.limit), c.above) << c.a << " " << c.b << " " << c.limit;
        EXPECT_EQ(difference::atMost(c.a, c.b, c.limit), !c.above) << c.a << " " << c.b << " " << c.limit;
    }
    EXPECT_TRUE(difference::below(-6.39, -6.0, 0.4));
    EXPECT_FALSE(difference::atLeast(-6.39, -6.0, 0.4));
    EXPECT_FALSE(difference::signedAtLeast(-63.7, -69.6, 6));
    EXPECT_TRUE(difference::signedAtLeast(-63.5, -69.6, 6));
}

TEST(Difference, InfinitiesCompareAsTheyAreAndNotANumberNeverCompares) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(difference::above(-inf, -6.0, 0.4));
    EXPECT_FALSE(difference::atMost(-inf, -6.0, 1e300));
    EXPECT_TRUE(difference::atMost(-6.0, -7.0, inf));
    // Either value makes the distance NaN, and all five must then answer false, so above cannot be
    // written as the negation of atMost.
    for (double a : {nan, inf}) {
        const double b = a;  // inf - inf is not a number
        EXPECT_FALSE(difference::atMost(a, b, 0.4));
        EXPECT_FALSE(difference::above(a, b, 0.4));
        EXPECT_FALSE(difference::atLeast(a, b, 0.4));
        EXPECT_FALSE(difference::below(a, b, 0.4));
        EXPECT_FALSE(difference::signedAtLeast(a, b, 0.4));
    }
    // A NaN limit gets the same answer, though the distance here is an ordinary 0.
    EXPECT_FALSE(difference::atMost(-6.0, -6.0, nan));
    EXPECT_FALSE(difference::above(-6.0, -6.0, nan));
}

}  // namespace
}  // namespace velmora
