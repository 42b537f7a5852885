/*
 * Exercises the inspector's searches and writes on accessibility elements: finding by description,
 * title or role, setting sliders, and opening, picking from and closing pop-up menus. The fixture
 * builds a simulated Logic with a second window holding a small element tree, three menu buttons
 * that open in different ways, and a menu bar. Tests call the inspector on live elements, then
 * check the simulator's side: node keys, picks, key events, counters and the simulated clock. Menu
 * picks and key events add up over a test, so a test with two presses sees both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/controls/SimMenus.hpp"
#include "sim/logic/controls/SimSliderPanel.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using sim::NodeSpec;
using sim::SimMenuItem;
using namespace std::chrono_literals;

constexpr std::uint16_t kEscape = keycode::Escape;

// Logic with a small described subtree in a second window, a slider panel and pop-up menus.
class ElementFindersTest : public ::testing::Test {
  protected:
    // The order matters: the window goes into the state and refresh runs before its node is looked
    // up by key, and the menus are given their buttons and menu bar before they join Logic as a
    // component.
    ElementFindersTest() {
        sim::SimWindow w;
        w.id = 3;
        w.title = "Channel EQ";
        w.inFrontOfMain = false;
        NodeSpec group("eq/group", "AXGroup");
        group.set("AXDescription", "Band 1 ");  // Logic leaves a trailing blank on some descriptions
        group.add(
            NodeSpec("eq/gain", "AXSlider").set("AXDescription", "Gain").frame(makeRect(10, 10, 20, 80)));
        group.add(NodeSpec("eq/bypass", "AXCheckBox").set("AXTitle", "Bypass").set("AXDescription", ""));
        // The outer and inner groups share the description "Meter", but just the inner one has a
        // frame. A search that stops at the first match therefore ends on an element without a
        // frame.
        NodeSpec unframed("eq/unframed", "AXGroup");
        unframed.set("AXDescription", "Meter");
        unframed.add(
            NodeSpec("eq/meter-inner", "AXGroup").set("AXDescription", "Meter").frame(makeRect(1, 2, 3, 4)));
        w.content = {group, unframed};
        world.logic.state().windows.push_back(w);
        world.logic.refresh();
        window = world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::windowKey(3)));

        menus = std::make_shared<sim::SimMenus>(world.logic);
        sim::SimMenuButton output;
        output.id = "output";
        output.description = "Output";
        output.title = "Stereo Out";
        // The false on "Bus 1" makes it a disabled item, which a pick of some other item must pass
        // over.
        output.items = {SimMenuItem::item("No Output"), SimMenuItem::item("Stereo Out"),
                        SimMenuItem::item("Bus 1", false), SimMenuItem::item("Bus 2")};
        menus->addButton(output);
        // Both further buttons are copies of output and so offer the same items. They differ in
        // how the menu opens: floating refuses "AXShowMenu" and shows its menu away from the
        // button, late opens after 300 ms.
        sim::SimMenuButton floating = output;
        floating.id = "floating";
        floating.description = "Floating";
        floating.mounted = false;
        floating.showMenuError = AXError::ActionUnsupported;
        menus->addButton(floating);
        sim::SimMenuButton late = output;
        late.id = "late";
        late.description = "Late";
        late.openDelay = 300ms;
        menus->addButton(late);
        // The submenu has no items to find until its parent has been pressed, so "Show Lanes" is
        // absent from the tree at first.
        menus->setMenuBar(
            {{"Mix", {SimMenuItem::lazySubmenu("Automation", {SimMenuItem::item("Show Lanes")})}}});
        world.logic.addComponent(menus);
    }

    // Turns a found element into its node's key, so a failed check shows which node was found;
    // "none" means the search found nothing.
    std::string key(const std::optional<AXElement>& e) {
        return e ? world.ax.nodeOf(*e)->key : std::string("none");
    }
    // Dereferenced without a check, so it must be called while the application element can be
    // found.
    AXElement app() { return *inspector.logicApplicationElement(); }
    // Counts key-down events alone, so a press followed by its release counts once.
    int escapes() {
        int n = 0;
        for (const auto& r : world.desktop.events())
            if (r.event.type == EventType::KeyDown && r.event.keyCode == kEscape) ++n;
        return n;
    }

    // Declared ahead of the inspector because the inspector is built from it; members are
    // destroyed in reverse order, so the world also goes last.
    sim::SimWorld world;
    LogicInspector inspector{testing::logicServices(world)};
    AXElement window;
    std::shared_ptr<sim::SimMenus> menus;
};

TEST_F(ElementFindersTest, DescriptionFindersCompareTrimmedTextExactly) {
    // The node's description is "Band 1 " with a trailing blank, so this matches through trimming;
    // the next check shows that case still counts here.
    EXPECT_EQ(key(inspector.findDescendant(window, "Band 1", std::nullopt, 15)), "eq/group");
    EXPECT_EQ(key(inspector.findDescendant(window, "band 1", std::nullopt, 15)), "none");
    // A role that does not match passes the element and searches on below it.
    EXPECT_EQ(key(inspector.findDescendant(window, "Meter", std::string("AXGroup"), 15)), "eq/unframed");
    EXPECT_EQ(key(inspector.findSlider(window, "Gain", 15)), "eq/gain");
    EXPECT_EQ(key(inspector.findSlider(window, "gain", 15)), "none");
    EXPECT_EQ(key(inspector.findSlider(window, "Gain", 2)), "none");  // the slider is two levels down
    // "Channel EQ" is the window's title, and a search by description does not accept a title.
    EXPECT_EQ(key(inspector.findDescendant(window, "Channel EQ", std::nullopt, 1)), "none");
    EXPECT_EQ(key(inspector.findChildButton(window, "BAND 1 ")), "eq/group");  // any case, one level
    EXPECT_EQ(key(inspector.findChildButton(window, "Gain")), "none");
}

TEST_F(ElementFindersTest, ElementFrameOfAnUnframedMatchIsNoneWithoutLookingFurther) {
    EXPECT_EQ(inspector.findElementFrame(window, "Gain", 15), makeRect(10, 10, 20, 80));
    EXPECT_FALSE(inspector.findElementFrame(window, "Meter", 15));  // the framed inner one is not reached
}

TEST_F(ElementFindersTest, ButtonsArePressedByDescriptionOrTitle) {
    world.ax.resetCounters();
    EXPECT_TRUE(inspector.findAndClickButton(window, "Bypass", 0, 15));
    // The checkbox is found by its title and pressed exactly once; a second press would switch it
    // back.
    EXPECT_EQ(world.ax.counters().actions, 1u);
    EXPECT_FALSE(inspector.findAndClickButton(window, "Gain", 0, 15));  // a slider is no button
}

TEST_F(ElementFindersTest, BatchedReadsKeepOneEntryPerName) {
    auto gain = *inspector.findSlider(window, "Gain", 15);
    // The middle name does not exist on the element. Its entry stays in place, empty, so values[i]
    // always belongs to the i-th name asked for and a caller can index by position.
    auto values = inspector.copyAttributes(gain, {"AXRole", "AXNoSuchThing", "AXDescription"});
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], AXValue("AXSlider"));
    EXPECT_FALSE(values[1]);
    EXPECT_EQ(values[2], AXValue("Gain"));
    auto [description, children] = inspector.copyDescriptionAndChildren(window);
    EXPECT_FALSE(description);  // windows carry no description here
    ASSERT_TRUE(children);
    EXPECT_EQ(children->size(), 2u);
}

TEST_F(ElementFindersTest, SliderWritesRefuseNumbersThatCannotBeRawValues) {
    auto panel =
        std::make_shared<sim::SimSliderPanel>(world.logic, "f", 0, "Faders", makeRect(10, 100, 200, 200));
    // Raw values run from 0 to 255, and the writes below are in raw units, not in the dB that the
    // law shows.
    sim::SimSlider fader("volume", "Volume", {0, 255},
                         sim::SliderLaw::linear(-60, 6, sim::SliderLaw::fixed(1, "dB")));
    panel->add(fader);
    world.logic.addComponent(panel);
    auto main = *inspector.findMainWindow();
    EXPECT_TRUE(inspector.setSliderValue(main, "Volume", 200.9, 15));
    EXPECT_EQ(panel->slider("volume")->value, 200);  // truncated toward zero
    world.ax.resetCounters();
    // A signed 64-bit integer ends near 9.22e18, so 9.3e18 and -9.3e18 lie just outside, while
    // NaN, infinity and 1e300 have no such integer at all. They must be refused before the
    // conversion, which would be undefined for them in C++; the zero write count proves that
    // nothing was sent.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, 9.3e18, -9.3e18})
        EXPECT_FALSE(inspector.setSliderValue(main, "Volume", bad, 15)) << bad;
    EXPECT_EQ(world.ax.counters().attributeWrites, 0u);
    EXPECT_EQ(panel->slider("volume")->value, 200);
    EXPECT_FALSE(inspector.setSliderValue(main, "Pan", 10, 15));
    // Beyond 2^53 but a 64-bit integer: written, and this fader stops at its top.
    EXPECT_FALSE(inspector.setSliderValue(main, "Volume", 9.1e15, 15));
    // The call returned false and yet a write went out, so a false result does not mean an
    // unchanged slider: this one moved from 200 to 255.
    EXPECT_GT(world.ax.counters().attributeWrites, 0u);
    EXPECT_EQ(panel->slider("volume")->value, 255);
}

TEST_F(ElementFindersTest, MenuButtonsAndOtherItems) {
    auto main = *inspector.findMainWindow();
    std::optional<AXElement> found;
    // The lower-case "output" finds the button described as "Output". The result comes back
    // through the found parameter.
    inspector.findMenuButtonRecurse(main, "output", found, 0, 15);
    EXPECT_EQ(key(found), "menus/button/output");
    auto button = menus->buttonElement("output");
    EXPECT_FALSE(inspector.hasMountedMenu(button));
    world.ax.performAction(button, "AXShowMenu");
    EXPECT_TRUE(inspector.hasMountedMenu(button));
    // The title passed in has two uses: the open menu must list it to be accepted, and the item
    // returned is one with another title. "Stereo Out" is listed, so the first other item, "No
    // Output", comes back.
    EXPECT_EQ(ax::string(world.ax, *inspector.firstMenuItem(button, "Stereo Out"), "AXTitle"), "No Output");
    EXPECT_FALSE(inspector.firstMenuItem(button, "Bus 9"));  // no open menu lists it
}

TEST_F(ElementFindersTest, AnotherItemSkipsDisabledAndUntitledItems) {
    sim::SimMenuButton sends;
    sends.id = "sends";
    sends.description = "Sends";
    sends.title = "Keep";
    // Going down the list, "Keep" is the title to avoid, the separator has no title and "Off" is
    // disabled, which leaves "On".
    sends.items = {SimMenuItem::item("Keep"), SimMenuItem::separator(), SimMenuItem::item("Off", false),
                   SimMenuItem::item("On")};
    menus->addButton(sends);
    // This button joins after the fixture's setup, so the tree is refreshed before its element is
    // asked for.
    world.logic.refresh();
    auto button = menus->buttonElement("sends");
    world.ax.performAction(button, "AXShowMenu");
    auto other = inspector.firstMenuItem(button, "Keep");
    ASSERT_TRUE(other);
    EXPECT_EQ(ax::string(world.ax, *other, "AXTitle"), "On");
}

TEST_F(ElementFindersTest, PressingAnItemPicksItAndWaitsForTheMenuToClose) {
    // Nothing opens the menu beforehand: the call does that itself, given the button. "bus 2"
    // picks "Bus 2", so items are matched in any case.
    EXPECT_TRUE(
        inspector.pressMenuItemInOpenedMenu(menus->buttonElement("output"), "bus 2", std::nullopt, app()));
    ASSERT_EQ(menus->picks().size(), 1u);
    EXPECT_EQ(menus->picks()[0].second, std::vector<std::string>{"Bus 2"});
    EXPECT_FALSE(menus->openMenuButton());
}

TEST_F(ElementFindersTest, AbsentItemWithAnAvoidTitlePicksTheFirstOtherEnabledItem) {
    // "Bus 7" is not in this list, so the avoid title decides: "Stereo Out" is passed over, "Bus
    // 1" is disabled, and "Bus 2" is picked.
    menus->button("output")->items = {SimMenuItem::item("Stereo Out"), SimMenuItem::item("Bus 1", false),
                                      SimMenuItem::item("Bus 2")};
    EXPECT_TRUE(
        inspector.pressMenuItemInOpenedMenu(menus->buttonElement("output"), "Bus 7", "Stereo Out", app()));
    ASSERT_EQ(menus->picks().size(), 1u);
    EXPECT_EQ(menus->picks()[0].second, std::vector<std::string>{"Bus 2"});
}

TEST_F(ElementFindersTest, MissingItemClosesTheMenuWithOneEscape) {
    // Must exist before the call, or the message checked at the end would not be captured.
    testing::ScopedCapturingLog log;
    auto start = world.clock.now();
    EXPECT_FALSE(
        inspector.pressMenuItemInOpenedMenu(menus->buttonElement("output"), "Bus 9", std::nullopt, app()));
    // One count is of Escape keys sent to the desktop, the next of menus that an Escape closed.
    // Both being 1 means that no extra key reached Logic after the menu had gone.
    EXPECT_EQ(escapes(), 1);
    EXPECT_EQ(menus->closedByEscape(), 1);
    EXPECT_FALSE(menus->openMenuButton());
    EXPECT_TRUE(menus->picks().empty());
    // Measured on the simulated clock: the item is polled for during the full 2 s before the menu
    // is given up.
    EXPECT_GE(world.clock.now() - start, 2s);
    EXPECT_TRUE(log->contains("Could not find menu item 'Bus 9' after 2s poll (open action: AXShowMenu)"));
}

TEST_F(ElementFindersTest, UnmountedAndLateMenusAreFound) {
    // "AXShowMenu" fails on this button: the menu is opened with "AXPress" and shown at the top
    // level, where the application's focused element leads to it.
    testing::ScopedCapturingLog log;
    EXPECT_TRUE(
        inspector.pressMenuItemInOpenedMenu(menus->buttonElement("floating"), "Bus 2", std::nullopt, app()));
    EXPECT_TRUE(log->contains("AXShowMenu err=-25206 for 'Bus 2', falling back to AXPress"));
    EXPECT_TRUE(
        inspector.pressMenuItemInOpenedMenu(menus->buttonElement("late"), "No Output", std::nullopt, app()));
    // One pick from each button. The late menu's 300 ms fall well inside the 2 s poll, so neither
    // call gave up and sent an Escape.
    ASSERT_EQ(menus->picks().size(), 2u);
    EXPECT_EQ(menus->picks()[1].first, "late");
    EXPECT_EQ(escapes(), 0);
}

// A routing menu shown at the top level is reached through the focused element, but only while
// the application lists a window: with none listed there is no menu of Logic's to find.
TEST_F(ElementFindersTest, ARoutingMenuIsSoughtOnlyWhileTheApplicationListsAWindow) {
    // Opened with "AXPress" because the fixture makes "AXShowMenu" fail on this button.
    ASSERT_EQ(world.ax.performAction(menus->buttonElement("floating"), "AXPress"), AXError::Success);
    ASSERT_EQ(menus->openMenuButton(), std::optional<std::string>("floating"));
    ASSERT_TRUE(ax::element(world.ax, app(), "AXFocusedUIElement")) << "the open menu has the focus";
    auto found = inspector.openRoutingMenu(app(), "No Output");
    ASSERT_TRUE(found);
    EXPECT_EQ(ax::string(world.ax, *found, "AXRole"), "AXMenu");

    const auto appKey = world.ax.nodeOf(app())->key;
    // First way to have no window: the read itself fails. The other, below, is a read that
    // succeeds with an empty list; both must give no menu.
    world.ax.failAttribute(appKey, "AXWindows", AXError::CannotComplete);
    EXPECT_FALSE(inspector.openRoutingMenu(app(), "No Output")) << "the windows could not be read";
    world.ax.clearFaults();
    world.ax.addValueForm(
        [](const sim::SimNode& node, const std::string& attribute, const AXValue&) -> std::optional<AXValue> {
            if (node.role() == "AXApplication" && attribute == "AXWindows") return AXValue(AXValueList{});
            return std::nullopt;
        });
    ASSERT_TRUE(ax::elements(world.ax, app(), "AXWindows").empty());
    // The focused element can still be read, so the missing window alone explains why the menu is
    // not returned.
    ASSERT_TRUE(ax::element(world.ax, app(), "AXFocusedUIElement"));
    EXPECT_FALSE(inspector.openRoutingMenu(app(), "No Output")) << "no window is listed";
}

TEST_F(ElementFindersTest, MenuBarItemsAreFoundByTitle) {
    auto parent = inspector.findMenuItemByTitle(app(), "automation", 15);
    ASSERT_TRUE(parent);
    EXPECT_FALSE(inspector.findMenuItemByTitle(app(), "Show Lanes", 15));  // not filled yet
    // Pressing the parent fills the lazy submenu, and the same search that failed a moment ago now
    // succeeds.
    world.ax.performAction(*parent, "AXPress");
    auto item = inspector.findMenuItemByTitle(app(), "Show Lanes", 15);
    ASSERT_TRUE(item);
    world.ax.performAction(*item, "AXPress");
    ASSERT_EQ(menus->picks().size(), 1u);
    // A pick from the menu bar is recorded under "bar/" and the menu's title, with the path of
    // titles down to the item.
    EXPECT_EQ(menus->picks()[0].first, "bar/Mix");
    EXPECT_EQ(menus->picks()[0].second, (std::vector<std::string>{"Automation", "Show Lanes"}));
}

TEST_F(ElementFindersTest, LatencyIsTimePerRead) {
    world.ax.setCallDelay(2ms);
    auto ms = inspector.axLatencyMilliseconds(window, 5);
    ASSERT_TRUE(ms);
    // A read costs 2 ms of simulated time, so five take 10 ms and the mean is 2.0. With zero reads
    // there is nothing to average, and no value is returned.
    EXPECT_NEAR(*ms, 2.0, 1e-6);
    EXPECT_FALSE(inspector.axLatencyMilliseconds(window, 0));
}

}  // namespace
}  // namespace velmora
