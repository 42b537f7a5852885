#include "ui/KeyboardArrivals.hpp"

#include <QCoreApplication>
#include <QFocusEvent>

namespace velmora {

KeyboardArrivals::KeyboardArrivals(QObject* parent) : QObject(parent) {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

KeyboardArrivals::~KeyboardArrivals() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool KeyboardArrivals::arrivedByKeyboard(QQuickItem* item) const {
    return item && byKeyboard_ && arrived_ == item && item->hasActiveFocus();
}

bool KeyboardArrivals::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && qobject_cast<QQuickItem*>(watched)) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        arrived_ = watched;
        byKeyboard_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
    } else if (event->type() == QEvent::FocusOut && watched == arrived_) {
        arrived_ = nullptr;
        byKeyboard_ = false;
    }
    return false;
}

}  // namespace velmora
