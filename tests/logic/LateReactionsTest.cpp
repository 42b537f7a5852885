/*
 * Runs inspector operations against a simulated Logic whose reactions come after a set delay on a
 * simulated clock. A table pairs an operation with one delay inside its waiting time and one
 * beyond it, and a single loop checks both the operation's verdict and the state Logic shows at
 * that moment. The clock is then moved on to show that a late reaction is delayed, not lost. A
 * second test looks at the folder key alone, counting its presses and reading the failure message.
 */
#include <functional>

#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using sim::ScenarioBuilder;
using sim::SimLogic;
using sim::SimTiming;
using sim::SimWorld;

// Kick (selected), folder "Drums" (closed) with Snare inside, then Vox.
sim::Scenario project() {
    // Tracks are numbered in build order, with the closed folder's child included: Kick 1, Drums
    // 2, Snare 3, Vox 4. The table below relies on this when it expects selected id 4 for Vox and
    // opens track 2 for Drums.
    return ScenarioBuilder()
        .project("Song")
        .track("Kick")
        .selected()
        .folder(
            "Drums", [](ScenarioBuilder& f) { f.track("Snare"); }, /*open=*/false)
        .track("Vox")
        .build();
}

// ADD_FAILURE records the failure without leaving the function, which a helper that returns a
// value needs, so the caller goes on with an empty header.
TrackHeader header(LogicInspector& inspector, const std::string& name) {
    for (const auto& h : inspector.findTrackHeaders(*inspector.findMainWindow()))
        if (h.name == name) return h;
    ADD_FAILURE() << "no header " << name;
    return {};
}

AXElement mainWindow(SimWorld& w) {
    return w.ax.elementFor(w.ax.nodeByKey(SimLogic::kPid, SimLogic::mainWindowKey()));
}

// Each operation that waits for Logic to react: with the reaction late but inside the operation's
// polls it succeeds; later than its polls it fails, and the reaction still lands afterwards.
struct Case {
    const char* name;
    // A pointer to a member of SimTiming, so that a row names the one delay it varies and the loop
    // can set it without knowing which it is.
    Clock::Duration SimTiming::*knob;
    Clock::Duration inTime;
    Clock::Duration tooLate;
    std::function<void(SimWorld&)> prepare;
    std::function<bool(SimWorld&, LogicInspector&)> run;  // the operation's own verdict
    std::function<bool(SimWorld&)> landed;                // what Logic shows now
};

const Case kCases[] = {
    {"activation (1.6 s of polls)", &SimTiming::activation, 1200ms, 2000ms,
     [](SimWorld& w) { w.desktop.setFrontmost(100); },
     [](SimWorld&, LogicInspector& inspector) {
         // The verdict is asked for separately, after activation has finished its polls.
         inspector.activateLogic();
         return inspector.logicIsFrontmost();
     },
     [](SimWorld& w) { return w.desktop.frontmostPid() == SimLogic::kPid; }},
    {"arrow-key selection (1.2 s of polls)", &SimTiming::selectionKey, 1000ms, 1500ms, [](SimWorld&) {},
     [](SimWorld& w, LogicInspector& inspector) {
         return inspector.selectTrackViaKeyboard(header(inspector, "Vox"), mainWindow(w));
     },
     [](SimWorld& w) { return w.logic.project().selectedTrackId == 4; }},
    {"I key (one look after 0.25 s)", &SimTiming::inspectorKey, 200ms, 400ms,
     [](SimWorld& w) {
         // The Inspector starts hidden, otherwise the operation would find it open and the key's
         // delay would not matter.
         w.logic.state().inspectorShown = false;
         w.logic.refresh();
     },
     [](SimWorld& w, LogicInspector& inspector) { return inspector.ensureInspectorOpen(mainWindow(w)); },
     [](SimWorld& w) { return w.logic.state().inspectorShown; }},
    {"folder key (a second press after 1 s)", &SimTiming::folderKey, 1500ms, 3000ms, [](SimWorld&) {},
     [](SimWorld&, LogicInspector& inspector) {
         return inspector.setFolderExpanded(header(inspector, "Drums"), true).success;
     },
     [](SimWorld& w) { return w.logic.project().track(2)->open; }},
    {"window move (1 s of polls)", &SimTiming::windowMove, 900ms, 1500ms, [](SimWorld&) {},
     [](SimWorld&, LogicInspector& inspector) {
         return inspector.placeLogicMainWindow(makeRect(960, 40, 960, 1000));
     },
     [](SimWorld& w) { return w.logic.state().mainWindowFrame == makeRect(960, 40, 960, 1000); }},
};

TEST(LateReactions, ALateReactionInsideThePollsSucceedsAndOneAfterThemFails) {
    for (const auto& c : kCases) {
        for (bool late : {false, true}) {
            testing::ScopedCapturingLog log;
            SimWorld world(project());
            c.prepare(world);
            LogicInspector inspector(testing::logicServices(world));
            world.logic.state().timing.*c.knob = late ? c.tooLate : c.inTime;
            const bool succeeded = c.run(world, inspector);
            EXPECT_EQ(succeeded, !late) << c.name << (late ? ", too late" : ", in time");
            EXPECT_EQ(c.landed(world), !late) << c.name << (late ? ", too late" : ", in time");
            // Five more seconds outlast the longest delay in the table, 3 s for the folder key.
            world.clock.advanceSeconds(5);
            EXPECT_TRUE(c.landed(world)) << c.name << ": the reaction comes in the end";
        }
    }
}

TEST(LateReactions, ALateFolderKeyIsPressedOnceMoreAndTheFailureSaysTheFolderDidNotMove) {
    for (auto delay : {1500ms, 3000ms}) {
        SimWorld world(project());
        world.logic.state().timing.folderKey = delay;
        LogicInspector inspector(testing::logicServices(world));
        // Earlier events are dropped so that the count below covers this operation's presses
        // alone.
        world.desktop.clearEvents();
        auto result = inspector.setFolderExpanded(header(inspector, "Drums"), true);
        int chords = 0;
        for (const auto& r : world.desktop.events())
            if (r.event.type == EventType::KeyDown && (r.event.flags & EventFlags::Command)) ++chords;
        // Both delays exceed the one second before the second press, so two presses are expected
        // whether the folder opens in time (1.5 s) or not (3 s).
        EXPECT_EQ(chords, 2) << "the state stayed readable and wrong for a second";
        if (delay == 3000ms) {
            EXPECT_EQ(result.message.rfind("Folder 'Drums' did not open", 0), 0u) << result.message;
        }
    }
}

}  // namespace
}  // namespace velmora
