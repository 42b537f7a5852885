/*
 * Stores two times under a lock and judges them by age on each query, so a stalled transport shows
 * without a further post.
 */
#include "capture/PluginTransportWitness.hpp"

namespace velmora {

namespace {
// Halved so that subtracting it from the present does not overflow; before any post, rolling()
// therefore returns nothing.
constexpr Clock::TimePoint kDistantPast{Clock::Duration::min() / 2};
}

PluginTransportWitness::PluginTransportWitness(Clock& clock)
    : clock_(clock), lastPushAt_(kDistantPast), lastMovementAt_(kDistantPast) {}

void PluginTransportWitness::notePush(bool moved) {
    const auto now = clock_.now();
    std::lock_guard guard(lock_);
    lastPushAt_ = now;
    if (moved) lastMovementAt_ = now;
}

std::optional<bool> PluginTransportWitness::rolling() const {
    const auto now = clock_.now();
    std::lock_guard guard(lock_);
    // At exactly 2 s the answer is already nothing.
    if (now - lastPushAt_ >= Clock::seconds(2)) return std::nullopt;
    return now - lastMovementAt_ < Clock::seconds(1.3);
}

Clock::TimePoint PluginTransportWitness::lastPushAt() const {
    std::lock_guard guard(lock_);
    return lastPushAt_;
}

Clock::TimePoint PluginTransportWitness::lastMovementAt() const {
    std::lock_guard guard(lock_);
    return lastMovementAt_;
}

}  // namespace velmora
