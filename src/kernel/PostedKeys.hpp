#pragma once

#include <cstdint>

#include "platform/AXTypes.hpp"
#include "platform/Clock.hpp"
#include "platform/EventPoster.hpp"
#include "platform/Events.hpp"

namespace velmora {

// The fixed value the application writes into the source-user-data field of every key event it
// posts, so that the input shield's keyboard tap lets the application's own keys pass while it
// swallows the user's. ("VELM" in ASCII.)
inline constexpr std::int64_t kPostedEventMarker = 0x56454C4D;

// Every key the application posts is made here, so that none goes out without the marker.
namespace PostedKeys {

// A key event of the application's own: the key, its modifier flags and the marker.
InputEvent event(EventType type, std::uint16_t virtualKey, std::uint64_t flags = 0);

// Posts a marked key-down and then a marked key-up of the key to the process, `gapSeconds` apart
// on the clock (no pause for 0). False when either event could not be posted.
// `downPosted`, when given, turns true once the key-down was posted: a throw after it leaves the key
// possibly down in the application.
bool press(EventPoster& events, Clock& clock, Pid pid, std::uint16_t virtualKey, std::uint64_t flags = 0,
           double gapSeconds = 0.02, bool* downPosted = nullptr);

}  // namespace PostedKeys

}  // namespace velmora
