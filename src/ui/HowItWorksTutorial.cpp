/*
 * Drives a four-page tutorial whose primary button can be held locked for a while on each page.
 * Showing the first page or moving to another starts a new numbered hold; the view times it and
 * reports the number back, and only the current number unlocks the button. Presses go through one
 * wrapper that restores the page, lock, hold number and arranged flag when a step throws. Texts
 * and pictures are looked up separately and fall back to empty values on failure.
 */
#include "ui/HowItWorksTutorial.hpp"

#include <QFile>
#include <cmath>
#include <numbers>

#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr const char* kLogTag = "HowItWorks";

}  // namespace

// The range is checked before the cast, so a step back from page 0 (-1) or on from page 3 (4)
// gives nothing rather than an invalid page.
std::optional<HowItWorksTutorial::Page> HowItWorksTutorial::pageFromRaw(int raw) {
    if (raw < 0 || raw >= kPageCount) return std::nullopt;
    return static_cast<Page>(raw);
}

const char* HowItWorksTutorial::caseName(Page page) {
    switch (page) {
        case Page::askOneTrack:
            return "askOneTrack";
        case Page::onTheTrack:
            return "onTheTrack";
        case Page::yourHands:
            return "yourHands";
        case Page::sideBySide:
            // The last page's name is returned after the switch, so the function has a result for
            // every value.
            break;
    }
    return "sideBySide";
}

const char* HowItWorksTutorial::pageTitle(Page page) {
    switch (page) {
        case Page::askOneTrack:
            return "Ask about one track at a time";
        case Page::onTheTrack:
            return "Velmora sits on the track it works on";
        case Page::yourHands:
            return "The mix stays in your hands";
        case Page::sideBySide:
            break;
    }
    return "Keep Logic and Velmora side by side";
}

const char* HowItWorksTutorial::pageBody(Page page) {
    switch (page) {
        case Page::askOneTrack:
            return "Say which track, and the sound you want or the problem you hear.";
        case Page::onTheTrack:
            return "It adds itself to a track so it can hear that track. You don't have to do anything. "
                   "Leave it "
                   "where it is.";
        case Page::yourHands:
            return "Velmora tells you what it would change and makes the change in Logic when you say yes. "
                   "Then "
                   "you listen and tell it what to do next.";
        case Page::sideBySide:
            break;
    }
    return "Logic takes the left of the screen and Velmora a column on the right, so you can see every "
           "change "
           "as it happens.";
}

HowItWorksTutorial::HowItWorksTutorial(QObject* parent) : QObject(parent) {}

void HowItWorksTutorial::setPaced(bool paced) {
    // A change of pacing does not touch a hold under way here; startHold reads the value when the
    // next one begins.
    if (paced == paced_) return;
    setContained(kLogTag, "Pacing the tutorial failed", paced_, paced, [this] { emit pacedChanged(); });
}

template <class Work>
void HowItWorksTutorial::pressContained(const char* failed, Work&& work) {
    // A step that fails leaves the tutorial as it was, its hold running again when it was locked.
    const Page page = page_;
    // These copies are taken before the work runs. A new field that a press can change has to be
    // saved and restored here too, or a failed press would leave it half changed.
    const bool unlocked = unlocked_;
    const int run = holdRun_;
    const bool arranged = arranged_;
    if (runContained(kLogTag, failed, work)) return;
    page_ = page;
    unlocked_ = unlocked;
    holdRun_ = run;
    arranged_ = arranged;
    // The failed work may already have announced some of its changes, so all the restored values
    // are announced again. This is contained as well, since a handler may throw a second time.
    runContained(kLogTag, failed, [this] {
        emit pageChanged();
        emit unlockedChanged();
        emit arrangedChanged();
        emit holdStarted();
    });
}

QString HowItWorksTutorial::shownText(const char* text) {
    return answerContained<QString>(kLogTag, "Showing the tutorial's page failed", QString(),
                                    [text] { return QString::fromUtf8(text); });
}

QString HowItWorksTutorial::badge() const {
    // Looked up in the translations, with the English text as the key.
    return answerContained<QString>(kLogTag, "Making the tutorial's badge failed", QString(), [this] {
        // Pages count from 0 but are shown from 1, so the first reads "1 OF 4".
        return tr("HOW IT WORKS  %1 OF %2").arg(page() + 1).arg(kPageCount);
    });
}

