/*
 * Searches and lists a pop-up menu in a simulated Logic, checking how far each walk goes and
 * whether it presses anything. The fixture builds the menu, registers it and opens it, so a test
 * starts with its items present. Searching goes through findItem, which may press an item to fill
 * its submenu and waits on the simulation's clock; listing goes through collectTitles, which takes
 * only what is already there. The action counter and the menu's fill count show what a call did
 * besides its result.
 */
#include "kernel/MenuNavigator.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/controls/SimMenus.hpp"

namespace velmora {
namespace {

using sim::SimMenuItem;
using namespace std::chrono_literals;

// A pop-up button in Logic's main window whose menu holds plain items, a separator, a group, a
// filled submenu and lazy submenus (one that fills at once after its press, one that fills late).
class MenuNavigatorTest : public ::testing::Test {
  protected:
    MenuNavigatorTest() {
        menus = std::make_shared<sim::SimMenus>(world.logic);
        sim::SimMenuButton button;
        button.id = "insert";
        button.description = "Insert";
        button.frame = makeRect(500, 300, 120, 22);
        button.items = {
            SimMenuItem::item("  No Plug-in "),
            SimMenuItem::separator(),
            SimMenuItem::group({SimMenuItem::item("Grouped")}),
            SimMenuItem::lazySubmenu("Late", {SimMenuItem::item("Slow Verb")}, 500ms),
            SimMenuItem::submenu("Dynamics", {SimMenuItem::item("Compressor"), SimMenuItem::item("Limiter")}),
            SimMenuItem::lazySubmenu("EQ", {SimMenuItem::item("Channel EQ"), SimMenuItem::item("Linear EQ")},
                                     100ms),
            SimMenuItem::item("Disabled", false),
        };
        menus->addButton(button);
        world.logic.addComponent(menus);
        world.ax.performAction(menus->buttonElement("insert"), "AXShowMenu");
    }

    AXElement owner() { return menus->buttonElement("insert"); }

    std::optional<AXElement> find(const std::string& wanted, int maxDepth = 6) {
        return MenuNavigator::findItem(
            world.ax, world.clock, owner(), maxDepth,
            [&](const std::string& title) { return text::equalsIgnoringCase(title, wanted); });
    }

    // An empty result becomes "none", so a failed search shows up as a text mismatch instead of
    // dereferencing an empty optional.
    std::string title(const std::optional<AXElement>& e) {
        return e ? ax::string(world.ax, *e, "AXTitle") : "none";
    }

    sim::SimWorld world;
    std::shared_ptr<sim::SimMenus> menus;
};

TEST_F(MenuNavigatorTest, FirstMatchingItemIsFoundWithoutOpeningAnySubmenu) {
    // The fixture has already performed AXShowMenu through the same world.ax; clearing here leaves
    // only the search's own actions to count.
    world.ax.resetCounters();
    EXPECT_EQ(title(find("no plug-in")), "  No Plug-in ");  // trimmed and case-folded by the test
    EXPECT_EQ(world.ax.counters().actions, 0u);
}

TEST_F(MenuNavigatorTest, LazySubmenuIsFoundAfterItsItemIsPressed) {
    auto item = find("linear eq");
    EXPECT_EQ(title(item), "Linear EQ");
    // "Late" fills after 0.5 s, beyond the 0.3 s wait: its branch counts as empty and the search
    // went on. "Dynamics" was already filled and needed no press.
    EXPECT_EQ(menus->lazyFills(), 2);
    // "Slow Verb" sits on the second menu level, so a limit of 1 keeps it out of reach however
    // long its submenu has had to fill.
    EXPECT_FALSE(find("Slow Verb", 1));
}

TEST_F(MenuNavigatorTest, GroupsAreNotEnteredAndTheDepthCountsMenuLevels) {
    EXPECT_FALSE(find("Grouped"));
    // A limit of 0 admits no level, 1 admits the top items, and 2 is the least that reaches
    // "Compressor" inside "Dynamics".
    EXPECT_FALSE(find("Compressor", 0));
    EXPECT_EQ(title(find("Compressor", 2)), "Compressor");
    EXPECT_FALSE(find("Compressor", 1));
}

TEST_F(MenuNavigatorTest, CollectTitlesListsWhatIsPresentInPreOrder) {
    std::vector<std::string> withParents;
    MenuNavigator::collectTitles(world.ax, owner(), 0, 6, 50, true, withParents);
    EXPECT_EQ(withParents, (std::vector<std::string>{"No Plug-in", "Grouped", "Late", "Dynamics",
                                                     "Compressor", "Limiter", "EQ", "Disabled"}));
    std::vector<std::string> leaves;
    // Without parents, "Late" and "EQ" are left out although their submenus are still empty: being
    // a submenu item is what counts, not having children.
    MenuNavigator::collectTitles(world.ax, owner(), 0, 6, 50, false, leaves);
    EXPECT_EQ(leaves,
              (std::vector<std::string>{"No Plug-in", "Grouped", "Compressor", "Limiter", "Disabled"}));
    // The cap counts titles over the whole walk, parents included, so 3 stops at "Late".
    std::vector<std::string> capped;
    MenuNavigator::collectTitles(world.ax, owner(), 0, 6, 3, true, capped);
    EXPECT_EQ(capped, (std::vector<std::string>{"No Plug-in", "Grouped", "Late"}));
    std::vector<std::string> none;
    MenuNavigator::collectTitles(world.ax, owner(), 0, 0, 50, true, none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(menus->lazyFills(), 0);  // listing never presses
}

TEST_F(MenuNavigatorTest, CollectTitlesStopsAtTheCapInALongMenu) {
    std::vector<SimMenuItem> many;
    for (int i = 1; i <= 80; ++i) many.push_back(SimMenuItem::item("Bus " + std::to_string(i)));
    sim::SimMenuButton button;
    button.id = "send";
    button.description = "Send";
    button.items = many;
    menus->addButton(button);
    // This button joins a component that was registered earlier, so the application is refreshed
    // before its element is used.
    world.logic.refresh();
    world.ax.performAction(menus->buttonElement("send"), "AXPress");
    std::vector<std::string> titles;
    MenuNavigator::collectTitles(world.ax, menus->buttonElement("send"), 0, 6, 50, true, titles);
    ASSERT_EQ(titles.size(), 50u);
    EXPECT_EQ(titles.front(), "Bus 1");
    EXPECT_EQ(titles.back(), "Bus 50");
}

}  // namespace
}  // namespace velmora
