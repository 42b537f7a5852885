#pragma once

#include <string>

namespace velmora::web {

// Whether a package or feed may be fetched from `url`: https with a host, or, when
// `allowLoopbackHttp`, plain http to this machine. The address is read by libcurl's parser (see
// HttpUrl), so this check and the client that fetches agree on the host; addresses with blanks,
// control characters or user information are refused.
bool isSecureDownloadAddress(const std::string& url, bool allowLoopbackHttp);

}  // namespace velmora::web
