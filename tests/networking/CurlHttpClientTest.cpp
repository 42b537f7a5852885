#include "adapters/CurlHttpClient.hpp"

#include <curl/curl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/standins/StandInServer.hpp"
#include "testing/Gate.hpp"

namespace velmora {
namespace {

using sim::RecordedRequest;
using sim::ScriptedReply;

// Base request for the tests, which then override single fields. The ten seconds bound a test
// whose server does not answer.
HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = Clock::seconds(10);
    return request;
}

// The location may be a bare path, which stays on the answering server, or a full URL, which can
// lead to another one.
ScriptedReply redirectTo(int status, const std::string& location) {
    ScriptedReply redirect = ScriptedReply::raw(status, "");
    redirect.headers["Location"] = location;
    return redirect;
}

// A request carrying a method, a body and a header of its own, to tell what a redirect repeats.
HttpRequest putWithPayload(const std::string& url, const std::string& header, const std::string& value) {
    auto request = get(url);
    request.method = "PUT";
    request.body = "payload";
    request.headers.set(header, value);
    return request;
}

TEST(CurlHttpClient, ReplyBodyAtTheLimitArrivesAndALongerOneIsAnError) {
    // The handler reads this when a request arrives, so one server can give replies of several
    // lengths. It is atomic because the handler can run on another thread than the test.
    std::atomic<std::size_t> size{0};
    sim::StandInServer server(
        [&](const RecordedRequest&) { return ScriptedReply::raw(200, std::string(size, 'b')); });
    CurlHttpClient http(100'000);

    size = 100'000;
    auto fits = http.send(get(server.baseURL() + "/x"));
    ASSERT_TRUE(fits.ok()) << fits.error().description;
    EXPECT_EQ(fits.response().body.size(), 100'000u);

    // The limit is inclusive: 100000 bytes passed above, and one more byte turns the whole reply
    // into an error instead of a shortened body.
    size = 100'001;
    auto tooLong = http.send(get(server.baseURL() + "/x"));
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.error().code, HttpErrorCode::DataLengthExceedsMaximum);
    EXPECT_EQ(tooLong.error().description, "the reply is larger than 100000 bytes");

    // The pooled handle is usable again after the refused reply.
    size = 10;
    auto after = http.send(get(server.baseURL() + "/x"));
    ASSERT_TRUE(after.ok()) << after.error().description;
    EXPECT_EQ(after.response().body, std::string(10, 'b'));
}

TEST(CurlHttpClient, HeaderWithALineBreakIsRefusedBeforeAnythingIsSent) {
    std::atomic<int> seen{0};
    sim::StandInServer server([&](const RecordedRequest&) {
        ++seen;
        return ScriptedReply::raw(200, "ok");
    });
    CurlHttpClient http;
    struct Case {
        std::string name, value;
    };
    // The first four cases break the value, the next two the name, and the last has no name at
    // all. The value with a NUL is built with an explicit length of 3, since a plain literal would
    // end at the NUL and become the valid value "a".
    const Case cases[] = {
        {"X-Note", "a\r\nX-Injected: 1"},
        {"X-Note", "a\nb"},
        {"X-Note", "a\rb"},
        {"X-Note", std::string("a\0b", 3)},
        {"X-Bad\r\nX-Other", "v"},
        {"X-Bad: x", "v"},
        {"", "v"},
    };
    for (const auto& c : cases) {
        auto request = get(server.baseURL() + "/x");
        request.headers.set(c.name, c.value);
        auto r = http.send(request);
        EXPECT_FALSE(r.ok()) << c.name << ": " << c.value;
    }
    EXPECT_EQ(seen, 0);

    // A colon is refused in a name, where it would end the name early, but is ordinary in a value.
    // This request also proves that the counter works, so the zero above means something.
    auto request = get(server.baseURL() + "/x");
    request.headers.set("X-Note", "plain value: with colon");
    auto plain = http.send(request);
    ASSERT_TRUE(plain.ok()) << plain.error().description;
    EXPECT_EQ(seen, 1);
}

// Also when the held exchange is one the request reached through a redirect it follows.
TEST(CurlHttpClient, ACancelAbandonsAnExchangeTheServerHolds) {
    // One gate for each round: the gate of the first round stays open once opened, so reusing it
    // would let the second exchange through at once.
    std::array<testing::Gate, 2> holds;
    std::atomic<std::size_t> round{0};
    sim::StandInServer server([&](const RecordedRequest& r) {
        if (r.path == "/moved") return redirectTo(302, "/x");
        holds[round.load()].arriveAndWait();
        return ScriptedReply::raw(200, "late");
    });
    CurlHttpClient http;
    for (const std::string path : {"/x", "/moved"}) {
        SCOPED_TRACE(path);
        auto& held = holds[round.load()];
        std::atomic<bool> stop{false};
        HttpRequest request = get(server.baseURL() + path);
        // Far longer than the 20 seconds waited below, so an exchange that ends in time was ended
        // by the cancel and not by its own time-out.
        request.timeout = Clock::seconds(600);
        request.openRedirects = 1;
        request.cancelled = [&] { return stop.load(); };

        testing::Gate finished;
        // Opened beforehand so that the sender's arrival is only counted and does not block it;
        // nobody opens this gate later.
        finished.open();
        std::optional<HttpResult> result;
        std::thread sender([&] {
            result = http.send(request);
            finished.arriveAndWait();
        });
        // The cancel must come after the server holds the request. Set earlier, it could stop the
        // request before it was sent, which is the separate case at the end of this test.
        held.waitForArrivals(1);
        stop = true;
        // The bound is generous against a loaded machine; the server keeps its answer until it opens.
        const bool endedWhileHeld = finished.waitForArrivals(1, std::chrono::seconds(20));
        // Opened whether or not the cancel worked: the handler is still waiting here, and a sender
        // that ignored the cancel could not be joined without the answer.
        held.open();
        sender.join();
        // The handler picks its gate before it arrives there, and that arrival was awaited above,
        // so moving on now cannot send this round's request to the next gate.
        ++round;
        EXPECT_TRUE(endedWhileHeld) << "the exchange waited for the server's answer";
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().code, HttpErrorCode::Cancelled);
    }

    // A request cancelled before it starts never reaches the server.
    auto before = get(server.baseURL() + "/y");
    before.cancelled = [] { return true; };
    auto refused = http.send(before);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, HttpErrorCode::Cancelled);
    // One arrival for each round. "/moved" answers before it touches a gate, so only the "/x" it
    // leads to is counted.
    EXPECT_EQ(holds[0].arrived() + holds[1].arrived(), 2);
}

