#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.hpp"

namespace velmora::timefmt {

// "2025-03-01T14:05:09Z": internet date and time in UTC, whole seconds.
std::string iso8601(Clock::WallTime t);
// Also with fractional seconds: "2025-03-01T14:05:09.250Z".
std::string iso8601Fractional(Clock::WallTime t);
// Reads both forms, and offsets such as "+02:00"; nothing for anything else.
std::optional<Clock::WallTime> parseIso8601(std::string_view text);

}  // namespace velmora::timefmt
