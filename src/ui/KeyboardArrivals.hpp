#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>

class QEvent;

namespace velmora {

// Tells how the control that has the keyboard got it: whether the keyboard moved there inside its
// window (Tab, Shift+Tab, or the window handing it on from a control that went or a panel that
// closed, all of which give it as Tab does), rather than by a click or by the window getting the
// keyboard back from another window. Watches the focus events of the whole application; the item
// that last took the keyboard counts until it loses it. GUI thread.
class KeyboardArrivals : public QObject {
    Q_OBJECT

  public:
    explicit KeyboardArrivals(QObject* parent = nullptr);
    ~KeyboardArrivals() override;

    // Whether `item` has the keyboard and got it by a move of the keyboard inside its window.
    Q_INVOKABLE bool arrivedByKeyboard(QQuickItem* item) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QObject> arrived_;
    bool byKeyboard_ = false;
};

}  // namespace velmora
