// The transcript's following on virtual time: what each event asks of the list, and when following
// goes off and comes back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "QuickRenderHarness.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "ui/TranscriptFollowing.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// The list as the following sees it: it records each move asked for ("glide", "jump") and stands at
// the end or not as the test says.
struct FollowingFixture : ::testing::Test {
    FollowingFixture() {
        testing::QuickRenderHarness::ensureApplication();
        makeFollowing();
    }
    // A fresh following, not shown yet.
    void makeFollowing() {
        following = std::make_unique<TranscriptFollowing>();
        following->setExecutor(&main);
        QObject::connect(following.get(), &TranscriptFollowing::glideToEnd,
                         [this] { moves.push_back("glide"); });
        QObject::connect(following.get(), &TranscriptFollowing::jumpToEnd,
                         [this] { moves.push_back("jump"); });
    }
    // Runs what was queued for the next pass of the event loop.
    void nextPass() { QCoreApplication::sendPostedEvents(); }
    void after(Clock::Duration d) {
        clock.advance(d);
        main.drain();
    }
    std::vector<std::string> takeMoves() { return std::exchange(moves, {}); }
    // With no scroll pending, the last row grows in place (the end moves away): nothing moves.
    void expectGrowthInPlaceMovesNothing() {
        following->endMoved(false);
        nextPass();
        EXPECT_TRUE(takeMoves().empty());
    }
    // Shown, with the two scrolls of showing done and settled at the end.
    void shownAndSettled(int count = 10) {
        following->displayed(count);
        nextPass();
        after(TranscriptFollowing::kSecondDisplayScroll);
        nextPass();
        following->layoutSettled(true);
        takeMoves();
        ASSERT_FALSE(following->scrollPending());
    }

    sim::VirtualClock clock;
    sim::QueuedMainExecutor main{clock};
    std::unique_ptr<TranscriptFollowing> following;
    std::vector<std::string> moves;
};

TEST_F(FollowingFixture, ShowingBringsTheEndAtOnceAndOnceMoreAfterATenthAndAHalf) {
    following->displayed(10);
    EXPECT_TRUE(following->scrollPending());
    nextPass();
    EXPECT_EQ(takeMoves(), (std::vector<std::string>{"jump"}));
    following->layoutSettled(true);
    EXPECT_FALSE(following->scrollPending());
    after(119ms);
    nextPass();
    EXPECT_TRUE(takeMoves().empty());
    after(1ms);
    EXPECT_TRUE(following->scrollPending());
    nextPass();
    EXPECT_EQ(takeMoves(), (std::vector<std::string>{"jump"}));
    // The count it was shown with is no change.
    following->layoutSettled(true);
    following->itemCountChanged(10);
    nextPass();
    EXPECT_TRUE(takeMoves().empty());
    EXPECT_FALSE(following->scrollPending());
}

// Each trigger of the scroll, with following on and off: new items and sends glide, streamed text
// brings the end at once; with following off only a send scrolls, and it turns following on.
TEST_F(FollowingFixture, EachTriggerScrollsByItsKindAndOnlyASendWhileScrolledUp) {
    struct Case {
        const char* trigger;
        bool scrolledUp;
        const char* move;  // nullptr: none
    };
    const Case cases[] = {{"count", false, "glide"},
                          {"text", false, "jump"},
                          {"send", false, "glide"},
                          {"count", true, nullptr},
                          {"text", true, nullptr},
                          {"send", true, "glide"},
                          {"same count", false, nullptr},
                          {"row replaced", false, nullptr},
                          {"row changed in place", false, nullptr},
                          {"rows replaced and one more", false, "glide"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.trigger) + (c.scrolledUp ? " scrolled up" : ""));
        makeFollowing();
        ASSERT_NO_FATAL_FAILURE(shownAndSettled());
        if (c.scrolledUp) {
            following->anchorPlaced(false);
            following->wheel(120);
            after(TranscriptFollowing::kWheelRecheck);
            ASSERT_TRUE(following->userScrolledUp());
        }
        const std::string trigger = c.trigger;
        if (trigger == "count") following->itemCountChanged(11);
        if (trigger == "same count") following->itemCountChanged(10);
        // One row taken out and one put in, or two put in, each reported in the same pass.
        if (trigger == "row replaced" || trigger == "rows replaced and one more")
            following->itemCountChanged(9);
        if (trigger == "row replaced") following->itemCountChanged(10);
        if (trigger == "rows replaced and one more") following->itemCountChanged(11);
        if (trigger == "row changed in place") following->rowChanged();
        if (trigger == "text") following->streamedTextChanged();
        if (trigger == "send") following->messageSent();
        nextPass();
        const auto made = takeMoves();
        if (c.move) {
            EXPECT_EQ(made, (std::vector<std::string>{c.move}));
            EXPECT_FALSE(following->userScrolledUp());
        } else {
            EXPECT_TRUE(made.empty());
            EXPECT_EQ(following->userScrolledUp(), c.scrolledUp);
        }
    }
}

