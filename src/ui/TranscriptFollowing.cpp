#include "ui/TranscriptFollowing.hpp"
#include "platform/Log.hpp"

#include <QMetaObject>
#include <QTimer>
#include <utility>

namespace velmora {

namespace {
constexpr const char* kLogTag = "TranscriptFollowing";
}  // namespace

TranscriptFollowing::TranscriptFollowing(QObject* parent) : QObject(parent) {}

TranscriptFollowing::~TranscriptFollowing() {
    *alive_ = false;
    for (auto& s : scheduled_)
        if (s.task) s.task->cancel();
}

void TranscriptFollowing::setTimers(QObject* timers) {
    runContained(kLogTag, "following the transcript failed", [&] {
        if (timers == timers_) return;
        timers_ = timers;
        auto* viewTimers = qobject_cast<ViewTimers*>(timers);
        main_ = viewTimers ? &viewTimers->main() : nullptr;
        emit timersChanged();
    });
}

void TranscriptFollowing::displayed(int count) {
    runContained(kLogTag, "following the transcript failed", [&] {
        displayed_ = true;
        count_ = count;
        reportedCount_ = count;
        requestScroll(false, true);
        after(kSecondDisplayScroll, [this] { requestScroll(false, true); });
    });
}

void TranscriptFollowing::itemCountChanged(int count) {
    runContained(kLogTag, "following the transcript failed", [&] {
        // A row replaced by another (one taken out, one put in, each reported) is no change: the count
        // is compared when the pass's move runs.
        reportedCount_ = count;
        // (Following is off for the change itself when the user has scrolled up as it comes.)
        if (userScrolledUp_) count_ = count;
        if (anchorCameDuringMove_) {
            rowsAfterSighting_ = true;
            textCameLast_ = false;
        }
        if (queued_) return;
        countOnly_ = true;
        postMove();
    });
}

void TranscriptFollowing::rowChanged() {
    if (anchorCameDuringMove_) rowsAfterSighting_ = true;
}

void TranscriptFollowing::streamedTextChanged() {
    runContained(kLogTag, "following the transcript failed", [&] {
        if (!userScrolledUp_) {
            requestScroll(false);
        } else if (anchorCameDuringMove_) {
            textAfterSighting_ = true;
            textCameLast_ = true;
        }
    });
}

void TranscriptFollowing::messageSent() {
    runContained(kLogTag, "following the transcript failed", [&] {
        setUserScrolledUp(false);
        requestScroll(true);
    });
}

void TranscriptFollowing::wheel(double deltaY) {
    runContained(kLogTag, "following the transcript failed", [&] {
        if (!(deltaY > 0)) return;
        // The user goes up again: an earlier sighting of the end in this move no longer counts.
        forgetSighting();
        setUserScrolledUp(true);
        setPending(false);
        after(kWheelRecheck, [this] {
            // A list still moving is checked again once its move is over.
            if (moving_)
                recheckAtMoveEnd_ = true;
            else if (bottomOnScreen_)
                setUserScrolledUp(false);
        });
    });
}

void TranscriptFollowing::movedUpByKeyboard() {
    runContained(kLogTag, "following the transcript failed", [&] {
        forgetSighting();
        recheckAtMoveEnd_ = false;
        setPending(false);
        setUserScrolledUp(!bottomOnScreen_);
    });
}

void TranscriptFollowing::movementStarted() {
    moving_ = true;
    forgetSighting();
}

void TranscriptFollowing::movementEnded() {
    runContained(kLogTag, "following the transcript failed", [&] {
        moving_ = false;
        // The end seen during the move counts now: followed from then on, the items and text that came
        // since would have been scrolled to, so the end may have left the view only because of them. A
        // row replaced by a taller one (the thinking row by a tool-call group), or one grown in place,
        // may have taken it away too, and so may the view getting shorter (the composer growing, the
        // window resized): following is on again, though such a change asks for no scroll.
        const bool sighted = anchorCameDuringMove_;
        const bool countCame = sighted && reportedCount_ != countAtSighting_;
        const bool rowsCame = sighted && rowsAfterSighting_;
        const bool textCame = sighted && textAfterSighting_;
        const bool shorter = sighted && shorterAfterSighting_;
        const bool resume =
            ((recheckAtMoveEnd_ || sighted) && bottomOnScreen_) || rowsCame || textCame || shorter;
        const bool glides = countCame && !(textCame && textCameLast_);
        recheckAtMoveEnd_ = false;
        forgetSighting();
        if (!resume || !userScrolledUp_) return;
        setUserScrolledUp(false);
        if (countCame || textCame) requestScroll(glides);
    });
}

void TranscriptFollowing::forgetSighting() {
    anchorCameDuringMove_ = false;
    rowsAfterSighting_ = false;
    shorterAfterSighting_ = false;
    textAfterSighting_ = false;
    textCameLast_ = false;
}

void TranscriptFollowing::anchorPlaced(bool inView) {
    runContained(kLogTag, "following the transcript failed", [&] {
        if (inView == bottomOnScreen_) return;
        bottomOnScreen_ = inView;
        emit bottomOnScreenChanged();
        if (!inView) return;
        // Rows made while the list moves shift what is in view: the end counts once the move is over.
        if (!moving_) {
            setUserScrolledUp(false);
        } else if (!anchorCameDuringMove_) {
            anchorCameDuringMove_ = true;
            countAtSighting_ = reportedCount_;
        }
    });
}

void TranscriptFollowing::viewHeightChanged(double height) {
    if (anchorCameDuringMove_ && viewHeight_ >= 0 && height < viewHeight_) shorterAfterSighting_ = true;
    viewHeight_ = height;
}

void TranscriptFollowing::listTakenInHand() {
    runContained(kLogTag, "following the transcript failed", [&] {
        // (A change of the number of items in this pass asks for no scroll either.)
        count_ = reportedCount_;
        setPending(false);
    });
}

void TranscriptFollowing::endMoved(bool atEnd) {
    runContained(kLogTag, "following the transcript failed", [&] {
        if (pending_ && !atEnd) queueMove();
    });
}

void TranscriptFollowing::glideStarted() {
    glideBegun_ = true;
    gliding_ = true;
}

void TranscriptFollowing::glideEnded() {
    runContained(kLogTag, "following the transcript failed", [&] {
        gliding_ = false;
        // The end may have moved on since the glide's last target: a scroll still pending goes the rest.
        if (pending_) queueMove();
    });
}

void TranscriptFollowing::layoutSettled(bool atEnd) {
    runContained(kLogTag, "following the transcript failed", [&] {
        // (A move still queued, or a glide under way, settles later; a pass that only counts the items
        // moves nothing and would leave the scroll pending.)
        if (!pending_ || (queued_ && !countOnly_) || gliding_) return;
        if (atEnd)
            setPending(false);
        else
            move();
    });
}

void TranscriptFollowing::requestScroll(bool glides, bool aligns) {
    askScroll(glides, aligns);
    queueMove();
}

void TranscriptFollowing::askScroll(bool glides, bool aligns) {
    // Bringing the end at once wins over a glide asked for in the same pass; the scroll of showing
    // still puts the end at the bottom of the view when another is asked for before it is over.
    glides_ = glides && (!queued_ || countOnly_ || glides_);
    aligns_ = aligns || (pending_ && aligns_);
    countOnly_ = false;
    if (!gliding_) glideBegun_ = false;
    setPending(true);
}

void TranscriptFollowing::queueMove() {
    countOnly_ = false;
    if (queued_) return;
    postMove();
}

void TranscriptFollowing::postMove() {
    // Queued first: a move that could not be queued leaves none counted as queued, and the next
    // change asks again.
    QMetaObject::invokeMethod(
        this, [this] { runContained(kLogTag, "following the transcript failed", [this] { move(); }); },
        Qt::QueuedConnection);
    queued_ = true;
}

void TranscriptFollowing::move() {
    if (reportedCount_ != count_) {
        count_ = reportedCount_;
        if (displayed_ && !userScrolledUp_) askScroll(true);
    }
    queued_ = false;
    if (std::exchange(countOnly_, false) || !pending_) return;
    if (glides_ && (gliding_ || !glideBegun_))
        emit glideToEnd();
    else
        emit jumpToEnd();
}

void TranscriptFollowing::setUserScrolledUp(bool up) {
    if (up == userScrolledUp_) return;
    userScrolledUp_ = up;
    emit userScrolledUpChanged();
}

void TranscriptFollowing::setPending(bool pending) {
    if (pending == pending_) return;
    pending_ = pending;
    emit scrollPendingChanged();
}

void TranscriptFollowing::after(Clock::Duration delay, std::function<void()> action) {
    if (!main_) {
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(delay), this,
                           [action = std::move(action)] {
                               runContained(kLogTag, "following the transcript failed", action);
                           });
        return;
    }
    // (Those run already are let go here, not from inside their own run.)
    std::erase_if(scheduled_, [](const Scheduled& s) { return *s.ran; });
    auto ran = std::make_shared<bool>(false);
    std::weak_ptr<bool> alive = alive_;
    auto task = main_->schedule(delay, false, [alive, ran, action = std::move(action)] {
        if (auto token = alive.lock(); !token || !*token) return;
        *ran = true;
        action();
    });
    scheduled_.push_back({std::move(ran), std::move(task)});
}

}  // namespace velmora
