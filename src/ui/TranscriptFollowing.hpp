#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/MainExecutor.hpp"

namespace velmora {

// The main thread's timers as the views reach them: handed to a view by its view model, so that
// the view's delayed actions run on the executor the model runs on (virtual time in tests).
class ViewTimers : public QObject {
    Q_OBJECT
  public:
    explicit ViewTimers(MainExecutor& main, QObject* parent = nullptr) : QObject(parent), main_(main) {}
    MainExecutor& main() const { return main_; }

  private:
    MainExecutor& main_;
};

// Whether the transcript follows its newest content, and the scroll to its end that it asks the
// list for. The view feeds it what happens (the transcript shown, the number of items, streamed
// text, a send, wheel movements, the list's moves, where the bottom anchor is drawn) and moves the
// list when asked; the rules of following and their two delayed actions (the second scroll 0.12 s
// after the transcript is shown, the check 0.2 s after an upward wheel movement) live here. Lives
// on the GUI thread; its delayed actions and queued moves do nothing once it is destroyed.
class TranscriptFollowing : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* timers READ timers WRITE setTimers NOTIFY timersChanged)
    Q_PROPERTY(bool userScrolledUp READ userScrolledUp NOTIFY userScrolledUpChanged)
    Q_PROPERTY(bool bottomOnScreen READ bottomOnScreen NOTIFY bottomOnScreenChanged)
    // A scroll to the end asked for and not yet settled at the end.
    Q_PROPERTY(bool scrollPending READ scrollPending NOTIFY scrollPendingChanged)
    // Whether the pending scroll glides (a new item, a send) or brings the end at once.
    Q_PROPERTY(bool scrollGlides READ scrollGlides NOTIFY scrollPendingChanged)
    // Whether the pending scroll is the one of showing the transcript, which puts the end at the
    // bottom of the view; the others bring it into view with the least move, none when it is in view
    // already.
    Q_PROPERTY(bool scrollAligns READ scrollAligns NOTIFY scrollPendingChanged)

  public:
    static constexpr Clock::Duration kSecondDisplayScroll = std::chrono::milliseconds(120);
    static constexpr Clock::Duration kWheelRecheck = std::chrono::milliseconds(200);

    explicit TranscriptFollowing(QObject* parent = nullptr);
    ~TranscriptFollowing() override;

    QObject* timers() const { return timers_; }
    void setTimers(QObject* timers);
    // For C++ owners and tests: the executor whose timers run the delayed actions.
    void setExecutor(MainExecutor* main) { main_ = main; }

    bool userScrolledUp() const { return userScrolledUp_; }
    bool bottomOnScreen() const { return bottomOnScreen_; }
    bool scrollPending() const { return pending_; }
    bool scrollGlides() const { return pending_ && glides_; }
    bool scrollAligns() const { return pending_ && aligns_; }

    // The transcript came on screen holding `count` items.
    Q_INVOKABLE void displayed(int count);
    // The number of items is now `count`; only a change from the number at the end of the last pass
    // of the event loop counts.
    Q_INVOKABLE void itemCountChanged(int count);
    // What a row shows changed in place (a tool call of its group finished, a plan moved on): no
    // scroll of its own, but the row may have grown and taken the end out of view.
    Q_INVOKABLE void rowChanged();
    Q_INVOKABLE void streamedTextChanged();
    Q_INVOKABLE void messageSent();
    // A wheel movement over the transcript; greater than 0 is towards the top of the content.
    Q_INVOKABLE void wheel(double deltaY);
    // The keyboard moved the list up to bring a control into view: following is off while the end
    // is out of view, and what came before the move (an end seen, a wheel's check) no longer counts.
    Q_INVOKABLE void movedUpByKeyboard();
    Q_INVOKABLE void movementStarted();
    Q_INVOKABLE void movementEnded();
    // Where the bottom anchor is drawn: in the visible part of the list or not.
    Q_INVOKABLE void anchorPlaced(bool inView);
    // The visible part of the list is now `height` high (the window resized, the pane below grew).
    Q_INVOKABLE void viewHeightChanged(double height);
    // The user took the list by hand (a drag, the scroll bar): a pending scroll no longer applies.
    Q_INVOKABLE void listTakenInHand();
    // The list's end moved (rows grew or were made, the list's height changed); `atEnd`: whether
    // the view still stands at it.
    Q_INVOKABLE void endMoved(bool atEnd);
    // The glide asked for started, or ended (landed or stopped).
    Q_INVOKABLE void glideStarted();
    Q_INVOKABLE void glideEnded();
    // The list's layout has been still for a while after a move; `atEnd`: whether the view stands
    // at the end. A pending scroll ends there, or moves again.
    Q_INVOKABLE void layoutSettled(bool atEnd);

  signals:
    void timersChanged();
    void userScrolledUpChanged();
    void bottomOnScreenChanged();
    void scrollPendingChanged();
    // Glide to the end, or move a running glide's target to where the end now is.
    void glideToEnd();
    // Bring the end into view at once, stopping a glide.
    void jumpToEnd();

  private:
    void requestScroll(bool glides, bool aligns = false);
    void askScroll(bool glides, bool aligns = false);
    void queueMove();
    void postMove();
    void move();
    void setUserScrolledUp(bool up);
    void forgetSighting();
    void setPending(bool pending);
    void after(Clock::Duration delay, std::function<void()> action);

    QObject* timers_ = nullptr;
    MainExecutor* main_ = nullptr;
    // The delayed actions not yet run, cancelled when this goes.
    struct Scheduled {
        std::shared_ptr<bool> ran;
        std::shared_ptr<ScheduledTask> task;
    };
    std::vector<Scheduled> scheduled_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    bool userScrolledUp_ = false;
    bool bottomOnScreen_ = true;
    bool displayed_ = false;
    int count_ = 0;
    // The number last reported, compared with `count_` when the pass's move runs.
    int reportedCount_ = 0;
    // The list moves under a wheel or a flick.
    bool moving_ = false;
    // During the current move: a wheel check found the list moving; the anchor came into view (and
    // no upward wheel movement came after), with the number of items then.
    bool recheckAtMoveEnd_ = false;
    bool anchorCameDuringMove_ = false;
    int countAtSighting_ = 0;
    // What came after that sighting while following waited for the move's end: rows taken out,
    // put in (a row replaced by another leaves the number as it was) or changed in place, streamed
    // text, and whether the text was the last thing to come (after any change of the number); the
    // view got shorter.
    bool rowsAfterSighting_ = false;
    bool shorterAfterSighting_ = false;
    bool textAfterSighting_ = false;
    bool textCameLast_ = false;

    // The height of the visible part of the list last reported; below 0 before the first report.
    double viewHeight_ = -1;

    bool pending_ = false;
    bool glides_ = false;
    bool aligns_ = false;
    // The pass's move is queued, and only to compare the number of items: no move was asked for in
    // this pass of the event loop.
    bool queued_ = false;
    bool countOnly_ = false;
    // The pending scroll's glide has started, and whether it still runs: later moves retarget a
    // running glide and jump once it is over.
    bool glideBegun_ = false;
    bool gliding_ = false;
};

}  // namespace velmora
