#pragma once

#include <cstdint>
#include <functional>

#include "platform/Clock.hpp"

namespace velmora {

// One-shot timers for background waits (retries, deadlines). A real event loop runs them in real
// time; the virtual clock runs them when a test or the simulation moves its time on, so nothing
// waits by putting a thread to sleep.
class Timers {
  public:
    using TimerId = std::uint64_t;

    virtual ~Timers() = default;

    // Calls `fire` once, `delay` from now, on a thread of the implementation's choosing.
    virtual TimerId scheduleAfter(Clock::Duration delay, std::function<void()> fire) = 0;
    // A timer that has not fired yet never fires; an unknown or spent id is ignored.
    virtual void cancel(TimerId id) = 0;
};

}  // namespace velmora
