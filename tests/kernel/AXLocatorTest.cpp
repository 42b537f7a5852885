/*
 * Runs the live element search and the prebuilt index against one small simulated window and
 * expects the same answers from both. The fixture builds that tree anew for each test, and
 * elements are compared through their node keys. Matching rules, depth limits and visiting order
 * are checked by results, while the cost of a search is checked through the simulation's request
 * counters, which a test resets just before the calls it measures. Menu item search and frame
 * reading use small trees of their own.
 */
#include "kernel/AXLocator.hpp"

#include <gtest/gtest.h>

#include "kernel/AXElementIndex.hpp"
#include "kernel/AXRead.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/ax/SimAccessibility.hpp"

namespace velmora {
namespace {

using sim::NodeSpec;

// A small window: root group with a titled button, a help-texted slider, a checkbox whose role
// cannot be read, and a nested group holding three static texts.
class AXLocatorTest : public ::testing::Test {
  protected:
    static constexpr Pid kPid = 77;

    void SetUp() override {
        ax.registerApplication(kPid, nullptr, "Plug-in");
        NodeSpec window("w", "AXWindow");
        window.set("AXTitle", "Compressor");
        NodeSpec button("button", "AXButton");
        // The title holds a line separator (U+2028) and differs from the description in case, so a
        // test can tell which of the two attributes matched.
        button.set("AXTitle", "Auto\u2028Gain").set("AXDescription", "auto gain");
        NodeSpec slider("slider", "AXSlider");
        slider.set("AXHelp", "Threshold: sets the level").set("AXIdentifier", "thr");
        NodeSpec roleless("roleless", "AXCheckBox");
        // With the attribute erased, reading the role fails although the node was created as a
        // checkbox.
        roleless.attributes.erase("AXRole");
        roleless.set("AXTitle", "Bypass");
        NodeSpec group("group", "AXGroup");
        group.set("AXDescription", "Meters");
        // The texts sit two levels below the window and carry the values 0, 1 and 2, which lets a
        // test single out one of them.
        for (int i = 0; i < 3; ++i)
            group.add(NodeSpec("text" + std::to_string(i), "AXStaticText").set("AXValue", i));
        window.add(button).add(slider).add(roleless).add(group);
        ax.sync(kPid, {window});
        // Looked up only after the sync, since the node must exist before an element can refer to
        // it.
        root = ax.elementFor(ax.nodeByKey(kPid, "w"));
    }

    // Gives "none" for no element, so that hits and misses compare as plain strings.
    std::string keyOf(const std::optional<AXElement>& e) {
        if (!e) return "none";
        return ax.nodeOf(*e)->key;
    }

