#include "kernel/PostedKeys.hpp"

namespace velmora::PostedKeys {

InputEvent event(EventType type, std::uint16_t virtualKey, std::uint64_t flags) {
    InputEvent e;
    e.type = type;
    e.keyCode = virtualKey;
    e.flags = flags;
    e.userData = kPostedEventMarker;
    return e;
}

bool press(EventPoster& events, Clock& clock, Pid pid, std::uint16_t virtualKey, std::uint64_t flags,
           double gapSeconds, bool* downPosted) {
    const bool down = events.postToPid(pid, event(EventType::KeyDown, virtualKey, flags));
    // A throw from the key-down post skips this line, so the flag keeps the value the caller gave
    // it.
    if (downPosted) *downPosted = true;
    if (gapSeconds > 0) clock.sleepSeconds(gapSeconds);
    // The key-up is posted even when the key-down reported failure; the two results are combined
    // only afterwards.
    const bool up = events.postToPid(pid, event(EventType::KeyUp, virtualKey, flags));
    return down && up;
}

}  // namespace velmora::PostedKeys