// Asked in one pass: bringing the end at once wins over a glide, whichever came first; the moves
// are one.
TEST_F(FollowingFixture, ScrollsAskedInOnePassMakeOneMoveAndAtOnceWinsOverAGlide) {
    ASSERT_NO_FATAL_FAILURE(shownAndSettled());
    following->itemCountChanged(11);
    following->streamedTextChanged();
    following->itemCountChanged(12);
    nextPass();
    EXPECT_EQ(takeMoves(), (std::vector<std::string>{"jump"}));
    following->layoutSettled(true);
    following->messageSent();
    following->itemCountChanged(13);
    nextPass();
    EXPECT_EQ(takeMoves(), (std::vector<std::string>{"glide"}));
}

// While the glide runs the end moving retargets it; once it is over, the end moving again jumps.
// The scroll is pending until the layout settles with the view at the end.
TEST_F(FollowingFixture, AGlideIsRetargetedWhileItRunsAndTheRestIsAJump) {
    ASSERT_NO_FATAL_FAILURE(shownAndSettled());
    following->itemCountChanged(11);
    nextPass();
    ASSERT_EQ(takeMoves(), (std::vector<std::string>{"glide"}));
    following->glideStarted();
    following->endMoved(false);
    following->endMoved(false);
    nextPass();
    EXPECT_EQ(takeMoves(), (std::vector<std::string>{"glide"}));
    // A quiet layout while the glide runs settles nothing.
    following->layoutSettled(true);
    EXPECT_TRUE(following->scrollPending());
    following->glideEnded();
    nextPass();
    EXPECT_EQ(takeMoves(), (std::vector<std::string>{"jump"}));
    following->endMoved(true);
    nextPass();
    EXPECT_TRUE(takeMoves().empty());
    // Settled short of the end: once more; at the end: over.
    following->layoutSettled(false);
    EXPECT_EQ(takeMoves(), (std::vector<std::string>{"jump"}));
    following->layoutSettled(true);
    EXPECT_FALSE(following->scrollPending());
    expectGrowthInPlaceMovesNothing();
}

// An upward wheel movement turns following off and drops a pending scroll; 0.2 s later it is back
// on when the anchor is still on screen. Movements towards the bottom change nothing.
TEST_F(FollowingFixture, AWheelUpWithTheEndInViewTurnsFollowingOffForAFifthOfASecond) {
    ASSERT_NO_FATAL_FAILURE(shownAndSettled());
    for (double delta : {0.0, -120.0}) {
        following->wheel(delta);
        EXPECT_FALSE(following->userScrolledUp()) << delta;
    }
    following->streamedTextChanged();
    following->wheel(15);
    EXPECT_TRUE(following->userScrolledUp());
    EXPECT_FALSE(following->scrollPending());
    nextPass();
    EXPECT_TRUE(takeMoves().empty());
    // The list's short move ends well before the check: following stays off until then.
    following->movementStarted();
    after(40ms);
    following->movementEnded();
    EXPECT_TRUE(following->userScrolledUp());
    after(159ms);
    EXPECT_TRUE(following->userScrolledUp());
    after(1ms);
    EXPECT_FALSE(following->userScrolledUp());
}

