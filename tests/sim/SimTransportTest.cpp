/*
 * Exercises the simulated timeline: playing and stopping by key, the geometry of regions, and
 * regions stored in a scenario. Key presses go through the desktop to Logic, whose timeline tells
 * its listeners, and a listener passes the state on to a fleet of simulated plug-ins. Positions
 * are read through accessibility attributes, the way a client would see them, after the virtual
 * clock or the view has been moved.
 */
#include <gtest/gtest.h>

#include "kernel/AXRead.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/timeline/SimArrangeView.hpp"
#include "sim/logic/timeline/SimControlBar.hpp"
#include "sim/plugin/SimPluginFleet.hpp"

namespace velmora::sim {
namespace {

AXElement node(SimWorld& world, const std::string& key) {
    return world.ax.elementFor(world.ax.nodeByKey(SimLogic::kPid, key));
}

TEST(SimTransport, KeysDriveThePlayheadOnVirtualTimeAndThePluginsFollow) {
    SimWorld world(ScenarioBuilder().project("Song").track("Kick").build());
    SimPluginFleet fleet(world.clock, 1);
    // Nothing else links the two: Logic announces play with its position in seconds, or stop, and
    // this listener hands it to the fleet. It must be in place before the first key.
    world.logic.timeline().transportListeners.push_back([&](bool playing, double seconds) {
        if (playing)
            fleet.play(seconds);
        else
            fleet.stopTransport();
    });
    auto bar = node(world, SimControlBar::lcdKey() + "/bar");
    auto post = [&](std::uint16_t key) {
        InputEvent down;
        down.type = EventType::KeyDown;
        down.keyCode = key;
        world.desktop.postToPid(SimLogic::kPid, down);
    };

    post(keycode::KeypadEnter);
    EXPECT_FALSE(world.logic.timeline().playing) << "Logic takes a moment to react";
    world.clock.advanceSeconds(0.1);
    EXPECT_TRUE(world.logic.timeline().playing);
    EXPECT_TRUE(fleet.transport().playing);
    // At 120 bpm a beat lasts 0.5 s and a 4/4 bar 2 s. Four seconds are two full bars, and since
    // bars count from 1 the display reads 3.
    world.clock.advanceSeconds(4);  // two bars of 4/4 at 120 bpm
    EXPECT_EQ(ax::number(world.ax, bar, "AXValue"), 3.0);

    post(keycode::Space);  // toggles
    world.clock.advanceSeconds(0.1);
    EXPECT_FALSE(world.logic.timeline().playing);
    EXPECT_FALSE(fleet.transport().playing);
    // The second reading after another four seconds must equal this one; a playhead that kept
    // running would be two bars further on.
    const auto stoppedAt = ax::number(world.ax, bar, "AXValue");
    world.clock.advanceSeconds(4);
    EXPECT_EQ(ax::number(world.ax, bar, "AXValue"), stoppedAt);
}

TEST(SimTransport, RegionsSitAtOtherPixelsUnderAnotherZoomAndScroll) {
    SimWorld world(ScenarioBuilder().project("Song").track("Kick").region("Verse", 5, 9).build());
    auto region = node(world, SimArrangeView::laneKey(1) + "/region/0");
    // Reads position and size anew on each call. The element itself is fetched once and stays
    // valid through zooming and scrolling, so the three frames belong to the same region.
    auto frameAt = [&] {
        return Rect{*ax::point(world.ax, region, "AXPosition"), *ax::size(world.ax, region, "AXSize")};
    };
    const Rect before = frameAt();
    EXPECT_EQ(world.ax.setAttributeValue(node(world, SimArrangeView::zoomKey()), "AXValue", AXValue(0.7)),
              AXError::Success);
    const Rect zoomed = frameAt();
    EXPECT_GT(zoomed.size.width, before.size.width);
    EXPECT_EQ(
        world.ax.setAttributeValue(node(world, SimArrangeView::scrollBarKey()), "AXValue", AXValue(0.1)),
        AXError::Success);
    const Rect scrolled = frameAt();
    // Scrolling shifts a region to the left but must not change its width; that belongs to the
    // zoom.
    EXPECT_NEAR(scrolled.size.width, zoomed.size.width, 1e-6);
    EXPECT_LT(scrolled.minX(), zoomed.minX());

    // The ruler names the bar under any screen point of the current view.
    auto answer = world.ax.copyParameterizedAttributeValue(
        node(world, SimArrangeView::rulerKey()), "AXValueDescriptionForScreenPoint",
        AXValue(Point{scrolled.minX() + 1, scrolled.midY()}));
    ASSERT_TRUE(answer.ok());
    // The point asked about lies one pixel inside the region's left edge, and the region starts at
    // bar 5, so the ruler's answer has to agree with the region's place under the changed zoom and
    // scroll.
    EXPECT_EQ(*answer.value.text(), "Bar 5");
}

TEST(SimTransport, RegionsTravelInTheScenarioJson) {
    auto scenario =
        ScenarioBuilder().project("Song").track("Kick").region("Verse", 5, 9).region("", 9, 10, true).build();
    auto again = Scenario::fromJson(scenario.toJson());
    // Comparing the two JSON forms alone would miss a field that is never written, so the end bar
    // and the muted flag are also checked on the object read back. Regions are kept by track id,
    // here 1.
    EXPECT_EQ(again.toJson(), scenario.toJson());
    ASSERT_EQ(again.timeline.regions.at(1).size(), 2u);
    EXPECT_EQ(again.timeline.regions.at(1)[1].endBar, 10);
    EXPECT_TRUE(again.timeline.regions.at(1)[1].muted);
}

}  // namespace
}  // namespace velmora::sim
