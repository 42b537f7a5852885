#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "testing/SimLogicServices.hpp"
#include "ui/InputShield.hpp"

namespace velmora {
namespace {

using sim::EventSource;
using sim::SimWorld;

// The synthetic mouse gestures let themselves through the raised shield and block the user again.
TEST(PostedMouse, WarpClickPutsThePointerBackAndKeepsItsPauses) {
    SimWorld world;
    InputShield shield({world.main, world.desktop, world.ax, world.desktop, world.desktop, world.desktop,
                        world.notifications});
    auto services = testing::logicServices(world);
    services.shield = &shield;
    LogicInspector inspector(services);
    shield.beginLogicOps();
    world.desktop.warpPointer({1700, 900});
    Point target = world.logic.headerFrame(2, 0).origin;
    target.x += 5;
    target.y += 5;

    auto before = world.clock.now();
    inspector.mouseClickInLogic(target, ClickMode::WarpCursor);
    EXPECT_NEAR(Clock::toSeconds(world.clock.now() - before), 0.1 + 0.25 + 0.03 + 0.05, 1e-6);
    EXPECT_EQ(world.desktop.pointerLocation(), (Point{1700, 900}));
    auto events = world.desktop.events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.source, EventSource::PostedToHID);
        EXPECT_EQ(e.disposition, sim::EventDisposition::Delivered) << "the shield let the click through";
        EXPECT_EQ(e.event.location, target);
    }
    // Blocking is back: the user's click on the same spot is caught.
    InputEvent user;
    user.type = EventType::LeftMouseDown;
    user.location = target;
    world.desktop.userMouse(user);
    EXPECT_EQ(world.desktop.events().back().disposition, sim::EventDisposition::CaughtByOverlay);

    // Posted to the process: the pointer does not move.
    world.desktop.clearEvents();
    world.desktop.warpPointer({10, 10});
    inspector.mouseClickInLogic(target, ClickMode::PostToProcess);
    EXPECT_EQ(world.desktop.events().size(), 3u);
    EXPECT_EQ(world.desktop.events()[0].event.type, EventType::MouseMoved);
    EXPECT_EQ(world.desktop.pointerLocation(), (Point{10, 10}));
}

}  // namespace
}  // namespace velmora
