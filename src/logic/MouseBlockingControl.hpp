#pragma once

namespace velmora {

// What the synthetic mouse gestures need of the input shield: to let mouse events through its
// overlays for the length of a gesture, and to block them again afterwards.
class MouseBlockingControl {
  public:
    virtual ~MouseBlockingControl() = default;
    virtual void suspendMouseBlocking() = 0;
    virtual void resumeMouseBlocking() = 0;
};

}  // namespace velmora
