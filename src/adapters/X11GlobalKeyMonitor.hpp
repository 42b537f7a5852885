#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/GlobalKeyMonitor.hpp"

namespace velmora {

// The global hot key on an X11 desktop: grabs Control-Alt-L on the root window (with Shift, Super
// and the lock modifiers in any combination) and reports each press as the platform's key code 37
// with Control and Option (and Shift or Command when held). Runs its own display connection and
// thread from the first monitor to the last; `open()` is empty where no X display can be reached.
class X11GlobalKeyMonitor final : public GlobalKeyMonitor {
  public:
    static std::unique_ptr<X11GlobalKeyMonitor> open();
    ~X11GlobalKeyMonitor() override;

    Subscription addKeyDownMonitor(Handler handler) override;

  private:
    struct Impl;
    explicit X11GlobalKeyMonitor(std::unique_ptr<Impl> impl);
    void run();

    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
    std::map<std::uint64_t, Handler> handlers_;
    std::uint64_t nextHandler_ = 1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace velmora
