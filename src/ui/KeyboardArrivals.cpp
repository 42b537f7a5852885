#include "ui/KeyboardArrivals.hpp"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QQuickRenderControl>

#include "platform/Log.hpp"
#include "ui/KeyboardLeavesHidden.hpp"

namespace velmora {

KeyboardArrivals::KeyboardArrivals(QObject* parent) : QObject(parent) {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    // A scene told it has the keyboard back while another window (a closing menu) still has it takes
    // it once its own window does; so does the widget it is drawn in, when that window then gives the
    // keyboard to nothing.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::focusWindowChanged, this, [this] {
            if (hostAtLoss_)
                QMetaObject::invokeMethod(this, &KeyboardArrivals::hostRegained, Qt::QueuedConnection);
            if (regainPending_)
                QMetaObject::invokeMethod(this, &KeyboardArrivals::sceneRegained, Qt::QueuedConnection);
        });
}

KeyboardArrivals::~KeyboardArrivals() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool KeyboardArrivals::arrivedByKeyboard(QQuickItem* item) const {
    return item && byKeyboard_ && arrived_ == item && item->hasActiveFocus();
}

bool KeyboardArrivals::inPopup(const QQuickItem* item) {
    for (const QQuickItem* at = item; at; at = at->parentItem())
        if (at->inherits("QQuickPopupItem")) return true;
    return false;
}

QQuickItem* KeyboardArrivals::lastOutsidePopups(QQuickWindow* window) const {
    return outsidePopups_ && window && outsidePopups_->window() == window ? outsidePopups_.data() : nullptr;
}

QQuickItem* KeyboardArrivals::shownFrom(QQuickItem* item) {
    return KeyboardLeavesHidden::shownFrom(item);
}

namespace {

// Whether a focus change comes from the window losing or getting the keyboard as a whole (a popup of
// the menu bar, another window), rather than from a move inside it.
bool windowWide(Qt::FocusReason reason) {
    return reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason;
}

// Whether `scene` may hold the keyboard now, as Qt Quick decides it: its window (its own, or the one of
// the widget it is drawn in) has the keyboard, or no window has.
bool inFocusWindow(QQuickWindow* scene) {
    QWindow* focused = QGuiApplication::focusWindow();
    if (!focused) return true;
    QWindow* shownIn = QQuickRenderControl::renderWindowFor(scene);
    return (shownIn ? shownIn : scene) == focused;
}

}  // namespace

bool KeyboardArrivals::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) return false;
    runContained("KeyboardArrivals", "following the keyboard failed",
                 [&] { focusChanged(watched, event->type(), static_cast<QFocusEvent*>(event)->reason()); });
    return false;
}

void KeyboardArrivals::focusChanged(QObject* watched, QEvent::Type type, Qt::FocusReason reason) {
    auto* item = qobject_cast<QQuickItem*>(watched);
    if (type == QEvent::FocusIn && item) {
        if (!inPopup(item)) outsidePopups_ = item;
        arrived_ = watched;
        byKeyboard_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        // The scene holds the keyboard again: nothing to give back.
        forgetHeld(item->window());
        // (Once the focus change is through: the keyboard is not moved on from inside it.)
        if (!item->isVisible())
            QMetaObject::invokeMethod(
                this,
                [this, hidden = QPointer<QQuickItem>(item), reason] { passOnFromHidden(hidden, reason); },
                Qt::QueuedConnection);
    } else if (type == QEvent::FocusOut && item) {
        if (watched == arrived_) {
            arrived_ = nullptr;
            byKeyboard_ = false;
        }
        if (windowWide(reason) && item->window()) {
            forgetHeld(item->window());
            heldAtLoss_.emplace_back(item->window(), item);
        }
    } else if (type == QEvent::FocusOut && watched->isWidgetType()) {
        // A widget showing a scene may lose the keyboard as the window lost it and get nothing back
        // when the window is active again (a menu of the menu bar closed): it is given the keyboard
        // back then, unless something else took it.
        if (windowWide(reason) && watched->inherits("QQuickWidget")) hostAtLoss_ = watched;
    } else if (type == QEvent::FocusIn && watched->isWidgetType() && watched == hostAtLoss_) {
        hostAtLoss_ = nullptr;
    }
    if (type == QEvent::FocusIn && !heldAtLoss_.empty() && !item &&
        (watched->isWidgetType() || qobject_cast<QQuickWindow*>(watched))) {
        // The widget or window that shows a scene got the keyboard back; the scene takes it after this
        // filter.
        regainPending_ = true;
        QMetaObject::invokeMethod(this, &KeyboardArrivals::sceneRegained, Qt::QueuedConnection);
    }
}

void KeyboardArrivals::hostRegained() {
    runContained("KeyboardArrivals", "giving the keyboard back failed", [&] {
        QObject* host = hostAtLoss_;
        QObject* focused = QGuiApplication::focusObject();
        if (!host || !focused || focused->property("focus").toBool()) return;
        // Only where the window that has the keyboard is the host's own, and nothing in it has it.
        for (QObject* at = host->parent(); at; at = at->parent())
            if (at == focused) {
                hostAtLoss_ = nullptr;
                QMetaObject::invokeMethod(host, "setFocus");
                return;
            }
    });
}

void KeyboardArrivals::forgetHeld(const QQuickWindow* window) {
    std::erase_if(heldAtLoss_, [window](const auto& held) { return !held.first || held.first == window; });
}

void KeyboardArrivals::sceneRegained() {
    runContained("KeyboardArrivals", "giving the keyboard back failed", [&] {
        if (heldAtLoss_.empty()) regainPending_ = false;
        const auto held = heldAtLoss_;
        for (const auto& entry : held) {
            QQuickWindow* window = entry.first;
            QQuickItem* item = entry.second;
            if (!window || !inFocusWindow(window)) continue;
            QQuickItem* focused = window->activeFocusItem();
            if (focused && focused != window->contentItem()) continue;
            forgetHeld(window);
            if (heldAtLoss_.empty()) regainPending_ = false;
            if (!item || item->window() != window) continue;
            QQuickItem* back = item->isVisible() && item->isEnabled() ? item : shownFrom(item);
            // Not as Tab: the window getting the keyboard back brings nothing into view.
            if (back) back->forceActiveFocus(Qt::ActiveWindowFocusReason);
        }
    });
}

void KeyboardArrivals::passOnFromHidden(QPointer<QQuickItem> item, Qt::FocusReason arrivedAs) {
    runContained("KeyboardArrivals", "following the keyboard failed", [&] {
        if (!item || item->isVisible() || !item->hasActiveFocus()) return;
        // As a control that hides with the keyboard hands it on (KeyboardLeavesHidden), as Tab does when a
        // key brought it there; the window getting the keyboard back brings nothing into view.
        const bool byKey = arrivedAs == Qt::TabFocusReason || arrivedAs == Qt::BacktabFocusReason;
        if (QQuickItem* next = shownFrom(item))
            next->forceActiveFocus(byKey ? Qt::TabFocusReason : Qt::ActiveWindowFocusReason);
    });
}

}  // namespace velmora
