// The global hot key on a real X display: the key presses are observed, never taken. Another
// application that holds a grab on Control-Alt-L (as desktops that lock the screen with it do), or
// has the focus, still gets every press; the monitor reports each press of L with the modifier keys
// held at that moment, and none while one of this process's own windows has the focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapters/X11GlobalKeyMonitor.hpp"
#include "app/AppDelegate.hpp"
#include "platform/Events.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/Sanitizer.hpp"
#include "testing/XDisplay.hpp"
// Xlib's macros (None, Bool, Status) after every header of ours.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <unistd.h>

namespace velmora {
namespace {

using Key = GlobalKeyMonitor::KeyDown;

// What the monitor reported, in order.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Key> keys;

    void add(const Key& key) {
        std::lock_guard lock(mutex);
        keys.push_back(key);
        changed.notify_all();
    }
    // Waits until `count` presses came in, at most `bound`; the presses so far.
    std::vector<Key> waitFor(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, testing::stretched(bound), [&] { return keys.size() >= count; });
        return keys;
    }
};

// Another application on the display: its own connection, a window of its own process, and the
// key presses the server delivers to it.
struct OtherApplication {
    Display* display = nullptr;
    Window root = 0;

    explicit OtherApplication(const std::string& name) : display(XOpenDisplay(name.c_str())) {
        if (display) root = DefaultRootWindow(display);
    }
    ~OtherApplication() {
        if (display) XCloseDisplay(display);
    }

