#pragma once

#include "platform/Clock.hpp"

namespace velmora {

// The system's calendar time, read at each read, beside another clock's elapsed time: `now()` and
// `sleep` are that clock's, so deadlines and pauses keep its pace, while a time stamp shows a
// suspend or a step of the system clock as it happened.
class SystemWallClock final : public Clock {
  public:
    explicit SystemWallClock(Clock& elapsed) : elapsed_(elapsed) {}

    TimePoint now() const override { return elapsed_.now(); }
    WallTime wallNow() const override;
    void sleep(Duration d) override { elapsed_.sleep(d); }

  private:
    Clock& elapsed_;
};

}  // namespace velmora
