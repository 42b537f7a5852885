#include "ui/KeyboardArrivals.hpp"

#include <QCoreApplication>
#include <QFocusEvent>

#include "ui/KeyboardLeavesHidden.hpp"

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

bool KeyboardArrivals::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && qobject_cast<QQuickItem*>(watched)) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        auto* item = static_cast<QQuickItem*>(watched);
        if (!inPopup(item)) outsidePopups_ = item;
        arrived_ = watched;
        byKeyboard_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
    } else if (event->type() == QEvent::FocusOut && watched == arrived_) {
        arrived_ = nullptr;
        byKeyboard_ = false;
    }
    return false;
}

}  // namespace velmora
