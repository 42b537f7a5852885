#include "base/WebAddress.hpp"

namespace velmora::web {

std::string hostOf(const std::string& url) {
    auto begin = url.find("://");
    if (begin == std::string::npos) return {};
    begin += 3;
    auto end = url.find_first_of("/?#", begin);
    std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        return close == std::string::npos ? std::string{} : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool isSecureDownloadAddress(const std::string& url, bool allowLoopbackHttp) {
    if (url.find_first_of(" \t\r\n") != std::string::npos) return false;
    if (url.rfind("https://", 0) == 0) return !hostOf(url).empty();
    if (url.rfind("http://", 0) != 0 || !allowLoopbackHttp) return false;
    const auto host = hostOf(url);
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

}  // namespace velmora::web
