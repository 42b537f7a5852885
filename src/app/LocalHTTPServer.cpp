#include "app/LocalHTTPServer.hpp"

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/Log.hpp"

namespace velmora {

namespace {

using asio::ip::tcp;

constexpr std::size_t kReadChunk = 65536;
// After the response the server stops sending and reads what the peer still sends for a moment,
// so that unread bytes (a second request, an unread body) do not reset the connection before the
// peer has read the answer.
constexpr std::size_t kMaxDrainBytes = 1024 * 1024;
const Clock::Duration kDrainTime = Clock::seconds(1);
// Waits through the Clock are cut into slices so that shutdown is never held up for long.
const Clock::Duration kWaitSlice = Clock::seconds(0.1);

HTTPResponse forbidden(std::string_view reason) {
    return HTTPResponse{403, "application/json", fmt::format(R"({{"error":"Forbidden: {}"}})", reason)};
}

}  // namespace

class LocalHTTPServer::Impl {
  public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    struct Connection {
        enum class Phase { Reading, Handling, Writing, Draining };

        Connection(Strand& strand, std::uint64_t id, HTTPRequestParser::Limits limits)
            : socket(strand), id(id), parser(limits), buffer(kReadChunk) {}

        tcp::socket socket;
        std::uint64_t id;
        HTTPRequestParser parser;
        std::vector<char> buffer;
        Phase phase = Phase::Reading;
        Clock::TimePoint deadline{};
        std::string out;
        std::size_t drained = 0;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    Impl(std::uint16_t port, Handler handler, Clock& clock, Options options)
        : port_(port),
          handler_(std::move(handler)),
          clock_(clock),
          options_(options),
          strand_(asio::make_strand(ioc_)),
          work_(asio::make_work_guard(ioc_)),
          pool_(std::max<std::size_t>(1, options.handlerThreads)) {
        ioThread_ = std::thread([this] { ioc_.run(); });
        retryThread_ = std::thread([this] { retryLoop(); });
        reaperThread_ = std::thread([this] { reaperLoop(); });
    }

    ~Impl() {
        runOnStrand([this] {
            stopping_ = true;
            closeListener();
            auto open = connections_;
            for (auto& [id, c] : open) close(c);
        });
        {
            std::lock_guard lock(timerMutex_);
            timerCv_.notify_all();
        }
        pool_.join();
        work_.reset();
        ioc_.stop();
        ioThread_.join();
        retryThread_.join();
        reaperThread_.join();
    }

    void runOnStrand(const std::function<void()>& fn) {
        if (strand_.running_in_this_thread()) return fn();
        std::promise<void> done;
        asio::post(strand_, [&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

    // --- binding -----------------------------------------------------------------------------

    std::optional<std::string> bindAttempt() {
        auto acceptor = std::make_unique<tcp::acceptor>(strand_);
        asio::error_code ec;
        acceptor->open(tcp::v4(), ec);
        if (ec) return ec.message();
        ++bindAttempts_;
        attemptsSeen_ = bindAttempts_;
        acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        ec.clear();
        acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
        closeListener();
        listener_ = std::move(acceptor);
        if (ec) {
            listenerFailed(ec.message());
        } else {
            listenerReady();
        }
        return std::nullopt;
    }

    void listenerReady() {
        logLine(fmt::format("TessalyDidadirad HTTP server listening (attempt {})", bindAttempts_));
        bindAttempts_ = 0;
        attemptsSeen_ = 0;
        asio::error_code ec;
        boundPort_ = listener_->local_endpoint(ec).port();
        if (onBindStateChange_) onBindStateChange_(true, "");
        accept();
    }

    void listenerFailed(const std::string& description) {
        logLine(
            fmt::format("TessalyDidadirad HTTP server failed (attempt {}): {}", bindAttempts_, description));
        if (onBindStateChange_) onBindStateChange_(false, description);
        closeListener();
        if (bindAttempts_ >= options_.maxBindAttempts) return;
        std::lock_guard lock(timerMutex_);
        retryRequested_ = true;
        timerCv_.notify_all();
    }

    void closeListener() {
        if (!listener_) return;
        asio::error_code ignored;
        listener_->close(ignored);
        listener_.reset();
        ++listenerGeneration_;
        accepting_ = false;
        boundPort_ = 0;
    }

    // Sleeps through the clock in slices; false when the server is shutting down.
    bool waitFor(Clock::Duration total) {
        while (total > Clock::Duration::zero()) {
            if (stopping_) return false;
            auto step = std::min(total, kWaitSlice);
            clock_.sleep(step);
            total -= step;
        }
        return !stopping_;
    }

    void retryLoop() {
        while (true) {
            {
                std::unique_lock lock(timerMutex_);
                timerCv_.wait(lock, [this] { return stopping_ || retryRequested_; });
                if (stopping_) return;
                retryRequested_ = false;
            }
            if (!waitFor(options_.bindRetryDelay)) return;
            asio::post(strand_, [this] {
                if (stopping_ || stopped_ || listener_) return;
                if (auto error = bindAttempt())
                    logLine(fmt::format("TessalyDidadirad HTTP server rebind threw: {}", *error));
            });
        }
    }

    // --- connections -------------------------------------------------------------------------

    void accept() {
        if (!listener_ || accepting_ || stopping_ || connections_.size() >= options_.maxConnections) return;
        accepting_ = true;
        auto generation = listenerGeneration_;
        auto connection = std::make_shared<Connection>(strand_, nextId_++, options_.limits);
        listener_->async_accept(
            connection->socket, [this, generation, connection](const asio::error_code& ec) {
                if (generation != listenerGeneration_) return;  // the listener was replaced or cancelled
                accepting_ = false;
                if (ec) {
                    if (ec != asio::error::operation_aborted)
                        logLine(fmt::format("TessalyDidadirad HTTP connection failed: {}", ec.message()));
                } else {
                    // Answers go out in one write; do not hold them back for the peer's acknowledgement.
                    asio::error_code ignored;
                    connection->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                    connection->deadline = clock_.now() + options_.readTimeout;
                    connections_[connection->id] = connection;
                    openCount_ = connections_.size();
                    {
                        std::lock_guard lock(timerMutex_);
                        timerCv_.notify_all();
                    }
                    read(connection);
                }
                accept();
            });
    }

    void read(const ConnectionPtr& c) {
        c->socket.async_read_some(
            asio::buffer(c->buffer), [this, c](const asio::error_code& ec, std::size_t n) {
                if (c->phase == Connection::Phase::Draining) return drained(c, ec, n);
                if (c->phase != Connection::Phase::Reading) return;
                if (ec == asio::error::eof) return respond(c, HTTPResponse::text(400, "Bad Request"));
                if (ec) {
                    if (ec != asio::error::operation_aborted)
                        logLine(fmt::format("TessalyDidadirad HTTP receive error: {}", ec.message()));
                    return close(c);
                }
                switch (c->parser.feed(std::string_view(c->buffer.data(), n))) {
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
                }
            });
    }

    void dispatch(const ConnectionPtr& c) {
        const HTTPRequest& request = c->parser.request();
        if (request.host && !request.host->empty() && !HTTPRequestParser::isLoopbackHost(*request.host))
            return respond(c, forbidden("non-loopback Host header"));
        // A browser marks a web page's request with Origin; the plug-in never sends one.
        if (c->parser.hasOrigin()) return respond(c, forbidden("cross-origin request"));
        c->phase = Connection::Phase::Handling;
        asio::post(pool_, [this, c] {
            HTTPResponse response;
            try {
                response = handler_(c->parser.request());
            } catch (const std::exception& e) {
                logLine(fmt::format("TessalyDidadirad HTTP handler failed: {}", e.what()), LogLevel::Error);
                response = HTTPResponse::text(500, "Internal Server Error");
            }
            asio::post(strand_, [this, c, response = std::move(response)]() mutable {
                if (stopping_) return close(c);
                respond(c, response);
            });
        });
    }

    void respond(const ConnectionPtr& c, const HTTPResponse& response) {
        c->phase = Connection::Phase::Writing;
        c->out = response.serialize();
        asio::async_write(c->socket, asio::buffer(c->out),
                          [this, c](const asio::error_code& ec, std::size_t) {
                              if (ec) return close(c);
                              asio::error_code ignored;
                              c->socket.shutdown(tcp::socket::shutdown_send, ignored);
                              c->phase = Connection::Phase::Draining;
                              c->deadline = clock_.now() + kDrainTime;
                              c->out.clear();
                              read(c);
                          });
    }

    void drained(const ConnectionPtr& c, const asio::error_code& ec, std::size_t n) {
        c->drained += n;
        if (ec || c->drained > kMaxDrainBytes) return close(c);
        read(c);
    }

    void close(const ConnectionPtr& c) {
        asio::error_code ignored;
        c->socket.close(ignored);
        connections_.erase(c->id);
        openCount_ = connections_.size();
        accept();
    }

    // Answers or closes the connections whose time is up.
    void sweep() {
        sweepPending_ = false;
        auto now = clock_.now();
        std::vector<ConnectionPtr> due;
        for (auto& [id, c] : connections_)
            if ((c->phase == Connection::Phase::Reading || c->phase == Connection::Phase::Draining) &&
                now >= c->deadline)
                due.push_back(c);
        for (auto& c : due) {
            if (c->phase == Connection::Phase::Reading) {
                // Cancel the pending read first; its completion sees the new phase and stays quiet.
                c->phase = Connection::Phase::Writing;
                asio::error_code ignored;
                c->socket.cancel(ignored);
                respond(c, HTTPResponse::text(408, "Request Timeout"));
            } else {
                close(c);
            }
        }
    }

    void reaperLoop() {
        auto tick = std::clamp<Clock::Duration>(options_.readTimeout / 4, Clock::seconds(0.01), kWaitSlice);
        while (true) {
            {
                std::unique_lock lock(timerMutex_);
                timerCv_.wait(lock, [this] { return stopping_ || openCount_ > 0; });
                if (stopping_) return;
            }
            clock_.sleep(tick);
            if (!sweepPending_.exchange(true)) asio::post(strand_, [this] { sweep(); });
        }
    }

    std::uint16_t port_;
    Handler handler_;
    Clock& clock_;
    Options options_;
    BindStateCallback onBindStateChange_;

    asio::io_context ioc_;
    Strand strand_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool pool_;
    std::thread ioThread_;
    std::thread retryThread_;
    std::thread reaperThread_;

    // Owned by the strand.
    std::unique_ptr<tcp::acceptor> listener_;
    int bindAttempts_ = 0;
    bool accepting_ = false;
    std::uint64_t listenerGeneration_ = 0;
    bool stopped_ = false;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, ConnectionPtr> connections_;

    // Read from other threads.
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint16_t> boundPort_{0};
    std::atomic<int> attemptsSeen_{0};
    std::atomic<std::size_t> openCount_{0};
    std::atomic<bool> sweepPending_{false};

    std::mutex timerMutex_;
    std::condition_variable timerCv_;
    bool retryRequested_ = false;
};

LocalHTTPServer::LocalHTTPServer(std::uint16_t port, Handler handler, Clock& clock)
    : LocalHTTPServer(port, std::move(handler), clock, Options{}) {}

LocalHTTPServer::LocalHTTPServer(std::uint16_t port, Handler handler, Clock& clock, Options options)
    : impl_(std::make_unique<Impl>(port, std::move(handler), clock, options)) {}

LocalHTTPServer::~LocalHTTPServer() = default;

void LocalHTTPServer::setOnBindStateChange(BindStateCallback callback) {
    impl_->runOnStrand([&] { impl_->onBindStateChange_ = std::move(callback); });
}

std::optional<std::string> LocalHTTPServer::start() {
    std::optional<std::string> error;
    impl_->runOnStrand([&] {
        impl_->stopped_ = false;
        error = impl_->bindAttempt();
    });
    return error;
}

void LocalHTTPServer::stop() {
    impl_->runOnStrand([&] {
        impl_->stopped_ = true;
        impl_->closeListener();
    });
}

bool LocalHTTPServer::isListening() const {
    return impl_->boundPort_ != 0;
}
std::uint16_t LocalHTTPServer::boundPort() const {
    return impl_->boundPort_;
}
int LocalHTTPServer::bindAttempts() const {
    return impl_->attemptsSeen_;
}
std::size_t LocalHTTPServer::openConnections() const {
    return impl_->openCount_;
}

}  // namespace velmora