TEST(CurlHttpClient, RedirectsWithinTheOriginAreRepeatedWholeUpToTheRequestsLimit) {
    // /hop/N answers 307 (odd N) or 308 (even N) to /hop/N+1 until /hop/7, which answers 200.
    std::mutex mutex;
    std::vector<RecordedRequest> seen;
    sim::StandInServer server([&](const RecordedRequest& r) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(r);
        }
        const int n = std::stoi(r.path.substr(std::string("/hop/").size()));
        if (n >= 7) return ScriptedReply::raw(200, "arrived");
        return redirectTo(n % 2 ? 307 : 308, "/hop/" + std::to_string(n + 1));
    });
    CurlHttpClient http;
    auto request = putWithPayload(server.baseURL() + "/hop/1", "X-Note", "kept");

    struct Case {
        int limit;
        int status;
        std::size_t exchanges;
    };
    // A limit of N allows N + 1 exchanges. With 0, only /hop/1 is asked and its 307 is the answer;
    // with 5, the sixth exchange is /hop/6, whose even number gives 308; with 6, the seventh
    // reaches /hop/7 and its 200.
    for (const Case c : {Case{0, 307, 1}, Case{5, 308, 6}, Case{6, 200, 7}}) {
        seen.clear();
        request.sameOriginRedirects = c.limit;
        auto r = http.send(request);
        // Running out of redirects is no error: the caller gets the last redirect as a response
        // with its own status.
        ASSERT_TRUE(r.ok()) << r.error().description;
        EXPECT_EQ(r.response().status, c.status) << c.limit;
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), c.exchanges) << c.limit;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].path, "/hop/" + std::to_string(i + 1));
            EXPECT_EQ(seen[i].method, "PUT");
            EXPECT_EQ(seen[i].body, "payload");
            EXPECT_EQ(seen[i].header("X-Note"), "kept");
        }
    }
}

