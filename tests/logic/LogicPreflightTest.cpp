/*
 * Covers the view toggles and the preflight built on them, which prepares Logic's window for an
 * agent's turn and is undone when the turn ends. A toggle is found by name, read, pressed if
 * needed and read again; preflight records in a snapshot what it changed, and finishAgentTurn uses
 * that snapshot together with the list of folded Inspector boxes kept in the inspector. The tests
 * therefore check both Logic's state and these records.
 */
#include <gtest/gtest.h>

#include "TimelineFixture.hpp"
#include "logic/LogicInspector.hpp"
#include "sim/logic/timeline/SimControlBar.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using sim::ScenarioBuilder;
using testing::TimelineFixture;

sim::Scenario song() {
    return ScenarioBuilder().project("Song").track("Kick").track("Vox").selected().build();
}

TEST(ViewToggles, PressOnlyWhenTheToggleIsNotAlreadyAsWanted) {
    TimelineFixture f(song());
    using P = LogicInspector::TogglePress;
    // Compares field by field: the value before, the value after, and whether the toggle was
    // pressed.
    auto same = [](const P& a, const P& b) {
        return a.before == b.before && a.after == b.after && a.pressed == b.pressed;
    };

    // Already shown and wanted shown, so nothing is pressed. The next call wants it hidden, which
    // takes it from 1 to 0.
    EXPECT_TRUE(same(f.inspector.pressToggle("Inspector", f.window(), true), P{"1", "1", false}));
    EXPECT_TRUE(same(f.inspector.pressToggle("Inspector", f.window(), false), P{"1", "0", true}));
    EXPECT_FALSE(f.world.logic.state().inspectorShown);
    EXPECT_TRUE(same(f.inspector.pressToggle("Inspector", f.window(), std::nullopt), P{"0", "1", true}))
        << "no wanted state: always pressed";
    EXPECT_TRUE(f.world.logic.state().inspectorShown);

    // A value that is no integer cannot confirm the wanted state, so the toggle is pressed.
    f.world.ax.failAttribute(sim::SimControlBar::toggleKey("Library"), "AXValue", AXError::NoValue);
    auto library = f.inspector.pressToggle("Library", f.window(), false);
    EXPECT_TRUE(library.pressed);
    EXPECT_EQ(library.before, std::nullopt);
    EXPECT_TRUE(f.timeline().libraryShown);

    // Exact names only: the lower-case word is another name.
    EXPECT_TRUE(same(f.inspector.pressToggle("inspector", f.window(), true), P{}));
}

TEST(ViewToggles, ANameSearchedInVainIsTrustedMissingForTwoMinutesPerWindow) {
    TimelineFixture f(ScenarioBuilder()
                          .project("Song")
                          .track("Kick")
                          .window([] {
                              sim::SimWindow w;
                              w.id = 3;
                              w.title = "Other - Tracks";
                              // Placed behind the main window so that it does not get in the way
                              // of the lookups there.
                              w.inFrontOfMain = false;
                              return w;
                          }())
                          .build());
    EXPECT_FALSE(f.inspector.findViewToggle("Score", f.window()));
    // The second lookup comes 60 s after the failed search and the third after 60 + 61 = 121 s.
    // Counters are reset before the second, so a total of zero proves the answer came from memory.
    f.world.clock.advanceSeconds(60);
    f.world.ax.resetCounters();
    EXPECT_FALSE(f.inspector.findViewToggle("Score", f.window()));
    EXPECT_EQ(f.world.ax.counters().total(), 0u) << "no walk within 120 s";
    f.world.clock.advanceSeconds(61);
    EXPECT_FALSE(f.inspector.findViewToggle("Score", f.window()));
    EXPECT_GT(f.world.ax.counters().total(), 0u) << "searched again after 121 s";

    // A found toggle costs one read; another window starts afresh.
    ASSERT_TRUE(f.inspector.findViewToggle("Mixer", f.window()));
    f.world.ax.resetCounters();
    EXPECT_TRUE(f.inspector.findViewToggle("Mixer", f.window()));
    EXPECT_EQ(f.world.ax.counters().total(), 1u);
    auto other =
        f.world.ax.elementFor(f.world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::windowKey(3)));
    // This window has no such toggle, so a result here could only be the main window's carried
    // over.
    EXPECT_FALSE(f.inspector.findViewToggle("Mixer", other));
}