    // Must stay above ax, which is constructed from it; members are initialized in the order they
    // are declared.
    sim::VirtualClock clock;
    sim::SimAccessibility ax{clock};
    AXElement root;
};

// An identifier, when given, settles the match alone. Otherwise a non-empty title is compared with
// the element's title and description, and the help prefix decides when the title is empty or
// absent.
TEST_F(AXLocatorTest, MatchingRulesForTargets) {
    struct Case {
        const char* label;
        AXTarget target;
        const char* expected;
    };
    // The target's fields are role, identifier, title and help prefix. An empty {} leaves a field
    // out of the match, while a role of "" is a real condition that only an unreadable role meets.
    const Case cases[] = {
        {"root matches itself", {"AXWindow", {}, "Compressor", {}}, "w"},
        {"line separator read as a space", {{}, {}, "Auto Gain", {}}, "button"},
        {"description when the title differs", {"AXButton", {}, "auto gain", {}}, "button"},
        {"title is case-sensitive", {"AXButton", {}, "AUTO GAIN", {}}, "none"},
        {"help prefix ignores case", {{}, {}, {}, "THRESHOLD"}, "slider"},
        {"identifier alone decides", {{}, "thr", "Compressor", {}}, "slider"},
        {"a wrong identifier never falls back to the title", {{}, "other", "Compressor", {}}, "none"},
        {"an empty title falls through to the help prefix", {{}, {}, "", "threshold:"}, "slider"},
        {"a role alone matches nothing", {"AXSlider", {}, {}, {}}, "none"},
        {"an unreadable role reads as empty", {"", {}, "Bypass", {}}, "roleless"},
    };
    for (const auto& c : cases) {
        // A limit of 15 is far deeper than this tree, so depth never decides a case here.
        EXPECT_EQ(keyOf(AXLocator::find(ax, c.target, root, 15)), c.expected) << c.label;
        // The index answers every target exactly as the live search does.
        auto index = AXElementIndex::build(ax, root, 15);
        EXPECT_EQ(keyOf(index.find(c.target)), c.expected) << "index: " << c.label;
    }
}

// The limit is the number of levels visited: 0 visits nothing, not even the root, and 1 visits the
// root alone. The texts are at depth 2, so a limit of 2 stops at their group and 3 is the first to
// reach them.
TEST_F(AXLocatorTest, DepthLimitCountsTheRootAsDepthZero) {
    AXTarget text{"AXStaticText", {}, {}, {}};
    EXPECT_FALSE(AXLocator::find(ax, AXTarget{"AXWindow", {}, "Compressor", {}}, root, 0));
    EXPECT_TRUE(AXLocator::collect(ax, root, std::nullopt, 0, nullptr).empty());
    EXPECT_TRUE(AXElementIndex::build(ax, root, 0).nodes.empty());
    EXPECT_EQ(AXLocator::collect(ax, root, std::nullopt, 1, nullptr).size(), 1u);
    EXPECT_EQ(AXLocator::collect(ax, root, std::string("AXStaticText"), 2, nullptr).size(), 0u);
    EXPECT_EQ(AXLocator::collect(ax, root, std::string("AXStaticText"), 3, nullptr).size(), 3u);
    (void)text;
}

TEST_F(AXLocatorTest, CollectVisitsEverythingInPreOrderAndAppliesTheTest) {
    // Role and test must both hold: of the three texts, the one with value 1 is refused.
    auto texts = AXLocator::collect(ax, root, std::string("AXStaticText"), 15,
                                    [&](const AXElement& e) { return ax::number(ax, e, "AXValue") != 1.0; });
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(keyOf(texts[0]), "text0");
    EXPECT_EQ(keyOf(texts[1]), "text2");
    // Without a role and a test every element is taken, including the one whose role cannot be
    // read.
    auto all = AXLocator::collect(ax, root, std::nullopt, 15, nullptr);
    std::vector<std::string> keys;
    for (auto& e : all) keys.push_back(keyOf(e));
    // Parents come before their children and siblings keep their order.
    EXPECT_EQ(keys, (std::vector<std::string>{"w", "button", "slider", "roleless", "group", "text0", "text1",
                                              "text2"}));
}

TEST_F(AXLocatorTest, FindStopsAtTheFirstHitWithoutReadingFurther) {
    ax.resetCounters();
    ASSERT_EQ(keyOf(AXLocator::find(ax, AXTarget{"AXButton", {}, "auto gain", {}}, root, 15)), "button");
    auto first = ax.counters().total();
    ax.resetCounters();
    // The "none" in the target is a help prefix that no element has, which forces a walk through
    // the whole tree; the expected "none" is keyOf's word for no hit.
    ASSERT_EQ(keyOf(AXLocator::find(ax, AXTarget{"AXStaticText", {}, {}, "none"}, root, 15)), "none");
    // Compared with each other rather than with fixed numbers, so the test doesn't depend on how
    // many reads one element takes.
    EXPECT_LT(first, ax.counters().total());
}

TEST_F(AXLocatorTest, MenuItemTitlesIgnoreCaseAndOtherRolesStillHaveTheirChildrenSearched) {
    sim::NodeSpec menu("menu", "AXMenu");
    sim::NodeSpec item("item", "AXMenuItem");
    item.set("AXTitle", "Channel EQ");
    sim::NodeSpec sub("sub", "AXGroup");  // not a menu item: skipped, but searched
    sim::NodeSpec inner("inner", "AXMenuItem");
    inner.set("AXTitle", "Compressor");
    sub.add(inner);
    menu.add(item).add(sub);
    ax.sync(kPid, {menu});
    auto m = ax.elementFor(ax.nodeByKey(kPid, "menu"));
    // Only elements with a role in this set have their titles compared; the group is passed over,
    // yet its children are still searched.
    std::set<std::string> roles{"AXMenuItem"};
    EXPECT_EQ(keyOf(AXLocator::findMenuItemByTitle(ax, m, "channel eq", 10, roles)), "item");
    EXPECT_EQ(keyOf(AXLocator::findMenuItemByTitle(ax, m, "COMPRESSOR", 10, roles)), "inner");
    // The whole title must match, so the beginning of "Channel EQ" is not enough.
    EXPECT_EQ(keyOf(AXLocator::findMenuItemByTitle(ax, m, "Channel", 10, roles)), "none");
}

TEST_F(AXLocatorTest, FrameReadsPositionAndSizeAndKeepsMissingPartsZero) {
    ax.sync(kPid, {NodeSpec("a", "AXGroup").frame(makeRect(10, 20, 30, 40)),
                   NodeSpec("b", "AXGroup").set("AXPosition", Point{5, 6})});
    EXPECT_EQ(AXLocator::frame(ax, ax.elementFor(ax.nodeByKey(kPid, "a"))), makeRect(10, 20, 30, 40));
    // Node b has a position but no size, and the part that was read is kept.
    EXPECT_EQ(AXLocator::frame(ax, ax.elementFor(ax.nodeByKey(kPid, "b"))), makeRect(5, 6, 0, 0));
    // An element that refers to nothing gives an all-zero frame.
    EXPECT_EQ(AXLocator::frame(ax, AXElement()), Rect{});
}

TEST_F(AXLocatorTest, IndexReadsEachElementOnceAndThenCostsNothing) {
    ax.resetCounters();
    auto index = AXElementIndex::build(ax, root, 15);
    // The window, its four children and the group's three texts make eight.
    EXPECT_EQ(index.nodes.size(), 8u);
    EXPECT_EQ(ax.counters().multipleReads, 8u)
        << "five attributes and the children in one request per element";
    // The total equals the combined reads, so no other kind of request was made.
    EXPECT_EQ(ax.counters().total(), 8u);
    EXPECT_EQ(index.nodes[1].title, "Auto Gain");
    // Help is stored in lower case when the index is built, which is how a prefix can match in any
    // case later. Titles keep their case and only have the separator turned into a space.
    EXPECT_EQ(index.nodes[2].help, "threshold: sets the level");
    ax.resetCounters();
    EXPECT_TRUE(index.find(AXTarget{{}, {}, {}, "threshold"}));
    // The search works on the stored nodes alone and sends no request.
    EXPECT_EQ(ax.counters().total(), 0u);
    EXPECT_FALSE(AXElementIndex{}.find(AXTarget{{}, "thr", {}, {}}));
}

}  // namespace
}  // namespace velmora
