#include "app/WindowLayout.hpp"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/Log.hpp"

namespace velmora::WindowLayout {

namespace {

// The title bar and borders the window manager draws around the window, as far as it has said.
QMargins frameMargins(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// The window's helper of type T, if it has one. (The helpers declare no meta-object of their own, so
// Qt's own search by type would take any child for one.)
template <typename T>
T* helperOf(QWidget& window) {
    for (QObject* child : window.children())
        if (auto* helper = dynamic_cast<T*>(child)) return helper;
    return nullptr;
}

// Watches a window for each time it comes on screen, when the window manager has framed it and told
// its margins. A window that is not on screen has no frame, so its margins are not known.
class WhenOnScreen : public QObject {
  public:
    explicit WhenOnScreen(QWidget& window) : QObject(&window), window_(window) {
        window.installEventFilter(this);
        watchHandle();
    }

  protected:
    virtual void onScreen() = 0;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show)
            watchHandle();
        else if (watched == window_.windowHandle() && event->type() == QEvent::Expose &&
                 window_.windowHandle()->isExposed())
            onScreen();
        return false;
    }

    void stopWatching() {
        window_.removeEventFilter(this);
        if (QWindow* handle = window_.windowHandle()) handle->removeEventFilter(this);
    }

    QWidget& window_;

  private:
    void watchHandle() {
        if (QWindow* handle = window_.windowHandle()) handle->installEventFilter(this);
    }
};

// The smallest frame the window takes: its client area's minimum is what the frame's margins leave.
class MinimumFrame final : public WhenOnScreen {
  public:
    MinimumFrame(QWidget& window, const QSize& frame) : WhenOnScreen(window), frame_(frame) { apply(); }
    void setFrame(const QSize& frame) {
        frame_ = frame;
        apply();
    }
    void apply() { window_.setMinimumSize(frame_.shrunkBy(frameMargins(window_))); }

  protected:
    void onScreen() override { apply(); }

  private:
    QSize frame_;
};

// The window's outer frame at `frame`: the frame's corner there, and the client area what the
// frame's margins leave of its size. The client area is placed from the margins the window manager
// reports now: the widget's own idea of its frame is kept from an earlier framing and may be stale.
// Without a frame yet, the window asks for its frame's corner, which the window manager honours when it
// frames it.
void placeFrame(QWidget& window, const QRect& frame) {
    if (auto* minimum = helperOf<MinimumFrame>(window)) minimum->apply();
    const QMargins margins = frameMargins(window);
    if (margins.isNull()) {
        window.move(frame.topLeft());
        window.resize(frame.size());
    } else {
        window.setGeometry(frame.marginsRemoved(margins));
    }
}

// A frame placed while the window is not on screen, placed again once it is, from the margins the
// window manager reports then. One per window; a later arrangement replaces the frame it places.
class FrameOnceShown final : public WhenOnScreen {
  public:
    FrameOnceShown(QWidget& window, const QRect& frame) : WhenOnScreen(window), frame_(frame) {}
    void setFrame(const QRect& frame) { frame_ = frame; }

  protected:
    void onScreen() override {
        placeFrame(window_, frame_);
        stopWatching();
        setParent(nullptr);  // a later arrangement of the window no longer finds it
        deleteLater();
    }

