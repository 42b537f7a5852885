#pragma once

namespace velmora {

// The desktop's permission to capture the screen (Screen Recording).
class ScreenCapturePermission {
  public:
    virtual ~ScreenCapturePermission() = default;

    // Whether the process may capture the screen; never asks the user.
    virtual bool preflight() = 0;
    // Asks the user when the answer is not yet known; whether the process may capture now.
    virtual bool request() = 0;
};

}  // namespace velmora
