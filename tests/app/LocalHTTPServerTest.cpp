#include "app/LocalHTTPServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "adapters/AsioLoopbackListener.hpp"
#include "app/RawConnection.hpp"
#include "sim/VirtualClock.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/Gate.hpp"
#include "testing/Sanitizer.hpp"

namespace velmora {
namespace {

using testing::RawConnection;
using testing::responseBody;

// Hands the server's connections through while recording every chunk each receive gave, so a
// test can tell how the bytes arrived.
class ObservedListener final : public LoopbackListener {
  public:
    explicit ObservedListener(LoopbackListener& inner) : inner_(inner) {}

    void post(std::function<void()> work) override { inner_.post(std::move(work)); }
    bool isLoopThread() const override { return inner_.isLoopThread(); }
    Timers& timers() override { return inner_.timers(); }
    ListenResult listen(std::uint16_t port) override { return inner_.listen(port); }
    void close() override { inner_.close(); }
    std::uint16_t boundPort() const override { return inner_.boundPort(); }
    void acceptNext(AcceptHandler done) override {
        inner_.acceptNext([this, done = std::move(done)](std::shared_ptr<LoopbackConnection> connection,
                                                         const std::optional<std::string>& error) {
            if (connection) connection = std::make_shared<Observed>(std::move(connection), *this);
            done(std::move(connection), error);
        });
    }

    // Waits (bounded, real time) until `count` chunks were received; answers them all.
    std::vector<std::string> waitForChunks(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, testing::stretched(std::chrono::seconds(30)),
                          [&] { return chunks_.size() >= count; });
        return chunks_;
    }

  private:
    class Observed final : public LoopbackConnection {
      public:
        Observed(std::shared_ptr<LoopbackConnection> inner, ObservedListener& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        void receive(std::size_t maxBytes, ReceiveHandler done) override {
            inner_->receive(maxBytes,
                            [this, done = std::move(done)](std::string_view bytes, bool finished,
                                                           const std::optional<std::string>& error) {
                                if (!bytes.empty()) owner_.record(std::string(bytes));
                                done(bytes, finished, error);
                            });
        }
        void sendFinal(std::string bytes, SendHandler done) override {
            inner_->sendFinal(std::move(bytes), std::move(done));
        }
        void cancel() override { inner_->cancel(); }

      private:
        std::shared_ptr<LoopbackConnection> inner_;
        ObservedListener& owner_;
    };

    void record(std::string chunk) {
        {
            std::lock_guard lock(mutex_);
            chunks_.push_back(std::move(chunk));
        }
        changed_.notify_all();
    }

    LoopbackListener& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> chunks_;
};

// A server on a free port whose handler records every request and echoes the body; its waits run
// on the listener's real-time timers.
class ServerFixture : public ::testing::Test {
  protected:
    void SetUp() override { startServer({}); }

    void startServer(LocalHTTPServer::Options options) { startServer(std::move(options), asio_.timers()); }

    void startServer(LocalHTTPServer::Options options, Timers& timers) {
        server_.reset();
        server_ = std::make_unique<LocalHTTPServer>(
            0,
            [this](const HTTPRequest& request) {
                std::unique_lock lock(mutex_);
                requests_.push_back(request);
                handled_.notify_all();
                if (request.path == "/stall") handled_.wait(lock, [this] { return !stalled_; });
                if (request.path == "/throw") throw 42;  // not even a standard error
                if (request.path == "/refuse") throw std::runtime_error("no room for it");
                return HTTPResponse{200, "text/plain", "echo:" + request.body};
            },
            listener_, timers, std::move(options));
        ASSERT_FALSE(server_->start());
        ASSERT_TRUE(server_->isListening());
    }