// Open redirects go anywhere over http or https, but carry only the address: a GET with none of the
// request's headers or body. Without them, or past their number, the redirect is the answer.
TEST(CurlHttpClient, OpenRedirectsCarryNothingOfTheRequestButTheAddress) {
    std::mutex mutex;
    std::vector<RecordedRequest> seen;
    // A second server has a port of its own and so is another origin, although both run on this
    // machine.
    sim::StandInServer other([&](const RecordedRequest& r) {
        std::lock_guard lock(mutex);
        seen.push_back(r);
        return ScriptedReply::raw(200, "arrived");
    });
    sim::StandInServer server(
        [&](const RecordedRequest&) { return redirectTo(302, other.baseURL() + "/there"); });
    CurlHttpClient http;
    auto request = putWithPayload(server.baseURL() + "/start", "Authorization", "Bearer secret");
    // Stays set for both sends, to show that an allowance for the same origin does not cover a
    // redirect to another one.
    request.sameOriginRedirects = 3;

    auto kept = http.send(request);
    ASSERT_TRUE(kept.ok()) << kept.error().description;
    EXPECT_EQ(kept.response().status, 302);

    request.openRedirects = 1;
    auto followed = http.send(request);
    ASSERT_TRUE(followed.ok()) << followed.error().description;
    EXPECT_EQ(followed.response().status, 200);
    EXPECT_EQ(followed.response().body, "arrived");
    std::lock_guard lock(mutex);
    // Exactly one request over both sends: the first stopped at the 302 and never reached this
    // server.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/there");
    EXPECT_EQ(seen[0].body, "");
    EXPECT_FALSE(seen[0].header("Authorization"));
}

