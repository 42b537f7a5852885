#include "base/HttpUrl.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>

namespace velmora {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct UrlHandleFree {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// One part of a parsed address: nothing when the address lacks it.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

std::optional<HttpUrl> HttpUrl::parse(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    // libcurl would also read "http:/host" or a scheme-less "host/path"; only the full form counts.
    auto sep = text.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    HttpUrl url;
    url.scheme = lower(text.substr(0, sep));
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;

    UrlHandle handle(curl_url());
    if (!handle) return std::nullopt;
    // The path is kept as written: no "." or ".." segments are folded away.
    if (curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return std::nullopt;
    // User information in the address would let "https://good.example@evil.example" look trusted.
    // An "@" anywhere in the authority counts, even with an empty user name.
    const std::string_view afterScheme = text.substr(sep + 3);
    const std::string_view authority = afterScheme.substr(0, afterScheme.find_first_of("/?#"));
    // libcurl would take "https:///host" as naming a host; written so, the address names none.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    if (part(handle.get(), CURLUPART_USER) || part(handle.get(), CURLUPART_PASSWORD) ||
        part(handle.get(), CURLUPART_OPTIONS))
        return std::nullopt;

    auto host = part(handle.get(), CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    url.host = lower(*host);
    if (url.host.empty()) return std::nullopt;
    url.port = part(handle.get(), CURLUPART_PORT).value_or("");

    // libcurl reports an absent path as "/"; the address as written had none.
    const std::string_view tail =
        afterScheme.substr(std::min(afterScheme.find_first_of("/?#"), afterScheme.size()));
    url.path =
        tail.empty() || tail.front() != '/' ? std::string() : part(handle.get(), CURLUPART_PATH).value_or("");
    if (auto query = part(handle.get(), CURLUPART_QUERY)) url.rest = "?" + *query;
    if (auto fragment = part(handle.get(), CURLUPART_FRAGMENT)) url.rest += "#" + *fragment;
    return url;
}

bool HttpUrl::isLoopback() const {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8 as a real dotted quad: four numbers of at most 255, none with a leading zero,
    // so that no text the resolver would look up as a name passes.
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

bool HttpUrl::sameOrigin(const HttpUrl& other) const {
    auto effectivePort = [](const HttpUrl& url) {
        if (!url.port.empty()) return url.port;
        return std::string(url.scheme == "https" ? "443" : "80");
    };
    return scheme == other.scheme && host == other.host && effectivePort(*this) == effectivePort(other);
}

std::string percentEncode(std::string_view value) {
    if (value.empty() || value.size() > static_cast<std::size_t>(INT_MAX)) return {};
    // libcurl keeps exactly the unreserved characters and encodes every other byte as %XX.
    char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    if (!escaped) return {};
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

}  // namespace velmora
