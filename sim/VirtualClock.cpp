/*
 * Holds virtual time and the reactions waiting on it, in a map sorted by due time and then by id.
 * Time moves in sleep alone, which takes the due reactions out one by one and runs each with its
 * own lock released.
 */
#include "sim/VirtualClock.hpp"

namespace velmora::sim {

Clock::WallTime VirtualClock::defaultStart() {
    // 2026-01-01T00:00:00Z
    return WallTime(std::chrono::seconds(1767225600));
}

VirtualClock::VirtualClock(WallTime start) : start_(start) {}

Clock::TimePoint VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::WallTime VirtualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    // Thirty seconds of virtual time after the default start read as 00:00:30Z of that day.
    return start_ + std::chrono::duration_cast<WallTime::duration>(now_.time_since_epoch());
}

void VirtualClock::followRealTime(Clock& real, std::thread::id pacer) {
    std::lock_guard lock(mutex_);
    real_ = &real;
    pacer_ = pacer;
}

void VirtualClock::stopFollowingRealTime() {
    std::lock_guard lock(mutex_);
    real_ = nullptr;
}

Clock* VirtualClock::realClock() const {
    std::lock_guard lock(mutex_);
    return real_;
}

void VirtualClock::sleep(Duration d) {
    std::unique_lock lock(mutex_);
    ++sleeps_;
    // A negative sleep becomes a zero one: it is still counted, and still runs what is already
    // due.
    if (d < Duration::zero()) d = Duration::zero();
    slept_ += d;
    // Fixed before any real wait, so time the pacer adds meanwhile is not added a second time.
    const TimePoint target = now_ + d;
    if (real_ && std::this_thread::get_id() != pacer_ && d > Duration::zero()) {
        // Off the pacer's thread the time really passes; the pacer runs what falls due meanwhile.
        Clock* real = real_;
        lock.unlock();
        real->sleep(d);
        lock.lock();
    }
    while (true) {
        auto it = reactions_.begin();
        // The first entry is looked up afresh each round, since a reaction may schedule, cancel or
        // sleep. Sleeping 100 ms from zero runs those due at 40 and 100 and leaves one at 120; if
        // the one at 40 schedules another 50 ms later, that runs too, at 90.
        if (it == reactions_.end() || target < it->first.at) break;
        if (now_ < it->first.at) now_ = it->first.at;
        auto reaction = std::move(it->second);
        // Erased before it runs, so a sleep inside the reaction cannot run it twice.
        reactions_.erase(it);
        lock.unlock();
        reaction();
        lock.lock();
    }
    // A reaction that slept, or the pacer, may have passed the target already; time is not set
    // back.
    if (now_ < target) now_ = target;
}

VirtualClock::ReactionId VirtualClock::schedule(TimePoint at, std::function<void()> reaction) {
    std::lock_guard lock(mutex_);
    auto id = nextId_++;
    reactions_.emplace(Key{at, id}, std::move(reaction));
    return id;
}

VirtualClock::ReactionId VirtualClock::scheduleAfter(Duration delay, std::function<void()> reaction) {
    std::lock_guard lock(mutex_);
    auto id = nextId_++;
    reactions_.emplace(Key{now_ + delay, id}, std::move(reaction));
    return id;
}

void VirtualClock::cancel(ReactionId id) {
    std::lock_guard lock(mutex_);
    // The map is sorted by time, so an id has to be searched for. An id that has already run is
    // not found, and nothing happens.
    for (auto it = reactions_.begin(); it != reactions_.end(); ++it) {
        if (it->first.id == id) {
            reactions_.erase(it);
            return;
        }
    }
}

std::size_t VirtualClock::pendingReactions() const {
    std::lock_guard lock(mutex_);
    return reactions_.size();
}

std::uint64_t VirtualClock::sleepCount() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

Clock::Duration VirtualClock::totalSlept() const {
    std::lock_guard lock(mutex_);
    return slept_;
}

void VirtualClock::resetCounters() {
    std::lock_guard lock(mutex_);
    sleeps_ = 0;
    slept_ = Duration::zero();
}

}  // namespace velmora::sim