    // A mapped window that names `pid` as its process, taking key presses.
    Window window(unsigned long pid) {
        Window w = XCreateSimpleWindow(display, root, 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(display, w, KeyPressMask | StructureNotifyMask);
        const Atom processId = XInternAtom(display, "_NET_WM_PID", False);
        XChangeProperty(display, w, processId, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapWindow(display, w);
        XEvent event;
        do XWindowEvent(display, w, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        return w;
    }

    void focus(Window w) {
        XSetInputFocus(display, w, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    // The presses of `key` delivered to this application within a short wait, with their modifier
    // state.
    std::vector<unsigned> pressesOf(KeyCode key, std::size_t expected) {
        std::vector<unsigned> states;
        const auto deadline = std::chrono::steady_clock::now() + testing::stretched(std::chrono::seconds(10));
        while (states.size() < expected && std::chrono::steady_clock::now() < deadline) {
            XSync(display, False);
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == KeyPress && event.xkey.keycode == key) states.push_back(event.xkey.state);
            }
            if (states.size() < expected) testing::waitForServer(display, deadline);
        }
        return states;
    }
};

// The user's hands: presses the modifiers, taps L, releases the modifiers, through the server's
// input path as a keyboard would.
struct Keyboard {
    Display* display = nullptr;
    explicit Keyboard(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
    ~Keyboard() {
        if (display) XCloseDisplay(display);
    }
    KeyCode code(KeySym symbol) const { return XKeysymToKeycode(display, symbol); }
    void chord(const std::vector<KeySym>& modifiers) {
        for (KeySym m : modifiers) XTestFakeKeyEvent(display, code(m), True, CurrentTime);
        XTestFakeKeyEvent(display, code(XK_l), True, CurrentTime);
        XTestFakeKeyEvent(display, code(XK_l), False, CurrentTime);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            XTestFakeKeyEvent(display, code(*m), False, CurrentTime);
        XSync(display, False);
    }
};

// A display of the test's own with the user's keyboard on it and the monitor watching it.
struct WatchedDisplay {
    testing::XDisplay x;
    std::unique_ptr<Keyboard> keyboard;
    std::unique_ptr<X11GlobalKeyMonitor> monitor;

    // Whether the keyboard and the monitor are on the display.
    bool watch() {
        keyboard = std::make_unique<Keyboard>(x.name());
        monitor = X11GlobalKeyMonitor::open(x.name());
        return keyboard->display && monitor;
    }
};

TEST(GlobalHotKeyOnX, PressesAreObservedWithTheirModifiersAndStillReachTheApplicationThatGrabbedThem) {
    testing::XDisplay x;
    if (!x.started()) GTEST_SKIP() << "no X display for the test: " << x.problem();
    OtherApplication other(x.name());
    Keyboard keyboard(x.name());
    ASSERT_TRUE(other.display && keyboard.display);
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(keyboard.display, &event, &error, &major, &minor));

    auto monitor = X11GlobalKeyMonitor::open(x.name());
    ASSERT_TRUE(monitor);
    Reports reports;
    auto subscription = monitor->addKeyDownMonitor([&](const Key& key) { reports.add(key); });

    // The other application has the focus and holds Control-Alt-L on the whole screen.
    const Window theirs = other.window(static_cast<unsigned long>(::getppid()));
    other.focus(theirs);
    const KeyCode l = keyboard.code(XK_l);
    XGrabKey(other.display, l, ControlMask | Mod1Mask, other.root, False, GrabModeAsync, GrabModeAsync);
    XSync(other.display, False);

    struct Case {
        const char* name;
        std::vector<KeySym> held;
        std::uint64_t flags;
        bool brings;  // the application's window comes forward
    };
    const Case cases[] = {
        {"Control-Alt-L", {XK_Control_L, XK_Alt_L}, EventFlags::Control | EventFlags::Option, true},
        {"Control-Alt-Shift-L",
         {XK_Control_L, XK_Alt_L, XK_Shift_L},
         EventFlags::Control | EventFlags::Option | EventFlags::Shift,
         true},
        {"Super-Control-Alt-L (right-hand keys)",
         {XK_Super_L, XK_Control_R, XK_Alt_R},
         EventFlags::Control | EventFlags::Option | EventFlags::Command,
         true},
        {"Alt-L", {XK_Alt_L}, EventFlags::Option, false},
        {"Control-L", {XK_Control_L}, EventFlags::Control, false},
        {"L", {}, 0, false},
    };
    std::size_t reported = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyboard.chord(c.held);
        const auto keys = reports.waitFor(reported + 1);
        ASSERT_EQ(keys.size(), reported + 1);
        EXPECT_EQ(keys.back().keyCode, 37);
        EXPECT_EQ(keys.back().flags, c.flags);
        EXPECT_EQ(AppDelegate::matchesHotKey(keys.back()), c.brings);
        ++reported;
        // Nothing was taken from the other application: its grab or its window got the press.
        EXPECT_EQ(other.pressesOf(l, 1).size(), 1u);
    }

    // While a window of this process has the focus, the press is the application's own: not reported
    // (watched for a second; a press taken for another application's is reported at once). The focus
    // stays there until the monitor has ended: the monitor asks for the focus when it reads the press,
    // and a reading that came after the focus went back to the other application would rightly
    // report it.
    const Window ours = other.window(static_cast<unsigned long>(::getpid()));
    other.focus(ours);
    keyboard.chord({XK_Control_L, XK_Alt_L});
    EXPECT_EQ(other.pressesOf(l, 1).size(), 1u);
    EXPECT_EQ(reports.waitFor(reported + 1, std::chrono::seconds(1)).size(), reported);
    subscription.cancel();
    monitor.reset();
    EXPECT_EQ(reports.waitFor(reported + 1, std::chrono::milliseconds(0)).size(), reported);
}

TEST(GlobalHotKeyOnX, AnEndedSubscriptionHasNoReportUnderWay) {
    WatchedDisplay d;
    if (!d.x.started()) GTEST_SKIP() << "no X display for the test: " << d.x.problem();
    ASSERT_TRUE(d.watch());
    Keyboard& keyboard = *d.keyboard;
    auto& monitor = d.monitor;

    // The handler is held inside its report; the subscription is ended meanwhile, from another
    // thread. The handler is let go once that end has returned, or after a fifth of a second while it
    // waits (as it should: the report is under way). When the end returns, the report has finished.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, letGo = false, finished = false;
    auto subscription = monitor->addKeyDownMonitor([&](const Key&) {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return letGo; });
        finished = true;
    });
    keyboard.chord({XK_Control_L, XK_Alt_L});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, testing::stretched(std::chrono::seconds(10)), [&] { return inside; }));
    }
    bool ended = false, finishedAtTheEnd = false;
    std::thread ender([&] {
        subscription.cancel();
        {
            std::lock_guard lock(mutex);
            ended = true;
            finishedAtTheEnd = finished;
        }
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return ended; });
        letGo = true;
    }
    changed.notify_all();
    ender.join();
    EXPECT_TRUE(finishedAtTheEnd);
}

