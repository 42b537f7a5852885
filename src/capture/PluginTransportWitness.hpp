#pragma once

#include <mutex>
#include <optional>

#include "platform/Clock.hpp"

namespace velmora {

// When the companion plug-ins last reported and when the song position they report last moved.
// The transport control reads it to tell whether Logic's transport is rolling after it pressed a
// key. One instance is made by the service graph and shared by the passive capture tracker and the
// transport control; every read and write of its two times happens under its lock.
class PluginTransportWitness {
  public:
    explicit PluginTransportWitness(Clock& clock);

    // A post was seen; `moved` when its song position moved against the same instance's last one.
    void notePush(bool moved);
    // Nothing when no post came within the last 2 s; else whether the position moved within 1.3 s.
    std::optional<bool> rolling() const;

    Clock::TimePoint lastPushAt() const;
    Clock::TimePoint lastMovementAt() const;

  private:
    Clock& clock_;
    mutable std::mutex lock_;
    Clock::TimePoint lastPushAt_;
    Clock::TimePoint lastMovementAt_;
};

}  // namespace velmora
