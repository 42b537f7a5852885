#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Clock.hpp"
#include "platform/Timers.hpp"

namespace velmora::sim {

// Virtual time for tests and the simulation. `sleep` advances time at once and runs every reaction
// that falls due on the way, in time order (ties in scheduling order), each at its own time, on the
// thread that moves time on. Its reactions are also the timers of the code under test.
class VirtualClock final : public Clock, public Timers {
  public:
    using ReactionId = std::uint64_t;

    // The calendar time at virtual time zero: 2026-01-01T00:00:00Z unless given.
    explicit VirtualClock(WallTime start = defaultStart());
    static WallTime defaultStart();

    TimePoint now() const override;
    WallTime wallNow() const override;
    void sleep(Duration d) override;
    // The same as sleep, for tests that move time on from outside.
    void advance(Duration d) { sleep(d); }
    void advanceSeconds(double s) { sleep(seconds(s)); }

    // Real-time mode, for the application's local run: the pacer thread moves time up to `real` (and
    // runs the main queue); a sleep on any other thread lasts its duration of real time, as a thread
    // on a real desktop does, and only then moves time on to its end where the pacer has not got
    // there yet. A sleep on the pacer's thread still moves time at once. `real` outlives the mode.
    void followRealTime(Clock& real, std::thread::id pacer = std::this_thread::get_id());
    void stopFollowingRealTime();
    // The real clock time follows, or nothing on plain virtual time.
    Clock* realClock() const;

    ReactionId schedule(TimePoint at, std::function<void()> reaction);
    ReactionId scheduleAfter(Duration delay, std::function<void()> reaction) override;
    void cancel(ReactionId id) override;
    std::size_t pendingReactions() const;

    // Counters: calls to sleep and the virtual time they spent.
    std::uint64_t sleepCount() const;
    Duration totalSlept() const;
    void resetCounters();

  private:
    struct Key {
        TimePoint at;
        ReactionId id;
        bool operator<(const Key& o) const { return at != o.at ? at < o.at : id < o.id; }
    };

    mutable std::recursive_mutex mutex_;
    TimePoint now_{};
    WallTime start_;
    ReactionId nextId_ = 1;
    std::map<Key, std::function<void()>> reactions_;
    Clock* real_ = nullptr;
    std::thread::id pacer_;
    std::uint64_t sleeps_ = 0;
    Duration slept_{};
};

}  // namespace velmora::sim
