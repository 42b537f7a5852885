/*
 * Checks how LogicInspector opens and closes a folder track and how it selects a track by name,
 * run against a simulated Logic with its own clock. A test builds a scenario, makes a SimWorld
 * from it, sets options or faults in that world, and then calls an inspector made from the same
 * world. Outcomes are judged from several sides: the returned success and message, the project's
 * state, and the key events recorded on the desktop. Recorded events add up within a world, so a
 * chord count covers what was posted since that world was made.
 */
#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "logic/LogicModels.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/inspector/SimInspector.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using sim::ScenarioBuilder;
using sim::SimWorld;

// Kick, then folder "Drums" (open or not) with Snare inside, then Vox.
sim::Scenario drums(bool open) {
    // Kick starts out selected, so a call that works on Drums has to move the selection first.
    // With the folder open the project shows four tracks, with it closed three, because Snare is
    // hidden.
    return ScenarioBuilder()
        .project("Song")
        .track("Kick")
        .selected()
        .folder(
            "Drums", [](ScenarioBuilder& f) { f.track("Snare"); }, open)
        .track("Vox")
        .build();
}

// Counts presses of Command with the left (123) or right (124) arrow. Only key-downs count, so one
// chord adds one and not two.
int folderChords(SimWorld& world) {
    int n = 0;
    for (const auto& r : world.desktop.events())
        if (r.event.type == EventType::KeyDown && (r.event.keyCode == 123 || r.event.keyCode == 124) &&
            (r.event.flags & EventFlags::Command))
            ++n;
    return n;
}

TrackHeader folderHeader(LogicInspector& inspector) {
    for (const auto& h : inspector.findTrackHeaders(*inspector.findMainWindow()))
        if (h.isFolder) return h;
    // The failure is recorded without stopping the test; the caller goes on with an empty header.
    ADD_FAILURE() << "no folder header";
    return {};
}

TEST(SetFolderExpanded, OpensAndClosesWithTheKeyCommandAndVerifiesTheTriangle) {
    // The triangle leading the header's controls, or after them.
    for (const bool triangleLast : {false, true}) {
        SCOPED_TRACE(triangleLast ? "triangle after the controls" : "triangle first");
        SimWorld world(drums(false));
        world.logic.state().headerShape.triangleAfterControls = triangleLast;
        // The changed header shape has to be refreshed into the simulated window before the
        // inspector reads it.
        world.logic.refresh();
        LogicInspector inspector(testing::logicServices(world));
        auto opened = inspector.setFolderExpanded(folderHeader(inspector), true);
        EXPECT_TRUE(opened.success);
        EXPECT_EQ(opened.message, "Expanded folder 'Drums'.");
        EXPECT_EQ(world.logic.project().shownTracks().size(), 4u) << "Snare is showing";
        // Checked before the folder is closed again, since the closing chord would go into the
        // same event list.
        EXPECT_EQ(folderChords(world), 1);

        // The header is looked up again for the second call, so it describes the folder as it
        // stands after opening.
        auto closed = inspector.setFolderExpanded(folderHeader(inspector), false);
        EXPECT_TRUE(closed.success);
        EXPECT_EQ(closed.message, "Collapsed folder 'Drums'.");
        EXPECT_EQ(world.logic.project().shownTracks().size(), 3u);
    }
}

TEST(SetFolderExpanded, RefusalsAndTheAlreadyDoneCasePostNoKey) {
    SimWorld world(drums(true));
    LogicInspector inspector(testing::logicServices(world));
    auto headers = inspector.findTrackHeaders(*inspector.findMainWindow());
    // The order is Kick, Drums, Snare, Vox, so index 0 is a plain track and index 1 the folder.
    ASSERT_EQ(headers.size(), 4u);
    auto notFolder = inspector.setFolderExpanded(headers[0], true);
    EXPECT_FALSE(notFolder.success);
    EXPECT_EQ(notFolder.message, "Track 'Kick' is not a folder.");
    auto already = inspector.setFolderExpanded(headers[1], true);
    EXPECT_TRUE(already.success);
    EXPECT_EQ(already.message, "Folder 'Drums' is already expanded.");
    EXPECT_EQ(folderChords(world), 0);
    EXPECT_EQ(world.desktop.events().size(), 0u) << "not even a selection key";
}

