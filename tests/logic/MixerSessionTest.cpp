/*
 * Checks the pairing of beginMixerSession and endMixerSession. A begin finds the Mixer window or
 * opens it, sizes it to the project window and counts one level; the outermost end closes a window
 * the session opened, or gives one it found open its old frame back. The tests follow this through
 * the inspector's depth, opened flag, original frame and dirty flag, which carry the state from
 * begin to end.
 */
#include <gtest/gtest.h>

#include "MixerTesting.hpp"

namespace velmora {
namespace {

using sim::ScenarioBuilder;
using testing::MixerWorld;

TEST(MixerSession, UsersMixerIsSizedToTheProjectWindowAndPutBack) {
    MixerWorld w;
    const Rect users = makeRect(220, 180, 640, 420);
    w.openMixer(users);

    ASSERT_TRUE(w.inspector.beginMixerSession());
    EXPECT_EQ(w.mixer->windowFrame(), w.world.logic.state().mainWindowFrame) << "covers the project window";
    EXPECT_FALSE(w.inspector.mixerWindowOpenedBySession);

    // A nested session opens, sizes and closes nothing.
    w.world.logic.state().windows.front().frame = makeRect(1, 2, 900, 900);
    // The frame was changed just before this, so a nested begin or end that sized or restored the
    // window would show up in the comparison below.
    ASSERT_TRUE(w.inspector.beginMixerSession());
    EXPECT_EQ(w.inspector.mixerSessionDepth, 2);
    w.inspector.endMixerSession();
    EXPECT_EQ(w.mixer->windowFrame(), makeRect(1, 2, 900, 900));
    EXPECT_FALSE(w.inspector.mixerSnapshotValuesDirty) << "only the outermost end marks the snapshot dirty";

    w.inspector.endMixerSession();
    w.world.clock.advanceSeconds(0.1);  // the window takes a moment to move, as on a desktop
    EXPECT_TRUE(w.mixer->isOpen());
    EXPECT_EQ(w.mixer->windowFrame(), users);
    EXPECT_EQ(w.inspector.mixerSessionDepth, 0);
    EXPECT_TRUE(w.inspector.mixerSnapshotValuesDirty);

    // Without this guard the depth would drop to -1 and the next begin would not count as the
    // outermost one.
    w.inspector.endMixerSession();  // an end without a begin changes nothing
    EXPECT_EQ(w.inspector.mixerSessionDepth, 0);
}

TEST(MixerSession, ClosedMixerIsOpenedThroughTheMenuAndClosedAgain) {
    MixerWorld w;
    ASSERT_FALSE(w.mixer->isOpen());

    // The window is not there yet, so there is no user frame to restore, and the opened flag tells
    // the end to close it instead.
    ASSERT_TRUE(w.inspector.beginMixerSession());
    EXPECT_TRUE(w.mixer->isOpen());
    EXPECT_TRUE(w.inspector.mixerWindowOpenedBySession);
    EXPECT_EQ(w.mixer->windowFrame(), w.world.logic.state().mainWindowFrame);

    w.inspector.endMixerSession();
    EXPECT_FALSE(w.mixer->isOpen()) << "the end waits until the window is gone";
    EXPECT_FALSE(w.inspector.mixerWindowOpenedBySession);
}

TEST(MixerSession, AFailedBeginLeavesTheMixerItOpenedWhichTheNextBeginTakesAsOpenAlready) {
    sim::SimMixerConfig config;
    // Without a pane the begin fails after it has already opened the window. The depth stays 0, so
    // no end is due for it.
    config.showsPane = false;
    MixerWorld w(sim::Scenario::standard(), config);

    EXPECT_FALSE(w.inspector.beginMixerSession());
    EXPECT_EQ(w.inspector.mixerSessionDepth, 0);
    EXPECT_TRUE(w.mixer->isOpen()) << "the window the failed begin opened stays";
    EXPECT_TRUE(w.inspector.mixerWindowOpenedBySession);

    // The next begin finds it on screen: its frame is recorded and the end restores it.
    w.world.logic.state().windows.front().frame = makeRect(300, 300, 500, 400);
    w.mixer->config().showsPane = true;
    w.world.logic.refresh();
    ASSERT_TRUE(w.inspector.beginMixerSession());
    // The flag was still true from the failed begin and has to be reset here. Left true, it would
    // make the end close a window that now counts as the user's.
    EXPECT_FALSE(w.inspector.mixerWindowOpenedBySession);
    EXPECT_EQ(w.inspector.mixerWindowOriginalFrame, makeRect(300, 300, 500, 400));
    w.inspector.endMixerSession();
    w.world.clock.advanceSeconds(0.1);
    EXPECT_TRUE(w.mixer->isOpen());
    EXPECT_EQ(w.mixer->windowFrame(), makeRect(300, 300, 500, 400));
}

TEST(MixerSession, AMixerThatOpensAfterTheWaitIsFoundOpenByTheNextBegin) {
    sim::SimMixerConfig config;
    config.openDelay = std::chrono::milliseconds(3500);
    MixerWorld w(sim::Scenario::standard(), config);

    EXPECT_FALSE(w.inspector.beginMixerSession()) << "the window did not show within 3 s";
    EXPECT_FALSE(w.inspector.mixerWindowOpenedBySession) << "nothing is recorded without a window";
    // The begin gave up after 3 s and the window needs 3.5 s, so one more second is enough for it
    // to appear.
    w.world.clock.advanceSeconds(1);
    ASSERT_TRUE(w.inspector.floatingMixerWindow()) << "and then it did";

    ASSERT_TRUE(w.inspector.beginMixerSession());
    EXPECT_FALSE(w.inspector.mixerWindowOpenedBySession);
    EXPECT_TRUE(w.inspector.mixerWindowOriginalFrame);
    w.inspector.endMixerSession();
    EXPECT_TRUE(w.mixer->isOpen()) << "a window found open is restored, not closed";
}

TEST(MixerSession, ACloseThatTimesOutStillClearsTheSessionsWindowFields) {
    sim::SimMixerConfig config;
    // Far longer than the end waits, so it returns with the window still on screen. The session's
    // fields must be cleared even then, or they would describe a session that is over.
    config.closeDelay = std::chrono::seconds(30);
    MixerWorld w(sim::Scenario::standard(), config);
    ASSERT_TRUE(w.inspector.beginMixerSession());
    w.inspector.endMixerSession();
    ASSERT_TRUE(w.mixer->isOpen());
    EXPECT_FALSE(w.inspector.mixerWindowOpenedBySession);
    EXPECT_FALSE(w.inspector.mixerWindowOriginalFrame);
    EXPECT_TRUE(w.inspector.mixerSnapshotValuesDirty);

    // Still on screen at the next begin: taken as a window found open.
    ASSERT_TRUE(w.inspector.beginMixerSession());
    EXPECT_FALSE(w.inspector.mixerWindowOpenedBySession);
    EXPECT_TRUE(w.inspector.mixerWindowOriginalFrame);
    w.inspector.endMixerSession();
}

TEST(MixerSession, NestedBeginWithoutPaneKeepsTheCount) {
    MixerWorld w;
    ASSERT_TRUE(w.inspector.beginMixerSession());
    w.mixer->config().showsPane = false;
    w.world.logic.refresh();
    EXPECT_FALSE(w.inspector.beginMixerSession());
    // A failed nested begin adds no level and must not be matched by an end of its own. The single
    // end below therefore reaches depth 0 and closes the window.
    EXPECT_EQ(w.inspector.mixerSessionDepth, 1);
    w.inspector.endMixerSession();
    EXPECT_FALSE(w.mixer->isOpen());
}

TEST(MixerSession, UserClosingTheMixerDuringTheSessionOnlyCountsDown) {
    MixerWorld w;
    w.openMixer();
    ASSERT_TRUE(w.inspector.beginMixerSession());
    // Removes the window behind the session's back. The end then has nothing to move or close, but
    // still has to bring the depth to 0 and mark the snapshot dirty.
    std::erase_if(w.world.logic.state().windows,
                  [](const sim::SimWindow& win) { return win.id == sim::SimMixer::kWindowId; });
    w.world.logic.refresh();
    w.inspector.endMixerSession();
    EXPECT_EQ(w.inspector.mixerSessionDepth, 0);
    EXPECT_TRUE(w.inspector.mixerSnapshotValuesDirty);
    EXPECT_TRUE(w.inspector.mixerWindowOriginalFrame) << "kept until the next opening overwrites it";
}

TEST(MixerSession, FindsMixerWindowsAndPanesByTheirExactNames) {
    MixerWorld w;
    using testing::axNode;
    auto lower = testing::fixtureWindow(w.world, {}, "mixer notes");
    (void)lower;
    EXPECT_FALSE(w.inspector.floatingMixerWindow()) << "the title test counts case";
    auto window =
        testing::fixtureWindow(w.world,
                               {axNode("narrow", "AXLayoutArea", "Mixer", makeRect(0, 0, 400, 800)),
                                axNode("group", "AXGroup", "Holder", makeRect(0, 0, 900, 800))
                                    .add(axNode("wide", "AXLayoutArea", "Mixer", makeRect(0, 0, 401, 800)))},
                               "Old Mixer Layout");
    ASSERT_TRUE(w.inspector.floatingMixerWindow());
    // "Old Mixer Layout" is accepted because the title only has to contain "Mixer", while "mixer
    // notes" fails on case. The pane must be wider than 400 points: 400 is refused and 401, one
    // group further down, is taken.
    EXPECT_EQ(*w.inspector.floatingMixerWindow(), window);
    EXPECT_EQ(w.inspector.findMixerPaneArea(window), w.element("wide"))
        << "an area 400 points wide is the Inspector's";
}

}  // namespace
}  // namespace velmora
