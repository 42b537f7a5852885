/*
 * Exercises how LogicInspector reads buses and sends: parsing bus texts, pairing a send row with
 * its knob, finding an empty slot or an existing send on a strip, and reading the bus menu. The
 * parsing and pairing tests call static functions on plain values. The others either lay out a
 * fixed element tree and look its nodes up by key, or run the simulated mixer, where the Mixer
 * must be open before a strip is looked up.
 */
#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "logic/BusMenuEntry.hpp"

namespace velmora {
namespace {

using sim::NodeSpec;
using sim::ScenarioBuilder;
using testing::axNode;
using testing::MixerWorld;

// The two parsers differ in strictness. A request may ignore case, lack the blank or be a bare
// number, while a send row needs "B" or "Bus" in exactly that case, followed by a blank. So "b7"
// is request 7 but no send row.
TEST(BusNumbers, RequestsSendRowsAndNarrowForms) {
    struct Case {
        const char* text;
        std::optional<int> request;
        std::optional<int> sendRow;
    };
    const Case cases[] = {
        {"Bus 3", 3, 3},
        {"bus3", 3, std::nullopt},
        {"B 12", 12, 12},
        {"b7", 7, std::nullopt},
        {"5", 5, std::nullopt},
        {" 7 ", 7, std::nullopt},
        {"BUS 7", 7, std::nullopt},
        {"Bus  12", 12, 12},
        {"Bus 1000", std::nullopt, std::nullopt},
        {"Aux 2", std::nullopt, std::nullopt},
        {"Bus 3 \u2192 Reverb", std::nullopt, std::nullopt},
        {"Bus 7a", std::nullopt, std::nullopt},
        {"Bus 0007", std::nullopt, std::nullopt},
        {"B3", 3, std::nullopt},
        {"Send 3", std::nullopt, std::nullopt},
        {"bus 3", 3, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogicInspector::busNumber(c.text), c.request) << c.text;
        EXPECT_EQ(LogicInspector::sendRowBusNumber(c.text), c.sendRow) << c.text;
    }
    EXPECT_EQ(LogicInspector::busNumber("Bus 3\n"), std::nullopt) << "only blanks are trimmed";
    EXPECT_EQ(LogicInspector::compactBusForm("Bus 3"), "B 3");
    EXPECT_EQ(LogicInspector::compactBusForm("Bus 12"), "B 12");
    // These come back as they were. "Bus  3" with two blanks stays long, although the send row
    // parser accepts two blanks.
    for (const char* unchanged : {"bus 3", "Bus 3 ", "Aux 3", "Bus  3"})
        EXPECT_EQ(LogicInspector::compactBusForm(unchanged), unchanged);
}

TEST(SendKnobPairing, OverlapThenRankThenNearbyCentre) {
    // Rows end at x 50 and knobs start at x 55, so only vertical overlap can count. The row from
    // 100 to 120 shares 5 points with the knob at 115 and 16 with the one at 104, so index 1 wins.
    auto row = [](double y) { return makeRect(0, y, 50, 20); };
    auto knob = [](double y) { return makeRect(55, y, 20, 20); };
    // Overlap wins, the largest one.
    EXPECT_EQ(LogicInspector::pairedSendKnobIndex(0, {row(100)}, {knob(115), knob(104)}), 1u);
    // No overlap and equal counts: by rank from the top, whatever the list order.
    std::vector<Rect> rows = {row(300), row(100)};
    // Row 0 at y 300 is second from the top and gets the second knob from the top, the one at 400.
    // Row 1 at y 100 gets the knob at 10.
    std::vector<Rect> knobs = {knob(10), knob(400)};
    EXPECT_EQ(LogicInspector::pairedSendKnobIndex(0, rows, knobs), 1u);
    EXPECT_EQ(LogicInspector::pairedSendKnobIndex(1, rows, knobs), 0u);
    // Three rows and two knobs: only a centre within 6 points pairs.
    auto thin = [](double y) { return makeRect(0, y, 50, 4); };
    std::vector<Rect> three = {thin(100), thin(200), thin(300)};
    // Row centres lie at 102, 202 and 302, knob centres at 107 and 191. With unequal counts a rank
    // says nothing about which row lacks a knob, so distance decides.
    std::vector<Rect> two = {makeRect(55, 106, 20, 2), makeRect(55, 190, 20, 2)};
    EXPECT_EQ(LogicInspector::pairedSendKnobIndex(0, three, two), 0u) << "centres 5 points apart";
    EXPECT_EQ(LogicInspector::pairedSendKnobIndex(1, three, two), std::nullopt) << "centres 11 points apart";
    EXPECT_EQ(LogicInspector::pairedSendKnobIndex(2, three, two), std::nullopt);
    EXPECT_EQ(LogicInspector::pairedSendKnobIndex(3, three, two), std::nullopt);
    EXPECT_EQ(LogicInspector::pairedSendKnobIndex(0, three, {}), std::nullopt);
}

// Height is compared first and position breaks ties. In "equal" both send buttons are 20 high and
// the upper one wins; in "taller" the one 24 high wins although it sits lower. The bypass button
// is taller still but has the wrong description.
TEST(SendSlots, EmptySlotIsTheTallestThenTopmostDirectChild) {
    MixerWorld w;
    auto button = [](const std::string& key, const std::string& description, double y, double height) {
        NodeSpec b = axNode(key, "AXButton", description, makeRect(0, y, 60, height));
        return b;
    };
    testing::fixtureWindow(
        w.world, {axNode("equal", "AXGroup", "Strip")
                      .add(button("low", "send button", 300, 20))
                      .add(button("high", "SendButton", 200, 20))
                      .add(button("other", "bypass", 100, 40)),
                  axNode("taller", "AXGroup", "Strip")
                      .add(button("upper", "send button", 100, 20))
                      .add(button("tall", " send button ", 300, 24)),
                  axNode("nested", "AXGroup", "Strip")
                      .add(axNode("inner", "AXGroup", "x").add(button("deep", "send button", 0, 20))),
                  axNode("used", "AXGroup", "Strip").add(axNode("row", "AXGroup", "Bus 2"))});
    EXPECT_EQ(w.inspector.emptySendButton(w.element("equal")), w.element("high"));
    EXPECT_EQ(w.inspector.emptySendButton(w.element("taller")), w.element("tall"));
    EXPECT_EQ(w.inspector.emptySendButton(w.element("nested")), std::nullopt);
    EXPECT_EQ(w.inspector.emptySendButton(w.element("used")), std::nullopt);
    EXPECT_EQ(w.inspector.sendGroup(w.element("used"), 2), w.element("row"));
    EXPECT_EQ(w.inspector.sendGroup(w.element("used"), 3), std::nullopt);
}

// The expected order is that of a depth-first walk: row3, its own knob, then the contents of wrap.
// "bus 2" fails the strict send row form.
TEST(SendSlots, SendRowsAndKnobsAreCollectedAtAnyDepthInWalkOrder) {
    MixerWorld w;
    NodeSpec strip = axNode("strip", "AXGroup", "Strip");
    strip.add(axNode("row3", "AXGroup", "Bus 3").add(axNode("knob3", "AXSlider", " Send Knob\n")))
        .add(axNode("wrap", "AXGroup", "Sends")
                 .add(axNode("row1", "AXGroup", "B 1"))
                 .add(axNode("knob1", "AXSlider", "sendknob"))
                 .add(axNode("pan", "AXSlider", "pan")))
        .add(axNode("lower", "AXGroup", "bus 2"));
    testing::fixtureWindow(w.world, {strip});
    std::vector<AXElement> groups, knobs;
    w.inspector.collectSendRowElements(w.element("strip"), groups, knobs, 0, 15);
    EXPECT_EQ(groups, (std::vector<AXElement>{w.element("row3"), w.element("row1")}));
    EXPECT_EQ(knobs, (std::vector<AXElement>{w.element("knob3"), w.element("knob1")}));
    groups.clear();
    knobs.clear();
    // The strip is at depth 0 and row3 at depth 1, so row3 is still taken. knob3, row1 and knob1
    // are at depth 2, which the limit already excludes.
    w.inspector.collectSendRowElements(w.element("strip"), groups, knobs, 0, 2);
    EXPECT_EQ(groups, (std::vector<AXElement>{w.element("row3")})) << "the depth limit is respected";
    EXPECT_TRUE(knobs.empty());
}

// "B 2" and "Bus 2" count as one entry because labels are compared in the long form.
TEST(SendSlots, SendLabelsAreListedOnceAndAtMostTwentyFour) {
    MixerWorld w;
    NodeSpec strip = axNode("strip", "AXGroup", "Strip");
    strip.add(axNode("a", "AXGroup", "B 2"))
        .add(axNode("b", "AXGroup", "Bus 2"))
        .add(axNode("c", "AXGroup", "bus 5"));
    NodeSpec many = axNode("many", "AXGroup", "Strip");
    for (int i = 1; i <= 30; ++i)
        many.add(axNode("m" + std::to_string(i), "AXGroup", "Bus " + std::to_string(i)));
    testing::fixtureWindow(w.world, {strip, many});
    EXPECT_EQ(w.inspector.collectSendLabels(w.element("strip")), (std::vector<std::string>{"Bus 2"}));
    EXPECT_EQ(w.inspector.collectSendLabels(w.element("many")).size(), 24u);
}

NodeSpec item(const std::string& key, const std::string& title) {
    NodeSpec n(key, "AXMenuItem");
    n.set("AXTitle", title);
    return n;
}

// Among the items to skip are an arrow without a target, a lower-case bus, a repeated number and
// Bus 9 in a third submenu level. Sorting is by number, so Bus 12 comes after Bus 3.
TEST(BusMenus, BusItemsAreReadOnceSortedAndTwoSubmenuLevelsDeep) {
    MixerWorld w;
    NodeSpec menu("menu", "AXMenu");
    menu.add(item("none", "No Send"))
        .add(item("b3", "Bus 3"))
        .add(item("b12", "Bus 12 \u2192  Lead Vox Verb  "))
        .add(item("bad", "Bus 4 \u2192"))
        .add(item("lower", "bus 5"))
        .add(item("more", "More")
                 .add(NodeSpec("sub1", "AXMenu")
                          .add(item("b1", "Bus 1 \u2192 FX Verb"))
                          .add(item("b3again", "Bus 3 \u2192 Other"))
                          .add(item("deeper", "Deeper")
                                   .add(NodeSpec("sub2", "AXMenu")
                                            .add(item("b2", "Bus 2"))
                                            .add(item("deepest", "Deepest")
                                                     .add(NodeSpec("sub3", "AXMenu")
                                                              .add(item("b9", "Bus 9"))))))));
    testing::fixtureWindow(w.world, {menu});
    auto app = w.world.ax.applicationElement(sim::SimLogic::kPid);
    auto found = w.inspector.openRoutingMenu(app, "No Send");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, w.element("menu"));
    EXPECT_FALSE(w.inspector.openRoutingMenu(app, "No Output")) << "a menu without the marker is not the one";

