#pragma once

#include <QRect>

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

// Places Logic's main window first, then the application's window whatever Logic answered; true
// when Logic's window was placed. Nothing moves without a main window or a screen.
bool arrangeSideBySide(LogicInspector& logicInspector);

}  // namespace WindowLayout

}  // namespace velmora
