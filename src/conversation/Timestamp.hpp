#pragma once

#include <string>

#include "platform/Clock.hpp"

namespace velmora {

// The one time-stamp form of the application: "2026-01-01T00:00:00.000Z", UTC with milliseconds and
// of fixed width, so that comparing two stamps as text orders them in time. Records keep stamps as
// this text, never as dates.
namespace Timestamp {
std::string format(Clock::WallTime t);
inline std::string now(const Clock& clock) {
    return format(clock.wallNow());
}
}  // namespace Timestamp

}  // namespace velmora
