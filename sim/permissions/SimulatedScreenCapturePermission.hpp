#pragma once

#include <atomic>

#include "platform/ScreenCapturePermission.hpp"

namespace velmora::sim {

// A simulated permission service for screen capture: granted or not, and what the user answers
// when asked. Counts the calls of both kinds.
class SimulatedScreenCapturePermission final : public ScreenCapturePermission {
  public:
    explicit SimulatedScreenCapturePermission(bool granted = false) : granted_(granted) {}

    bool preflight() override {
        ++preflightCalls_;
        return granted_;
    }
    bool request() override {
        ++requestCalls_;
        if (!granted_ && userGrantsWhenAsked_) granted_ = true;
        return granted_;
    }

    void setGranted(bool granted) { granted_ = granted; }
    // Whether a request turns the permission on (the user clicks Allow).
    void setUserGrantsWhenAsked(bool grants) { userGrantsWhenAsked_ = grants; }
    int preflightCalls() const { return preflightCalls_; }
    int requestCalls() const { return requestCalls_; }

  private:
    std::atomic<bool> granted_;
    std::atomic<bool> userGrantsWhenAsked_{false};
    std::atomic<int> preflightCalls_{0};
    std::atomic<int> requestCalls_{0};
};

}  // namespace velmora::sim
