/*
 * Parses the address first; any scheme but https then needs both the caller's permission and a
 * loopback host.
 */
#include "base/WebAddress.hpp"

#include "base/HttpUrl.hpp"

namespace velmora::web {

bool isSecureDownloadAddress(const std::string& url, bool allowLoopbackHttp) {
    const auto parsed = HttpUrl::parse(url);
    if (!parsed) return false;
    if (parsed->scheme == "https") return true;
    return allowLoopbackHttp && parsed->isLoopback();
}

}  // namespace velmora::web
