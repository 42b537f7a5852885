#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

// A simulated slider's positions: 64-bit integers that saturate rather than overflow. The simulator
// keeps this arithmetic of its own, so that it never checks the application's raw-value code against
// itself.
namespace velmora::sim::raw {

using Raw = std::int64_t;

inline Raw saturated(long double r) {
    if (r >= static_cast<long double>(std::numeric_limits<Raw>::max()))
        return std::numeric_limits<Raw>::max();
    if (r <= static_cast<long double>(std::numeric_limits<Raw>::min()))
        return std::numeric_limits<Raw>::min();
    return static_cast<Raw>(r);
}

inline Raw add(Raw a, Raw b) {
    return saturated(static_cast<long double>(a) + static_cast<long double>(b));
}

inline Raw sub(Raw a, Raw b) {
    return saturated(static_cast<long double>(a) - static_cast<long double>(b));
}

inline Raw mul(Raw a, Raw b) {
    return saturated(static_cast<long double>(a) * static_cast<long double>(b));
}

// The nearest position, halves away from zero; nothing for a number that is not finite or lies
// beyond every position.
inline std::optional<Raw> rounded(double d) {
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<Raw>(std::llround(d));
}

// The positions a slider can hold, both ends included.
struct Range {
    Raw lower = 0;
    Raw upper = 0;
    Raw span() const { return sub(upper, lower); }
    Raw clamp(Raw r) const { return r < lower ? lower : (r > upper ? upper : r); }
    friend bool operator==(const Range&, const Range&) = default;
};

}  // namespace velmora::sim::raw
