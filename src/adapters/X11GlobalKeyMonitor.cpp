#include "adapters/X11GlobalKeyMonitor.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// Our headers before X11's: its macros (Success, None, Bool) would clash with their names.
#include "base/ThreadStart.hpp"
#include "platform/Events.hpp"
#include "platform/Log.hpp"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XInput2.h>
// clang-format on
#include <poll.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr std::uint16_t kKeyCodeL = 37;  // the platform's virtual key code of L

// The last error the X server sent on any of the monitor's requests. Xlib's own handler ends the
// process, and a window that closes while the monitor looks at its focus must not end it.
std::atomic<int> lastError{0};

int noteError(Display*, XErrorEvent* error) {
    lastError = error->error_code;
    return 0;
}

// A lost connection: Xlib calls the process's handler for it and then the connection's ending, and
// both of Xlib's own end the process. The connection of a monitor ends the monitor alone: the handler
// passes over it (every other connection, the window's own among them, goes to the handler that was
// there before, Qt's or Xlib's), and its ending notes the loss. Xlib calls both on the thread whose
// call found the connection gone and returns from that call; it answers every later call on the
// connection without going to the server, and keeps the connection locked to that thread, which is
// where it must be closed.
std::mutex monitoredMutex;
std::set<Display*> monitoredDisplays;
XIOErrorHandler handlerBefore = nullptr;

int passOverMonitorConnections(Display* display) {
    XIOErrorHandler before = nullptr;
    {
        std::lock_guard lock(monitoredMutex);
        if (monitoredDisplays.count(display)) return 0;
        before = handlerBefore;
    }
    return before ? before(display) : 0;
}

void noteLostConnection(Display*, void* lost) {
    static_cast<std::atomic<bool>*>(lost)->store(true);
}

// Makes a lost `display` end its monitor alone.
void watchForLoss(Display* display, std::atomic<bool>& lost) {
    std::lock_guard lock(monitoredMutex);
    monitoredDisplays.insert(display);
    // Set again each time: a handler set since (Qt's, when its display opened later) comes before.
    if (XIOErrorHandler before = XSetIOErrorHandler(passOverMonitorConnections);
        before != passOverMonitorConnections)
        handlerBefore = before;
    XSetIOErrorExitHandler(display, noteLostConnection, &lost);
}

// Closes a display that `watchForLoss` was given.
void closeWatched(Display* display) {
    XCloseDisplay(display);
    std::lock_guard lock(monitoredMutex);
    monitoredDisplays.erase(display);
}

// The modifier flag a key stands for, from the symbol its plain level gives.
std::uint64_t modifierFlag(KeySym symbol) {
    switch (symbol) {
        case XK_Control_L:
        case XK_Control_R:
            return EventFlags::Control;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
            return EventFlags::Option;
        case XK_Shift_L:
        case XK_Shift_R:
            return EventFlags::Shift;
        case XK_Super_L:
        case XK_Super_R:
            return EventFlags::Command;
        default:
            return 0;
    }
}

}  // namespace

struct X11GlobalKeyMonitor::Impl {
    Display* display = nullptr;
    Window root = 0;
    int inputOpcode = 0;
    Atom processId = 0;
    KeyCode keyL = 0;
    // Per key code: the modifier flag it stands for, and whether it is down now.
    std::array<std::uint64_t, 256> flagOf{};
    std::array<bool, 256> down{};
    int wake[2] = {-1, -1};
    std::atomic<bool> lost{false};  // the connection to the X server is gone

    void readKeyboardMapping() {
        int first = 0, last = 0;
        XDisplayKeycodes(display, &first, &last);
        flagOf.fill(0);
        for (int code = std::max(first, 0); code <= std::min(last, 255); ++code)
            flagOf[static_cast<std::size_t>(code)] =
                modifierFlag(XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0));
        keyL = XKeysymToKeycode(display, XK_l);
    }

    // The keys held when the monitor starts: a modifier already down counts at the first press.
    void readHeldKeys() {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        for (std::size_t code = 0; code < down.size(); ++code)
            down[code] = (static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1;
    }

    std::uint64_t heldFlags() const {
        std::uint64_t flags = 0;
        for (std::size_t code = 0; code < down.size(); ++code)
            if (down[code]) flags |= flagOf[code];
        return flags;
    }

    // Whether the window with the keyboard focus, or the nearest window above it that names its
    // process, belongs to this process.
    bool ownWindowFocused() const {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        const auto self = static_cast<unsigned long>(::getpid());
        for (Window w = focus; w != None && w != PointerRoot && w != root;) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, w, processId, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                   &after, &data) == Success &&
                data) {
                const bool named = type == XA_CARDINAL && format == 32 && count == 1;
                // Xlib hands 32-bit items as longs.
                const unsigned long pid = named ? *reinterpret_cast<const unsigned long*>(data) : 0;
                XFree(data);
                if (named) return pid == self;
            }
            Window rootOfTree = 0, parent = 0;
            Window* children = nullptr;
            unsigned int childCount = 0;
            if (!XQueryTree(display, w, &rootOfTree, &parent, &children, &childCount)) return false;
            if (children) XFree(children);
            w = parent;
        }
        return false;
    }
};

