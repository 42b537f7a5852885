#include "adapters/X11GlobalKeyMonitor.hpp"

// Our headers before X11's: its macros (Success, None, Bool) would clash with their names.
#include "platform/Events.hpp"
#include "platform/Log.hpp"
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on
#include <poll.h>
#include <unistd.h>

namespace velmora {

namespace {

constexpr std::uint16_t kKeyCodeL = 37;  // the platform's virtual key code of L

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;  // a grab another client holds must not end the process
}

}  // namespace

struct X11GlobalKeyMonitor::Impl {
    Display* display = nullptr;
    Window root = 0;
    KeyCode keyL = 0;
    int wake[2] = {-1, -1};
};

std::unique_ptr<X11GlobalKeyMonitor> X11GlobalKeyMonitor::open() {
    if (!::getenv("DISPLAY")) return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->display = display;
    impl->root = DefaultRootWindow(display);
    impl->keyL = XKeysymToKeycode(display, XK_l);
    if (::pipe(impl->wake) != 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    XSetErrorHandler(ignoreErrors);
    const unsigned base = ControlMask | Mod1Mask;
    for (unsigned extra : {0u, unsigned(ShiftMask), unsigned(Mod4Mask), unsigned(ShiftMask | Mod4Mask)})
        for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XGrabKey(display, impl->keyL, base | extra | locks, impl->root, False, GrabModeAsync,
                     GrabModeAsync);
    XSync(display, False);
    return std::unique_ptr<X11GlobalKeyMonitor>(new X11GlobalKeyMonitor(std::move(impl)));
}

X11GlobalKeyMonitor::X11GlobalKeyMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    thread_ = std::thread([this] { run(); });
}

X11GlobalKeyMonitor::~X11GlobalKeyMonitor() {
    stopping_ = true;
    char byte = 1;
    [[maybe_unused]] auto written = ::write(impl_->wake[1], &byte, 1);
    if (thread_.joinable()) thread_.join();
    XUngrabKey(impl_->display, AnyKey, AnyModifier, impl_->root);
    XCloseDisplay(impl_->display);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

Subscription X11GlobalKeyMonitor::addKeyDownMonitor(Handler handler) {
    std::lock_guard lock(mutex_);
    auto id = nextHandler_++;
    handlers_.emplace(id, std::move(handler));
    return Subscription([this, id] {
        std::lock_guard lock(mutex_);
        handlers_.erase(id);
    });
}

void X11GlobalKeyMonitor::run() {
    pollfd fds[2] = {{ConnectionNumber(impl_->display), POLLIN, 0}, {impl_->wake[0], POLLIN, 0}};
    while (!stopping_) {
        while (XPending(impl_->display) > 0) {
            XEvent event;
            XNextEvent(impl_->display, &event);
            if (event.type != KeyPress || event.xkey.keycode != impl_->keyL) continue;
            std::uint64_t flags = EventFlags::Control | EventFlags::Option;
            if (event.xkey.state & ShiftMask) flags |= EventFlags::Shift;
            if (event.xkey.state & Mod4Mask) flags |= EventFlags::Command;
            std::map<std::uint64_t, Handler> handlers;
            {
                std::lock_guard lock(mutex_);
                handlers = handlers_;
            }
            // A handler that throws loses this key press alone: the others still get it, and the monitor
            // goes on.
            for (auto& [id, handler] : handlers)
                runContained("hotkey", "a key handler failed", [&] { handler(KeyDown{kKeyCodeL, flags}); });
        }
        ::poll(fds, 2, 500);
    }
}

}  // namespace velmora
