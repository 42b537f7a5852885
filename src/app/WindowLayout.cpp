#include "app/WindowLayout.hpp"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>

#include "platform/Log.hpp"

namespace velmora::WindowLayout {

namespace {

// The title bar and borders the window manager draws around the window, as far as it has said.
QMargins frameMargins(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// The window's outer frame at `frame`: the frame's corner there, and the client area what the
// frame's margins leave of its size.
void placeFrame(QWidget& window, const QRect& frame) {
    window.move(frame.topLeft());
    window.resize(frame.size().shrunkBy(frameMargins(window)));
}

// A window that is not on screen has no frame yet, so its margins are not known: once the window
// manager has framed it and it shows, the frame is placed again from the margins it reports. One per
// window; a later arrangement replaces the frame it places.
class FrameOnceShown final : public QObject {
  public:
    FrameOnceShown(QWidget& window, const QRect& frame) : QObject(&window), window_(window), frame_(frame) {
        window.installEventFilter(this);
        watchHandle();
    }
    void setFrame(const QRect& frame) { frame_ = frame; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) watchHandle();
        if (watched == window_.windowHandle() && event->type() == QEvent::Expose &&
            window_.windowHandle()->isExposed()) {
            placeFrame(window_, frame_);
            window_.removeEventFilter(this);
            window_.windowHandle()->removeEventFilter(this);
            setParent(nullptr);  // a later arrangement of the window no longer finds it
            deleteLater();
        }
        return false;
    }

  private:
    void watchHandle() {
        if (QWindow* handle = window_.windowHandle()) handle->installEventFilter(this);
    }

    QWidget& window_;
    QRect frame_;
};

}  // namespace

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
    placeFrame(*window, frames.app);
    if (!window->windowHandle() || !window->windowHandle()->isExposed()) {
        if (auto* pending = window->findChild<FrameOnceShown*>(QString(), Qt::FindDirectChildrenOnly))
            pending->setFrame(frames.app);
        else
            new FrameOnceShown(*window, frames.app);
    }
    if (!placed)
        logLine(
            "[layout] Logic window not placed (not running, or AX refused); Velmora placed on the right "
            "anyway");
    return placed;
}

}  // namespace velmora::WindowLayout
