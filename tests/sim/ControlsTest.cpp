/*
 * Drives a simulated slider and a simulated menu through accessibility calls and checks what a
 * client reads back. Each test builds its own SimWorld, adds one component to its logic, then
 * works through element handles: write an attribute or perform an action, then read the result.
 * The display lag is waited out on the world's clock, not in real time.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kernel/AXRead.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/controls/SimMenus.hpp"
#include "sim/logic/controls/SimSliderPanel.hpp"

namespace velmora::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimControls, SliderDisplayLagsRoundsAndClamps) {
    SimWorld world;
    auto panel =
        std::make_shared<SimSliderPanel>(world.logic, "p", 0, "Controls", makeRect(400, 200, 200, 100));
    // Positions 0 to 100 map linearly onto -50 to 50 dB with one decimal, so position 60 reads -50
    // + 60 = 10.0 dB.
    SimSlider s("gain", "Gain", {0, 100}, SliderLaw::linear(-50, 50, SliderLaw::fixed(1, "dB")));
    s.displayLag = 50ms;
    s.granularity = 5;
    panel->add(s);
    world.logic.addComponent(panel);
    auto e = panel->element("gain");
    auto display = [&] { return ax::string(world.ax, e, "AXValueDescription"); };
    EXPECT_EQ(display(), "-50.0 dB");
    // 61.7 / 5 = 12.34, which rounds to 12 steps, or 60. The write still reports success, so a
    // caller has to read the value back to learn what was stored.
    EXPECT_EQ(world.ax.setAttributeValue(e, "AXValue", AXValue(61.7)), AXError::Success);
    EXPECT_EQ(ax::number(world.ax, e, "AXValue"), 60);  // rounded onto its grid of 5
    EXPECT_EQ(display(), "-50.0 dB");                   // the display has not caught up yet
    // Advancing by exactly the lag is enough for the new text to show.
    world.clock.advance(50ms);
    EXPECT_EQ(display(), "10.0 dB");
    world.ax.setAttributeValue(e, "AXValue", AXValue(1e9));
    EXPECT_EQ(ax::number(world.ax, e, "AXValue"), 100);
    EXPECT_EQ(world.ax.setAttributeValue(e, "AXValue", AXValue("loud")), AXError::IllegalArgument);
}

TEST(SimControls, ClosingAMenuInvalidatesItsElementsAndReopeningMakesNewOnes) {
    SimWorld world;
    auto menus = std::make_shared<SimMenus>(world.logic);
    SimMenuButton b;
    b.id = "out";
    b.description = "Output";
    b.items = {SimMenuItem::item("Bus 1"), SimMenuItem::item("Bus 2")};
    menus->addButton(b);
    world.logic.addComponent(menus);
    auto button = menus->buttonElement("out");
    ASSERT_EQ(world.ax.performAction(button, "AXShowMenu"), AXError::Success);
    auto menu = ax::children(world.ax, button).at(0);
    auto first = ax::children(world.ax, menu).at(0);
    EXPECT_EQ(ax::string(world.ax, first, "AXTitle"), "Bus 1");
    EXPECT_EQ(world.ax.performAction(menu, "AXCancel"), AXError::Success);
    EXPECT_EQ(menus->closedByCancel(), 1);
    // A handle kept from before the close answers with an error, not with its old title.
    EXPECT_EQ(world.ax.copyAttributeValue(first, "AXTitle").error, AXError::InvalidUIElement);
    EXPECT_TRUE(ax::children(world.ax, button).empty());

    world.ax.performAction(button, "AXPress");
    auto reopened = ax::children(world.ax, ax::children(world.ax, button).at(0)).at(0);
    // The same row of the same button gets a new identity on each opening, so handles can't be
    // cached across openings.
    EXPECT_FALSE(reopened == first);
    // Escape, posted to Logic, closes it too.
    InputEvent escape;
    escape.keyCode = keycode::Escape;
    world.desktop.postToPid(SimLogic::kPid, escape);
    EXPECT_EQ(menus->closedByEscape(), 1);
    EXPECT_EQ(world.ax.copyAttributeValue(reopened, "AXRole").error, AXError::InvalidUIElement);
}

}  // namespace
}  // namespace velmora::sim
