#include "ui/PointerPresses.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QQuickWindow>

namespace velmora {

PointerPresses::PointerPresses(QObject* parent) : QObject(parent) {
    if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
}

PointerPresses::~PointerPresses() {
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool PointerPresses::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TabletPress:
        case QEvent::TouchBegin:
            // The window is told before its items are: one press, seen once.
            if (qobject_cast<QQuickWindow*>(watched)) {
                setKeyboardLast(false);
                emit pressed();
            }
            break;
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride: {
            // (A key a shortcut takes reaches the window only as its override; a modifier pressed
            // alone, as on the way to another window, moves no focus.)
            const int key = static_cast<QKeyEvent*>(event)->key();
            const bool modifierAlone = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
                                       key == Qt::Key_Meta || key == Qt::Key_AltGr;
            if (!modifierAlone && qobject_cast<QQuickWindow*>(watched)) setKeyboardLast(true);
            break;
        }
        default:
            break;
    }
    return false;
}

void PointerPresses::setKeyboardLast(bool keyboard) {
    if (keyboard == keyboardLast_) return;
    keyboardLast_ = keyboard;
    emit keyboardLastChanged();
}

}  // namespace velmora