    void TearDown() override {
        release();
        server_.reset();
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
    // Waits (bounded, real time) until `count` requests reached the handler.
    std::size_t waitForRequests(std::size_t count) {
        std::unique_lock lock(mutex_);
        handled_.wait_for(lock, testing::stretched(std::chrono::seconds(30)),
                          [&] { return requests_.size() >= count; });
        return requests_.size();
    }
    // Lets every handler held on "/stall" answer.
    void release() {
        {
            std::lock_guard lock(mutex_);
            stalled_ = false;
        }
        handled_.notify_all();
    }

    AsioLoopbackListener asio_;
    ObservedListener listener_{asio_};
    std::mutex mutex_;
    std::condition_variable handled_;
    std::vector<HTTPRequest> requests_;
    bool stalled_ = true;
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
          Case{"Host: \r\n", true}, Case{"Host: localhost:evil\r\n", true}, Case{"Host: [::1]evil\r\n", true},
          // Of two Host lines the later one decides.
          Case{"Host: example.test\r\nHost: localhost\r\n", true},
          Case{"Host: localhost\r\nHost: example.test\r\n", false}, Case{"Host: example.test\r\n", false},
          Case{"Host: ::1\r\n", false}, Case{"Host: example.test:evil\r\n", false}}) {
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

// A handler that throws, whatever it throws, is answered 500 and the server goes on serving. The
// log tells of it in the server's own lines.
TEST_F(ServerFixture, AHandlerThatThrowsIsAnsweredAndTheServerGoesOn) {
    testing::ScopedCapturingLog log;
    EXPECT_EQ(exchange("GET /throw HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
              "Connection: close\r\n\r\nInternal Server Error");
    EXPECT_EQ(exchange("GET /refuse HTTP/1.1\r\n\r\n").substr(0, 34), "HTTP/1.1 500 Internal Server Error");
    std::vector<std::string> told;
    for (const auto& line : log->lines())
        if (line.find("handler") != std::string::npos) told.push_back(line);
    EXPECT_EQ(told, (std::vector<std::string>{"TessalyDidadirad HTTP handler failed",
                                              "TessalyDidadirad HTTP handler failed: no room for it"}));
    EXPECT_EQ(responseBody(exchange("POST /analysis HTTP/1.1\r\nContent-Length: 1\r\n\r\nx")), "echo:x");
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

// A body the server cannot delimit is never answered as if it had been handled.
TEST_F(ServerFixture, BodiesItCannotReadAreRefusedNotAnsweredAsHandled) {
    struct Case {
        const char* bytes;
        const char* statusLine;
    };
    for (const auto& c :
         {Case{"POST /analysis HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
               "2\r\n{}\r\n0\r\n\r\n",
               "HTTP/1.1 501 Not Implemented\r\n"},
          Case{"POST /analysis HTTP/1.1\r\nHost: localhost\r\nContent-Length: two\r\n\r\n{}",
               "HTTP/1.1 400 Bad Request\r\n"},
          // Two lengths that disagree.
          Case{"POST /analysis HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\nContent-Length: 3\r\n"
               "\r\n{}x",
               "HTTP/1.1 400 Bad Request\r\n"}}) {
        std::string response = exchange(c.bytes);
        EXPECT_TRUE(response.starts_with(c.statusLine)) << response;
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(ServerFixture, BodyOverSeveralReadsIsHandledOnceAndASecondRequestIsNotRead) {
    RawConnection c(server_->boundPort());
    const std::vector<std::string> pieces{"POST /analysis HTTP/1.1\r\nHost: localhost\r\nContent-Len",
                                          "gth: 11\r\n\r\nhello ", "worldGET /second HTTP/1.1\r\n\r\n"};
    // Each piece goes out only once the server has read the one before, so every read is its own.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        c.send(pieces[i]);
        auto chunks = listener_.waitForChunks(i + 1);
        ASSERT_EQ(chunks.size(), i + 1);
        EXPECT_EQ(chunks[i], pieces[i]);
        if (i + 1 < pieces.size()) {
            EXPECT_TRUE(requests().empty());
        }
    }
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
    // The client gives up reading long after the server's time-out and long before the default one,
    // so the answer arrives only if the configured time-out ended the request.
    RawConnection slow(server_->boundPort());
    slow.send("GET /health HTTP/1.1\r\n");
    std::string response = slow.readAll();
    EXPECT_TRUE(response.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << response;
    EXPECT_TRUE(requests().empty());
}

TEST_F(ServerFixture, AFullTableClosesTheOldestIdleConnectionsForNewcomers) {
    const auto cap = LocalHTTPServer::Options{}.maxConnections;
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server_->boundPort(), 200));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Served at once: the client stops reading well before an idle connection would time out.
    std::string response = exchange("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
    EXPECT_LE(server_->openConnections(), cap);
    // The oldest were closed without an answer; the newest still wait for their request.
    EXPECT_EQ(idle.front()->readAll(), "");
    EXPECT_TRUE(idle.front()->peerClosed());
    EXPECT_TRUE(idle.back()->send("GET /last HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(idle.back()->readAll().starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(ServerFixture, WhileEveryConnectionIsBeingHandledNewOnesWait) {
    LocalHTTPServer::Options options;
    options.maxConnections = 1;
    startServer(options);
    RawConnection busy(server_->boundPort());
    busy.send("GET /stall HTTP/1.1\r\n\r\n");
    ASSERT_EQ(waitForRequests(1), 1u);
    RawConnection waiting(server_->boundPort(), 300);
    waiting.send("GET /a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(waiting.readAll(), "");  // not served while the only slot is busy
    EXPECT_EQ(requests().size(), 1u);
    release();  // the busy request is answered: the waiting connection is served now
    EXPECT_TRUE(busy.readAll().starts_with("HTTP/1.1 200 OK"));
    EXPECT_TRUE(waiting.readAll().starts_with("HTTP/1.1 200 OK"));
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].path, "/a");
}

TEST_F(ServerFixture, StalledRequestsOnTheSeparateLaneHoldUpNoOthers) {
    LocalHTTPServer::Options options;
    options.separateLane = [](const HTTPRequest& r) { return r.path == "/stall"; };
    startServer(options);
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server_->boundPort()));
        stalled.back()->send("GET /stall HTTP/1.1\r\n\r\n");
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(responseBody(exchange("POST /analysis HTTP/1.1\r\nContent-Length: 1\r\n\r\nx")), "echo:x");
    release();
    for (auto& c : stalled) EXPECT_TRUE(c->readAll().starts_with("HTTP/1.1 200 OK"));
}

TEST(LocalHTTPServerTime, VirtualTimeMovesOnlyWhenTheTestMovesIt) {
    sim::VirtualClock clock;
    AsioLoopbackListener listener;
    LocalHTTPServer::Options options;
    options.readTimeout = Clock::seconds(10);
    LocalHTTPServer server(
        0,
        [](const HTTPRequest& r) {
            return HTTPResponse{200, "text/plain", r.body};
        },
        listener, clock, options);
    ASSERT_FALSE(server.start());
    const auto t0 = clock.now();

    // A slow but valid client: half its request now, the rest 9 virtual seconds later.
    RawConnection slow(server.boundPort(), 300);
    slow.send("POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n");
    RawConnection idle(server.boundPort(), 300);
    idle.send("GET /b HTTP/1.1\r\n");
    EXPECT_EQ(idle.readAll(), "");  // 300 ms of real time with two connections open
    EXPECT_FALSE(idle.peerClosed());
    EXPECT_EQ(clock.now(), t0);
    EXPECT_EQ(clock.totalSlept(), Clock::Duration::zero());

    clock.advanceSeconds(9);
    slow.send("ok");
    EXPECT_TRUE(slow.readAll().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(idle.readAll(), "");

    clock.advanceSeconds(1);  // the idle one's 10 s are up
    EXPECT_TRUE(idle.readAll().starts_with("HTTP/1.1 408 Request Timeout\r\n"));
    EXPECT_EQ(clock.now(), t0 + Clock::seconds(10));
}

HTTPResponse emptyResponse(const HTTPRequest&) {
    return HTTPResponse{};
}

TEST(LocalHTTPServerBind, BusyPortIsRetriedFifteenTimesTwoSecondsApartThenGivenUp) {
    testing::ScopedCapturingLog log;
    sim::VirtualClock clock;
    AsioLoopbackListener holding, binding;
    LocalHTTPServer holder(0, emptyResponse, holding, clock);  // holds a port by listening on it
    ASSERT_FALSE(holder.start());

    std::mutex m;
    std::vector<Clock::TimePoint> failures;
    std::promise<void> fifteen;
    LocalHTTPServer server(holder.boundPort(), emptyResponse, binding, clock);
    server.setOnBindStateChange([&](bool bound, const std::string& detail) {
        std::lock_guard lock(m);
        EXPECT_FALSE(bound);
        EXPECT_FALSE(detail.empty());
        failures.push_back(clock.now());
        if (failures.size() == 15) fifteen.set_value();
    });
    ASSERT_FALSE(server.start());
    clock.advanceSeconds(60);
    ASSERT_EQ(fifteen.get_future().wait_for(testing::stretched(std::chrono::seconds(5))),
              std::future_status::ready);
    EXPECT_EQ(clock.pendingReactions(), 0u);  // nothing more is scheduled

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
    AsioLoopbackListener holding, binding;
    LocalHTTPServer holder(0, emptyResponse, holding, clock);
    ASSERT_FALSE(holder.start());
    const auto port = holder.boundPort();
    // Attempts fail at 0, 2 and 4 s; the port is free from 5 s on.
    clock.schedule(clock.now() + Clock::seconds(5), [&] { holder.stop(); });

    std::promise<Clock::TimePoint> bound;
    LocalHTTPServer server(port, emptyResponse, binding, clock);
    server.setOnBindStateChange([&](bool ok, const std::string& detail) {
        if (ok) {
            EXPECT_EQ(detail, "");
            bound.set_value(clock.now());
        }
    });
    ASSERT_FALSE(server.start());
    clock.advanceSeconds(30);
    auto future = bound.get_future();
    ASSERT_EQ(future.wait_for(testing::stretched(std::chrono::seconds(5))), std::future_status::ready);
    EXPECT_EQ(future.get(), Clock::TimePoint{} + Clock::seconds(6));
    EXPECT_TRUE(log->contains("TessalyDidadirad HTTP server listening (attempt 4)"));
    EXPECT_EQ(server.boundPort(), port);
    EXPECT_EQ(server.bindAttempts(), 0);
}

// Work on the event loop that throws loses only itself: the loop runs on. Starting a server whose
// listener throws while it binds throws on the caller's thread instead of leaving it waiting, and
// the next start binds.
TEST(AsioLoopbackListenerLoop, AThrowOnTheLoopEndsOnlyItsOwnWork) {
    AsioLoopbackListener asio;
    asio.post([] { throw std::runtime_error("handler failed"); });
    std::promise<bool> ranAfter;
    asio.post([&] { ranAfter.set_value(asio.isLoopThread()); });
    auto after = ranAfter.get_future();
    ASSERT_EQ(after.wait_for(testing::stretched(std::chrono::seconds(30))), std::future_status::ready);
    EXPECT_TRUE(after.get());

    struct ThrowsOnceWhileBinding final : LoopbackListener {
        explicit ThrowsOnceWhileBinding(LoopbackListener& inner) : inner(inner) {}
        void post(std::function<void()> work) override { inner.post(std::move(work)); }
        bool isLoopThread() const override { return inner.isLoopThread(); }
        Timers& timers() override { return inner.timers(); }
        ListenResult listen(std::uint16_t port) override {
            if (!thrown.exchange(true)) throw std::runtime_error("no socket");
            return inner.listen(port);
        }
        void close() override { inner.close(); }
        std::uint16_t boundPort() const override { return inner.boundPort(); }
        void acceptNext(AcceptHandler done) override { inner.acceptNext(std::move(done)); }
        LoopbackListener& inner;
        std::atomic<bool> thrown{false};
    } listener{asio};
    LocalHTTPServer server(
        0, [](const HTTPRequest&) { return HTTPResponse::text(200, "ok"); }, listener, asio.timers());
    EXPECT_THROW(server.start(), std::runtime_error);
    EXPECT_FALSE(server.start());
    EXPECT_TRUE(server.isListening());
}

TEST(AsioLoopbackListenerTimers, FireOnTheLoopInDeadlineOrderAndNeverOnceCancelled) {
    using Steady = std::chrono::steady_clock;
    AsioLoopbackListener listener;
    Timers& timers = listener.timers();
    std::mutex m;
    std::vector<int> fired;
    std::promise<void> threeFired;
    auto record = [&](int n) {
        return [&, n] {
            EXPECT_TRUE(listener.isLoopThread());
            std::lock_guard lock(m);
            fired.push_back(n);
            if (fired.size() == 3) threeFired.set_value();
        };
    };

    // The loop is held while the timers are set and one is cancelled, so the cancel comes first
    // however slowly this thread runs.
    testing::Gate loopHeld;
    listener.post([&] { loopHeld.arriveAndWait(); });
    loopHeld.waitForArrivals(1);
    // Set in the reverse of their deadline order. A deadline is fixed when its timer is set, so each
    // one lies between the clock read just before and just after setting it.
    struct Set {
        int n;
        Steady::time_point earliest, latest;
    };
    std::vector<Set> set;
    auto setTimer = [&](int n, double seconds) {
        const auto before = Steady::now();
        timers.scheduleAfter(Clock::seconds(seconds), record(n));
        const auto after = Steady::now();
        set.push_back({n, before + Clock::seconds(seconds), after + Clock::seconds(seconds)});
    };
    setTimer(3, 0.03);
    const auto cancelled = timers.scheduleAfter(Clock::seconds(0.01), record(99));
    setTimer(2, 0.02);
    setTimer(1, 0.001);
    timers.cancel(cancelled);
    loopHeld.open();
    ASSERT_EQ(threeFired.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // Cancelled on the loop once its expiry is due (its firing may already be queued there): it
    // still must not fire. The last post runs after anything the loop had queued by then.
    std::promise<void> settled;
    listener.post([&] {
        const auto late = timers.scheduleAfter(Clock::Duration::zero(), record(98));
        listener.post([&, late] {
            timers.cancel(late);
            listener.post([&] { settled.set_value(); });
        });
    });
    ASSERT_EQ(settled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    std::lock_guard lock(m);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(std::set<int>(fired.begin(), fired.end()), (std::set<int>{1, 2, 3}));
    // Wherever two deadlines are surely apart (normally all three), the earlier fired first.
    auto position = [&](int n) { return std::find(fired.begin(), fired.end(), n) - fired.begin(); };
    for (const auto& a : set)
        for (const auto& b : set)
            if (a.latest < b.earliest) {
                EXPECT_LT(position(a.n), position(b.n)) << a.n << " before " << b.n;
            }
}

}  // namespace
}  // namespace velmora
