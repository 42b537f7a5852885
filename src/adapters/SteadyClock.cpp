/*
 * Takes elapsed time from the steady clock, which system clock changes leave alone, and calendar
 * time from the system clock.
 */
#include "adapters/SteadyClock.hpp"

#include <thread>

namespace velmora {

Clock::TimePoint SteadyClock::now() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

Clock::WallTime SteadyClock::wallNow() const {
    return std::chrono::system_clock::now();
}

void SteadyClock::sleep(Duration d) {
    // A zero or negative duration returns at once.
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

}  // namespace velmora
