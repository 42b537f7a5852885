#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logic/MouseBlockingControl.hpp"
#include "platform/AXBackend.hpp"
#include "platform/EventTap.hpp"
#include "platform/MainExecutor.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Subscription.hpp"
#include "platform/WindowServer.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

// Stops user input from reaching Logic while the agent is operating it. When raised, a dimmed
// overlay that eats clicks sits over Logic's windows (cut out where a smaller Logic window is on
// top) and is re-fitted every 0.5 s; unmarked key events are dropped while Logic has focus
// (Command shortcuts still work, Escape triggers cancel). Auto-lowers 120 s after the latest raise.
// Other apps in front are never affected. State is main-thread; raise/lower can be called from any
// thread and are queued, while suspending/resuming mouse blocking waits on the main thread.
class InputShield : public MouseBlockingControl {
  public:
    struct Services {
        MainExecutor& main;
        Workspace& workspace;
        AXBackend& ax;
        WindowServer& windowServer;
        OverlayHost& overlays;
        EventTap& eventTap;
        NotificationCenter& notifications;
    };

    static constexpr const char* kCancelNotification = "VelmoraCancelTurn";
    static constexpr const char* kLabel = "Velmora is working \u2014 press Esc to stop";
    static constexpr double kFrameFollowSeconds = 0.5;
    static constexpr double kWatchdogSeconds = 120;
    static constexpr int kOverlayLevel = 8;  // the modal-panel level, above Logic's windows

    explicit InputShield(Services services);
    ~InputShield() override;
    InputShield(const InputShield&) = delete;
    InputShield& operator=(const InputShield&) = delete;

    // Raising is not counted: one lower undoes any number of raises.
    void beginLogicOps();
    void endLogicOps();
    // Lets mouse events through every current overlay (for the system's own gestures), and back.
    void suspendMouseBlocking() override;
    void resumeMouseBlocking() override;

    bool isRaised() const { return opsActive_.load(); }
    // Told on the main thread each time the shield goes up or down (a raise while up tells again),
    // the watchdog's lowering included; the window shows the shield's state with it. Set before use.
    std::function<void(bool raised)> onRaisedChanged;
    // Safe from any thread.
    std::size_t panelCount() const { return panelCount_.load(); }

  private:
    struct Panel {
        AXElement logicWindow;
        OverlayHost::WindowId id = 0;
        OverlayWindowSpec overlay;
    };
    struct DiscoveredWindow {
        AXElement element;
        Rect frame;  // window-system coordinates
    };

    // All on the main thread.
    void raise();
    void lower();
    void startObservingFrontmostApp();
    void startWatchdog(double timeout);
    void startFrameFollow();
    void enableKeyboardTap();
    bool handleTappedEvent(const InputEvent& event);
    bool logicIsFrontmost() const;
    std::vector<DiscoveredWindow> discoverLogicWindows() const;
    std::optional<Rect> frameFor(const AXElement& window) const;
    double primaryScreenHeight() const;
    void reconcilePanels();
    void dismissAllPanels();
    void setMouseBlocking(bool blocking);
    // Runs on the main thread: at once there, otherwise queued (or waited for with `wait`).
    void onMain(MainExecutor::Task task, bool wait);

    // The tap's callback runs on whichever thread delivers the event. It enters the shield only
    // under this lock and only while `open`; the destructor closes it under the lock first, so it
    // neither races a running callback nor lets one start on a shield being torn down.
    struct TapEntry {
        std::mutex mutex;
        bool open = true;
    };

    Services s_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<TapEntry> tapEntry_ = std::make_shared<TapEntry>();
    std::atomic<bool> opsActive_{false};
    std::vector<Panel> panels_;
    std::atomic<std::size_t> panelCount_{0};  // panels_.size(), readable off the main thread
    std::shared_ptr<ScheduledTask> frameFollowTimer_;
    std::shared_ptr<ScheduledTask> watchdogTimer_;
    Subscription activationObserver_;
    mutable std::mutex tapMutex_;  // the tap's callback may run on the thread that posted the event
    std::unique_ptr<KeyboardTap> eventTap_;
};

}  // namespace velmora