// A host that cannot be found or reached is no connection only when this machine has no network.
TEST(CurlHttpClientOffline, AFailedLookupOrConnectIsNoConnectionOnlyWithoutANetwork) {
    using Machine = CurlHttpClient::MachineNetwork;
    // The first flag tells whether an interface is up, the second whether there is a default
    // route.
    const Machine online{true, true}, noInterface{false, false}, noRoute{true, false};
    struct Case {
        const char* name;
        int curlCode;
        long osError;
        Machine machine;
        HttpErrorCode expected;
    };
    // The two kinds of failure use different evidence. A failed lookup counts as no connection
    // only without an interface, so a missing default route still gives CannotFindHost. A failed
    // connect needs ENETUNREACH as well as a missing route; other errors blame the host.
    const std::vector<Case> cases{
        {"lookup, no interface", CURLE_COULDNT_RESOLVE_HOST, 0, noInterface,
         HttpErrorCode::NotConnectedToInternet},
        {"lookup, online", CURLE_COULDNT_RESOLVE_HOST, 0, online, HttpErrorCode::CannotFindHost},
        {"lookup, no default route", CURLE_COULDNT_RESOLVE_HOST, 0, noRoute, HttpErrorCode::CannotFindHost},
        {"proxy lookup, no interface", CURLE_COULDNT_RESOLVE_PROXY, 0, noInterface,
         HttpErrorCode::NotConnectedToInternet},
        {"connect, no interface", CURLE_COULDNT_CONNECT, ENETUNREACH, noInterface,
         HttpErrorCode::NotConnectedToInternet},
        {"unreachable, no default route", CURLE_COULDNT_CONNECT, ENETUNREACH, noRoute,
         HttpErrorCode::NotConnectedToInternet},
        // An IPv6-only host seen from an IPv4-only machine.
        {"unreachable, online", CURLE_COULDNT_CONNECT, ENETUNREACH, online,
         HttpErrorCode::CannotConnectToHost},
        {"host unreachable, no default route", CURLE_COULDNT_CONNECT, EHOSTUNREACH, noRoute,
         HttpErrorCode::CannotConnectToHost},
        {"timed out connect, online", CURLE_COULDNT_CONNECT, ETIMEDOUT, online,
         HttpErrorCode::CannotConnectToHost},
        {"refused, no interface", CURLE_COULDNT_CONNECT, ECONNREFUSED, noInterface,
         HttpErrorCode::CannotConnectToHost},
        {"time-out, no interface", CURLE_OPERATION_TIMEDOUT, 0, noInterface, HttpErrorCode::TimedOut},
        {"TLS, no interface", CURLE_SSL_CONNECT_ERROR, 0, noInterface, HttpErrorCode::SecureConnectionFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        // The machine's network is passed as a callable, not a value, so the test can count
        // whether the mapping asked for it.
        const auto code = CurlHttpClient::errorCodeFor(c.curlCode, c.osError, [&] {
            ++reads;
            return c.machine;
        });
        EXPECT_EQ(code, c.expected);
        // Only a lookup or connect failure asks what the machine's network is.
        const bool hostFailure = c.curlCode == CURLE_COULDNT_RESOLVE_HOST ||
                                 c.curlCode == CURLE_COULDNT_CONNECT ||
                                 c.curlCode == CURLE_COULDNT_RESOLVE_PROXY;
        // A refused connection is the exception among connect failures: a host answered, so the
        // network need not be looked at.
        EXPECT_EQ(reads > 0, hostFailure && c.osError != ECONNREFUSED);
    }
}

// On a machine whose only network is loopback (a network namespace of its own, in a child process): a
// host name and an address elsewhere both fail as no connection, and a closed local port is still
// refused by its host.
TEST(CurlHttpClientOffline, ARealRequestOnAMachineWithOnlyLoopbackIsNoConnection) {
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    // Leaving the network namespace cannot simply be undone for the test process, so a child does
    // it and sends its results back through the pipe.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(results[0]);
        // The first call needs privileges. The second also makes a user namespace, in which an
        // ordinary user holds them, where the kernel allows it. Exit code 77 tells the parent to
        // skip.
        if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(77);
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq lo{};
        std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
        if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &lo) != 0) ::_exit(78);
        // Loopback starts down in a new network namespace. The flags were read first so that only
        // IFF_UP is added and the others are kept.
        lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
        if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0) ::_exit(78);
        ::close(s);
        // Made after the namespace change, so that its sockets belong to the new namespace.
        CurlHttpClient http;
        int codes[3];
        int at = 0;
        for (const char* url :
             {"http://offline-check.example.com/", "http://198.51.100.7/", "http://127.0.0.1:9/"}) {
            auto request = get(url);
            request.timeout = Clock::seconds(20);
            const auto result = http.send(request);
            codes[at++] = result.ok() ? 0 : result.error().numericCode();
        }
        // The codes are small enough for the pipe to take in one piece. The child then leaves
        // through _exit, which runs none of the exit handlers it inherited from the test runner
        // and flushes none of its copied buffers.
        const bool written = ::write(results[1], codes, sizeof codes) == static_cast<ssize_t>(sizeof codes);
        ::_exit(written ? 0 : 79);
    }
    ::close(results[1]);
    int codes[3] = {0, 0, 0};
    // The parent closed its own write end first, so a child that exits without writing gives end
    // of file here and not an endless wait.
    const auto got = ::read(results[0], codes, sizeof codes);
    ::close(results[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Checked before the byte count, because a skipping child writes nothing. Codes 78 (loopback
    // setup) and 79 (writing the results) fail the next assertion.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the kernel refuses a network namespace here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof codes));
    EXPECT_EQ(codes[0], static_cast<int>(HttpErrorCode::NotConnectedToInternet)) << "a host name";
    EXPECT_EQ(codes[1], static_cast<int>(HttpErrorCode::NotConnectedToInternet)) << "an address elsewhere";
    EXPECT_EQ(codes[2], static_cast<int>(HttpErrorCode::CannotConnectToHost)) << "a closed local port";
}

}  // namespace
}  // namespace velmora
