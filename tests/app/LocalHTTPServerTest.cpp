#include "app/LocalHTTPServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "adapters/SteadyClock.hpp"
#include "app/RawConnection.hpp"
#include "sim/VirtualClock.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using testing::RawConnection;
using testing::responseBody;

// A server on a free port whose handler records every request and echoes the body.
class ServerFixture : public ::testing::Test {
  protected:
    void SetUp() override { startServer({}); }

    void startServer(LocalHTTPServer::Options options) {
        server_.reset();
        server_ = std::make_unique<LocalHTTPServer>(
            0,
            [this](const HTTPRequest& request) {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                return HTTPResponse{200, "text/plain", "echo:" + request.body};
            },
            clock_, options);
        ASSERT_FALSE(server_->start());
        ASSERT_TRUE(server_->isListening());
    }

    std::string exchange(const std::string& bytes, bool finish = false) {
        RawConnection c(server_->boundPort());
        EXPECT_TRUE(c.connected());
        c.send(bytes);
        if (finish) c.finishSending();
        return c.readAll();
    }

    std::vector<HTTPRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    SteadyClock clock_;
    std::mutex mutex_;
    std::vector<HTTPRequest> requests_;
    std::unique_ptr<LocalHTTPServer> server_;
};

TEST_F(ServerFixture, HostHeaderDecidesWhoReachesTheHandler) {
    struct Case {
        const char* hostLine;
        bool reaches;
    };
    for (auto c :
         {Case{"Host: 127.0.0.1:51234\r\n", true}, Case{"Host: localhost\r\n", true},
          Case{"Host: LOCALHOST:51234\r\n", true}, Case{"Host: [::1]:51234\r\n", true}, Case{"", true},
          Case{"Host: \r\n", true}, Case{"Host: example.test\r\n", false}, Case{"Host: ::1\r\n", false}}) {
        auto before = requests().size();
        std::string response = exchange(std::string("GET /health HTTP/1.1\r\n") + c.hostLine + "\r\n");
        EXPECT_EQ(requests().size(), before + (c.reaches ? 1 : 0)) << c.hostLine;
        if (c.reaches) {
            EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
        } else {
            EXPECT_EQ(response,
                      "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 47\r\n"
                      "Connection: close\r\n\r\n{\"error\":\"Forbidden: non-loopback Host header\"}")
                << c.hostLine;
        }
    }
}

TEST_F(ServerFixture, WebPagesAreRefused) {
    std::string response = exchange(
        "POST /analysis HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.test\r\n"
        "Content-Length: 2\r\n\r\n{}");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 403 Forbidden\r\n")) << response;
    EXPECT_EQ(responseBody(response), R"({"error":"Forbidden: cross-origin request"})");
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(response.find("Access-Control"), std::string::npos);
}

TEST_F(ServerFixture, IncompleteRequestsGetBadRequest) {
    for (std::string bytes :
         {"GET /health HTTP/1.1\r\n", "POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"}) {
        EXPECT_EQ(exchange(bytes, /*finish=*/true),
                  "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
                  "Connection: close\r\n\r\nBad Request");
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(ServerFixture, BodyOverSeveralWritesIsHandledOnceAndASecondRequestIsNotRead) {
    RawConnection c(server_->boundPort());
    c.send("POST /analysis HTTP/1.1\r\nHost: localhost\r\nContent-Len");
    c.send("gth: 11\r\n\r\nhello ");
    c.send("worldGET /second HTTP/1.1\r\n\r\n");
    std::string response = c.readAll();
    EXPECT_EQ(response,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 16\r\nConnection: close\r\n\r\n"
              "echo:hello world");
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].body, "hello world");
}

