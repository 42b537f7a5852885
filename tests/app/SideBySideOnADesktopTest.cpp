// Side by side on a desktop whose window manager frames windows with a title bar and borders: the
// application's outer frame, not only its client area, fills the right-hand column of the usable
// screen, for a window that was never shown, one on screen and one closed, also when the column is as
// narrow as the window's smallest frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/WindowLayout.hpp"
#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "testing/Sanitizer.hpp"
#include "testing/SimLogicServices.hpp"
#include "testing/XDisplay.hpp"
// Xlib's macros (None, Bool, Status) after every header of ours.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

namespace velmora {
namespace {

// A rectangle or a size as an expectation compares and prints it: origin and size.
std::string shown(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}
std::string shown(const QSize& s) {
    return std::to_string(s.width()) + "x" + std::to_string(s.height());
}

// The window the window manager frames the client window with: the client's ancestor just below the
// root; the client window itself while no window manager frames it.
Window frameOf(Display* display, QWidget& window) {
    Window w = static_cast<Window>(window.winId());
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        w = parent;
    }
    return w;
}

// The window's outer frame as the X server has it: the window manager's frame around the client
// window, in screen coordinates with its borders.
QRect outerFrame(QWidget& window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display, frameOf(display, window), &root, &x, &y, &width, &height, &border, &depth);
    XCloseDisplay(display);
    return QRect(x, y, static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border));
}

// Whether a window manager frames the window.
bool framed(QWidget& window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const bool framed = frameOf(display, window) != static_cast<Window>(window.winId());
    XCloseDisplay(display);
    return framed;
}

template <typename Done>
bool pumpUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + testing::stretched(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void arrangeOnTheDisplay() {
    static int argc = 1;
    static char name[] = "velmora-tests";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    sim::SimWorld world{sim::ScenarioBuilder().project("Song").track("Kick").build()};
    LogicInspector inspector{testing::logicServices(world)};
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect column = WindowLayout::sideBySideFrames(screen->availableGeometry()).app;

    // As the application's window: its frame is never narrower than 520, the column on this screen.
    QWidget window;
    window.setWindowTitle("Velmora");
    WindowLayout::setMinimumFrameSize(window, QSize(520, 400));
    window.setGeometry(40, 60, 700, 500);
    ASSERT_EQ(column.width(), 520);
    // The frame is at `frame` on the X server, and the window has heard so (a geometry set before it
    // has would be taken for one it already has).
    auto settledAt = [&](const QRect& frame) {
        return outerFrame(window) == frame && window.windowHandle()->frameGeometry() == frame;
    };

    // Never shown: found by its title and placed; the frame fits the column once it is on screen.
    ASSERT_EQ(WindowLayout::mainWindow(), &window);
    WindowLayout::arrangeSideBySide(inspector);
    window.show();
    pumpUntil([&] { return settledAt(column); });
    EXPECT_EQ(shown(outerFrame(window)), shown(column));
    const QMargins margins = window.windowHandle()->frameMargins();
    EXPECT_GT(margins.top(), margins.bottom()) << "the window manager gave the window a title bar";
    EXPECT_EQ(shown(window.geometry().size()), shown(column.size().shrunkBy(margins)));
    EXPECT_EQ(shown(window.minimumSize()), shown(QSize(520, 400).shrunkBy(margins)));

    // On screen, moved and resized by the user: arranged again, the frame fills the column again.
    const QRect moved(40, 60, 700, 500);
    window.setGeometry(moved);
    pumpUntil([&] { return settledAt(moved + margins); });
    ASSERT_EQ(shown(outerFrame(window)), shown(moved + margins));
    WindowLayout::arrangeSideBySide(inspector);
    pumpUntil([&] { return settledAt(column); });
    EXPECT_EQ(shown(outerFrame(window)), shown(column));

    // Closed away from the column (closing only hides the window, and the window manager takes its
    // frame away): still found by its title and placed, the frame fills the column once it shows again.
    window.setGeometry(moved);
    pumpUntil([&] { return settledAt(moved + margins); });
    ASSERT_EQ(shown(outerFrame(window)), shown(moved + margins));
    window.close();
    pumpUntil([&] { return !window.windowHandle()->isExposed() && !framed(window); });
    ASSERT_FALSE(window.isVisible());
    ASSERT_FALSE(framed(window)) << "the window manager let the closed window go";
    ASSERT_EQ(WindowLayout::mainWindow(), &window);
    WindowLayout::arrangeSideBySide(inspector);
    window.show();
    pumpUntil([&] { return window.windowHandle()->isExposed() && settledAt(column); });
    EXPECT_EQ(shown(outerFrame(window)), shown(column));
    // The frame the window reports, as it is stored to be placed again, is the one on screen.
    EXPECT_EQ(shown(WindowLayout::frameOf(window)), shown(column));
}

TEST(SideBySideOnADesktop, TheOuterFrameFillsTheColumnBeforeAndAfterTheWindowIsShown) {
    testing::runCurrentTestOnAFramingDesktop(arrangeOnTheDisplay);
}

}  // namespace
}  // namespace velmora
