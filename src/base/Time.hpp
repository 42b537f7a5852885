#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::timefmt {

// A point in calendar time (the same type as the clock port's wall time).
using WallTime = std::chrono::system_clock::time_point;

// "2025-03-01T14:05:09Z": internet date and time in UTC, whole seconds.
std::string iso8601(WallTime t);
// Also with fractional seconds: "2025-03-01T14:05:09.250Z".
std::string iso8601Fractional(WallTime t);
// Reads both forms, and offsets such as "+02:00"; nothing for anything else, including dates that do
// not exist (31 February, 29 February outside a leap year) and out-of-range times or offsets.
std::optional<WallTime> parseIso8601(std::string_view text);

}  // namespace velmora::timefmt

namespace velmora {

// The one time-stamp form of the application: "2026-01-01T00:00:00.000Z", UTC with milliseconds and
// of fixed width, so that comparing two stamps as text orders them in time. Records keep stamps as
// this text, never as dates.
namespace Timestamp {
std::string format(timefmt::WallTime t);
// A stamp read back: only text in the form `format` writes; nothing for any other form of a date.
std::optional<timefmt::WallTime> parse(std::string_view stamp);
// The stamp of a clock's present wall time (any clock with `wallNow()`).
template <class AnyClock>
std::string now(const AnyClock& clock) {
    return format(clock.wallNow());
}
}  // namespace Timestamp

}  // namespace velmora
