#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>

#include <optional>

class QEvent;
class QQuickWindow;

namespace velmora {

// Takes the keyboard through a list view's rows in the order they read, Tab after Tab, although
// the list makes only the rows near its view and in whatever order it scrolls to them: before each
// Tab the rows made are put in their order among the list's items (the order Tab follows), a Tab
// whose next control lies past rows not made yet brings those rows into view one by one until one
// has a control, and the keyboard comes into the list from above at its first control and from below
// at its last one, through a stop at each end of the list that passes it on. The control Tab gives
// the keyboard inside the list is brought into view, the list moved no further than that; a click
// moves nothing. GUI thread.
class KeyboardListOrder : public QObject {
    Q_OBJECT
    // The ListView whose rows the keyboard goes through.
    Q_PROPERTY(QQuickItem* list READ list WRITE setList NOTIFY listChanged)

  public:
    explicit KeyboardListOrder(QObject* parent = nullptr);
    ~KeyboardListOrder() override;

    QQuickItem* list() const;
    void setList(QQuickItem* list);

  signals:
    void listChanged();
    // The list was moved to bring a row or a control into view, or back where it stood; `up`:
    // towards the top of its content.
    void moved(bool up);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void release();
    void attachWindow();
    void placeEndStops();
    void focusMoved();
    void showFocused(QQuickItem* focused);
    // Gives `control` the keyboard as Tab (`forward`) or Shift+Tab does and brings it into view.
    void give(QQuickItem* control, bool forward);
    // The first (`forward`) or last row wholly or partly in view.
    std::optional<int> rowInView(bool forward, int count) const;
    // Whether the list's footer stands in view.
    bool atFooter() const;
    bool tab(bool forward);
    // Where `item` stands in the list: -1 the header, a row's index, `count` the footer, -2 and
    // count + 1 the stops before and after the list; std::nullopt outside the list.
    std::optional<int> placeOf(const QQuickItem* item, int count) const;
    QQuickItem* contentItem() const;
    int count() const;
    // The header, row or footer at `place`, the row brought into view first when it is not made.
    QQuickItem* made(int place, int count);
    // Gives the keyboard to the first (`forward`) or last control of the places from `from` on in
    // that direction, up to and with the header and the footer; false when none has one.
    bool focusFrom(int from, bool forward, int count);
    // Gives the keyboard to what follows the list's stop `stop` in that direction.
    void leave(QQuickItem* stop, bool forward);
    void keepRowsInOrder(int count);

    QPointer<QQuickItem> list_;
    QPointer<QQuickWindow> window_;
    QPointer<QQuickItem> start_;
    QPointer<QQuickItem> end_;
    // Whether the keyboard was last inside the list (not at one of its stops).
    bool focusWasInside_ = false;
    QMetaObject::Connection windowChanged_;
    QMetaObject::Connection focusChanged_;
};

}  // namespace velmora
