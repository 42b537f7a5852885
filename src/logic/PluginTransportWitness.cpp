/*
 * Reduces song-position posts to two mutex-guarded timestamps and derives a three-way answer from
 * them: unknown, rolling or not rolling.
 */
#include "logic/PluginTransportWitness.hpp"

namespace velmora {

namespace {
constexpr double kReportingWindow = 2.0;
constexpr double kMovementWindow = 1.3;
}  // namespace

PluginTransportWitness& PluginTransportWitness::shared() {
    static PluginTransportWitness witness;
    return witness;
}

void PluginTransportWitness::recordPost(Clock::TimePoint at, bool moved) {
    std::lock_guard guard(lock_);
    times_.lastPushAt = at;
    if (moved) times_.lastMovementAt = at;
}

PluginTransportWitness::Times PluginTransportWitness::times() const {
    std::lock_guard guard(lock_);
    return times_;
}

std::optional<bool> PluginTransportWitness::rolling(Clock::TimePoint now) const {
    // Both times are copied in one locked read, so they belong together; the rule then runs
    // without the lock.
    return rollingAt(times(), now);
}

std::optional<bool> PluginTransportWitness::rollingAt(const Times& times, Clock::TimePoint now) {
    // An age of exactly 2 s already counts as silence. A post 0.5 s old with movement 1.5 s old
    // gives false, not nullopt.
    if (!times.lastPushAt || Clock::toSeconds(now - *times.lastPushAt) >= kReportingWindow)
        return std::nullopt;
    return times.lastMovementAt && Clock::toSeconds(now - *times.lastMovementAt) < kMovementWindow;
}

void PluginTransportWitness::reset() {
    std::lock_guard guard(lock_);
    times_ = {};
}

}  // namespace velmora