std::unique_ptr<X11GlobalKeyMonitor> X11GlobalKeyMonitor::open(const std::string& displayName) {
    if (displayName.empty() && !::getenv("DISPLAY")) return nullptr;
    auto unobserved = [](std::string_view why) {
        logTagged("hotkey", "Control-Alt-L is not observed: " + std::string(why), LogLevel::Error);
    };
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) {
        unobserved("the X display cannot be opened");
        return nullptr;
    }
    XSetErrorHandler(noteError);
    auto impl = std::make_unique<Impl>();
    impl->display = display;
    watchForLoss(display, impl->lost);
    impl->root = DefaultRootWindow(display);
    int firstEvent = 0, firstError = 0;
    // Version 2.1 delivers raw events while another client holds a grab.
    int major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &impl->inputOpcode, &firstEvent, &firstError) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        closeWatched(display);
        unobserved("the X server has no input extension 2.1 or later");
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    lastError = 0;
    XISelectEvents(display, impl->root, &mask, 1);
    XSync(display, False);
    if (lastError != 0 || ::pipe(impl->wake) != 0) {
        closeWatched(display);
        unobserved("the X server refused to report key events");
        return nullptr;
    }
    impl->processId = XInternAtom(display, "_NET_WM_PID", False);
    impl->readKeyboardMapping();
    impl->readHeldKeys();
    if (impl->lost) {  // closed on the thread that found it lost
        closeWatched(display);
        unobserved("the X connection was lost");
        return nullptr;
    }
    return std::unique_ptr<X11GlobalKeyMonitor>(new X11GlobalKeyMonitor(std::move(impl)));
}

X11GlobalKeyMonitor::X11GlobalKeyMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    // Without a thread to watch the keys the hot key is off; the application goes on.
    runContained("hotkey", "watching the keyboard did not start; the hot key is off",
                 [this] { thread_ = startThread([this] { run(); }); });
}

X11GlobalKeyMonitor::~X11GlobalKeyMonitor() {
    stopping_ = true;
    char byte = 1;
    [[maybe_unused]] auto written = ::write(impl_->wake[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    if (impl_->display) closeWatched(impl_->display);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

Subscription X11GlobalKeyMonitor::addKeyDownMonitor(Handler handler) {
    std::lock_guard lock(mutex_);
    auto id = nextHandler_++;
    handlers_.emplace(id, std::move(handler));
    return Subscription([this, id] {
        std::unique_lock lock(mutex_);
        handlers_.erase(id);
        // A report under way may hold the handler still: what it reaches may go once this returns.
        if (std::this_thread::get_id() != thread_.get_id())
            reported_.wait(lock, [this] { return !reporting_; });
    });
}

void X11GlobalKeyMonitor::report(const KeyDown& key) {
    std::map<std::uint64_t, Handler> handlers;
    // A copy that cannot be made (memory ran out, say) loses this key press alone: the monitor goes
    // on. The lock is let go before the failure is logged.
    const bool copied = runContained("hotkey", "a key press could not be reported", [&] {
        std::lock_guard lock(mutex_);
        handlers = handlers_;
        reporting_ = true;
    });
    if (!copied) return;
    // A handler that throws loses this key press alone: the others still get it, and the monitor goes on.
    for (auto& entry : handlers) runContained("hotkey", "a key handler failed", [&] { entry.second(key); });
    handlers.clear();  // the copies too are gone before an end of their subscription returns
    {
        std::lock_guard lock(mutex_);
        reporting_ = false;
    }
    reported_.notify_all();
}

void X11GlobalKeyMonitor::run() {
    Impl& x = *impl_;
    pollfd fds[2] = {{ConnectionNumber(x.display), POLLIN, 0}, {x.wake[0], POLLIN, 0}};
    while (!stopping_ && !x.lost) {
        while (!x.lost && XPending(x.display) > 0) {
            XEvent event;
            XNextEvent(x.display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                x.readKeyboardMapping();
                continue;
            }
            if (event.type != GenericEvent || event.xcookie.extension != x.inputOpcode) continue;
            if (!XGetEventData(x.display, &event.xcookie)) continue;
            const int type = event.xcookie.evtype;
            const int code = static_cast<const XIRawEvent*>(event.xcookie.data)->detail;
            XFreeEventData(x.display, &event.xcookie);
            if (code < 0 || code >= static_cast<int>(x.down.size())) continue;
            const auto slot = static_cast<std::size_t>(code);
            if (type == XI_RawKeyRelease) {
                x.down[slot] = false;
                continue;
            }
            if (type != XI_RawKeyPress) continue;
            x.down[slot] = true;
            if (code != x.keyL || x.ownWindowFocused() || x.lost) continue;
            report(KeyDown{kKeyCodeL, x.heldFlags()});
        }
        if (x.lost) break;
        // Until the server sends something or the monitor is ended (the wake pipe): nothing else to wait for.
        ::poll(fds, 2, -1);
    }
    if (!x.lost) return;
    logTaggedIfPossible(
        "hotkey",
        [] { return std::string("the X connection was lost: Control-Alt-L is no longer observed"); },
        LogLevel::Error);
    // Xlib leaves a lost connection locked to the thread that found it lost: it is closed here.
    closeWatched(x.display);
    x.display = nullptr;
}

}  // namespace velmora
