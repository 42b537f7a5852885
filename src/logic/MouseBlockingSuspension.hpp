#pragma once

#include "logic/MouseBlockingControl.hpp"

namespace velmora {

// Keeps the input shield's mouse blocking suspended for the life of a synthetic mouse gesture
// (clicks, drags, Mixer scrolling), so that the system's own events reach Logic.
class MouseBlockingSuspension {
  public:
    explicit MouseBlockingSuspension(MouseBlockingControl* shield) : shield_(shield) {
        if (shield_) shield_->suspendMouseBlocking();
    }
    ~MouseBlockingSuspension() {
        if (shield_) shield_->resumeMouseBlocking();
    }
    MouseBlockingSuspension(const MouseBlockingSuspension&) = delete;
    MouseBlockingSuspension& operator=(const MouseBlockingSuspension&) = delete;

  private:
    MouseBlockingControl* shield_;
};

}  // namespace velmora
