#pragma once

#include <mutex>
#include <vector>

#include "platform/HttpClient.hpp"

namespace velmora {

// HttpClient on libcurl. Easy handles are pooled so that connections to the same host are reused
// between requests; redirects are not followed; TLS peer and host verification stay on; only http
// and https are spoken.
class CurlHttpClient final : public HttpClient {
  public:
    CurlHttpClient();
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    HttpResult send(const HttpRequest& request) override;

  private:
    void* takeHandle();
    void giveBack(void* handle);

    std::mutex mutex_;
    std::vector<void*> idle_;
};

}  // namespace velmora
