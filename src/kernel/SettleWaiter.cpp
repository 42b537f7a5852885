#include "kernel/SettleWaiter.hpp"

#include <cmath>

namespace velmora::SettleWaiter {

bool wait(Clock& clock, double deadline, double interval, const std::function<bool()>& condition) {
    if (condition()) return true;
    // A budget or interval that is not a positive finite number must not hang the caller.
    if (!std::isfinite(deadline) || deadline < 0) deadline = 0;
    if (!std::isfinite(interval) || interval <= 0) interval = 0.001;
    const auto end = clock.now() + Clock::seconds(deadline);
    while (true) {
        if (!(clock.now() < end)) return false;
        clock.sleepSeconds(interval);
        if (condition()) return true;
    }
}

}  // namespace velmora::SettleWaiter