// A press whose handlers cannot be gathered for its report (memory ran out while they were copied)
// is lost alone: the monitor says so in the log and reports the next press as usual.
TEST(GlobalHotKeyOnX, APressThatCannotBeReportedIsLostAlone) {
    WatchedDisplay d;
    if (!d.x.started()) GTEST_SKIP() << "no X display for the test: " << d.x.problem();
    ASSERT_TRUE(d.watch());
    Keyboard& keyboard = *d.keyboard;
    auto& monitor = d.monitor;
    testing::ScopedCapturingLog log;
    Reports reports;
    std::atomic<bool> copyFails{false};
    // A handler whose copy fails once when armed, as a large capture would when memory runs out.
    struct Handler {
        Reports* reports;
        std::atomic<bool>* copyFails;
        Handler(Reports& r, std::atomic<bool>& fails) : reports(&r), copyFails(&fails) {}
        Handler(const Handler& other) : reports(other.reports), copyFails(other.copyFails) {
            if (copyFails->exchange(false)) throw std::bad_alloc();
        }
        void operator()(const Key& key) const { reports->add(key); }
    };
    auto subscription = monitor->addKeyDownMonitor(Handler(reports, copyFails));

    keyboard.chord({XK_Control_L, XK_Alt_L});
    ASSERT_EQ(reports.waitFor(1).size(), 1u);
    copyFails = true;
    keyboard.chord({XK_Control_L, XK_Alt_L});
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_Shift_L});
    const auto keys = reports.waitFor(2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys.back().flags, EventFlags::Control | EventFlags::Option | EventFlags::Shift);
    EXPECT_FALSE(copyFails) << "the second press came to its report";
    EXPECT_TRUE(log->contains("[hotkey] a key press could not be reported"));
}

// The log's lines, with a wait for one that has a given part.
struct WaitableLog final : Log {
    std::mutex mutex;
    std::condition_variable written;
    std::vector<std::string> lines;

    void write(LogLevel, std::string_view line) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
        written.notify_all();
    }
    std::size_t count(std::string_view part) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    bool waitFor(std::string_view part) {
        std::unique_lock lock(mutex);
        return written.wait_for(lock, testing::stretched(std::chrono::seconds(10)), [&] {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(part) != std::string::npos; });
        });
    }
};

// The X server goes away under the monitor (the desktop session ends, the server crashes): the monitor
// ends with one line in the log, and the process lives on; the monitor and its subscription still end
// as usual.
TEST(GlobalHotKeyOnX, ALostConnectionEndsTheMonitorAloneWithOneLogLine) {
    WatchedDisplay d;
    if (!d.x.started()) GTEST_SKIP() << "no X display for the test: " << d.x.problem();
    auto log = std::make_shared<WaitableLog>();
    struct Installed {
        std::shared_ptr<Log> previous = Log::installed();
        ~Installed() { Log::install(previous); }
    } installed;
    Log::install(log);
    ASSERT_TRUE(d.watch());
    Reports reports;
    auto subscription = d.monitor->addKeyDownMonitor([&](const Key& key) { reports.add(key); });
    d.keyboard->chord({XK_Control_L, XK_Alt_L});
    ASSERT_EQ(reports.waitFor(1).size(), 1u) << "the monitor watches before the server goes";
    d.keyboard.reset();  // the user's hands leave with the desktop

    d.x.stop();
    const std::string line = "[hotkey] the X connection was lost: Control-Alt-L is no longer observed";
    EXPECT_TRUE(log->waitFor(line));
    subscription.cancel();
    d.monitor.reset();
    EXPECT_EQ(log->count(line), 1u);
    EXPECT_EQ(log->count("[hotkey]"), 1u);
    EXPECT_EQ(reports.keys.size(), 1u);
}

TEST(GlobalHotKeyOnX, AMonitorThatCannotBeInstalledSaysSoOnce) {
    testing::ScopedCapturingLog log;
    // A display number no server serves.
    EXPECT_FALSE(X11GlobalKeyMonitor::open(":9999"));
    const auto lines = log->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[hotkey] Control-Alt-L is not observed: the X display cannot be opened");
}

}  // namespace
}  // namespace velmora
