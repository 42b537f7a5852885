#pragma once

#include <cstdint>
#include <functional>

#include "platform/Subscription.hpp"

namespace velmora {

// Key presses meant for other applications, observed for the application's global hot key.
// `keyCode` is the platform's virtual key code and `flags` the modifier flags (EventFlags).
class GlobalKeyMonitor {
  public:
    struct KeyDown {
        std::uint16_t keyCode = 0;
        std::uint64_t flags = 0;
    };
    // Called on a thread of the implementation's choosing.
    using Handler = std::function<void(const KeyDown&)>;

    virtual ~GlobalKeyMonitor() = default;
    // Nothing is observed once the subscription ends; an empty subscription when the system refuses.
    virtual Subscription addKeyDownMonitor(Handler handler) = 0;
};

}  // namespace velmora
