#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/HttpClient.hpp"

namespace velmora {

// HttpClient on libcurl. Easy handles are pooled so that connections to the same host are reused
// between requests; redirects are followed only as the request allows; TLS peer and host verification stay
// on; only http and https are spoken. A reply body longer than the configured limit ends the exchange with
// DataLengthExceedsMaximum; a header name or value holding CR, LF or NUL is refused before anything
// is sent, so that no caller's text can add a header or split the request. Memory that runs out while
// a reply is read is raised as std::bad_alloc once libcurl has returned, not taken for a failed transfer.
class CurlHttpClient final : public HttpClient {
  public:
    // 64 MiB: far above any reply the backend or the sign-in service sends.
    static constexpr std::size_t kDefaultMaxReplyBytes = std::size_t{64} << 20;

    explicit CurlHttpClient(std::size_t maxReplyBytes = kDefaultMaxReplyBytes);
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    HttpResult send(const HttpRequest& request) override;

    // Whether this machine has a network at all, read when a host could not be found or reached.
    struct MachineNetwork {
        bool interfaceUp = true;   // an interface other than loopback is up with an address
        bool defaultRoute = true;  // an IPv4 or IPv6 default route exists
        static MachineNetwork read();
    };
    // The URL-loading code of a failed transfer (`curlCode` a CURLcode, `osError` the connect's system
    // error as CURLINFO_OS_ERRNO gives it). A host that cannot be found or reached while this machine
    // has no network is no connection, not the host's fault: no interface but loopback is up, or the
    // network was unreachable with no default route (unreachable alone also comes from an IPv6-only
    // host on an IPv4-only machine). `network` is read only for such a failure.
    static HttpErrorCode errorCodeFor(int curlCode, long osError,
                                      const std::function<MachineNetwork()>& network);

  private:
    // One exchange with `url`; a redirect's absolute target goes to `redirectTarget`.
    HttpResult exchange(const HttpRequest& request, const std::string& url, Clock::Duration timeout,
                        std::string* redirectTarget);
    void* takeHandle();
    void giveBack(void* handle);

    const std::size_t maxReplyBytes_;
    std::mutex mutex_;
    std::vector<void*> idle_;
};

}  // namespace velmora
