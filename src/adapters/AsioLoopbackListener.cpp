#include "adapters/AsioLoopbackListener.hpp"

#include <asio.hpp>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ThreadStart.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

using asio::ip::tcp;

constexpr std::size_t kMaxReceive = 65536;

// Timers on the loop's steady clock. Ids may be cancelled from any thread: the flag is checked
// under a lock when the timer fires, so a cancelled timer never fires even when its expiry is
// already queued.
class SteadyTimers final : public Timers {
  public:
    explicit SteadyTimers(asio::io_context& ioc) : ioc_(ioc) {}

    TimerId scheduleAfter(Clock::Duration delay, std::function<void()> fire) override {
        auto entry = std::make_shared<Entry>(ioc_, std::move(fire));
        TimerId id;
        {
            std::lock_guard lock(mutex_);
            id = nextId_++;
            live_[id] = entry;
        }
        entry->timer.expires_after(std::max(delay, Clock::Duration::zero()));
        // The timer object is touched only on the loop from here on.
        if (ioc_.get_executor().running_in_this_thread()) {
            wait(id, entry);
        } else {
            asio::post(ioc_, [this, id, entry] { wait(id, entry); });
        }
        return id;
    }

    void cancel(TimerId id) override {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard lock(mutex_);
            auto it = live_.find(id);
            if (it == live_.end()) return;
            entry = std::move(it->second);
            live_.erase(it);
        }
        if (ioc_.get_executor().running_in_this_thread()) {
            entry->timer.cancel();
        } else {
            asio::post(ioc_, [entry] { entry->timer.cancel(); });
        }
    }

  private:
    struct Entry {
        Entry(asio::io_context& ioc, std::function<void()> f) : timer(ioc), fire(std::move(f)) {}
        asio::steady_timer timer;
        std::function<void()> fire;
    };

    void wait(TimerId id, const std::shared_ptr<Entry>& entry) {
        entry->timer.async_wait([this, id, entry](const asio::error_code& ec) {
            if (ec) return;
            {
                std::lock_guard lock(mutex_);
                if (live_.erase(id) == 0) return;  // cancelled meanwhile
            }
            auto fire = std::move(entry->fire);
            fire();
        });
    }

    asio::io_context& ioc_;
    std::mutex mutex_;
    TimerId nextId_ = 1;
    std::map<TimerId, std::shared_ptr<Entry>> live_;
};

// Receives wait for readability and then read into the loop's one buffer, so an idle connection
// holds no receive buffer of its own. A send may come from a worker thread: it writes at once from
// there when the socket takes every byte (the usual case for a small answer), so the answer does not
// wait for the loop; the socket is guarded against the loop closing it meanwhile.
class AsioConnection final : public LoopbackConnection, public std::enable_shared_from_this<AsioConnection> {
  public:
    AsioConnection(tcp::socket socket, std::vector<char>& sharedBuffer)
        : socket_(std::move(socket)), buffer_(sharedBuffer) {}

    void receive(std::size_t maxBytes, ReceiveHandler done) override {
        maxBytes = std::clamp<std::size_t>(maxBytes, 1, buffer_.size());
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        socket_.async_wait(
            tcp::socket::wait_read, [self = shared_from_this(), maxBytes,
                                     done = std::move(done)](const asio::error_code& ec) mutable {
                if (self->cancelled_) return;
                if (ec) return done({}, false, ec.message());
                asio::error_code readError;
                std::size_t n = 0;
                {
                    std::lock_guard lock(self->mutex_);
                    n = self->socket_.read_some(asio::buffer(self->buffer_.data(), maxBytes), readError);
                }
                if (readError == asio::error::would_block || readError == asio::error::try_again)
                    return self->receive(maxBytes, std::move(done));
                if (readError == asio::error::eof) return done({}, true, std::nullopt);
                if (readError) return done({}, false, readError.message());
                done(std::string_view(self->buffer_.data(), n), false, std::nullopt);
            });
    }

