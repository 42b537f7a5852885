#pragma once

#include <mutex>
#include <optional>

#include "platform/Clock.hpp"

namespace velmora {

// What the companion plug-ins have seen of the song position: when any instance last posted one,
// and when a post last showed it moving. The passive capture of the user's playback records every
// post here; play and stop read it as a witness of the transport that does not depend on Logic's
// accessibility tree.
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
    // Whether the transport rolls according to the plug-ins: nothing when none posted in the last
    // 2 s; otherwise true when the last movement is less than 1.3 s old.
    std::optional<bool> rolling(Clock::TimePoint now) const;
    // What a set of times says at `now`, by the rule of `rolling`.
    static std::optional<bool> rollingAt(const Times& times, Clock::TimePoint now);
    void reset();

  private:
    mutable std::mutex lock_;
    Times times_;
};

}  // namespace velmora
