#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>

class QEvent;

namespace velmora {

// Keeps the keyboard off a control that is not shown. When `control` goes from the screen (itself or
// a view holding it hidden) while it has the keyboard, the keyboard moves on to the next control shown
// in the Tab order, unless whatever hid it has put the keyboard elsewhere meanwhile; and a control not
// shown takes no key, whichever way it still has the keyboard. GUI thread.
class KeyboardLeavesHidden : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQuickItem* control READ control WRITE setControl NOTIFY controlChanged)

  public:
    explicit KeyboardLeavesHidden(QObject* parent = nullptr);
    ~KeyboardLeavesHidden() override;

    QQuickItem* control() const { return control_; }
    void setControl(QQuickItem* control);

    // Where the keyboard goes for `control`: the control while it is shown, else the next control shown
    // after it in the Tab order; null when there is none.
    static QQuickItem* shownFrom(QQuickItem* control);

  signals:
    void controlChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void visibilityChanged();
    void passOn();

    QPointer<QQuickItem> control_;
};

}  // namespace velmora
