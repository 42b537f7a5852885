#include "app/LocalHTTPServer.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/WorkerLane.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr std::size_t kReadChunk = 65536;
// After the response the server stops sending and reads what the peer still sends for a moment,
// so that unread bytes (a second request, an unread body) do not reset the connection before the
// peer has read the answer.
constexpr std::size_t kMaxDrainBytes = 1024 * 1024;
const Clock::Duration kDrainTime = Clock::seconds(1);

HTTPResponse forbidden(std::string_view reason) {
    return HTTPResponse{403, "application/json", fmt::format(R"({{"error":"Forbidden: {}"}})", reason)};
}

// Runs `work` as runContained does, its failure line beginning with the module name as the server's
// other lines do: "TessalyDidadirad <failed>: <the error's description>".
template <class Work>
bool runServerStep(std::string_view failed, Work&& work) noexcept {
    return runContainedTelling(failed, std::forward<Work>(work), [](const std::string& message) {
        logLine("TessalyDidadirad " + message, LogLevel::Error);
    });
}

// Whether the server still exists: timers that fire after the server is gone do nothing.
struct Liveness {
    std::mutex mutex;
    bool alive = true;
};

}  // namespace

class LocalHTTPServer::Impl {
  public:
    struct Connection {
        enum class Phase { Reading, Handling, Writing, Draining, Closed };

        Connection(std::uint64_t id, std::shared_ptr<LoopbackConnection> io, HTTPRequestParser::Limits limits)
            : id(id), io(std::move(io)), parser(limits) {}

        std::uint64_t id;
        std::shared_ptr<LoopbackConnection> io;
        HTTPRequestParser parser;
        Phase phase = Phase::Reading;
        bool receiving = false;
        std::optional<Timers::TimerId> timer;
        std::size_t drained = 0;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    Impl(std::uint16_t port, Handler handler, LoopbackListener& listener, Timers& timers, Options options)
        : port_(port),
          handler_(std::move(handler)),
          listener_(listener),
          timers_(timers),
          options_(std::move(options)),
          mainLane_(options_.handlerThreads != 0
                        ? options_.handlerThreads
                        : std::max<std::size_t>(4, std::thread::hardware_concurrency())),
          separateLane_(options_.separateLane ? options_.separateLaneThreads : 1) {}

    ~Impl() {
        runOnLoop([this] {
            stopping_ = true;
            cancelRetry();
            closeListener();
            auto open = connections_;
            for (auto& [id, c] : open) close(c);
            if (parked_) parked_->cancel();
            parked_.reset();
        });
        // Running handlers finish; their answers find their connections closed.
        mainLane_.stop();
        separateLane_.stop();
        std::lock_guard lock(liveness_->mutex);
        liveness_->alive = false;
    }

