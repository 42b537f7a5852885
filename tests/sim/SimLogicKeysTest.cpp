/*
 * Posts key events to the simulated Logic's process and checks what they do to the selection,
 * folders and inspector. A key takes effect only as the simulated clock moves on, so the tests
 * press, which posts and then advances, before they read. Results come partly from the project
 * model and partly from the accessibility tree, which shows that both follow the same key.
 */
#include <gtest/gtest.h>

#include "kernel/AXRead.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/inspector/SimInspector.hpp"

namespace velmora::sim {
namespace {

// Sends down and up without moving the clock, so the caller must advance it before reading the
// result.
void post(SimWorld& w, std::uint16_t key, std::uint64_t flags = 0) {
    InputEvent e;
    e.type = EventType::KeyDown;
    e.keyCode = key;
    e.flags = flags;
    w.desktop.postToPid(SimLogic::kPid, e);
    e.type = EventType::KeyUp;
    w.desktop.postToPid(SimLogic::kPid, e);
}

// Posts the key and gives Logic the time it takes to react.
void press(SimWorld& w, std::uint16_t key, std::uint64_t flags = 0) {
    post(w, key, flags);
    w.clock.advanceSeconds(0.5);
}

std::string selectedName(SimWorld& w) {
    // The lookup gives null when no track has the selected id, so it is tested before the name is
    // read.
    auto* t = w.logic.project().track(w.logic.project().selectedTrackId);
    return t ? t->name : "";
}

std::string inspectorStripName(SimWorld& w) {
    auto node = w.ax.nodeByKey(SimLogic::kPid, SimInspector::stripKey("selected") + "/name");
    // The strip may be absent or its node stale, and neither may be asked for a value.
    if (!node || !node->valid) return "";
    return ax::string(w.ax, w.ax.elementFor(node), "AXValue");
}

TEST(SimLogicKeys, ArrowsMoveTheSelectionOverShownTracksAndTheInspectorFollows) {
    SimWorld world(ScenarioBuilder()
                       .track("Kick")
                       .selected()
                       .folder(
                           "Drums", [](ScenarioBuilder& f) { f.track("Snare"); }, /*open=*/false)
                       .track("Vox")
                       .build());
    press(world, 125);
    EXPECT_EQ(selectedName(world), "Drums");
    press(world, 125);
    EXPECT_EQ(selectedName(world), "Vox") << "the closed folder's track is skipped";
    EXPECT_EQ(inspectorStripName(world), "Vox");
    press(world, 125);
    EXPECT_EQ(selectedName(world), "Vox") << "the last track stays selected";
    press(world, 126);
    // Three presses for two steps: Vox to Drums, Drums to Kick, and the third shows that the first
    // track stays selected too.
    press(world, 126);
    press(world, 126);
    EXPECT_EQ(selectedName(world), "Kick");
    press(world, 126, EventFlags::Shift);  // not a plain arrow: nothing
    EXPECT_EQ(selectedName(world), "Kick");
}

TEST(SimLogicKeys, ControlCommandArrowsFoldTheSelectedFolderAndITogglesTheInspector) {
    SimWorld world(ScenarioBuilder()
                       .folder("Drums", [](ScenarioBuilder& f) { f.track("Snare"); })
                       .selected()
                       .track("Vox")
                       .build());
    const std::uint64_t cc = EventFlags::Control | EventFlags::Command;
    press(world, 123, cc);
    EXPECT_FALSE(world.logic.project().track(1)->open);
    // The two are Drums and Vox; Snare is hidden by its closed folder.
    EXPECT_EQ(world.logic.project().shownTracks().size(), 2u);
    press(world, 124, cc);
    EXPECT_TRUE(world.logic.project().track(1)->open);

    ASSERT_TRUE(world.ax.nodeByKey(SimLogic::kPid, SimInspector::areaKey()));
    press(world, 34);
    EXPECT_FALSE(world.logic.state().inspectorShown);
    EXPECT_FALSE(world.ax.nodeByKey(SimLogic::kPid, SimInspector::areaKey()));
    press(world, 34);
    EXPECT_TRUE(world.logic.state().inspectorShown);
}

TEST(SimLogicKeys, ASheetInFrontTakesTheKeys) {
    SimWindow sheet;
    sheet.title = "Save";
    sheet.role = "AXSheet";
    sheet.subrole = "AXUnknown";
    SimWorld world(ScenarioBuilder().track("Kick").selected().track("Bass").window(sheet).build());
    // Without the sheet, this key would select Bass and the next would hide the inspector, so both
    // checks below would fail.
    press(world, 125);
    press(world, 34);
    EXPECT_EQ(selectedName(world), "Kick");
    EXPECT_TRUE(world.logic.state().inspectorShown);
}

}  // namespace
}  // namespace velmora::sim
