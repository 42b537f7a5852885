#pragma once

#include "platform/Events.hpp"

namespace velmora {

// Synthetic input: events posted to one process, or to the session's HID event stream (where the
// real pointer and every application see them), and the pointer itself.
class EventPoster {
  public:
    virtual ~EventPoster() = default;

    // False when the event could not be made or posted.
    virtual bool postToPid(Pid pid, const InputEvent& event) = 0;
    virtual bool postToHIDSystem(const InputEvent& event) = 0;

    virtual void warpPointer(Point location) = 0;
    // The pointer's location, when it can be read.
    virtual std::optional<Point> pointerLocation() = 0;
};

}  // namespace velmora
