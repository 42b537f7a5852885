#pragma once

#include <chrono>
#include <cmath>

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

    void sleepSeconds(double seconds) { sleep(Clock::seconds(seconds)); }
    // The longest duration the system speaks of: a century. It leaves room for a deadline
    // `now() + d` to be formed without overflow for any time a steady clock reaches.
    static constexpr Duration kLongest = std::chrono::hours(24 * 36525);

    // A duration in seconds, saturated: values beyond a century (including infinities) become
    // kLongest or -kLongest, and NaN becomes zero, so neither the conversion nor a deadline built
    // from it can overflow.
    static Duration seconds(double s) {
        if (std::isnan(s)) return Duration::zero();
        const double ticks = s * static_cast<double>(std::nano::den);
        const double limit = static_cast<double>(kLongest.count());
        if (ticks >= limit) return kLongest;
        if (ticks <= -limit) return -kLongest;
        return Duration(static_cast<Duration::rep>(ticks));
    }
    static double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }
};

}  // namespace velmora