    // Runs fn on the event loop and waits for it; at once when called there. What fn throws reaches
    // the caller.
    void runOnLoop(const std::function<void()>& fn) {
        if (listener_.isLoopThread()) return fn();
        std::promise<void> done;
        // What fn throws is thrown here, on the caller's thread; the loop runs on.
        listener_.post([&] {
            try {
                fn();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        done.get_future().get();
    }

    // A timer whose work runs on the event loop while the server exists. When the timer fires on
    // another thread (a virtual clock moved on by a test), that thread waits until the work is
    // done, so that moving time on leaves the server in the state that time implies.
    Timers::TimerId after(Clock::Duration delay, std::function<void()> fn) {
        return timers_.scheduleAfter(delay,
                                     [listener = &listener_, liveness = liveness_, fn = std::move(fn)] {
                                         if (listener->isLoopThread()) {
                                             std::lock_guard lock(liveness->mutex);
                                             if (liveness->alive) fn();
                                             return;
                                         }
                                         auto done = std::make_shared<std::promise<void>>();
                                         auto finished = done->get_future();
                                         listener->post([liveness, fn, done] {
                                             {
                                                 std::lock_guard lock(liveness->mutex);
                                                 if (liveness->alive) fn();
                                             }
                                             done->set_value();
                                         });
                                         // A listener that goes away drops the work and with it the promise:
                                         // the wait ends.
                                         finished.wait();
                                     });
    }

    // --- binding -----------------------------------------------------------------------------

    std::optional<std::string> bindAttempt() {
        auto result = listener_.listen(port_);
        if (result.status == LoopbackListener::ListenStatus::NotCreated) return result.error;
        ++bindAttempts_;
        attemptsSeen_ = bindAttempts_;
        if (result.status == LoopbackListener::ListenStatus::Listening) {
            listening_ = true;
            ++listenerGeneration_;
            accepting_ = false;
            listenerReady();
        } else {
            listenerFailed(result.error);
        }
        return std::nullopt;
    }

    void listenerReady() {
        logLine(fmt::format("TessalyDidadirad HTTP server listening (attempt {})", bindAttempts_));
        bindAttempts_ = 0;
        attemptsSeen_ = 0;
        if (onBindStateChange_) onBindStateChange_(true, "");
        accept();
    }

    void listenerFailed(const std::string& description) {
        logLine(
            fmt::format("TessalyDidadirad HTTP server failed (attempt {}): {}", bindAttempts_, description));
        if (onBindStateChange_) onBindStateChange_(false, description);
        closeListener();
        if (bindAttempts_ >= options_.maxBindAttempts) return;
        cancelRetry();
        retryTimer_ = after(options_.bindRetryDelay, [this] {
            retryTimer_.reset();
            if (stopping_ || stopped_ || listening_) return;
            if (auto error = bindAttempt())
                logLine(fmt::format("TessalyDidadirad HTTP server rebind threw: {}", *error));
        });
    }

    void cancelRetry() {
        if (retryTimer_) timers_.cancel(*retryTimer_);
        retryTimer_.reset();
    }

    void closeListener() {
        listener_.close();
        listening_ = false;
        accepting_ = false;
        ++listenerGeneration_;
    }

    // --- connections -------------------------------------------------------------------------

    bool isIdle(const Connection& c) const {
        return c.phase == Connection::Phase::Reading || c.phase == Connection::Phase::Draining;
    }

    bool hasIdleConnection() const {
        for (auto& [id, c] : connections_)
            if (isIdle(*c)) return true;
        return false;
    }

    // Closes the oldest answered connection, else the oldest one still reading; false when every
    // connection is being handled or written.
    bool closeOldestIdle() {
        for (auto phase : {Connection::Phase::Draining, Connection::Phase::Reading})
            for (auto& [id, c] : connections_)
                if (c->phase == phase) {
                    auto victim = c;
                    close(victim);
                    return true;
                }
        return false;
    }

    void accept() {
        if (!listening_ || accepting_ || stopping_ || parked_) return;
        if (connections_.size() >= options_.maxConnections && !hasIdleConnection()) return;
        accepting_ = true;
        listener_.acceptNext(
            [this, generation = listenerGeneration_](std::shared_ptr<LoopbackConnection> io,
                                                     const std::optional<std::string>& error) {
                if (generation != listenerGeneration_) return;
                accepting_ = false;
                if (error) {
                    logLine(fmt::format("TessalyDidadirad HTTP connection failed: {}", *error));
                } else if (stopping_) {
                    io->cancel();
                    return;
                } else {
                    // A connection that cannot be opened (memory ran out, say) is dropped; the next
                    // one is still accepted.
                    runServerStep("HTTP connection could not be opened", [&] { opened(std::move(io)); });
                }
                accept();
            });
    }

    void opened(std::shared_ptr<LoopbackConnection> io) {
        // A full table gives way to the newcomer: an idle connection is the one that can wait. When
        // every connection is busy, the newcomer waits unread (and the rest in the kernel's backlog)
        // until one finishes.
        if (connections_.size() >= options_.maxConnections && !closeOldestIdle()) {
            parked_ = std::move(io);
            return;
        }
        auto c = std::make_shared<Connection>(nextId_++, std::move(io), options_.limits);
        c->timer = after(options_.readTimeout, [this, c] { timeUp(c); });
        connections_.emplace(c->id, c);
        openCount_ = connections_.size();
        read(c);
    }

    void read(const ConnectionPtr& c) {
        c->receiving = true;
        c->io->receive(kReadChunk, [this, c](std::string_view bytes, bool finished,
                                             const std::optional<std::string>& error) {
            c->receiving = false;
            switch (c->phase) {
                case Connection::Phase::Reading:
                    return received(c, bytes, finished, error);
                case Connection::Phase::Draining:
                    return drained(c, bytes.size(), finished || error);
                case Connection::Phase::Writing:  // a time-out answer is on its way; it reads on after
                case Connection::Phase::Handling:
                case Connection::Phase::Closed:
                    return;
            }
        });
    }

    void received(const ConnectionPtr& c, std::string_view bytes, bool finished,
                  const std::optional<std::string>& error) {
        if (error) {
            logLine(fmt::format("TessalyDidadirad HTTP receive error: {}", *error));
            return close(c);
        }
        if (finished) return respond(c, HTTPResponse::text(400, "Bad Request"));
        switch (c->parser.feed(bytes)) {
            case HTTPRequestParser::Status::NeedMore:
                return read(c);
            case HTTPRequestParser::Status::Complete:
                return dispatch(c);
            case HTTPRequestParser::Status::Malformed:
                return respond(c, HTTPResponse::text(400, "Bad Request"));
            case HTTPRequestParser::Status::HeaderTooLarge:
                return respond(c, HTTPResponse::text(431, "Request Header Fields Too Large"));
            case HTTPRequestParser::Status::BodyTooLarge:
                return respond(c, HTTPResponse::text(413, "Payload Too Large"));
            case HTTPRequestParser::Status::Unsupported:
                return respond(c, HTTPResponse::text(501, "Not Implemented"));
        }
    }

    void dispatch(const ConnectionPtr& c) {
        const HTTPRequest& request = c->parser.request();
        if (request.host && !request.host->empty() && !HTTPRequestParser::isLoopbackHost(*request.host))
            return respond(c, forbidden("non-loopback Host header"));
        // A browser marks a web page's request with Origin; the plug-in never sends one.
        if (c->parser.hasOrigin()) return respond(c, forbidden("cross-origin request"));
        c->phase = Connection::Phase::Handling;
        cancelTimer(*c);
        WorkerLane& lane =
            options_.separateLane && options_.separateLane(request) ? separateLane_ : mainLane_;
        lane.post([this, c] {
            HTTPResponse response;
            if (!runServerStep("HTTP handler failed", [&] { response = handler_(c->parser.request()); }))
                response = HTTPResponse::text(500, "Internal Server Error");
            // Sent from here, not from the loop: the answer does not wait for the loop to wake. The
            // connection has no other operation pending while it is being handled.
            c->io->sendFinal(response.serialize(), [this, c](bool ok) { sent(c, ok); });
        });
    }

    void respond(const ConnectionPtr& c, const HTTPResponse& response) {
        c->phase = Connection::Phase::Writing;
        cancelTimer(*c);
        c->io->sendFinal(response.serialize(), [this, c](bool ok) { sent(c, ok); });
    }

    void sent(const ConnectionPtr& c, bool ok) {
        if (c->phase != Connection::Phase::Writing && c->phase != Connection::Phase::Handling) return;
        if (!ok) return close(c);
        c->phase = Connection::Phase::Draining;
        if (parked_) return close(c);  // answered: its slot goes to the one waiting for it
        c->timer = after(kDrainTime, [this, c] { timeUp(c); });
        if (!c->receiving) read(c);
    }

    void drained(const ConnectionPtr& c, std::size_t n, bool ended) {
        c->drained += n;
        if (ended || c->drained > kMaxDrainBytes) return close(c);
        read(c);
    }

    void timeUp(const ConnectionPtr& c) {
        c->timer.reset();
        if (c->phase == Connection::Phase::Reading)
            return respond(c, HTTPResponse::text(408, "Request Timeout"));
        if (c->phase == Connection::Phase::Draining) close(c);
    }

    void cancelTimer(Connection& c) {
        if (c.timer) timers_.cancel(*c.timer);
        c.timer.reset();
    }

    void close(const ConnectionPtr& c) {
        if (c->phase == Connection::Phase::Closed) return;
        c->phase = Connection::Phase::Closed;
        cancelTimer(*c);
        c->io->cancel();
        connections_.erase(c->id);
        openCount_ = connections_.size();
        if (parked_ && !stopping_) opened(std::exchange(parked_, nullptr));
        accept();
    }

    std::uint16_t port_;
    Handler handler_;
    LoopbackListener& listener_;
    Timers& timers_;
    Options options_;
    BindStateCallback onBindStateChange_;
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();

    // Owned by the event loop.
    int bindAttempts_ = 0;
    bool listening_ = false;
    bool accepting_ = false;
    bool stopped_ = false;
    bool stopping_ = false;
    std::uint64_t listenerGeneration_ = 0;
    std::optional<Timers::TimerId> retryTimer_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, ConnectionPtr> connections_;  // by id: oldest first
    std::shared_ptr<LoopbackConnection> parked_;          // accepted while every slot was busy

    // Read from other threads.
    std::atomic<int> attemptsSeen_{0};
    std::atomic<std::size_t> openCount_{0};

    // Declared last: stopped first, while everything their jobs touch still exists.
    WorkerLane mainLane_;
    WorkerLane separateLane_;
};

LocalHTTPServer::LocalHTTPServer(std::uint16_t port, Handler handler, LoopbackListener& listener,
                                 Timers& timers)
    : LocalHTTPServer(port, std::move(handler), listener, timers, Options{}) {}

LocalHTTPServer::LocalHTTPServer(std::uint16_t port, Handler handler, LoopbackListener& listener,
                                 Timers& timers, Options options)
    : impl_(std::make_unique<Impl>(port, std::move(handler), listener, timers, std::move(options))) {}

LocalHTTPServer::~LocalHTTPServer() = default;

void LocalHTTPServer::setOnBindStateChange(BindStateCallback callback) {
    impl_->runOnLoop([&] { impl_->onBindStateChange_ = std::move(callback); });
}

std::optional<std::string> LocalHTTPServer::start() {
    std::optional<std::string> error;
    impl_->runOnLoop([&] {
        impl_->stopped_ = false;
        error = impl_->bindAttempt();
    });
    return error;
}

void LocalHTTPServer::stop() {
    impl_->runOnLoop([&] {
        impl_->stopped_ = true;
        impl_->cancelRetry();
        impl_->closeListener();
    });
}

bool LocalHTTPServer::isListening() const {
    return impl_->listener_.boundPort() != 0;
}
std::uint16_t LocalHTTPServer::boundPort() const {
    return impl_->listener_.boundPort();
}
int LocalHTTPServer::bindAttempts() const {
    return impl_->attemptsSeen_;
}
std::size_t LocalHTTPServer::openConnections() const {
    return impl_->openCount_;
}

}  // namespace velmora
