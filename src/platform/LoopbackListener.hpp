#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Timers.hpp"

namespace velmora {

// One accepted TCP connection of a LoopbackListener. Operations are started on the listener's event
// loop (sendFinal may also come from another thread while no other operation is pending), and every
// completion runs on the loop.
class LoopbackConnection {
  public:
    // Bytes received; or no bytes and `peerFinished` once the peer has finished sending; or an error
    // text.
    using ReceiveHandler = std::function<void(std::string_view bytes, bool peerFinished,
                                              const std::optional<std::string>& error)>;
    // Whether every byte was handed to the system.
    using SendHandler = std::function<void(bool sent)>;

    virtual ~LoopbackConnection() = default;

    // Receives 1 to `maxBytes` bytes. One receive at a time.
    virtual void receive(std::size_t maxBytes, ReceiveHandler done) = 0;
    // Sends every byte as the final message: sending is finished afterwards; receiving goes on.
    virtual void sendFinal(std::string bytes, SendHandler done) = 0;
    // Closes the connection; no handler of it runs afterwards.
    virtual void cancel() = 0;
};

// A TCP listener on the IPv4 loopback address (127.0.0.1 only, never another interface) with the
// single event loop that runs its completions, its connections' completions and its timers.
class LoopbackListener {
  public:
    enum class ListenStatus {
        Listening,   // bound and listening
        Failed,      // the bind or listen failed (for example: the port is in use)
        NotCreated,  // no socket could even be created
    };
    struct ListenResult {
        ListenStatus status = ListenStatus::NotCreated;
        std::string error;  // the system's description when not listening
    };
    using AcceptHandler = std::function<void(std::shared_ptr<LoopbackConnection> connection,
                                             const std::optional<std::string>& error)>;

    virtual ~LoopbackListener() = default;

    // Queues work on the event loop, after what is already queued.
    virtual void post(std::function<void()> work) = 0;
    virtual bool isLoopThread() const = 0;
    // Timers whose `fire` runs on the event loop.
    virtual Timers& timers() = 0;

    // On the loop: binds 127.0.0.1:port (0: a free port) and listens, replacing any earlier socket.
    virtual ListenResult listen(std::uint16_t port) = 0;
    // On the loop: waits for the next connection. Nothing is called when close() comes first.
    virtual void acceptNext(AcceptHandler done) = 0;
    // On the loop: stops listening; connections already accepted stay open.
    virtual void close() = 0;
    // The port listened on; 0 while not listening. Any thread.
    virtual std::uint16_t boundPort() const = 0;
};

}  // namespace velmora
