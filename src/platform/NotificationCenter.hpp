#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/Subscription.hpp"

namespace velmora {

// The default notification centre: named notifications with an optional user-info dictionary.
// Observers are called synchronously on the posting thread, in the order they were added.
class NotificationCenter {
  public:
    using UserInfo = std::map<std::string, std::string>;
    using Handler = std::function<void(const std::string& name, const UserInfo& userInfo)>;

    virtual ~NotificationCenter() = default;
    virtual void post(const std::string& name, const UserInfo& userInfo = {}) = 0;
    virtual Subscription addObserver(const std::string& name, Handler handler) = 0;
};

}  // namespace velmora
