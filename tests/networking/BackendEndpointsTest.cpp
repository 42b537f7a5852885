/*
 * Checks how the backend addresses are worked out from environment variables, and how the URL type
 * takes an address apart, compares origins and refuses bad input. The resolving tests pass a
 * lookup function built from a map, so a case states its whole environment and the process's real
 * variables play no part. The URL tests run mainly from tables whose rows are printed on failure,
 * so a new rule is usually one more row.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/HttpUrl.hpp"
#include "networking/Backend.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

// The lambda holds its own copy of the map, so it stays valid after the argument is gone. A name
// missing from the map gives nullopt, which keeps an unset variable distinct from one set to
// blanks.
Backend::Environment env(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// A row states all three addresses, so an override that spilled over into a neighbouring endpoint
// would fail the row.
struct EndpointCase {
    const char* what;
    std::map<std::string, std::string> environment;
    std::string chat;
    std::string audio;
    std::string validateEmail;
};

TEST(BackendEndpoints, ResolvesFromTheEnvironment) {
    // The host part comes from the constant, so a new default base needs no edit here; the paths
    // under it are spelled out and do.
    const std::string def = Backend::kDefaultBaseURL;
    const EndpointCase cases[] = {
        {"nothing set", {}, def + "/api/ai/chat", def + "/api/ai/audio", def + "/api/auth/validate-email"},
        {"base with blanks and tabs",
         {{"VELMORA_API_BASE", " \thttps://b.example\t "}},
         "https://b.example/api/ai/chat",
         "https://b.example/api/ai/audio",
         "https://b.example/api/auth/validate-email"},
        {"base with several trailing slashes",
         {{"VELMORA_API_BASE", "https://b.example///"}},
         "https://b.example/api/ai/chat",
         "https://b.example/api/ai/audio",
         "https://b.example/api/auth/validate-email"},
        {"base with a path",
         {{"VELMORA_API_BASE", "https://b.example/v2/"}},
         "https://b.example/v2/api/ai/chat",
         "https://b.example/v2/api/ai/audio",
         "https://b.example/v2/api/auth/validate-email"},
        {"blank base",
         {{"VELMORA_API_BASE", "  \t "}},
         def + "/api/ai/chat",
         def + "/api/ai/audio",
         def + "/api/auth/validate-email"},
        {"chat override replaces only chat",
         {{"VELMORA_API_URL", "https://c.example/other/path"}},
         "https://c.example/other/path",
         def + "/api/ai/audio",
         def + "/api/auth/validate-email"},
        {"audio override replaces only audio",
         {{"VELMORA_AUDIO_URL", "https://a.example/x"}},
         def + "/api/ai/chat",
         "https://a.example/x",
         def + "/api/auth/validate-email"},
        {"plain http to this machine is allowed",
         {{"VELMORA_API_BASE", "http://127.0.0.1:8123"}},
         "http://127.0.0.1:8123/api/ai/chat",
         "http://127.0.0.1:8123/api/ai/audio",
         "http://127.0.0.1:8123/api/auth/validate-email"},
        {"plain http elsewhere is ignored",
         {{"VELMORA_API_BASE", "http://b.example"}},
         def + "/api/ai/chat",
         def + "/api/ai/audio",
         def + "/api/auth/validate-email"},
        {"not an address is ignored",
         {{"VELMORA_API_URL", "b.example/chat"}},
         def + "/api/ai/chat",
         def + "/api/ai/audio",
         def + "/api/auth/validate-email"},
        {"user information is refused",
         {{"VELMORA_API_BASE", "https://good.example@evil.example"}},
         def + "/api/ai/chat",
         def + "/api/ai/audio",
         def + "/api/auth/validate-email"},
    };
    for (const auto& c : cases) {
        auto e = Backend::resolve(env(c.environment));
        EXPECT_EQ(e.chatURL, c.chat) << c.what;
        EXPECT_EQ(e.audioURL, c.audio) << c.what;
        EXPECT_EQ(e.validateEmailURL, c.validateEmail) << c.what;
    }
}

TEST(BackendEndpoints, RefusedOverrideIsLogged) {
    // The capture has to exist before resolve runs, because the refusal is logged during that
    // call. The resolved addresses are dropped here; the table above covers them.
    testing::ScopedCapturingLog log;
    Backend::resolve(env({{"VELMORA_API_BASE", "http://b.example"}}));
    EXPECT_TRUE(log->contains("[Backend] VELMORA_API_BASE must use https"));
}

TEST(BackendEndpoints, ReportAddressesFollowTheChatAddress) {
    // The last two path components are swapped for the given two: "/api/ai/chat" loses "ai/chat"
    // and gains "errors/report".
    EXPECT_EQ(Backend::derivedURL("https://b.example/api/ai/chat", "errors", "report"),
              "https://b.example/api/errors/report");
    // Deeper paths keep what lies above those two components, so "/x/y/z/chat" leaves "/x/y" as
    // the prefix.
    EXPECT_EQ(Backend::derivedURL("https://c.example/x/y/z/chat", "conversations", "log-turn"),
              "https://c.example/x/y/conversations/log-turn");
}

TEST(HttpUrlTest, LoopbackAndPercentEncoding) {
    EXPECT_TRUE(HttpUrl::parse("http://localhost:99/x")->isLoopback());
    EXPECT_TRUE(HttpUrl::parse("http://[::1]:99/")->isLoopback());
    // Addresses beginning with 127 count as this machine, not just 127.0.0.1.
    EXPECT_TRUE(HttpUrl::parse("http://127.1.2.3")->isLoopback());
    // The host here is a name that merely starts like a loopback address, so a plain prefix
    // comparison would get it wrong.
    EXPECT_FALSE(HttpUrl::parse("http://127.0.0.1.evil.example")->isLoopback());
    EXPECT_FALSE(HttpUrl::parse("ftp://127.0.0.1").has_value());
    EXPECT_FALSE(HttpUrl::parse("https://").has_value());
    // Encoding works on bytes: "é" is two bytes in UTF-8 and becomes "%C3%A9". Reserved characters
    // such as ":" and "/" are encoded too, so the result fits inside a single query value.
    EXPECT_EQ(percentEncode("https://velmora.app/a b?x=1&y=é"),
              "https%3A%2F%2Fvelmora.app%2Fa%20b%3Fx%3D1%26y%3D%C3%A9");
    EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
    // The explicit length of 2 matters: built from the literal alone, the string would end at the
    // zero byte and be empty.
    EXPECT_EQ(percentEncode(std::string("\0\xff", 2)), "%00%FF");
    EXPECT_EQ(percentEncode(""), "");
}

TEST(HttpUrlTest, TakesAnAddressApart) {
    struct Case {
        const char* text;
        HttpUrl expected;
    };
    // Only the scheme is lowercased; the host keeps its case and the path keeps its "..". A port
    // or path that was not written stays empty, with no default filled in. IPv6 brackets are
    // dropped from the host, and the query with its "?" and the fragment with its "#" stay
    // together in the rest.
    const Case cases[] = {
        {"https://b.example", {"https", "b.example", "", "", ""}},
        {"HTTPS://B.Example:8443/A/../b?q=1&r=%20#top",
         {"https", "b.example", "8443", "/A/../b", "?q=1&r=%20#top"}},
        {"http://[::1]:99/x", {"http", "::1", "99", "/x", ""}},
        {"http://127.0.0.1:8123/api/ai/chat", {"http", "127.0.0.1", "8123", "/api/ai/chat", ""}},
        {"https://b.example?only=query", {"https", "b.example", "", "", "?only=query"}},
        {"https://b.example///", {"https", "b.example", "", "///", ""}},
    };
    for (const auto& c : cases) {
        auto url = HttpUrl::parse(c.text);
        // Stops the test before an empty optional would be dereferenced below.
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme, c.expected.scheme) << c.text;
        EXPECT_EQ(url->host, c.expected.host) << c.text;
        EXPECT_EQ(url->port, c.expected.port) << c.text;
        EXPECT_EQ(url->path, c.expected.path) << c.text;
        EXPECT_EQ(url->rest, c.expected.rest) << c.text;
    }
}

TEST(HttpUrlTest, TheSameOriginIsTheSameSchemeHostAndPort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"https://B.Example/x", "https://b.example:443/y?q", true},
        {"http://b.example", "HTTP://b.example:80/", true},
        {"https://b.example:0443/", "https://b.example/", true},
        {"https://b.example", "http://b.example", false},
        {"https://b.example:80", "http://b.example:80", false},
        {"https://b.example", "https://b.example:8443", false},
        {"http://b.example", "http://b.example:443", false},
        {"https://b.example", "https://b.example.evil.example", false},
        {"https://b.example", "https://a.b.example", false},
        {"http://127.0.0.1:99", "http://localhost:99", false},
    };
    for (const auto& c : cases) {
        auto a = HttpUrl::parse(c.a), b = HttpUrl::parse(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(a->sameOrigin(*b), c.same) << c.a << " " << c.b;
        // Asked in both directions, so an answer that depended on which side is the receiver would
        // show up.
        EXPECT_EQ(b->sameOrigin(*a), c.same) << c.b << " " << c.a;
    }
}

TEST(HttpUrlTest, RefusesWhatIsNotAPlainHttpAddress) {
    const char* refused[] = {
        "https://good.example@evil.example",
        "https://user:pw@b.example/",
        "https://@b.example",
        "https://:pw@b.example",
        "https://b.example:8x/",
        "https://b.example:99999/",
        "https://b.example/a b",
        "https://b.example/\n",
        "http:/b.example",
        "b.example/chat",
        "ftp://127.0.0.1",
        "https://",
        "https:///path",
        "https://[::1/",
        "file:///etc/passwd",
        "",
    };
    for (const char* text : refused) EXPECT_FALSE(HttpUrl::parse(text)) << text;
}

}  // namespace
}  // namespace velmora
