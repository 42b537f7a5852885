#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.hpp"
#include "platform/EventPoster.hpp"
#include "platform/EventTap.hpp"
#include "platform/MainExecutor.hpp"
#include "platform/OperatingSystem.hpp"
#include "platform/WindowServer.hpp"
#include "platform/Workspace.hpp"
#include "sim/SimTiming.hpp"
#include "sim/VirtualClock.hpp"

namespace velmora::sim {

// Where an event came from.
enum class EventSource { PostedToPid, PostedToHID, User };
// What became of it.
enum class EventDisposition { Delivered, SwallowedByTap, CaughtByOverlay, NoTarget };

struct EventRecord {
    EventSource source = EventSource::PostedToPid;
    Pid target = 0;  // the process it reached or was meant for (0: none)
    InputEvent event;
    EventDisposition disposition = EventDisposition::Delivered;
};

// A simulated application that receives input and shows windows to the window server.
class SimApplication {
  public:
    virtual ~SimApplication() = default;
    virtual void handleEvent(const InputEvent& event) = 0;
    // Held while the window server reads the application's windows: the application changes them on
    // other threads (a quit, a window move, a plug-in window opening) under the same lock. None by
    // default.
    [[nodiscard]] virtual std::unique_lock<std::recursive_mutex> windowsLock() const { return {}; }
    virtual std::vector<WindowInfo> windowServerEntries() const { return {}; }
    // The pixels of one of its windows (by window number); nothing for a window it does not draw.
    virtual std::optional<WindowImage> windowImage(std::int64_t /*windowNumber*/) { return std::nullopt; }
    virtual void didBecomeActive() {}
    // How long the application takes to come to the front once asked to.
    virtual Clock::Duration activationDelay() const { return SimTiming{}.activation; }
};

// A process of the simulated desktop.
struct SimProcess {
    Pid pid = 0;
    std::string bundleIdentifier;
    std::string name;
    std::string bundlePath;
    ActivationPolicy activationPolicy = ActivationPolicy::Regular;
    std::map<std::string, std::string> bundleInfo;  // "CFBundleShortVersionString" → "11.1.2"
    bool acceptsActivation = true;                  // false: activation requests are ignored
    bool hidden = false;                            // hidden by the user: listed, its windows off screen
    bool terminated = false;  // has quit but is still listed, as for a moment on a real desktop
    SimApplication* app = nullptr;
};

// An application installed on the simulated machine, whether it runs or not.
struct SimInstalledApplication {
    std::string bundleIdentifier;
    std::string bundlePath;
    std::map<std::string, std::string> bundleInfo;  // "CFBundleShortVersionString" → "11.1.2"
};

struct OverlayRecord {
    OverlayHost::WindowId id = 0;
    OverlayWindowSpec overlay;
    bool open = true;
};

// Fake desktop: process list and frontmost app, activation plus its notification, scripts,
// displays, window-server list, pointer, per-process and session event posting, the key event
// tap, our overlay windows, opened URLs/files, and an event log that tests can inspect.
//
// Activation takes the application's own time (SimApplication::activationDelay; the real-desktop
// default for processes without a simulation): the request is accepted at once and the process
// becomes frontmost when the clock gets there. Keyboard taps run on the main thread, as the port
// says: a key event sent from another thread while a tap is enabled waits for the main thread; when
// the main thread does not run the taps within the tap timeout, the system disables them (each gets
// TapDisabledByTimeout on the main thread) and lets the event pass.
class SimDesktop final : public Workspace,
                         public WindowServer,
                         public EventPoster,
                         public EventTap,
                         public OverlayHost,
                         public OperatingSystem {
  public:
    // How long the system lets a tap keep an event waiting.
    static constexpr Clock::Duration kDefaultTapTimeout = std::chrono::seconds(1);

    // Activation notifications are delivered through `main` when given (on the main thread),
    // otherwise at once on the activating thread.
    explicit SimDesktop(VirtualClock& clock, MainExecutor* main = nullptr);
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    // --- processes ---
    void addProcess(SimProcess process);  // listed after the ones already running
    // A process id no process of this desktop has had yet, for a process being launched.
    Pid newPid();
    void removeProcess(Pid pid);
    SimProcess* process(Pid pid);
    // Changes one key of a running process's bundle information under the desktop's lock (readers
    // on other threads ask for it while Logic updates its version).
    void setBundleInfo(Pid pid, const std::string& key, const std::string& value);
    void setFrontmost(std::optional<Pid> pid);  // as if the user clicked another application
    std::optional<Pid> frontmostPid() const;
    // Which listed process is the application under test itself (none by default: it is not listed).
    void setCurrentProcess(std::optional<Pid> pid);

    // --- installed applications ---
    // Installs (or updates) an application; a running process is installed by its bundle as well.
    void installApplication(SimInstalledApplication application);
    void uninstallApplication(const std::string& bundleIdentifier);

    // --- knobs ---
    // The simulated Mac's system version (macOS 26.0 unless a test says otherwise): it decides, for
    // instance, which of the system's speech frameworks the application may use.
    void setSystemVersion(OperatingSystemVersion version);
    void setWindowListReadable(bool readable);
    void setScreens(std::vector<ScreenInfo> screens);
    void setTapCreationFails(bool fails);
    // How long a key event may wait for the taps on the main thread before the system disables them.
    void setTapTimeout(Clock::Duration timeout);
    // The system disables every enabled tap (TapDisabledByTimeout: a tap too slow;
    // TapDisabledByUserInput: secure input) and tells each through its callback on the main thread.
    void disableTaps(EventType reason);
    void addWindowServerEntry(WindowInfo entry);  // a window of no simulated application
    void clearWindowServerEntries();

    // --- the user's own input ---
    void userKey(std::uint16_t keyCode, std::uint64_t flags = 0);  // key-down then key-up
    void userKeyEvent(const InputEvent& event);
    void userMouse(const InputEvent& event);

    // How many times the system disabled the taps because one kept an event waiting too long.
    std::uint64_t tapTimeouts() const;

    // --- records ---
    std::vector<EventRecord> events() const;
    void clearEvents();
    // From now on the record keeps at least the newest `count` events and never more than twice
    // that: a long run keeps what a reader of the newest needs.
    void keepNewestEvents(std::size_t count);
    std::vector<OverlayRecord> overlays() const;  // every overlay ever opened, open or closed
    std::vector<OverlayRecord> openOverlays() const;
    std::vector<std::string> openedURLs() const;
    std::vector<std::string> openedFiles() const;
    // What the desktop does with a file it is asked to open besides noting it, as a real one hands a
    // package to its installer; called on the caller's thread, under no lock of the desktop. The
    // open is answered as done whatever the opener makes of the file.
    using FileOpener = std::function<void(const std::string& path)>;
    void setFileOpener(FileOpener opener);
    std::vector<std::string> scriptsRun() const;
    std::uint64_t activationRequests() const;

    // --- Workspace ---
    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<Pid> currentProcessIdentifier() override;
    bool activate(Pid pid) override;
    bool runScript(const std::string& source) override;
    std::optional<std::string> applicationPath(const std::string& bundleIdentifier) override;
    std::optional<std::string> bundleInfoString(const std::string& bundlePath,
                                                const std::string& key) override;
    Subscription observeActivation(ActivationHandler handler) override;
    Subscription observeLaunchAndTermination(ActivationHandler handler) override;
    bool openURL(const std::string& url) override;
    bool openFile(const std::string& path) override;

    // --- WindowServer ---
    std::optional<std::vector<WindowInfo>> onScreenWindows() override;
    std::optional<std::vector<WindowInfo>> allWindows() override;
    std::vector<ScreenInfo> screens() override;
    std::optional<WindowImage> windowImage(std::int64_t windowNumber) override;

    // --- EventPoster ---
    bool postToPid(Pid pid, const InputEvent& event) override;
    bool postToHIDSystem(const InputEvent& event) override;
    void warpPointer(Point location) override;
    std::optional<Point> pointerLocation() override;

    // --- EventTap ---
    std::unique_ptr<KeyboardTap> createKeyboardTap(Callback callback) override;

    // --- OverlayHost ---
    WindowId open(const OverlayWindowSpec& overlay) override;
    void update(WindowId id, const OverlayWindowSpec& overlay) override;
    void close(WindowId id) override;

    // --- OperatingSystem ---
    std::string nameAndVersion() const override;
    std::optional<OperatingSystemVersion> version() const override;

  private:
    class Tap;
    struct TapEntry {
        std::uint64_t id;
        Callback callback;
        bool enabled = false;
    };
    // A key event waiting for the taps on the main thread; settled once, by the taps or the timeout.
    struct HeldEvent {
        EventSource source;
        Pid target;
        InputEvent event;
        bool settled = false;
        VirtualClock::ReactionId timeout = 0;
        Clock::TimePoint heldSince{};  // on the real clock time follows, when it follows one
    };

    static RunningApplication describe(const SimProcess& p);
    // What lies off every display is not drawn: those pixels of a window's image stay empty.
    void blankOffScreen(WindowImage& image, Rect bounds);
    bool passesTaps(const InputEvent& event);  // false when a tap swallowed it
    bool tapsSee(const InputEvent& event) const;
    void holdForTaps(EventSource source, Pid target, const InputEvent& event);
    bool settle(HeldEvent& held);  // true for the one caller that settles it
    // Schedules the tap timeout of a held event `wait` from now; when time follows a real clock the
    // timeout is that much real time, however far virtual time has moved.
    void armTapTimeout(const std::shared_ptr<HeldEvent>& held, Clock::Duration wait);
    Clock::Duration tapTimeout() const;
    void deliverKeyboard(EventSource source, Pid target, const InputEvent& event);
    void deliverToApplication(EventSource source, Pid target, const InputEvent& event);
    void onMain(MainExecutor::Task task);
    void deliverMouse(EventSource source, const InputEvent& event);
    std::optional<Pid> ownerOfPoint(Point p) const;
    bool overlayCatches(Point p) const;
    void notifyActivation(Pid pid);
    void notifyLifecycle(const RunningApplication& app);
    void record(EventSource source, Pid target, const InputEvent& event, EventDisposition d);

    VirtualClock& clock_;
    MainExecutor* main_;
    // Scheduled reactions and queued main-thread tasks do nothing once the desktop is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    mutable std::recursive_mutex mutex_;
    std::list<SimProcess> processes_;  // a list: `process()` hands out pointers that must stay valid
    std::optional<Pid> frontmost_;
    std::optional<Pid> currentProcess_;
    bool windowListReadable_ = true;
    std::vector<ScreenInfo> screens_;
    std::vector<WindowInfo> extraWindows_;
    std::vector<SimInstalledApplication> installed_;
    bool tapCreationFails_ = false;
    Clock::Duration tapTimeout_ = kDefaultTapTimeout;
    std::shared_ptr<std::vector<TapEntry>> taps_ = std::make_shared<std::vector<TapEntry>>();
    std::uint64_t nextTapId_ = 1;
    std::shared_ptr<std::map<std::uint64_t, ActivationHandler>> observers_ =
        std::make_shared<std::map<std::uint64_t, ActivationHandler>>();
    std::uint64_t nextObserverId_ = 1;
    std::shared_ptr<std::map<std::uint64_t, ActivationHandler>> lifecycleObservers_ =
        std::make_shared<std::map<std::uint64_t, ActivationHandler>>();
    std::vector<EventRecord> events_;
    std::optional<std::size_t> keptEvents_;
    std::vector<OverlayRecord> overlays_;
    WindowId nextOverlayId_ = 1;
    std::vector<std::string> urls_;
    std::vector<std::string> files_;
    FileOpener fileOpener_;
    std::vector<std::string> scripts_;
    std::uint64_t activationRequests_ = 0;
    std::uint64_t tapTimeouts_ = 0;
    OperatingSystemVersion systemVersion_{26, 0, 0};
    Pid nextPid_ = 5000;
    Point pointer_{400, 300};
};

}  // namespace velmora::sim