// The check after the wheel, by where the anchor is and whether the list still moves then.
TEST_F(FollowingFixture, TheCheckAfterTheWheelWaitsForAMoveAndTheAnchor) {
    struct Case {
        const char* name;
        bool anchorGoes;       // the anchor leaves the view during the move
        bool movingAtCheck;    // the move is still going at the check
        bool anchorBackAtEnd;  // the anchor is in view when the move ends
        bool followsAfterwards;
    };
    const Case cases[] = {
        {"short move, ended before the check", false, false, true, true},
        {"long move, over at the check with the end gone", true, false, false, false},
        {"move going at the check, the end in view at its end", false, true, true, true},
        {"move going at the check, the end gone at its end", true, true, false, false},
        {"the end comes back into view during the move", true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeFollowing();
        ASSERT_NO_FATAL_FAILURE(shownAndSettled());
        following->wheel(120);
        following->movementStarted();
        if (c.anchorGoes) following->anchorPlaced(false);
        if (!c.movingAtCheck && !(c.anchorGoes && c.anchorBackAtEnd)) following->movementEnded();
        after(TranscriptFollowing::kWheelRecheck);
        EXPECT_EQ(following->userScrolledUp(), c.anchorGoes || c.movingAtCheck);
        if (c.anchorGoes && c.anchorBackAtEnd) {
            following->anchorPlaced(true);
            // Coming into view while the list moves counts once the move is over.
            EXPECT_TRUE(following->userScrolledUp());
        }
        if (c.movingAtCheck || (c.anchorGoes && c.anchorBackAtEnd)) following->movementEnded();
        EXPECT_EQ(following->userScrolledUp(), !c.followsAfterwards);
    }
}

// The end seen while the list moves counts at the move's end together with what came after it: a
// new item or streamed text that took the end out of view again is scrolled to as it would have
// been had following resumed at the sighting (an item glides, text comes at once); a row replaced by
// another or changed in place after the sighting, or the view getting shorter after it, turns
// following on with no move of its own; an upward wheel movement after the sighting undoes it.
TEST_F(FollowingFixture, TheEndSeenDuringAMoveCountsWithWhatCameAfterIt) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;  // after the move started, in order
        bool follows;
        std::vector<std::string> moves;  // asked for at the move's end
    };
    const Case cases[] = {
        {"an item after the sighting takes the end away", {"seen", "item", "gone"}, true, {"glide"}},
        {"text after the sighting takes the end away", {"seen", "text", "gone"}, true, {"jump"}},
        {"an item after the sighting, the end still in view", {"seen", "item"}, true, {"glide"}},
        {"an item, then text, after the sighting", {"seen", "item", "text", "gone"}, true, {"jump"}},
        {"text, then an item, after the sighting", {"seen", "text", "item", "gone"}, true, {"glide"}},
        {"an item before the sighting, the end in view", {"item", "seen"}, true, {}},
        {"an item before the sighting, the end gone", {"item", "seen", "gone"}, false, {}},
        {"the end gone with nothing after the sighting", {"seen", "gone"}, false, {}},
        {"a wheel up after the sighting", {"seen", "item", "up", "gone"}, false, {}},
        {"a wheel up after the sighting, then seen again",
         {"seen", "up", "seen again", "item", "gone"},
         true,
         {"glide"}},
        {"a row replaced after the sighting", {"seen", "replaced", "gone"}, true, {}},
        {"a row grown in place after the sighting", {"seen", "changed", "gone"}, true, {}},
        {"a row changed before the sighting, the end gone", {"changed", "seen", "gone"}, false, {}},
        {"the view shorter after the sighting", {"seen", "view shorter", "gone"}, true, {}},
        {"the view shorter before the sighting, the end gone", {"view shorter", "seen", "gone"}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeFollowing();
        double height = 500;
        following->viewHeightChanged(height);
        ASSERT_NO_FATAL_FAILURE(shownAndSettled());
        following->anchorPlaced(false);
        following->wheel(120);
        after(TranscriptFollowing::kWheelRecheck);
        ASSERT_TRUE(following->userScrolledUp());
        // Wheel notches down: the list moves towards the end.
        following->movementStarted();
        int count = 10;
        for (const std::string& step : c.steps) {
            if (step == "seen" || step == "seen again") following->anchorPlaced(true);
            if (step == "gone") following->anchorPlaced(false);
            if (step == "item") following->itemCountChanged(++count);
            if (step == "text") following->streamedTextChanged();
            if (step == "changed") following->rowChanged();
            if (step == "view shorter") following->viewHeightChanged(height -= 140);
            if (step == "up") {
                following->wheel(120);
                following->anchorPlaced(false);
            }
            if (step == "replaced") {
                following->itemCountChanged(count - 1);
                following->itemCountChanged(count);
            }
            nextPass();
            // Nothing is followed before the move is over.
            ASSERT_TRUE(takeMoves().empty()) << step;
            ASSERT_TRUE(following->userScrolledUp()) << step;
        }
        following->movementEnded();
        nextPass();
        EXPECT_EQ(following->userScrolledUp(), !c.follows);
        EXPECT_EQ(takeMoves(), c.moves);
        // The next item is followed as long as following is on.
        following->layoutSettled(true);
        following->itemCountChanged(++count);
        nextPass();
        EXPECT_EQ(takeMoves(), c.follows ? std::vector<std::string>{"glide"} : std::vector<std::string>{});
    }
}

