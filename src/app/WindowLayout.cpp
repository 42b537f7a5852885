#include "app/WindowLayout.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>

#include "platform/Log.hpp"

namespace velmora::WindowLayout {

QWidget* mainWindow() {
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        if (w->windowTitle() == "Velmora" && w->isVisible()) return w;
    for (QWidget* w : windows)
        if (w->windowTitle() == "Velmora") return w;
    return nullptr;
}

Frames sideBySideFrames(const QRect& visible) {
    int column = static_cast<int>(std::lround(visible.width() * kColumnShare));
    column = std::max(column, kMinimumColumnWidth);
    Frames f;
    f.logic = QRect(visible.left(), visible.top(), visible.width() - column, visible.height());
    f.app = QRect(visible.left() + visible.width() - column, visible.top(), column, visible.height());
    return f;
}

bool arrangeSideBySide(LogicInspector& logicInspector) {
    QWidget* window = mainWindow();
    if (!window) return false;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return false;
    auto frames = sideBySideFrames(screen->availableGeometry());
    bool placed = logicInspector.placeLogicMainWindow(
        makeRect(frames.logic.x(), frames.logic.y(), frames.logic.width(), frames.logic.height()));
    window->setGeometry(frames.app);
    if (!placed)
        logLine(
            "[layout] Logic window not placed (not running, or AX refused); Velmora placed on the right "
            "anyway");
    return placed;
}

}  // namespace velmora::WindowLayout
