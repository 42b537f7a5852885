/*
 * Follows a plug-in window from the slot in the selected channel strip that opens it to its
 * closing. The steps build on one another: the slot supplies the button, the button starts a timed
 * opening, and the window found afterwards is the one classified and closed.
 */
#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using sim::SimLogic;

// The plug-ins go to tracks[1], counted from zero, which is the selected Vox. The Mixer window is
// there as a window that must not be mistaken for a plug-in's.
sim::Scenario scenario() {
    auto s = sim::ScenarioBuilder().project("Song").track("Kick").track("Vox").selected().build();
    s.project.tracks[1].plugins = {"Channel EQ", "Velmora Companion"};
    sim::SimWindow mixer;
    mixer.id = 40;
    mixer.title = "Song - Mixer";
    s.logic.windows.push_back(mixer);
    return s;
}

TEST(LogicPluginWindows, SlotsOfTheSelectedStripAndThePluginWindowTheyOpen) {
    sim::SimWorld world(scenario());
    LogicInspector inspector(testing::logicServices(world));
    auto main = inspector.findMainWindow();
    ASSERT_TRUE(main);

    auto slots = inspector.findTrackPluginSlotsSettled(*main, 1.2);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0].name, "Channel EQ");
    EXPECT_EQ(slots[1].name, "Velmora Companion");
    EXPECT_FALSE(slots[1].bypassed);

    auto app = *inspector.logicApplicationElement();
    EXPECT_FALSE(inspector.findPluginWindow(app, *main));
    auto open = inspector.findChildButton(slots[1].element, "open");
    ASSERT_TRUE(open);
    ASSERT_EQ(world.ax.performAction(*open, "AXPress"), AXError::Success);
    // Stops one millisecond short of the simulated opening time, so the two searches around the
    // next step pin the moment the window appears.
    world.clock.advance(world.logic.state().timing.pluginWindow - std::chrono::milliseconds(1));
    EXPECT_FALSE(inspector.findPluginWindow(app, *main)) << "a plug-in window takes its time to open";
    world.clock.advance(std::chrono::milliseconds(1));
    auto window = inspector.findPluginWindow(app, *main);
    ASSERT_TRUE(window);
    // The plug-in window is titled after its track, not after the plug-in.
    EXPECT_EQ(inspector.windowTitle(*window), "Vox");

    auto mixer = world.ax.elementFor(world.ax.nodeByKey(SimLogic::kPid, SimLogic::windowKey(40)));
    struct Case {
        const char* name;
        AXElement window;
        bool ours;
    };
    for (const auto& c : {Case{"project window", *main, false}, Case{"Mixer", mixer, false},
                          Case{"plug-in window", *window, true}})
        EXPECT_EQ(inspector.windowIsOursToClose(c.window, {}), c.ours) << c.name;

    inspector.closePluginWindowProperly(*window);
    EXPECT_FALSE(inspector.findPluginWindow(app, *main));
    EXPECT_EQ(world.logic.pluginWindows().openCount(), 0u);
}

}  // namespace
}  // namespace velmora
