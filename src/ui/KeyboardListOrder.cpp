/*
 * Moves the keyboard through a list view whose rows exist only near the view. An event filter on
 * the list's window hands a plain Tab press to tab(), which sorts the made rows, turns the focused
 * item into a place number and either focuses the neighbouring control or lets focusFrom() walk
 * the places, scrolling rows into being. Focus that reaches an end stop in another way is noticed
 * by focusMoved() and passed on later from the event loop. setList() comes first, since it makes
 * the stops and attaches to the window.
 */
#include "ui/KeyboardListOrder.hpp"
#include "platform/Log.hpp"

#include <QKeyEvent>
#include <QMetaEnum>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora {

namespace {

// A row's place in its list, or std::nullopt for an item that is not a row.
std::optional<int> rowIndex(const QQuickItem* item) {
    const QVariant index = item->property("index");
    bool isNumber = false;
    const int value = index.toInt(&isNumber);
    // A negative index is refused, so that no row can be mistaken for the header at -1 or the
    // start stop at -2.
    if (!index.isValid() || !isNumber || value < 0) return std::nullopt;
    return value;
}

// The controls of `item`, itself included, that Tab stops at, in the order Tab reaches them.
void collectStops(QQuickItem* item, std::vector<QQuickItem*>& stops) {
    // A hidden or disabled item ends the descent, so its children are skipped with it.
    if (!item->isVisible() || !item->isEnabled()) return;
    if (item->activeFocusOnTab()) stops.push_back(item);
    for (QQuickItem* child : item->childItems()) collectStops(child, stops);
}

Qt::FocusReason reasonFor(bool forward) {
    return forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
}

}  // namespace

KeyboardListOrder::KeyboardListOrder(QObject* parent) : QObject(parent) {}

KeyboardListOrder::~KeyboardListOrder() {
    release();
}

QQuickItem* KeyboardListOrder::list() const {
    return list_;
}

void KeyboardListOrder::setList(QQuickItem* list) {
    runContained("KeyboardListOrder", "a change from the view failed", [&] {
        if (list == list_) return;
        // The old list is let go before the new one is stored, so the stops and the filter belong
        // to one list at a time.
        release();
        list_ = list;
        if (list_) {
            // A list may be set before it has a window; attachWindow() then leaves window_ null
            // and this connection calls it again.
            windowChanged_ = connect(list_, &QQuickItem::windowChanged, this, [this] {
                runContained("KeyboardListOrder", "following the list's window failed",
                             [this] { attachWindow(); });
            });
            placeEndStops();
            attachWindow();
        }
        emit listChanged();
    });
}

void KeyboardListOrder::release() {
    disconnect(windowChanged_);
    disconnect(focusChanged_);
    if (window_) window_->removeEventFilter(this);
    window_ = nullptr;
    // The stops are children of the list, not of this object, so they would stay in the list's Tab
    // order if not deleted here. If the list died first, the pointers are already null and delete
    // does nothing.
    delete start_;
    delete end_;
    focusWasInside_ = false;
}

void KeyboardListOrder::attachWindow() {
    // This runs at each change of window, so the previous one is detached first; otherwise its Tab
    // presses would still arrive here.
    disconnect(focusChanged_);
    if (window_) window_->removeEventFilter(this);
    window_ = list_ ? list_->window() : nullptr;
    if (!window_) return;
    window_->installEventFilter(this);
    focusChanged_ = connect(window_, &QQuickWindow::activeFocusItemChanged, this, [this] { focusMoved(); });
}

void KeyboardListOrder::placeEndStops() {
    QQuickItem* content = contentItem();
    if (!content) return;
    const auto makeStop = [this](const char* name) {
        auto* stop = new QQuickItem(list_);
        stop->setObjectName(QString::fromLatin1(name));
        stop->setActiveFocusOnTab(true);
        return stop;
    };
    start_ = makeStop("listStart");
    end_ = makeStop("listEnd");
    // The stops and the content item are siblings, and Tab follows sibling order, so one stop
    // comes before the rows and the other after them.
    start_->stackBefore(content);
    end_->stackAfter(content);
}

