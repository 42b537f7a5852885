#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/AXTypes.hpp"

// Raw control positions: 64-bit integers with saturating arithmetic, so that no step of a write
// loop can overflow, and checked conversions to and from the floating-point numbers that
// accessibility values carry.
namespace velmora::raw {

using Raw = std::int64_t;

namespace detail {
// 2^63: the doubles a raw value holds lie in [-kRawLimit, kRawLimit).
inline constexpr double kRawLimit = 9223372036854775808.0;
inline bool holds(double whole) {
    return whole >= -kRawLimit && whole < kRawLimit;
}
}  // namespace detail

inline Raw add(Raw a, Raw b) {
    Raw r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<Raw>::max() : std::numeric_limits<Raw>::min();
    return r;
}

inline Raw sub(Raw a, Raw b) {
    Raw r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<Raw>::max() : std::numeric_limits<Raw>::min();
    return r;
}

inline Raw mul(Raw a, Raw b) {
    Raw r;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? std::numeric_limits<Raw>::min() : std::numeric_limits<Raw>::max();
    return r;
}

// |a − b|, saturating.
inline Raw distance(Raw a, Raw b) {
    Raw d = sub(a, b);
    if (d == std::numeric_limits<Raw>::min()) return std::numeric_limits<Raw>::max();
    return d < 0 ? -d : d;
}

// Rounds half away from zero. Returns nullopt for NaN/inf or a number no raw value holds, where a
// plain cast would be undefined behaviour.
inline std::optional<Raw> rounded(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    double r = std::round(d);
    if (!detail::holds(r)) return std::nullopt;
    return static_cast<Raw>(r);
}

// Truncated toward zero, with the same checks.
inline std::optional<Raw> truncated(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    double r = std::trunc(d);
    if (!detail::holds(r)) return std::nullopt;
    return static_cast<Raw>(r);
}

// An accessibility value read as an integer: a number with no fraction that a raw value can hold.
inline std::optional<Raw> fromValue(const AXValue& v) {
    const double* n = v.number();
    if (!n || !std::isfinite(*n) || std::trunc(*n) != *n) return std::nullopt;
    return truncated(*n);
}

// A closed range of raw values, lower ≤ upper.
struct Range {
    Raw lower = 0;
    Raw upper = 0;
    Raw span() const { return sub(upper, lower); }
    Raw clamp(Raw r) const { return r < lower ? lower : (r > upper ? upper : r); }
    friend bool operator==(const Range&, const Range&) = default;
};

}  // namespace velmora::raw