// The anchor coming into view turns following back on; leaving it does not turn it off.
TEST_F(FollowingFixture, TheAnchorComingIntoViewResumesFollowing) {
    ASSERT_NO_FATAL_FAILURE(shownAndSettled());
    following->anchorPlaced(false);
    EXPECT_FALSE(following->userScrolledUp());
    following->wheel(120);
    after(TranscriptFollowing::kWheelRecheck);
    ASSERT_TRUE(following->userScrolledUp());
    following->anchorPlaced(true);
    EXPECT_TRUE(following->bottomOnScreen());
    EXPECT_FALSE(following->userScrolledUp());
}

// Taking the list by hand ends a pending scroll without turning following off.
TEST_F(FollowingFixture, TakingTheListInHandDropsThePendingScroll) {
    ASSERT_NO_FATAL_FAILURE(shownAndSettled());
    following->itemCountChanged(11);
    following->listTakenInHand();
    nextPass();
    EXPECT_TRUE(takeMoves().empty());
    EXPECT_FALSE(following->scrollPending());
    EXPECT_FALSE(following->userScrolledUp());
}

// Gone with a move queued and its delayed actions due: nothing runs.
TEST_F(FollowingFixture, NothingAskedRunsOnceTheFollowingIsGone) {
    following->displayed(3);
    following->wheel(120);
    following.reset();
    EXPECT_NO_FATAL_FAILURE(nextPass());
    after(1s);
    EXPECT_TRUE(moves.empty());
}

// A row replaced by another as the pending scroll settles at the end: the scroll is over, and a
// row growing in place afterwards moves nothing.
TEST_F(FollowingFixture, ARowReplacedAsTheScrollSettlesLeavesNothingPending) {
    ASSERT_NO_FATAL_FAILURE(shownAndSettled());
    following->streamedTextChanged();
    nextPass();
    EXPECT_EQ(takeMoves(), (std::vector<std::string>{"jump"}));
    ASSERT_TRUE(following->scrollPending());
    following->itemCountChanged(9);
    following->itemCountChanged(10);
    following->layoutSettled(true);
    nextPass();
    EXPECT_TRUE(takeMoves().empty());
    EXPECT_FALSE(following->scrollPending());
    expectGrowthInPlaceMovesNothing();
}

// An item that comes while the user has scrolled up is never followed, even when the bottom comes
// into view before the pass is over.
TEST_F(FollowingFixture, AnItemThatComesWhileScrolledUpIsNotFollowedLater) {
    ASSERT_NO_FATAL_FAILURE(shownAndSettled());
    following->anchorPlaced(false);
    following->wheel(120);
    after(TranscriptFollowing::kWheelRecheck);
    ASSERT_TRUE(following->userScrolledUp());
    following->itemCountChanged(9);
    following->anchorPlaced(true);
    nextPass();
    EXPECT_TRUE(takeMoves().empty());
    EXPECT_FALSE(following->userScrolledUp());
}

}  // namespace
}  // namespace velmora
