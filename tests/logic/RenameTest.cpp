/*
 * Checks renaming a track through the simulated Logic: the name is cleaned, typed into the rename
 * field, committed and read back. Tests disturb one step at a time, such as the keyboard focus,
 * the frontmost application or the reading of the main window, and compare the returned message
 * with the names in the project. The count of stray keys shows whether typing went anywhere but
 * the rename field.
 */
#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"

namespace velmora {
namespace {

// Tracks are numbered from 1 in build order: Kick, Bass, Vox. Kick is selected, so renaming Bass
// can't rely on Bass being selected already.
struct RenameWorld : testing::MixerWorld {
    RenameWorld()
        : testing::MixerWorld(sim::ScenarioBuilder()
                                  .project("Song")
                                  .track("Kick")
                                  .selected()
                                  .track("Bass")
                                  .track("Vox")
                                  .build()),
          menu(&world.logic.trackMenu()) {}
    // Points into world.logic, which owns it. The base class has already built the world when this
    // is set.
    sim::SimTrackMenu* menu;
};

TEST(TrackRename, TypesTheCleanedNameIntoTheFocusedFieldAndVerifiesIt) {
    RenameWorld w;
    // The tab and the newline are removed, not turned into spaces, and the outer blanks are
    // trimmed, so this becomes BassDI.
    auto result = w.inspector.renameTrack("Bass", " Bass\tDI\n ");
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Renamed 'Bass' \u2192 'BassDI'.");
    EXPECT_EQ(w.track(2).name, "BassDI");
    EXPECT_EQ(w.menu->strayKeys(), 0);
}

// Keys are typed only into the selected track's own name field: the focus elsewhere, in another
// text field too, leaves every name as it was.
TEST(TrackRename, AStolenFocusTypesNothingAndFails) {
    const std::string holders[] = {"main/tracks/contents", "track/3/name", "inspector/strip/selected/name"};
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder);
        RenameWorld w;
        // Guards against a mistyped key, which would name no node to hold the focus and leave the
        // case without meaning.
        ASSERT_NE(w.world.ax.nodeByKey(sim::SimLogic::kPid, holder), nullptr);
        w.menu->focusStolen = true;
        w.menu->focusHolder = holder;
        w.world.desktop.clearEvents();
        auto result = w.inspector.renameTrack("Bass", "Bass DI");
        EXPECT_FALSE(result.success);
        EXPECT_EQ(
            result.message,
            "Logic's rename field for 'Bass' did not take the keyboard focus, so nothing was typed. The "
            "track keeps "
            "its name.");
        EXPECT_EQ(w.track(2).name, "Bass");
        EXPECT_EQ(w.track(3).name, "Vox");
        EXPECT_EQ(w.menu->strayKeys(), 0);
    }
}

// The name is posted to Logic's own process: Logic going behind another application while its rename
// field holds the focus does not stop the rename from being typed, committed and verified.
TEST(TrackRename, LandsWhenLogicGoesBehindAnotherApplicationMeanwhile) {
    RenameWorld w;
    const auto notes = w.world.addApplication("Notes", "com.apple.Notes");
    bool pressed = false;
    // The fault hook serves as an observer: it returns nothing on every path, so it makes no call
    // fail. On the first press of Rename Track it schedules Notes to come to the front 300 ms
    // later, and pressed keeps that to one time.
    w.world.ax.addFault(
        [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
            if (!pressed && attribute == "AXPress" && node.stringAttribute("AXTitle") == "Rename Track") {
                pressed = true;
                w.world.logic.react(std::chrono::milliseconds(300),
                                    [&w, notes] { w.world.desktop.setFrontmost(notes); });
            }
            return std::nullopt;
        });
    auto result = w.inspector.renameTrack("Bass", "Bass DI");
    ASSERT_TRUE(pressed);
    EXPECT_EQ(w.world.desktop.frontmostPid(), std::optional<Pid>(notes)) << "Logic stayed behind";
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Renamed 'Bass' \u2192 'Bass DI'.");
    EXPECT_EQ(w.track(2).name, "Bass DI");
    EXPECT_EQ(w.menu->strayKeys(), 0);
}

TEST(TrackRename, WithoutAMainWindowAfterReturnTheRenameCountsAsLikelyDone) {
    RenameWorld w;
    // Once the new name is in, the project window can no longer be read (it went to another Space).
    w.world.ax.addFault([&w](const sim::SimNode& node, const std::string&) -> std::optional<AXError> {
        // tracks is indexed from 0, so [1] is Bass, the same track as track(2). Until its name has
        // changed this hook fails nothing, so the typing itself runs undisturbed.
        if (w.world.logic.project().tracks[1].name != "Bass DI") return std::nullopt;
        if (node.key == sim::SimLogic::mainWindowKey() || node.role() == "AXApplication")
            return AXError::CannotComplete;
        return std::nullopt;
    });
    auto result = w.inspector.renameTrack("Bass", "Bass DI");
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "Rename likely succeeded \u2014 couldn't verify (no main window).");
    // With no window left to read, actualName holds the requested name and not one read back.
    EXPECT_EQ(result.actualName, std::optional<std::string>("Bass DI"));
    EXPECT_EQ(w.menu->strayKeys(), 0);
}

TEST(TrackRename, EmptyAndUnchangedNamesTouchNothing) {
    RenameWorld w;
    // The bell character is dropped and the blanks are trimmed, which leaves an empty name.
    EXPECT_EQ(w.inspector.renameTrack("Bass", " \u0007 ").message, "New name can't be empty.");
    auto same = w.inspector.renameTrack("Bass", "Bass ");
    EXPECT_TRUE(same.success);
    EXPECT_EQ(same.message, "Name already 'Bass' \u2014 no-op.");
    EXPECT_FALSE(w.menu->renaming());
    // Kick is still selected: both calls return before they touch the selection.
    EXPECT_EQ(w.world.logic.project().selectedTrackId, 1);
}

}  // namespace
}  // namespace velmora