  private:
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

namespace {

// Whether the rectangle [left, right) x [top, bottom) lies wholly within the union of `areas`: each
// cell of the grid the areas' edges cut it into is inside one of them.
bool barWithinAreas(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
                    const std::vector<QRect>& areas) {
    std::vector<std::int64_t> xs{left, right}, ys{top, bottom};
    for (const QRect& area : areas) {
        for (std::int64_t x : {std::int64_t{area.x()}, std::int64_t{area.x()} + area.width()})
            if (x > left && x < right) xs.push_back(x);
        for (std::int64_t y : {std::int64_t{area.y()}, std::int64_t{area.y()} + area.height()})
            if (y > top && y < bottom) ys.push_back(y);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    for (std::size_t i = 0; i + 1 < xs.size(); ++i)
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            if (xs[i] == xs[i + 1] || ys[j] == ys[j + 1]) continue;
            const bool covered = std::any_of(areas.begin(), areas.end(), [&](const QRect& area) {
                return xs[i] >= area.x() && xs[i + 1] <= std::int64_t{area.x()} + area.width() &&
                       ys[j] >= area.y() && ys[j + 1] <= std::int64_t{area.y()} + area.height();
            });
            if (!covered) return false;
        }
    return true;
}

}  // namespace

std::optional<QRect> reachableFrame(int x, int y, int width, int height, const std::vector<QRect>& areas,
                                    std::size_t primary) {
    if (areas.empty() || width <= 0 || height <= 0) return std::nullopt;
    if (primary >= areas.size()) primary = 0;
    // Edges in 64 bits: a frame near the end of the integer range has its far edge past it.
    const std::int64_t left = x, top = y;
    const std::int64_t right = left + width, barBottom = top + std::min(height, kTitleBarHeight);
    const auto barOverlap = [&](const QRect& area) -> std::int64_t {
        const std::int64_t w = std::min<std::int64_t>(right, std::int64_t{area.x()} + area.width()) -
                               std::max<std::int64_t>(left, area.x());
        const std::int64_t h = std::min<std::int64_t>(barBottom, std::int64_t{area.y()} + area.height()) -
                               std::max<std::int64_t>(top, area.y());
        return w > 0 && h > 0 ? w * h : 0;
    };
    // Kept as saved while the connected screens' areas hold the whole title bar between them and the
    // frame's height fits every screen the title bar is on (a window left across two screens).
    if (barWithinAreas(left, top, right, barBottom, areas) &&
        std::all_of(areas.begin(), areas.end(),
                    [&](const QRect& area) { return barOverlap(area) == 0 || height <= area.height(); }))
        return QRect(x, y, width, height);
    std::size_t chosen = primary;
    std::int64_t best = 0;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const std::int64_t overlap = barOverlap(areas[i]);
        if (overlap > best) {
            best = overlap;
            chosen = i;
        }
    }
    const QRect& area = areas[chosen];
    const int w = std::min(width, area.width());
    const int h = std::min(height, area.height());
    const auto within = [](std::int64_t v, int low, int high) {
        return static_cast<int>(std::clamp<std::int64_t>(v, low, high));
    };
    return QRect(within(left, area.x(), area.x() + area.width() - w),
                 within(top, area.y(), area.y() + area.height() - h), w, h);
}

QRect frameOf(const QWidget& window) {
    return window.geometry().marginsAdded(frameMargins(window));
}

void setMinimumFrameSize(QWidget& window, const QSize& frame) {
    if (auto* minimum = helperOf<MinimumFrame>(window))
        minimum->setFrame(frame);
    else
        new MinimumFrame(window, frame);
}

void setFrame(QWidget& window, const QRect& frame) {
    placeFrame(window, frame);
    if (window.windowHandle() && window.windowHandle()->isExposed()) return;
    if (auto* pending = helperOf<FrameOnceShown>(window))
        pending->setFrame(frame);
    else
        new FrameOnceShown(window, frame);
}

bool arrangeSideBySide(LogicInspector& logicInspector) {
    QWidget* window = mainWindow();
    if (!window) return false;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return false;
    auto frames = sideBySideFrames(screen->availableGeometry());
    bool placed = logicInspector.placeLogicMainWindow(
        makeRect(frames.logic.x(), frames.logic.y(), frames.logic.width(), frames.logic.height()));
    setFrame(*window, frames.app);
    if (!placed)
        logLine(
            "[layout] Logic window not placed (not running, or AX refused); Velmora placed on the right "
            "anyway");
    return placed;
}

}  // namespace velmora::WindowLayout
