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
    // A duration in seconds, saturated: values beyond what a Duration holds (including infinities)
    // become Duration::max() or Duration::min(), and NaN becomes zero, so no caller's number can
    // overflow the conversion.
    static Duration seconds(double s) {
        if (std::isnan(s)) return Duration::zero();
        const double ticks = s * static_cast<double>(std::nano::den);
        // 2^63 is the first double past the largest tick count; -2^63 is itself representable.
        constexpr double kLimit = 9223372036854775808.0;
        if (ticks >= kLimit) return Duration::max();
        if (ticks <= -kLimit) return Duration::min();
        return Duration(static_cast<Duration::rep>(ticks));
    }
    static double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }
};

}  // namespace velmora
