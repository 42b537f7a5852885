#pragma once

#include <QObject>
#include <QQuickItem>

namespace velmora {

// One sheet at a time over a window: a sheet asked for while another is up over the same window waits
// until that one closes, as the desktop queues a window's sheets, and then comes up. While a sheet is
// up, everything of its window outside the popups (the sheet and what opens from it) lies behind it:
// the window's accessibility reads it as not shown and presses nothing there, as a click reaches
// nothing there. GUI thread; one per QML engine, as a singleton, over one record of the process.
class SheetTurns : public QObject {
    Q_OBJECT

  public:
    explicit SheetTurns(QObject* parent = nullptr);
    ~SheetTurns() override;

    // Takes the turn of `host`'s window for the sheet `host` presents: true when it is free or already
    // `host`'s, false while another host's sheet is up over that window.
    Q_INVOKABLE bool take(QQuickItem* host);
    // `host`'s sheet went: its window's turn is free, and every host waiting for one is told.
    Q_INVOKABLE void give(QQuickItem* host);

    // Whether a sheet is up over `item`'s window and `item` lies behind it.
    static bool behindASheet(const QQuickItem* item);

  signals:
    // A window's turn came free: a host waiting for one may take it.
    void freed();
};

}  // namespace velmora
