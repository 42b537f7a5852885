#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/HTTPRequest.hpp"
#include "app/HTTPRequestParser.hpp"
#include "app/HTTPResponse.hpp"
#include "platform/Clock.hpp"
#include "platform/LoopbackListener.hpp"
#include "platform/Timers.hpp"

namespace velmora {

// HTTP/1.1 endpoint for the companion plug-ins, bound to 127.0.0.1 via its listener. Handles a
// single request per connection; rejects requests whose Host isn't loopback or that include an
// Origin header; runs the handler off the listener's event loop and replies with
// "Connection: close". Bind retries and read timeouts are timer-driven, so no thread sleeps.
class LocalHTTPServer {
  public:
    // Runs on a worker thread, never on the event loop; must always return a response.
    using Handler = std::function<HTTPResponse(const HTTPRequest&)>;
    // Told of every successful bind (true, "") and every failed one (false, the error's text).
    using BindStateCallback = std::function<void(bool bound, const std::string& detail)>;
    // Whether a request runs on the separate lane instead of the main one.
    using LaneChooser = std::function<bool(const HTTPRequest&)>;

    struct Options {
        HTTPRequestParser::Limits limits;
        // The whole request must arrive within this time after the connection is accepted.
        Clock::Duration readTimeout = Clock::seconds(10);
        // Connections held open at once. A new connection beyond it closes the oldest idle one (one
        // still reading its request or already answered); while none is idle, new connections wait
        // in the kernel's backlog.
        std::size_t maxConnections = 256;
        Clock::Duration bindRetryDelay = Clock::seconds(2);
        int maxBindAttempts = 15;
        // Threads of the main lane; 0: one per processor core, at least 4. The plug-in instances of a
        // project post in step (one audio cycle), so a burst of posts is decoded side by side.
        std::size_t handlerThreads = 0;
        // Requests it picks run on a lane of their own threads, so that they cannot hold up the rest.
        LaneChooser separateLane;
        std::size_t separateLaneThreads = 2;
    };

    // Nothing is bound until start(). Port 0 asks the system for a free port (see boundPort()).
    // `timers` runs the server's waits (the listener's own, or a virtual clock in tests); both must
    // outlive the server.
    LocalHTTPServer(std::uint16_t port, Handler handler, LoopbackListener& listener, Timers& timers);
    LocalHTTPServer(std::uint16_t port, Handler handler, LoopbackListener& listener, Timers& timers,
                    Options options);
    ~LocalHTTPServer();
    LocalHTTPServer(const LocalHTTPServer&) = delete;
    LocalHTTPServer& operator=(const LocalHTTPServer&) = delete;

    // Set before start().
    void setOnBindStateChange(BindStateCallback callback);

    // One bind attempt; a failed bind is reported to the callback and retried on a timer.
    // Answers the error text when the listener cannot even be created.
    std::optional<std::string> start();
    // Stops listening and retrying; connections already open finish on their own.
    void stop();

    bool isListening() const;
    // The port actually bound (useful with port 0); 0 while not listening.
    std::uint16_t boundPort() const;
    int bindAttempts() const;
    std::size_t openConnections() const;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
