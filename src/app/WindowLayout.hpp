#pragma once

#include <QRect>
#include <QSize>
#include <cstddef>
#include <optional>
#include <vector>

#include "logic/LogicInspector.hpp"

class QWidget;

namespace velmora {

// Puts the application in a narrow column on the right of its screen and Logic's main window in
// the rest, so the two sit side by side. Main thread only.
namespace WindowLayout {

inline constexpr int kMinimumColumnWidth = 520;
inline constexpr double kColumnShare = 0.2;

// The application's main window: the first visible top-level window titled "Velmora", else the
// first one with that title, visible or not.
QWidget* mainWindow();

// Where Logic's window and the application's go on a screen's usable area.
struct Frames {
    QRect logic;
    QRect app;
};
Frames sideBySideFrames(const QRect& visibleFrame);

// Where a stored outer frame is placed again so the user can reach the window: a frame whose title bar
// (its top `kTitleBarHeight` points) lies inside the usable areas of the screens taken together, and
// whose height fits each of the screens that title bar is on, stays exactly where it was. Any other keeps to
// the screen whose area meets most of its title bar, the primary (`areas[primary]`) when none meets it: its
// size cut to the area's and then moved, as little as it takes, wholly inside. None without a screen. Edges
// are worked out in 64 bits, so a frame near the end of the integer range is moved like any other.
inline constexpr int kTitleBarHeight = 28;
std::optional<QRect> reachableFrame(int x, int y, int width, int height, const std::vector<QRect>& areas,
                                    std::size_t primary);

// Places the window's outer frame (its client area with the window manager's title bar and borders)
// at `frame`: the frame's corner there, and the client area what the frame's margins leave. A window
// that is not on screen has no frame yet, so it is placed again from the margins the window manager
// reports once it shows.
void setFrame(QWidget& window, const QRect& frame);

// The window's outer frame: its client area with the title bar and borders the window manager reports
// now (the client area alone while no window manager frames it).
QRect frameOf(const QWidget& window);

// Keeps the window's frame (its client area with the window manager's title bar and borders) at
// least `frame` in size: the client area's minimum follows the frame's margins as the window manager
// reports them each time the window comes on screen.
void setMinimumFrameSize(QWidget& window, const QSize& frame);

// Places Logic's main window first, then the application's window whatever Logic answered; true
// when Logic's window was placed. Nothing moves without a main window or a screen. The application
// window's outer frame, title bar and borders included, fills its column (`setFrame`).
bool arrangeSideBySide(LogicInspector& logicInspector);

}  // namespace WindowLayout

}  // namespace velmora
