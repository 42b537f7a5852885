#pragma once

#include "platform/Clock.hpp"

namespace velmora {

// Real time: the steady clock and the calling thread's sleep.
class SteadyClock final : public Clock {
  public:
    TimePoint now() const override;
    WallTime wallNow() const override;
    void sleep(Duration d) override;
};

}  // namespace velmora
