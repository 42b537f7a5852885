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

namespace velmora {

// The loopback HTTP/1.1 server that the companion plug-in instances post to. It binds 127.0.0.1
// only, reads one request per connection, refuses a non-loopback Host header and any request that
// carries an Origin header, hands every other request to its handler off the I/O strand, and writes
// the handler's response with "Connection: close".
class LocalHTTPServer {
  public:
    // Runs on a worker thread, never on the I/O strand; must always return a response.
    using Handler = std::function<HTTPResponse(const HTTPRequest&)>;
    // Told of every successful bind (true, "") and every failed one (false, the error's text).
    using BindStateCallback = std::function<void(bool bound, const std::string& detail)>;

    struct Options {
        HTTPRequestParser::Limits limits;
        // The whole request must arrive within this time after the connection is accepted.
        Clock::Duration readTimeout = Clock::seconds(10);
        // Connections held open at once; beyond it new connections wait in the kernel's backlog.
        std::size_t maxConnections = 256;
        Clock::Duration bindRetryDelay = Clock::seconds(2);
        int maxBindAttempts = 15;
        std::size_t handlerThreads = 4;
    };

    // Nothing is bound until start(). Port 0 asks the system for a free port (see boundPort()).
    LocalHTTPServer(std::uint16_t port, Handler handler, Clock& clock);
    LocalHTTPServer(std::uint16_t port, Handler handler, Clock& clock, Options options);
    ~LocalHTTPServer();
    LocalHTTPServer(const LocalHTTPServer&) = delete;
    LocalHTTPServer& operator=(const LocalHTTPServer&) = delete;

    // Set before start().
    void setOnBindStateChange(BindStateCallback callback);

    // One bind attempt; a failed bind is reported to the callback and retried in the background.
    // Answers the error text when the listener cannot even be created.
    std::optional<std::string> start();
    // Cancels the listener; connections already open finish on their own.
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
