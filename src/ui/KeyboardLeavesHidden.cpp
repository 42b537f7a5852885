/*
 * Moves the keyboard on from a watched control that is hidden while holding it, and swallows key
 * input to that control while it is hidden. setControl ties the event filter and the visibility
 * signal to the control; hiding it queues passOn, which asks shownFrom for the next control.
 */
#include "ui/KeyboardLeavesHidden.hpp"
#include "platform/Log.hpp"

#include <QEvent>

namespace velmora {

KeyboardLeavesHidden::KeyboardLeavesHidden(QObject* parent) : QObject(parent) {}

KeyboardLeavesHidden::~KeyboardLeavesHidden() {
    if (control_) control_->removeEventFilter(this);
}

void KeyboardLeavesHidden::setControl(QQuickItem* control) {
    runContained("KeyboardLeavesHidden", "a change from the view failed", [&] {
        if (control == control_) return;
        if (control_) {
            // Both ties to the former control are cut, or its keys and its hiding would still be
            // acted on here.
            control_->removeEventFilter(this);
            disconnect(control_, nullptr, this, nullptr);
        }
        control_ = control;
        if (control_) {
            control_->installEventFilter(this);
            connect(control_, &QQuickItem::visibleChanged, this, &KeyboardLeavesHidden::visibilityChanged);
        }
        emit controlChanged();
    });
}

void KeyboardLeavesHidden::visibilityChanged() {
    runContained("KeyboardLeavesHidden", "following the keyboard failed", [&] {
        // Once what hid it is through: the view may give the keyboard somewhere of its own.
        if (control_ && !control_->isVisible() && control_->hasActiveFocus())
            QMetaObject::invokeMethod(this, &KeyboardLeavesHidden::passOn, Qt::QueuedConnection);
    });
}

// Returns the control itself while it is visible. The focus chain can lead back to where it began,
// so that result, or a hidden one, gives null.
QQuickItem* KeyboardLeavesHidden::shownFrom(QQuickItem* control) {
    if (!control) return nullptr;
    if (control->isVisible()) return control;
    QQuickItem* next = control->nextItemInFocusChain(true);
    return next && next != control && next->isVisible() ? next : nullptr;
}

void KeyboardLeavesHidden::passOn() {
    runContained("KeyboardLeavesHidden", "following the keyboard failed", [&] {
        // Checked again because the control may have been shown or have lost the keyboard since
        // the call was queued.
        if (!control_ || control_->isVisible() || !control_->hasActiveFocus()) return;
        if (QQuickItem* next = shownFrom(control_)) next->forceActiveFocus(Qt::TabFocusReason);
    });
}

bool KeyboardLeavesHidden::eventFilter(QObject* watched, QEvent* event) {
    if (watched != control_ || control_->isVisible()) return false;
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
            // Taken here, so that it neither changes the control nor travels on to what holds it.
            event->accept();
            return true;
        default:
            return false;
    }
}

}  // namespace velmora