    void sendFinal(std::string bytes, SendHandler done) override {
        std::unique_lock lock(mutex_);
        if (cancelled_) return;
        asio::error_code ec;
        std::size_t n = socket_.write_some(asio::buffer(bytes), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
        if (ec || n == bytes.size()) {
            if (!ec) {
                asio::error_code ignored;
                socket_.shutdown(tcp::socket::shutdown_send, ignored);
            }
            lock.unlock();
            asio::post(socket_.get_executor(),
                       [self = shared_from_this(), sent = !ec, done = std::move(done)] {
                           if (!self->cancelled_) done(sent);
                       });
            return;
        }
        // The socket took part of it: the rest goes out from the loop.
        out_ = bytes.substr(n);
        lock.unlock();
        asio::post(socket_.get_executor(), [self = shared_from_this(), done = std::move(done)]() mutable {
            if (self->cancelled_) return;
            asio::async_write(self->socket_, asio::buffer(self->out_),
                              [self, done = std::move(done)](const asio::error_code& ec, std::size_t) {
                                  if (self->cancelled_) return;
                                  self->out_.clear();
                                  if (!ec) {
                                      std::lock_guard lock(self->mutex_);
                                      asio::error_code ignored;
                                      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                                  }
                                  done(!ec);
                              });
        });
    }

    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        asio::error_code ignored;
        socket_.close(ignored);
    }

  private:
    std::mutex mutex_;  // the socket, between the loop and a sending worker
    tcp::socket socket_;
    std::vector<char>& buffer_;
    std::string out_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace

class AsioLoopbackListener::Impl {
  public:
    Impl() : work_(asio::make_work_guard(ioc_)), timers_(ioc_), buffer_(kMaxReceive) {
        // Without a thread for the loop there is no loop: the listener refuses to listen, and work
        // posted to it runs at once on the caller's thread, so nothing waits for a loop that never runs.
        runContained("loopback", "the event loop did not start", [this] {
            thread_ = startThread([this] {
                // A handler that throws (memory ran out, say) loses its own work only: the loop runs on
                // until it is stopped.
                while (!runContained("loopback", "an event handler failed", [this] { ioc_.run(); })) {
                }
            });
        });
    }

    ~Impl() {
        work_.reset();
        ioc_.stop();
        if (thread_.joinable()) thread_.join();
    }

    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    SteadyTimers timers_;
    std::vector<char> buffer_;
    std::thread thread_;

    // Loop only.
    std::unique_ptr<tcp::acceptor> acceptor_;
    std::uint64_t generation_ = 0;
    std::atomic<std::uint16_t> boundPort_{0};
};

AsioLoopbackListener::AsioLoopbackListener() : impl_(std::make_unique<Impl>()) {}

AsioLoopbackListener::~AsioLoopbackListener() = default;

void AsioLoopbackListener::post(std::function<void()> work) {
    if (!impl_->thread_.joinable()) {
        runContained("loopback", "posted work failed", work);
        return;
    }
    asio::post(impl_->ioc_, std::move(work));
}

bool AsioLoopbackListener::isLoopThread() const {
    return std::this_thread::get_id() == impl_->thread_.get_id();
}

Timers& AsioLoopbackListener::timers() {
    return impl_->timers_;
}

LoopbackListener::ListenResult AsioLoopbackListener::listen(std::uint16_t port) {
    close();
    if (!impl_->thread_.joinable())
        return {ListenStatus::NotCreated, "the listener's event loop did not start"};
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->ioc_);
    asio::error_code ec;
    acceptor->open(tcp::v4(), ec);
    if (ec) return {ListenStatus::NotCreated, ec.message()};
    acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    ec.clear();
    acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        asio::error_code ignored;
        acceptor->close(ignored);
        return {ListenStatus::Failed, ec.message()};
    }
    impl_->boundPort_ = acceptor->local_endpoint(ec).port();
    impl_->acceptor_ = std::move(acceptor);
    return {ListenStatus::Listening, ""};
}

void AsioLoopbackListener::acceptNext(AcceptHandler done) {
    if (!impl_->acceptor_) return;
    auto generation = impl_->generation_;
    impl_->acceptor_->async_accept([impl = impl_.get(), generation, done = std::move(done)](
                                       const asio::error_code& ec, tcp::socket socket) {
        if (generation != impl->generation_) return;  // closed or replaced meanwhile
        if (ec == asio::error::operation_aborted) return;
        if (ec) return done(nullptr, ec.message());
        // Answers go out in one write; do not hold them back for the peer's acknowledgement.
        asio::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        socket.non_blocking(true, ignored);
        done(std::make_shared<AsioConnection>(std::move(socket), impl->buffer_), std::nullopt);
    });
}

void AsioLoopbackListener::close() {
    if (!impl_->acceptor_) return;
    asio::error_code ignored;
    impl_->acceptor_->close(ignored);
    impl_->acceptor_.reset();
    ++impl_->generation_;
    impl_->boundPort_ = 0;
}

std::uint16_t AsioLoopbackListener::boundPort() const {
    return impl_->boundPort_;
}

}  // namespace velmora
