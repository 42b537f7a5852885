#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// An absolute http or https address taken apart, for the checks the client makes before it sends
// anything to an address that came from outside (an environment variable, a server).
struct HttpUrl {
    std::string scheme;  // lower-cased: "http" or "https"
    std::string host;    // without brackets for IPv6 literals, lower-cased
    std::string port;    // empty when not given
    std::string path;    // from the first "/" up to "?" or "#", may be empty
    std::string rest;    // "?query#fragment" as written, may be empty

    // Nothing unless the text is an absolute http(s) address with a host and no blanks or control
    // characters.
    static std::optional<HttpUrl> parse(std::string_view text);

    bool isLoopback() const;
    // The same scheme, host and port, an absent port counting as its scheme's default.
    bool sameOrigin(const HttpUrl& other) const;
    // https anywhere, plain http only to this machine: tokens never cross a network in the clear.
    bool isSafeForCredentials() const { return scheme == "https" || isLoopback(); }
};

// Percent-encodes everything but the unreserved characters (letters, digits, "-", ".", "_", "~"),
// for a value placed in a query string.
std::string percentEncode(std::string_view value);

}  // namespace velmora