QQuickItem* KeyboardListOrder::contentItem() const {
    return list_ ? list_->property("contentItem").value<QQuickItem*>() : nullptr;
}

int KeyboardListOrder::count() const {
    return list_ ? list_->property("count").toInt() : 0;
}

std::optional<int> KeyboardListOrder::placeOf(const QQuickItem* item, int count) const {
    if (!item) return std::nullopt;
    // With 5 rows the places run: start stop -2, header -1, rows 0 to 4, footer 5, end stop 6.
    // Neighbours thus differ by one, which the stepping in tab() and focusFrom() relies on.
    if (item == start_) return -2;
    if (item == end_) return count + 1;
    const QQuickItem* content = contentItem();
    // A control deep in a row is traced up to the direct child of the content item, which is the
    // row, header or footer itself.
    const QQuickItem* at = item;
    while (at && at->parentItem() != content) at = at->parentItem();
    if (!at || !content) return std::nullopt;
    if (at == list_->property("headerItem").value<QQuickItem*>()) return -1;
    if (at == list_->property("footerItem").value<QQuickItem*>()) return count;
    return rowIndex(at);
}

QQuickItem* KeyboardListOrder::made(int place, int count) {
    if (place == -1) return list_->property("headerItem").value<QQuickItem*>();
    if (place == count) return list_->property("footerItem").value<QQuickItem*>();
    const auto rowAt = [this](int index) {
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(list_, "itemAtIndex", Qt::DirectConnection, Q_RETURN_ARG(QQuickItem*, row),
                                  Q_ARG(int, index));
        return row;
    };
    if (QQuickItem* row = rowAt(place)) return row;
    // With no row in view, `count` stands in for the first one, so the move is reported as
    // upwards.
    const bool up = place < rowInView(true, count).value_or(count);
    const QMetaObject* meta = list_->metaObject();
    // The mode's value is looked up by name in the list's own type; without it nothing is scrolled
    // and the row counts as absent.
    const QMetaEnum modes = meta->enumerator(meta->indexOfEnumerator("PositionMode"));
    const int contain = modes.isValid() ? modes.keyToValue("Contain") : -1;
    if (contain < 0) return nullptr;
    QMetaObject::invokeMethod(list_, "positionViewAtIndex", Qt::DirectConnection, Q_ARG(int, place),
                              Q_ARG(int, contain));
    emit moved(up);
    // Asked again after the scroll, which is what makes the row; a null answer is skipped by
    // focusFrom().
    return rowAt(place);
}

bool KeyboardListOrder::focusFrom(int from, bool forward, int count) {
    const int step = forward ? 1 : -1;
    // Taken before made() can scroll, so that a fruitless search can be undone.
    const qreal stood = list_->property("contentY").toReal();
    // From place 3 of 5 rows, going forward, this tries 3, 4 and the footer at 5. A start beyond
    // the ends, such as 6 after the footer, runs no step and returns false.
    for (int place = from; place >= -1 && place <= count; place += step) {
        QQuickItem* item = made(place, count);
        if (!item) continue;
        std::vector<QQuickItem*> stops;
        collectStops(item, stops);
        if (stops.empty()) continue;
        // Going backwards enters a row at its last control, so Shift+Tab retraces the path of Tab.
        give(forward ? stops.front() : stops.back(), forward);
        return true;
    }
    // None has a control: the list goes back to where it stood.
    const qreal now = list_->property("contentY").toReal();
    if (std::abs(now - stood) >= 0.5) {
        list_->setProperty("contentY", stood);
        emit moved(stood < now);
    }
    return false;
}

void KeyboardListOrder::leave(QQuickItem* stop, bool forward) {
    if (!stop) return;
    QQuickItem* beyond = stop->nextItemInFocusChain(forward);
    // The list's other stop may come next in the chain; it is stepped over once. If a stop still
    // follows, the focus stays where it is.
    if (beyond && (beyond == start_ || beyond == end_)) beyond = beyond->nextItemInFocusChain(forward);
    if (beyond && beyond != start_ && beyond != end_) beyond->forceActiveFocus(reasonFor(forward));
}