TEST_F(ServerFixture, OversizedRequestsAreAnsweredAtOnce) {
    // The body is never sent: the answer comes from the header alone.
    RawConnection big(server_->boundPort());
    big.send("POST /analysis HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n");
    EXPECT_TRUE(big.readAll().starts_with("HTTP/1.1 413 Payload Too Large\r\n"));

    RawConnection headers(server_->boundPort());
    headers.send("GET / HTTP/1.1\r\nX-Long: " + std::string(20000, 'x'));
    EXPECT_TRUE(headers.readAll().starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
    EXPECT_TRUE(requests().empty());
}

TEST_F(ServerFixture, IdleAndSlowClientsTimeOut) {
    LocalHTTPServer::Options options;
    options.readTimeout = Clock::seconds(0.2);
    startServer(options);
    auto started = std::chrono::steady_clock::now();
    RawConnection slow(server_->boundPort());
    slow.send("GET /health HTTP/1.1\r\n");
    std::string response = slow.readAll();
    EXPECT_TRUE(response.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << response;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(requests().empty());
}

TEST_F(ServerFixture, ConnectionsBeyondTheCapWaitForAFreeSlot) {
    LocalHTTPServer::Options options;
    options.maxConnections = 1;
    startServer(options);
    auto idle = std::make_unique<RawConnection>(server_->boundPort());
    RawConnection waiting(server_->boundPort(), 300);
    waiting.send("GET /a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(waiting.readAll(), "");  // not served while the only slot is taken
    EXPECT_TRUE(requests().empty());
    idle.reset();  // frees the slot: the waiting connection is served now
    EXPECT_TRUE(waiting.readAll().starts_with("HTTP/1.1 200 OK"));
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].path, "/a");
}

HTTPResponse emptyResponse(const HTTPRequest&) {
    return HTTPResponse{};
}

TEST(LocalHTTPServerBind, BusyPortIsRetriedFifteenTimesTwoSecondsApartThenGivenUp) {
    testing::ScopedCapturingLog log;
    sim::VirtualClock clock;
    LocalHTTPServer holder(0, emptyResponse, clock);  // holds a port by listening on it
    ASSERT_FALSE(holder.start());

    std::mutex m;
    std::vector<Clock::TimePoint> failures;
    std::promise<void> fifteen;
    LocalHTTPServer server(holder.boundPort(), emptyResponse, clock);
    server.setOnBindStateChange([&](bool bound, const std::string& detail) {
        std::lock_guard lock(m);
        EXPECT_FALSE(bound);
        EXPECT_FALSE(detail.empty());
        failures.push_back(clock.now());
        if (failures.size() == 15) fifteen.set_value();
    });
    ASSERT_FALSE(server.start());
    ASSERT_EQ(fifteen.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    clock.advanceSeconds(60);

    std::lock_guard lock(m);
    ASSERT_EQ(failures.size(), 15u);
    for (std::size_t i = 1; i < failures.size(); ++i)
        EXPECT_EQ(failures[i] - failures[i - 1], Clock::seconds(2));
    EXPECT_TRUE(log->contains("TessalyDidadirad HTTP server failed (attempt 1): "));
    EXPECT_TRUE(log->contains("TessalyDidadirad HTTP server failed (attempt 15): "));
    EXPECT_FALSE(log->contains("(attempt 16)"));
    EXPECT_FALSE(server.isListening());
}

TEST(LocalHTTPServerBind, FreeingThePortLetsTheNextAttemptListen) {
    testing::ScopedCapturingLog log;
    sim::VirtualClock clock;
    LocalHTTPServer holder(0, emptyResponse, clock);
    ASSERT_FALSE(holder.start());
    const auto port = holder.boundPort();
    // Attempts fail at 0, 2 and 4 s; the port is free from 5 s on.
    clock.schedule(clock.now() + Clock::seconds(5), [&] { holder.stop(); });

    std::promise<Clock::TimePoint> bound;
    LocalHTTPServer server(port, emptyResponse, clock);
    server.setOnBindStateChange([&](bool ok, const std::string& detail) {
        if (ok) {
            EXPECT_EQ(detail, "");
            bound.set_value(clock.now());
        }
    });
    ASSERT_FALSE(server.start());
    auto future = bound.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), Clock::TimePoint{} + Clock::seconds(6));
    EXPECT_TRUE(log->contains("TessalyDidadirad HTTP server listening (attempt 4)"));
    EXPECT_EQ(server.boundPort(), port);
    EXPECT_EQ(server.bindAttempts(), 0);
}

}  // namespace
}  // namespace velmora
