#pragma once

// The difference of two readings against a threshold.
//
// Readings come from decimal texts ("-6.4 dB", "2.01 kHz", a meter's "0.15"), and in binary neither
// they nor their difference is exact: -6.4 - -6.0 is 0.40000000000000036, 0.15 - 0.10 is
// 0.04999999999999999. A difference that is on the threshold in decimal must count as on it, so
// these comparisons take a difference within a billionth of the threshold (relative to the largest
// magnitude involved, and never less than a billionth) as equal to it: far below any step a display
// can show, far above what binary arithmetic loses. Neither reading is rounded.
//
// An infinite or not-a-number operand is compared as it is: a not-a-number difference is neither
// within nor beyond any threshold.
namespace velmora::difference {

// |a - b| <= limit
bool atMost(double a, double b, double limit);
// |a - b| > limit
bool above(double a, double b, double limit);
// |a - b| >= limit
bool atLeast(double a, double b, double limit);
// |a - b| < limit
bool below(double a, double b, double limit);

// a - b >= limit, with the sign kept (a rise from b to a of at least `limit` when it is positive).
bool signedAtLeast(double a, double b, double limit);

}  // namespace velmora::difference
