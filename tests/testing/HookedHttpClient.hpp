#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "platform/HttpClient.hpp"

namespace velmora::testing {

// An HttpClient in front of another one, so that a test can see each request, answer it itself
// (a transport failure, say) or hold it, without waiting on real time.
class HookedHttpClient final : public HttpClient {
  public:
    // Called on the sending thread before each exchange: a result answers the request instead of
    // the inner client; nothing passes it on. May block, and may throw to play a failing transport.
    using Hook = std::function<std::optional<HttpResult>(const HttpRequest&)>;

    explicit HookedHttpClient(HttpClient& inner) : inner_(inner) {}

    void setHook(Hook hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    HttpResult send(const HttpRequest& request) override {
        Hook hook;
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
        }
        if (hook)
            if (auto answer = hook(request)) return *answer;
        return inner_.send(request);
    }

  private:
    HttpClient& inner_;
    std::mutex mutex_;
    Hook hook_;
};

}  // namespace velmora::testing