    auto entries = w.inspector.readBusMenu(*found);
    std::vector<std::string> read;
    for (const auto& e : entries) read.push_back(e.bus + "=" + e.target.value_or("-"));
    EXPECT_EQ(read,
              (std::vector<std::string>{"Bus 1=FX Verb", "Bus 2=-", "Bus 3=-", "Bus 12=Lead Vox Verb"}));
    // The entry comes from b3 in the menu itself, not from b3again in the submenu, which is also
    // why its target is empty and not "Other".
    EXPECT_EQ(entries[2].element, w.element("b3")) << "the first item met for a number wins";
}

TEST(BusMenus, LateSendMenuIsClosedInsteadOfLingering) {
    sim::SimMixerConfig config;
    // Longer than openSendMenu waits, so the menu shows up after the call has already returned
    // nothing.
    config.sendMenuDelay = std::chrono::milliseconds(1800);
    MixerWorld w(ScenarioBuilder().track("Vox").build(), config);
    w.openMixer();
    auto slot = w.inspector.emptySendButton(w.strip("1"));
    ASSERT_TRUE(slot);
    EXPECT_FALSE(w.inspector.openSendMenu(*slot));
    w.world.clock.advanceSeconds(5);
    EXPECT_FALSE(w.mixer->sendMenuOpen()) << "the menu that came after the wait was cancelled";
}

TEST(BusMenus, SubmenuOpensOnRevealAndPickingABusAddsTheSend) {
    sim::SimMixerConfig config;
    // Bus items do not exist until their parent item is pressed, so a read before that finds none.
    config.busSubmenuLazy = true;
    MixerWorld w(ScenarioBuilder().track("Vox").track("Verb", sim::TrackKind::Aux).build(), config);
    // Track 2 takes its input from Bus 4, which is why the menu names Verb as the target of that
    // bus.
    w.track(2).input = "Bus 4";
    w.openMixer();
    auto menu = w.inspector.openSendMenu(*w.inspector.emptySendButton(w.strip("1")));
    ASSERT_TRUE(menu);
    EXPECT_TRUE(w.inspector.readBusMenu(*menu).empty()) << "the submenu is still empty";
    // Revealing the path of anything inside the submenu presses "Bus", and its items appear.
    w.inspector.revealMenuPath(w.element("mixer/sendmenu/1/bussub"), *menu);
    auto entries = w.inspector.readBusMenu(*menu);
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(entries[3].target, "Verb");
    // Entries are sorted by bus number from 1, so index 3 is Bus 4 and index 6 is Bus 7. Pressing
    // the element kept in the entry adds that send and closes the menu.
    w.world.ax.performAction(entries[6].element, "AXPress");
    EXPECT_EQ(w.track(1).sendBuses, (std::vector<int>{7}));
    EXPECT_FALSE(w.mixer->sendMenuOpen());
}

}  // namespace
}  // namespace velmora
