#include "base/WebAddress.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The address check that guards the update feed, the plug-in updater and the installer reads the
// host as libcurl does, so addresses built to make a hand-written split see another host fail.
TEST(WebAddress, OnlyHttpsOrLoopbackHttpPassesTrickyAddresses) {
    struct Case {
        const char* url;
        bool secure;    // allowed without loopback http
        bool loopback;  // allowed with loopback http
    };
    const Case cases[] = {
        {"https://downloads.example.com/Velmora-Plugin-1.5.0.pkg", true, true},
        {"HTTPS://Downloads.Example.COM/x.pkg", true, true},
        {"https://downloads.example.com:8443/x?y=%20#z", true, true},
        {"https://[2001:db8::1]/x", true, true},
        {"http://127.0.0.1:8080/feed.json", false, true},
        {"HTTP://LOCALHOST/feed.json", false, true},
        {"http://[::1]:9000/feed.json", false, true},
        // User information: the host is what follows it, and its mere presence is refused.
        {"https://good.example@evil.example/x", false, false},
        {"https://user:pass@downloads.example.com/x", false, false},
        {"http://localhost@evil.example/x", false, false},
        {"http://evil.example:80\\@127.0.0.1/x", false, false},
        // Backslashes and encoded characters: the host is the one libcurl would connect to.
        {"http://127.0.0.1\\evil.example/x", false, false},
        {"http://%31%32%37.0.0.1/x", false, true},
        {"http://127.0.0.1%2eevil.example/x", false, false},
        {"http://127.0.0.1.evil.example/x", false, false},
        {"http://localhost.evil.example/x", false, false},
        // Texts of digits and three dots that are no IPv4 address: the client would look them up
        // as names.
        {"http://127.0.0.999/x", false, false},
        {"http://127.0.0.4294967297/x", false, false},
        {"http://127.256.0.1/x", false, false},
        {"http://127.0.0.1.5/x", false, false},
        {"http://127.0.0.255/x", false, true},
        // Plain http elsewhere, other schemes, no host, broken literals and ports.
        {"http://downloads.example.com/x", false, false},
        {"ftp://downloads.example.com/x", false, false},
        {"file:///etc/passwd", false, false},
        {"https:downloads.example.com/x", false, false},
        {"https:///downloads.example.com/x", false, false},
        {"https://", false, false},
        {"http://[::1/x", false, false},
        {"https://downloads.example.com:99999/x", false, false},
        // White space anywhere, embedded or around.
        {" https://downloads.example.com/x", false, false},
        {"https://downloads.example.com/x ", false, false},
        {"https://downloads.exa mple.com/x", false, false},
        {"https://downloads.example.com/\tx", false, false},
        {"http://127.0.0.1\n.evil.example/x", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web::isSecureDownloadAddress(c.url, false), c.secure) << c.url;
        EXPECT_EQ(web::isSecureDownloadAddress(c.url, true), c.loopback) << c.url;
    }
}

}  // namespace
}  // namespace velmora