TEST(SetFolderExpanded, AFolderThatDoesNotMoveFailsAfterTwoKeyPresses) {
    SimWorld world(drums(false));
    // The simulated Logic still receives the chords but leaves the folder as it was, which leads
    // to the retry and then the failure message.
    world.logic.state().ignoresFolderKeys = true;
    LogicInspector inspector(testing::logicServices(world));
    auto start = world.clock.now();
    auto result = inspector.setFolderExpanded(folderHeader(inspector), true);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(
        result.message,
        "Folder 'Drums' did not open: Logic took the key press but the folder's state did not change. Its "
        "tracks are still hidden; try once more, and if it fails again ask the user to click the folder's "
        "disclosure triangle.");
    EXPECT_EQ(folderChords(world), 2);
    // Time is read from the simulated clock, so the two seconds of polling are measured there.
    EXPECT_GE(Clock::toSeconds(world.clock.now() - start), 2.0) << "two polls of a second each";
}

TEST(SetFolderExpanded, AnUnreadableTriangleTakesTheKeyPressAsDone) {
    SimWorld world(drums(false));
    LogicInspector inspector(testing::logicServices(world));
    auto header = folderHeader(inspector);
    // Track 2 is Drums, the second track built. The header is fetched before this fault is added,
    // so the fault bears only on the expansion call.
    world.ax.failAttribute("track/2/disclosure", "AXValue", AXError::CannotComplete);
    auto result = inspector.setFolderExpanded(header, true);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "Expanded folder 'Drums'.");
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(folderChords(world), 1) << "no second press while the state cannot be read";
}

TEST(SetFolderExpanded, AFolderThatCannotBeSelectedGetsNoKey) {
    SimWorld world(drums(false));
    LogicInspector inspector(testing::logicServices(world));
    auto header = folderHeader(inspector);
    // The header still says it is a folder named Drums, so the call gets past the folder check and
    // stops at the selection.
    header.trackNumber = 42;  // no longer in the project
    auto result = inspector.setFolderExpanded(header, true);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Could not select folder 'Drums'.");
    EXPECT_EQ(folderChords(world), 0);
}

TEST(SelectAndVerifyTrack, ReturnsTheMainWindowOnceTheInspectorShowsTheTrack) {
    SimWorld world(drums(true));
    LogicInspector inspector(testing::logicServices(world));
    // The lower-case name matches the track "Vox", so the lookup does not depend on case.
    auto window = inspector.selectAndVerifyTrack("vox");
    ASSERT_TRUE(window);
    EXPECT_EQ(*window, *inspector.findMainWindow());
    EXPECT_EQ(world.logic.project().track(world.logic.project().selectedTrackId)->name, "Vox");
    EXPECT_FALSE(inspector.selectAndVerifyTrack("Nobody"));
}

TEST(SelectAndVerifyTrack, AStripThatNeverShowsTheTrackIsRetriedOnceByNumberThenGivenUp) {
    SimWorld world(drums(true));
    testing::ScopedCapturingLog log;
    LogicInspector inspector(testing::logicServices(world));
    // The strip's name field cannot be read: the selection can never be confirmed.
    world.ax.addFault([](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
        // The fault hits just the value of a strip's "/name" node. The size test must come before
        // substr: with a key shorter than five characters, size() - 5 would wrap round to a huge
        // offset.
        if (node.key.rfind(sim::SimInspector::stripKey(""), 0) == 0 && node.key.size() > 5 &&
            node.key.substr(node.key.size() - 5) == "/name" && attribute == "AXValue")
            return AXError::CannotComplete;
        return std::nullopt;
    });
    auto start = world.clock.now();
    // Both attempts have to fail before the call gives up; the two log lines below tell the first
    // miss from the second.
    EXPECT_FALSE(inspector.selectAndVerifyTrack("Snare"));
    EXPECT_TRUE(log->contains(
        "[selectAndVerifyTrack] First select landed on wrong strip (wanted 'Snare'). Retrying."));
    EXPECT_TRUE(log->contains("[selectAndVerifyTrack] Retry also missed. Giving up."));
    EXPECT_GE(Clock::toSeconds(world.clock.now() - start), 1.1);
}

}  // namespace
}  // namespace velmora