QString HowItWorksTutorial::primaryTitle() const {
    return page_ == Page::sideBySide ? QStringLiteral("Start mixing") : QStringLiteral("Next");
}

void HowItWorksTutorial::appeared() {
    pressContained("Starting the tutorial's hold failed", [this] { startHold(); });
}

void HowItWorksTutorial::go(int step) {
    pressContained("Turning the tutorial's page failed", [this, step] { move(step); });
}

// Not contained itself: it runs inside a press, so that a throw from a handler reaches the wrapper
// and the page is put back.
void HowItWorksTutorial::move(int step) {
    auto next = pageFromRaw(page() + step);
    // A step of 0 or one past either end returns before startHold, so the current hold is not
    // restarted.
    if (!next || *next == page_) return;
    page_ = *next;
    emit pageChanged();
    startHold();
}

void HowItWorksTutorial::primary() {
    pressContained("The tutorial's button failed", [this] {
        // The lock is checked only for this button; go() does not look at it, so going back works
        // during a hold.
        if (!unlocked_) return;
        if (page_ == Page::sideBySide) {
            emit done();
            return;
        }
        move(1);
    });
}

void HowItWorksTutorial::startHold() {
    // Each run replaces the one before: its end, when it comes, no longer unlocks anything.
    ++holdRun_;
    // Without pacing the page unlocks at once, yet the run still counts and is announced, because
    // holdRun notifies through holdStarted.
    if (!paced_) {
        setUnlocked(true);
        emit holdStarted();
        return;
    }
    // Locked before the announcement, so a handler that starts the timer already sees the button
    // held.
    setUnlocked(false);
    emit holdStarted();
}

void HowItWorksTutorial::holdFinished(int run) {
    pressContained("Ending the tutorial's hold failed", [this, run] {
        // If page 0 started run 1 and page 1 run 2, a late end of run 1 is ignored and the end of
        // run 2 unlocks.
        if (run != holdRun_) return;
        setUnlocked(true);
    });
}

void HowItWorksTutorial::setUnlocked(bool unlocked) {
    if (unlocked == unlocked_) return;
    unlocked_ = unlocked;
    emit unlockedChanged();
}

void HowItWorksTutorial::arrange() {
    pressContained("Arranging from the tutorial failed", [this] {
        if (arranged_) return;
        emit arrangeRequested();
        // Set after the request has been emitted, so a request that throws leaves the button
        // usable.
        arranged_ = true;
        emit arrangedChanged();
    });
}

QString HowItWorksTutorial::pictureSource(const QString& name) {
    // No picture: the view draws the placeholder.
    return answerContained<QString>(kLogTag, "Finding a tutorial picture failed", QString(),
                                    [&] { return pictureSourceUnguarded(name); });
}

QString HowItWorksTutorial::pictureSourceUnguarded(const QString& name) {
    const QString resource = QStringLiteral(":/velmora/tutorial/%1.png").arg(name);
    if (name.isEmpty() || !QFile::exists(resource)) return {};
    // QFile takes the ":/" form, the view a URL: ":/velmora/tutorial/a.png" becomes
    // "qrc:/velmora/tutorial/a.png".
    return QStringLiteral("qrc") + resource;
}

QVariantList HowItWorksTutorial::arrowHead(QPointF from, QPointF to) {
    return answerContained<QVariantList>(kLogTag, "Drawing a tutorial arrow failed", QVariantList(),
                                         [&] { return arrowHeadUnguarded(from, to); });
}

QVariantList HowItWorksTutorial::arrowHeadUnguarded(QPointF from, QPointF to) {
    constexpr double kLength = 9;
    constexpr double kSpread = 0.45;
    const double shaft = std::atan2(to.y() - from.y(), to.x() - from.x());
    QVariantList points;
    for (double side : {-kSpread, kSpread}) {
        // Adding pi turns the shaft's direction back towards the tail, and side opens the stroke
        // to either hand. An arrow from (0, 0) to (100, 0) has a shaft angle of 0 and gives about
        // (91.9, 3.9) and (91.9, -3.9).
        const double angle = shaft + std::numbers::pi + side;
        points << to.x() + kLength * std::cos(angle) << to.y() + kLength * std::sin(angle);
    }
    return points;
}

}  // namespace velmora
