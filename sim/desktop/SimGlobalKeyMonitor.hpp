#pragma once

#include <memory>
#include <vector>

#include "platform/EventTap.hpp"
#include "platform/GlobalKeyMonitor.hpp"

namespace velmora::sim {

// The global key monitor of the simulated desktop: a passive keyboard tap that reports every
// key-down the user types and swallows nothing.
class SimGlobalKeyMonitor final : public GlobalKeyMonitor {
  public:
    explicit SimGlobalKeyMonitor(EventTap& tap) : tap_(tap) {}
    Subscription addKeyDownMonitor(Handler handler) override;

  private:
    EventTap& tap_;
};

}  // namespace velmora::sim