void KeyboardListOrder::keepRowsInOrder(int count) {
    QQuickItem* content = contentItem();
    if (!content) return;
    const QList<QQuickItem*> children = content->childItems();
    // The list's own items in the order they read: header, rows by index, footer.
    std::vector<std::pair<int, QQuickItem*>> reading;
    for (QQuickItem* child : children)
        if (const auto place = placeOf(child, count)) reading.emplace_back(*place, child);
    // Children without a place were left out above and are never restacked by name here; they only
    // shift as the others move round them.
    std::stable_sort(reading.begin(), reading.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QQuickItem*> now;
    for (QQuickItem* child : children)
        if (placeOf(child, count)) now.push_back(child);
    bool inOrder = true;
    for (size_t i = 0; i < now.size(); ++i) inOrder = inOrder && now[i] == reading[i].second;
    if (inOrder) return;
    // Each item goes directly behind its predecessor. Rows made as 3, 4, 2 first become 4, 2, 3
    // and then 2, 3, 4.
    for (size_t i = 1; i < reading.size(); ++i) reading[i].second->stackAfter(reading[i - 1].second);
}

void KeyboardListOrder::give(QQuickItem* control, bool forward) {
    control->forceActiveFocus(reasonFor(forward));
    showFocused(control);
}

std::optional<int> KeyboardListOrder::rowInView(bool forward, int count) const {
    QQuickItem* content = contentItem();
    if (!content) return std::nullopt;
    const qreal top = list_->property("contentY").toReal();
    const qreal bottom = top + list_->height();
    std::optional<int> found;
    for (QQuickItem* child : content->childItems()) {
        const auto place = placeOf(child, count);
        if (!place || *place < 0 || *place >= count || !child->isVisible()) continue;
        // Touching an edge is not being in view: with contentY at 100, a row ending at 100 is out
        // and one ending at 101 is in.
        if (child->y() + child->height() <= top || child->y() >= bottom) continue;
        // The children may stand in any order, so the lowest index is kept going forward and the
        // highest going backward.
        if (!found || (forward ? *place < *found : *place > *found)) found = place;
    }
    return found;
}

bool KeyboardListOrder::tab(bool forward) {
    if (!window_ || !list_ || !list_->isVisible()) return false;
    QQuickItem* focused = window_->activeFocusItem();
    if (!focused) return false;
    const int n = count();
    // Has to come before nextItemInFocusChain() is asked, as that follows the order of the
    // children.
    keepRowsInOrder(n);
    if (focused == list_) {
        // The control that had the keyboard went with its row: Tab goes on from the rows in view, or,
        // with none in view, from the header or the footer, whichever end the view stands at.
        const auto row = rowInView(forward, n);
        const int from = row ? *row : (atFooter() ? n : -1);
        if (!focusFrom(from, forward, n)) leave(forward ? end_ : start_, forward);
        return true;
    }
    const auto from = placeOf(focused, n);
    QQuickItem* next = focused->nextItemInFocusChain(forward);
    const auto to = placeOf(next, n);
    const int step = forward ? 1 : -1;
    if (!from) {
        // From outside, Tab onto the list's stop at the near end comes into the list.
        if (!to || next != (forward ? start_ : end_)) return false;
        if (!focusFrom(forward ? -1 : n, forward, n)) leave(forward ? end_ : start_, forward);
        return true;
    }
    if (*from == -2 || *from == n + 1) return false;
    // Within a row, or on to the row next to it: the list's own order.
    if (to && *to >= -1 && *to <= n && (*to == *from || *to == *from + step)) {
        // From row 4 going forward, only a next control in row 4 or 5 gets here. One in row 7
        // means that rows between have to be looked at first, which focusFrom() does.
        give(next, forward);
        return true;
    }
    // Rows not made stand between: each is brought into view in turn until one has a control; when
    // none has, the keyboard leaves the list.
    if (!focusFrom(*from + step, forward, n)) leave(forward ? end_ : start_, forward);
    return true;
}

void KeyboardListOrder::focusMoved() {
    runContained("KeyboardListOrder", "following the keyboard failed", [&] {
        if (!window_ || !list_) return;
        QQuickItem* focused = window_->activeFocusItem();
        const int n = count();
        const auto place = placeOf(focused, n);
        if (place && (*place == -2 || *place == n + 1)) {
            // A stop took the keyboard by other means than Tab here: coming from outside, the keyboard
            // comes into the list; from inside, it leaves it. (Once the focus change is through: the
            // control given the focus takes it with its focus scopes after this is told.)
            const bool atStart = *place == -2;
            // focusWasInside_ still holds the state before this change, which tells coming in from
            // going out.
            const bool entering = !focusWasInside_;
            focusWasInside_ = false;
            QMetaObject::invokeMethod(
                this,
                [this, stop = QPointer<QQuickItem>(focused), atStart, entering] {
                    runContained("KeyboardListOrder", "following the keyboard failed", [&] {
                        // The focus may have moved on, or the stop may have been deleted, before
                        // this queued call runs.
                        if (!stop || !window_ || window_->activeFocusItem() != stop) return;
                        // Start stop while entering, or end stop while leaving, means forward; the
                        // other two pairings mean backward.
                        const bool forward = atStart == entering;
                        const int count = this->count();
                        // A list without any control is passed through: the keyboard leaves at the
                        // far end.
                        if (entering && focusFrom(forward ? -1 : count, forward, count)) return;
                        leave(forward ? end_ : start_, forward);
                    });
                },
                Qt::QueuedConnection);
            return;
        }
        // The list item itself has no place, so focus on it counts as outside.
        focusWasInside_ = place.has_value();
    });
}

bool KeyboardListOrder::atFooter() const {
    auto* footer = list_->property("footerItem").value<QQuickItem*>();
    const qreal bottom = list_->property("contentY").toReal() + list_->height();
    return footer && footer->y() < bottom;
}

void KeyboardListOrder::showFocused(QQuickItem* focused) {
    QQuickItem* content = contentItem();
    if (!content || !list_->isVisible()) return;
    const QRectF at = focused->mapRectToItem(content, QRectF(0, 0, focused->width(), focused->height()));
    const qreal margin = list_->property("spacing").toReal();
    const qreal height = list_->height();
    const qreal contentY = list_->property("contentY").toReal();
    qreal to = contentY;
    if (at.bottom() + margin > to + height) to = at.bottom() + margin - height;
    // Tested after the bottom edge, so a control taller than the view shows its top. In a view of
    // height 200 at 0 with spacing 10, a control from 190 to 230 needs 230 + 10 - 200 = 40.
    if (at.top() - margin < to) to = at.top() - margin;
    const qreal lowest = list_->property("originY").toReal() - list_->property("topMargin").toReal();
    const qreal highest =
        std::max(lowest, list_->property("originY").toReal() + list_->property("contentHeight").toReal() +
                             list_->property("bottomMargin").toReal() - height);
    // `highest` is never below `lowest`, which std::clamp requires, even when the content is
    // shorter than the view.
    to = std::clamp(to, lowest, highest);
    if (std::abs(to - contentY) < 0.5) return;
    list_->setProperty("contentY", to);
    emit moved(to < contentY);
}

bool KeyboardListOrder::eventFilter(QObject* watched, QEvent* event) {
    return answerContained("KeyboardListOrder", "following the keyboard failed", false, [&]() -> bool {
        if (watched != window_ || event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
        // Shift+Tab can arrive as Key_Backtab or as Key_Tab with Shift held; both go backward.
        const bool backward = key->key() == Qt::Key_Backtab ||
                              (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) return false;
        // True consumes the key press, so the window does not move the focus a second time.
        return tab(!backward);
    });
}

}  // namespace velmora
