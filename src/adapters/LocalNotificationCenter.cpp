/*
 * Calls the handlers registered under exactly the posted name, on the posting thread and in order
 * of registration.
 */
#include "adapters/LocalNotificationCenter.hpp"

#include <algorithm>

namespace velmora {

void LocalNotificationCenter::post(const std::string& name, const UserInfo& userInfo) {
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard lock(*mutex_);
        for (auto& o : *observers_)
            if (o.name == name) handlers.push_back(o.handler);
    }
    // Called without the lock, so a handler may post, subscribe or unsubscribe; one removed
    // meanwhile is still called this time.
    for (auto& h : handlers) (*h)(name, userInfo);
}

Subscription LocalNotificationCenter::addObserver(const std::string& name, Handler handler) {
    std::lock_guard lock(*mutex_);
    auto id = nextId_++;
    observers_->push_back({id, name, std::make_shared<Handler>(std::move(handler))});
    // Weak references let the subscription outlive the centre, in which case its removal does
    // nothing.
    std::weak_ptr<std::mutex> weakMutex = mutex_;
    std::weak_ptr<std::vector<Observer>> weakObservers = observers_;
    return Subscription([weakMutex, weakObservers, id] {
        auto m = weakMutex.lock();
        auto obs = weakObservers.lock();
        if (!m || !obs) return;
        std::lock_guard lock(*m);
        obs->erase(std::remove_if(obs->begin(), obs->end(), [id](const Observer& o) { return o.id == id; }),
                   obs->end());
    });
}

}  // namespace velmora
