#pragma once

#include <memory>

#include "platform/LoopbackListener.hpp"

namespace velmora {

// The loopback listener on standalone Asio: one io_context run by a thread of its own, so every
// completion and timer of the listener runs on that one thread in order. Connections and timers
// must not outlive the listener.
class AsioLoopbackListener final : public LoopbackListener {
  public:
    AsioLoopbackListener();
    // Stops the loop; queued work and pending completions are dropped without running.
    ~AsioLoopbackListener() override;
    AsioLoopbackListener(const AsioLoopbackListener&) = delete;
    AsioLoopbackListener& operator=(const AsioLoopbackListener&) = delete;

    void post(std::function<void()> work) override;
    bool isLoopThread() const override;
    Timers& timers() override;

    ListenResult listen(std::uint16_t port) override;
    void acceptNext(AcceptHandler done) override;
    void close() override;
    std::uint16_t boundPort() const override;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
