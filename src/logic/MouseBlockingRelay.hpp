#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "logic/MouseBlockingControl.hpp"

namespace velmora {

// Stands for a shield that is made after the services that need it: passes suspend and resume on to
// the shield set last, and does nothing while none is set. Safe from any thread; the shield is kept
// alive for the length of a call.
class MouseBlockingRelay final : public MouseBlockingControl {
  public:
    void setTarget(std::shared_ptr<MouseBlockingControl> target) {
        std::lock_guard lock(mutex_);
        target_ = std::move(target);
    }
    bool hasTarget() const {
        std::lock_guard lock(mutex_);
        return target_ != nullptr;
    }
    void suspendMouseBlocking() override {
        if (auto target = current()) target->suspendMouseBlocking();
    }
    void resumeMouseBlocking() override {
        if (auto target = current()) target->resumeMouseBlocking();
    }

  private:
    std::shared_ptr<MouseBlockingControl> current() const {
        std::lock_guard lock(mutex_);
        return target_;
    }

    mutable std::mutex mutex_;
    std::shared_ptr<MouseBlockingControl> target_;
};

}  // namespace velmora
