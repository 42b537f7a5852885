#include "base/Difference.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::difference {

namespace {

constexpr double kRelativeSlack = 1e-9;

bool allFinite(double a, double b, double limit) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(limit);
}

double slack(double a, double b, double limit) {
    return kRelativeSlack * std::max({1.0, std::fabs(a), std::fabs(b), std::fabs(limit)});
}

// Where d stands against the limit: -1 below it, 0 on it, 1 above it; nothing when d is not a number.
// Finite operands within the slack of the limit are on it.
int side(double d, double a, double b, double limit) {
    const double s = allFinite(a, b, limit) ? slack(a, b, limit) : 0.0;
    if (d > limit + s) return 1;
    if (d < limit - s) return -1;
    return 0;
}

}  // namespace

bool atMost(double a, double b, double limit) {
    const double d = std::fabs(a - b);
    return !std::isnan(d) && !std::isnan(limit) && side(d, a, b, limit) <= 0;
}

bool above(double a, double b, double limit) {
    const double d = std::fabs(a - b);
    return !std::isnan(d) && !std::isnan(limit) && side(d, a, b, limit) > 0;
}

bool atLeast(double a, double b, double limit) {
    const double d = std::fabs(a - b);
    return !std::isnan(d) && !std::isnan(limit) && side(d, a, b, limit) >= 0;
}

bool below(double a, double b, double limit) {
    const double d = std::fabs(a - b);
    return !std::isnan(d) && !std::isnan(limit) && side(d, a, b, limit) < 0;
}

bool signedAtLeast(double a, double b, double limit) {
    const double d = a - b;
    return !std::isnan(d) && !std::isnan(limit) && side(d, a, b, limit) >= 0;
}

}  // namespace velmora::difference
