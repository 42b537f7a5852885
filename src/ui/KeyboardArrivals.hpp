#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <utility>
#include <vector>

namespace velmora {

// Tells how the control that has the keyboard got it: whether the keyboard moved there inside its
// window (Tab, Shift+Tab, or the window handing it on from a control that went or a panel that
// closed, all of which give it as Tab does), rather than by a click or by the window getting the
// keyboard back from another window. Watches the focus events of the whole application; the item
// that last took the keyboard counts until it loses it. Also keeps the last item outside every popup
// that took the keyboard (where it was before a menu opened).
//
// Also keeps an item holding the keyboard wherever the window's scene has it: when the scene gets the
// keyboard back (a menu of the menu bar closed, the window active again) with no item holding it, it
// goes back to the item that held it as the scene lost it, or to the next control shown after that
// one (and to the widget the scene is drawn in, when its window has it back and gives it to nothing);
// and a control that gets the keyboard while it is not shown (hidden while the window was
// inactive) passes it on to the next control shown. GUI thread.
class KeyboardArrivals : public QObject {
    Q_OBJECT

  public:
    explicit KeyboardArrivals(QObject* parent = nullptr);
    ~KeyboardArrivals() override;

    // Whether `item` has the keyboard and got it by a move of the keyboard inside its window.
    Q_INVOKABLE bool arrivedByKeyboard(QQuickItem* item) const;
    // Whether `item` lies in a popup (a menu, a sheet) rather than in its window's own content.
    Q_INVOKABLE static bool inPopup(const QQuickItem* item);
    // The item of `window` outside every popup that last took the keyboard, while it is there.
    Q_INVOKABLE QQuickItem* lastOutsidePopups(QQuickWindow* window) const;
    // Where the keyboard goes back to for `item` (KeyboardLeavesHidden::shownFrom).
    Q_INVOKABLE static QQuickItem* shownFrom(QQuickItem* item);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void focusChanged(QObject* watched, QEvent::Type type, Qt::FocusReason reason);
    void forgetHeld(const QQuickWindow* window);
    void sceneRegained();
    void hostRegained();
    void passOnFromHidden(QPointer<QQuickItem> item, Qt::FocusReason arrivedAs);

    // The item each window's scene had the keyboard on as the window lost it, until the scene has an
    // item again.
    std::vector<std::pair<QPointer<QQuickWindow>, QPointer<QQuickItem>>> heldAtLoss_;
    // A scene's widget or window got the keyboard back while its scene could not yet take it.
    bool regainPending_ = false;
    // The widget showing a scene that lost the keyboard as its window did, until it has it again.
    QPointer<QObject> hostAtLoss_;
    QPointer<QObject> arrived_;
    QPointer<QQuickItem> outsidePopups_;
    bool byKeyboard_ = false;
};

}  // namespace velmora
