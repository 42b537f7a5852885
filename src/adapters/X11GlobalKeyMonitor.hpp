#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/GlobalKeyMonitor.hpp"

namespace velmora {

// Key presses on an X11 desktop, observed for the global hot key without taking them: the X input
// extension reports every raw key event to a listener on the root window, whoever has the focus and
// whoever holds a grab, and the key still reaches the application it was meant for. Each press of L
// is reported as the platform's key code 37 with the modifier keys held at that moment (Control,
// Alt as Option, Shift, Super as Command), unless one of this process's own windows has the focus:
// those presses are the application's own, not another application's. Runs its own display
// connection and thread from `open()` until it is destroyed. `open()` is empty where no X display is
// named, and empty with one log line where the display cannot be observed. Once a subscription has
// ended its handler is neither running nor called again (its end waits for a report under way, unless
// the handler itself ends it).
class X11GlobalKeyMonitor final : public GlobalKeyMonitor {
  public:
    // `displayName` is the X display to observe; empty: the one the environment's DISPLAY names.
    static std::unique_ptr<X11GlobalKeyMonitor> open(const std::string& displayName = {});
    ~X11GlobalKeyMonitor() override;

    Subscription addKeyDownMonitor(Handler handler) override;

  private:
    struct Impl;
    explicit X11GlobalKeyMonitor(std::unique_ptr<Impl> impl);
    void run();
    void report(const KeyDown& key);

    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
    std::map<std::uint64_t, Handler> handlers_;
    std::uint64_t nextHandler_ = 1;
    bool reporting_ = false;  // the monitor's thread is calling handlers
    std::condition_variable reported_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace velmora
