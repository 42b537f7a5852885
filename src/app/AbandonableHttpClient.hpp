#pragma once

#include <atomic>

#include "platform/HttpClient.hpp"

namespace velmora {

// Passes exchanges on to another client, and gives every one of them up, as cancelled, once
// `abandon()` is called: a running exchange ends within the client's cancellation check, and later
// ones end at once. Work that nobody waits for (the turn logs and their images) goes through one, so
// that quitting never waits for a slow backend. Thread-safe.
class AbandonableHttpClient final : public HttpClient {
  public:
    explicit AbandonableHttpClient(HttpClient& inner) : inner_(inner) {}

    HttpResult send(const HttpRequest& request) override;
    void abandon() { abandoned_ = true; }

  private:
    HttpClient& inner_;
    std::atomic<bool> abandoned_{false};
};

}  // namespace velmora
