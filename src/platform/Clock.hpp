#pragma once

#include <chrono>

namespace velmora {

// Time for the whole system. Every sleep, poll and deadline goes through a Clock, so that tests run
// on virtual time: a virtual clock's sleep advances time at once and runs what the simulation has
// due.
class Clock {
  public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic time, for deadlines and intervals.
    virtual TimePoint now() const = 0;
    // Calendar time, for time stamps.
    virtual WallTime wallNow() const = 0;
    // Blocks the calling thread for the duration (no-op for zero or negative durations).
    virtual void sleep(Duration d) = 0;

    void sleepSeconds(double seconds) {
        sleep(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
    }
    static Duration seconds(double s) {
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
    }
    static double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }
};

}  // namespace velmora
