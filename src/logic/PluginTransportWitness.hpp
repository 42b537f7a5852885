#pragma once

#include <mutex>
#include <optional>

#include "platform/Clock.hpp"

namespace velmora {

// Song-position evidence from the companion plug-ins: time of the latest post carrying a position
// and time of the latest post where it had advanced. Fed by the passive capture tracker; play and
// stop consult it as a second opinion on the transport that bypasses the accessibility tree.
class PluginTransportWitness {
  public:
    // The last post and the last moving post, as read under the lock.
    struct Times {
        std::optional<Clock::TimePoint> lastPushAt;
        std::optional<Clock::TimePoint> lastMovementAt;
    };

    // The one instance of the process, made on first use.
    static PluginTransportWitness& shared();

    // One song-position post of any instance; `moved` when it showed the position moving.
    void recordPost(Clock::TimePoint at, bool moved);
    Times times() const;
    // Plug-ins' view of the transport. nullopt without a post in the past 2 s; true if the position
    // advanced within the past 1.3 s.
    std::optional<bool> rolling(Clock::TimePoint now) const;
    // What a set of times says at `now`, by the rule of `rolling`.
    static std::optional<bool> rollingAt(const Times& times, Clock::TimePoint now);
    void reset();

  private:
    mutable std::mutex lock_;
    Times times_;
};

}  // namespace velmora
