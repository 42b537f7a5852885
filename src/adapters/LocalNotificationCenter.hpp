/*
 * Holds the observer list and its mutex through shared pointers, so that a subscription can tell
 * whether they still exist.
 */
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/NotificationCenter.hpp"

namespace velmora {

// The in-process notification centre.
class LocalNotificationCenter final : public NotificationCenter {
  public:
    void post(const std::string& name, const UserInfo& userInfo = {}) override;
    Subscription addObserver(const std::string& name, Handler handler) override;

  private:
    struct Observer {
        std::uint64_t id;
        std::string name;
        // Shared with post, which keeps the handler alive while calling it.
        std::shared_ptr<Handler> handler;
    };
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<Observer>> observers_ = std::make_shared<std::vector<Observer>>();
    // Guarded by the mutex.
    std::uint64_t nextId_ = 1;
};

}  // namespace velmora