TEST(Preflight, ShowsTheInspectorHidesAutomationAndTheTurnEndUndoesOnlyThat) {
    TimelineFixture f(song());
    f.world.logic.state().inspectorShown = false;
    f.change([](sim::SimTimeline& t) { t.automationShown = true; });
    auto log = std::make_shared<testing::CapturingLog>();
    // Captures the log lines checked below. The log is global, so the last line of the test takes
    // the capture out again.
    Log::install(log);

    auto snapshot = f.inspector.preflightForAgentTurn();
    EXPECT_TRUE(snapshot.openedInspector);
    EXPECT_TRUE(snapshot.hidAutomation);
    EXPECT_TRUE(f.world.logic.state().inspectorShown);
    EXPECT_FALSE(f.timeline().automationShown);
    // Only the project window is open, and preflight has noted it as present before the turn.
    EXPECT_EQ(f.inspector.windowsOpenBeforeTurn.size(), 1u);
    EXPECT_TRUE(log->contains("[Preflight] Opened Inspector (was closed)."));
    EXPECT_TRUE(log->contains("[Preflight] Hid Automation lanes (were visible)."));

    // The turn folds both boxes above the strip; the user reopens one before the turn ends.
    EXPECT_TRUE(f.inspector.collapseInspectorBoxes(f.window()));
    EXPECT_EQ(f.inspector.inspectorBoxesCollapsedThisTurn, (std::vector<std::string>{"Region", "Track"}));
    EXPECT_FALSE(f.timeline().inspectorBoxes.at("Region"));
    EXPECT_FALSE(f.timeline().inspectorBoxes.at("Track"));
    EXPECT_FALSE(f.inspector.collapseInspectorBoxes(f.window())) << "nothing left to fold";
    // Simulates the user opening a box by hand in the middle of the turn.
    f.change([](sim::SimTimeline& t) { t.inspectorBoxes["Region"] = true; });

    // Drops the messages from preflight, so that the checks below see only those written at the
    // end of the turn.
    log->clear();
    f.inspector.finishAgentTurn(snapshot);
    EXPECT_TRUE(f.timeline().inspectorBoxes.at("Track"));
    EXPECT_TRUE(f.timeline().inspectorBoxes.at("Region"));
    EXPECT_FALSE(log->contains("Reopened the Inspector's 'Region' box")) << "already open: not pressed again";
    EXPECT_TRUE(log->contains("[Preflight] Reopened the Inspector's 'Track' box after the turn."));
    EXPECT_TRUE(log->contains("[Preflight] Restored Automation lanes after turn."));
    EXPECT_TRUE(f.timeline().automationShown);
    EXPECT_TRUE(f.world.logic.state().inspectorShown) << "the Inspector stays open";
    // The list is emptied once used, so a later turn does not reopen boxes that this one folded.
    EXPECT_TRUE(f.inspector.inspectorBoxesCollapsedThisTurn.empty());
    Log::install(nullptr);
}

TEST(Preflight, ReportsWhatItCouldNotChange) {
    {
        SCOPED_TRACE("already as a turn needs it");
        TimelineFixture f(song());
        f.world.ax.resetCounters();
        auto snapshot = f.inspector.preflightForAgentTurn();
        EXPECT_FALSE(snapshot.openedInspector);
        EXPECT_FALSE(snapshot.hidAutomation);
        // Counts actions only: preflight has to read the toggles, but must not press any when all
        // is as wanted.
        EXPECT_EQ(f.world.ax.counters().actions, 0u);
    }
    {
        SCOPED_TRACE("Inspector value unreadable: pressed, but not reported as opened");
        TimelineFixture f(song());
        f.world.logic.state().inspectorShown = false;
        f.world.logic.refresh();
        // The press works while the value stays unreadable. The snapshot must then not claim the
        // opening, though the Inspector did open.
        f.world.ax.failAttribute(sim::SimControlBar::toggleKey("Inspector"), "AXValue", AXError::NoValue);
        auto snapshot = f.inspector.preflightForAgentTurn();
        EXPECT_FALSE(snapshot.openedInspector);
        EXPECT_TRUE(f.world.logic.state().inspectorShown);
    }
    {
        SCOPED_TRACE("Logic not running");
        TimelineFixture f(ScenarioBuilder().notRunning().build());
        // A leftover entry from an earlier turn. Preflight must clear it even though there is no
        // Logic to ask for its windows.
        f.inspector.windowsOpenBeforeTurn = {AXElement()};
        auto snapshot = f.inspector.preflightForAgentTurn();
        EXPECT_TRUE(f.inspector.windowsOpenBeforeTurn.empty());
        EXPECT_FALSE(snapshot.openedInspector);
        EXPECT_FALSE(snapshot.hidAutomation);
    }
}

}  // namespace
}  // namespace velmora
