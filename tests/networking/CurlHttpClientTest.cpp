#include "adapters/CurlHttpClient.hpp"

#include <array>
#include <atomic>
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

HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = Clock::seconds(10);
    return request;
}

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
    std::atomic<std::size_t> size{0};
    sim::StandInServer server(
        [&](const RecordedRequest&) { return ScriptedReply::raw(200, std::string(size, 'b')); });
    CurlHttpClient http(100'000);

    size = 100'000;
    auto fits = http.send(get(server.baseURL() + "/x"));
    ASSERT_TRUE(fits.ok()) << fits.error().description;
    EXPECT_EQ(fits.response().body.size(), 100'000u);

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

    auto request = get(server.baseURL() + "/x");
    request.headers.set("X-Note", "plain value: with colon");
    auto plain = http.send(request);
    ASSERT_TRUE(plain.ok()) << plain.error().description;
    EXPECT_EQ(seen, 1);
}

// Also when the held exchange is one the request reached through a redirect it follows.
TEST(CurlHttpClient, ACancelAbandonsAnExchangeTheServerHolds) {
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
        request.timeout = Clock::seconds(600);
        request.openRedirects = 1;
        request.cancelled = [&] { return stop.load(); };

        testing::Gate finished;
        finished.open();
        std::optional<HttpResult> result;
        std::thread sender([&] {
            result = http.send(request);
            finished.arriveAndWait();
        });
        held.waitForArrivals(1);
        stop = true;
        // The bound is generous against a loaded machine; the server keeps its answer until it opens.
        const bool endedWhileHeld = finished.waitForArrivals(1, std::chrono::seconds(20));
        held.open();
        sender.join();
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
    for (const Case c : {Case{0, 307, 1}, Case{5, 308, 6}, Case{6, 200, 7}}) {
        seen.clear();
        request.sameOriginRedirects = c.limit;
        auto r = http.send(request);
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
    sim::StandInServer other([&](const RecordedRequest& r) {
        std::lock_guard lock(mutex);
        seen.push_back(r);
        return ScriptedReply::raw(200, "arrived");
    });
    sim::StandInServer server(
        [&](const RecordedRequest&) { return redirectTo(302, other.baseURL() + "/there"); });
    CurlHttpClient http;
    auto request = putWithPayload(server.baseURL() + "/start", "Authorization", "Bearer secret");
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
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/there");
    EXPECT_EQ(seen[0].body, "");
    EXPECT_FALSE(seen[0].header("Authorization"));
}

}  // namespace
}  // namespace velmora
