/*
 * Splits an http or https address into its parts, tells whether its host is this machine, and
 * percent-encodes single values. Parsing cuts from the left, first scheme, then authority, then
 * path and the rest, and gives nothing as soon as a part breaks a rule. The loopback test relies
 * on the lower-case, bracket-free host that parsing leaves.
 */
#include "networking/HttpUrl.hpp"

#include <cctype>

namespace velmora {

namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    // Passing tolower a negative char is undefined, hence the cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
}  // namespace

std::optional<HttpUrl> HttpUrl::parse(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    auto sep = text.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    HttpUrl url;
    url.scheme = lower(text.substr(0, sep));
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    std::string_view after = text.substr(sep + 3);
    // The authority ends at the first of these characters, so a colon or @ later on is never taken
    // for part of it. Host:8080/a?b#c gives host "host", port "8080", path "/a" and rest "?b#c".
    auto authorityEnd = after.find_first_of("/?#");
    std::string_view authority = after.substr(0, authorityEnd);
    std::string_view tail =
        authorityEnd == std::string_view::npos ? std::string_view{} : after.substr(authorityEnd);
    // User information in the address would let "https://good.example@evil.example" look trusted.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    // An IPv6 host has colons of its own, so its brackets mark where it ends: "[::1]:80" gives
    // host "::1" and port "80".
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        url.host = lower(authority.substr(1, close - 1));
        std::string_view portPart = authority.substr(close + 1);
        if (!portPart.empty()) {
            if (portPart.front() != ':') return std::nullopt;
            url.port = std::string(portPart.substr(1));
        }
    } else {
        auto colon = authority.rfind(':');
        url.host = lower(authority.substr(0, colon));
        if (colon != std::string_view::npos) url.port = std::string(authority.substr(colon + 1));
    }
    if (url.host.empty()) return std::nullopt;
    for (char c : url.port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    auto restStart = tail.find_first_of("?#");
    url.path = std::string(tail.substr(0, restStart));
    if (restStart != std::string_view::npos) url.rest = std::string(tail.substr(restStart));
    return url;
}

bool HttpUrl::isLoopback() const {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8 written as a dotted quad.
    if (host.rfind("127.", 0) != 0) return false;
    int dots = 0;
    // A letter ends the test, so a name such as "127.0.0.example" is not taken for loopback.
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return dots == 3;
}

std::string percentEncode(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // Works byte by byte, and unsigned so that the shifts index the table correctly: "/" is 0x2F
    // and becomes "%2F". A "%" becomes "%25", so a value must be encoded only once.
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace velmora
