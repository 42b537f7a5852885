#pragma once

#include <string>

namespace velmora::web {

// The host of an http(s) address, without port, user part or IPv6 brackets; empty when there is
// none.
std::string hostOf(const std::string& url);

// Whether a package or feed may be fetched from `url`: https with a host, or, when
// `allowLoopbackHttp`, plain http to this machine. Addresses with blanks are refused.
bool isSecureDownloadAddress(const std::string& url, bool allowLoopbackHttp);

}  // namespace velmora::web
