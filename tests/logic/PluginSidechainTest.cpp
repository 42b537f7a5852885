#include <gtest/gtest.h>

#include <algorithm>

#include "base/Text.hpp"
#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

struct World {
    World()
        : world(sim::ScenarioBuilder().project("Song").track("Kick").track("Vox").selected().build()),
          inspector(testing::logicServices(world)) {
        world.logic.project().track(2)->plugins = {"Channel EQ", "Compressor"};
        world.logic.refresh();
    }
    sim::SimWorld world;
    LogicInspector inspector;
    AXElement main() { return *inspector.findMainWindow(); }
    sim::SimPluginWindows& plugins() { return *world.logic.component<sim::SimPluginWindows>(); }
    LogicInspector::SidechainResult set(std::size_t slot, const std::string& source,
                                        std::optional<std::string> fallback = std::nullopt) {
        auto slots = inspector.findTrackPluginSlots(main());
        return inspector.setPluginSidechain(main(), slots.at(slot), source, fallback);
    }
    bool windowsClosed() {
        world.clock.sleepSeconds(0.2);
        return plugins().windows().empty();
    }
};

TEST(PluginSidechain, PicksTheSourceFromThePopUpsMenuAndClosesTheWindow) {
    World w;
    auto r = w.set(1, "Kick");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "Side Chain: Internal \u2192 Kick");
    EXPECT_EQ(r.beforeValue, std::optional<std::string>("Internal"));
    EXPECT_EQ(w.plugins().sideChain(2, 1), "Kick");
    EXPECT_TRUE(w.windowsClosed());

    auto again = w.set(1, "  kick ");
    EXPECT_TRUE(again.success);
    EXPECT_EQ(again.message, "Side Chain already Kick");
}

TEST(PluginSidechain, DirectWriteThatLandsIsUsedAndTheFallbackIsTheTracksInput) {
    World w;
    w.plugins().config().sideChainTakesDirectWrites = true;
    EXPECT_TRUE(w.set(1, "Bus 3").success);
    EXPECT_EQ(w.plugins().sideChain(2, 1), "Bus 3");

    World fallback;
    auto r = fallback.set(1, "Drum Room", std::string("Bus 7"));
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "Side Chain: Internal → Bus 7");
    EXPECT_EQ(fallback.plugins().sideChain(2, 1), "Bus 7");

    // Asked again, the track is still missing from the menu and its input already is the source:
    // the pick leaves the value as it was, which is what was asked for.
    auto again = fallback.set(1, "Drum Room", std::string("Bus 7"));
    EXPECT_TRUE(again.success) << again.message;
    EXPECT_EQ(again.message, "Side Chain → Bus 7");
    EXPECT_EQ(again.beforeValue, std::optional<std::string>("Bus 7"));
    EXPECT_EQ(fallback.plugins().sideChain(2, 1), "Bus 7");
    EXPECT_TRUE(fallback.windowsClosed());
}

TEST(PluginSidechain, FailuresAreReportedHonestly) {
    World w;
    auto none = w.set(0, "Kick");
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.message,
              "Plugin 'Channel EQ' has no sidechain input (no 'Side Chain Source' dropdown found in plugin "
              "header).");
    EXPECT_TRUE(w.windowsClosed());

    auto missing = w.set(1, "Strings");
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(
        missing.message,
        "Could not set Side Chain to 'Strings' \u2014 menu item not found. Visible sources in the menu: "
        "Internal, Kick, Vox, Bus 1, Bus 2, Bus 3, Bus 4, Bus 5, Bus 6, Bus 7, Bus 8.");
    EXPECT_TRUE(w.windowsClosed()) << "menu dismissed and window closed";

    w.plugins().config().sideChainIgnoresPicks = true;
    auto unchanged = w.set(1, "Kick");
    EXPECT_FALSE(unchanged.success) << "a value that reads unchanged is no success";
    EXPECT_EQ(w.plugins().sideChain(2, 1), "Internal");
}

// Other plug-in windows open when the side chain is set: one of the same plug-in on the same track,
// the user's Channel EQ, or the slot's own. Only the slot's own is written; only a window the
// operation opened is closed. The slot's own window that was in front already is told by this
// application having opened it for the slot (as a parameter write does); a window the user opened
// and left in front looks like any other window of that plug-in on the track.
TEST(PluginSidechain, WorksOnlyInTheSlotsOwnWindowAndLeavesOtherWindowsOpen) {
    struct Case {
        const char* name;
        std::vector<std::size_t> openFirst;  // slots whose windows are open before, in this order
        bool lastIsOurs;                     // the application opened the last of them for its slot
        std::size_t open;                    // how many windows stay open afterwards
        int presses;                         // presses of the slot's open button
    };
    for (const auto& c : {Case{"another Compressor's window", {1}, false, 1, 1},
                          Case{"the user's Channel EQ", {0}, false, 1, 1},
                          Case{"Channel EQ and another Compressor", {0, 1}, false, 2, 1},
                          Case{"the slot's own window", {2}, true, 1, 1},
                          Case{"the slot's own window with another Compressor's behind", {1, 2}, true, 2, 1},
                          Case{"the slot's own window behind another", {2, 0}, false, 2, 1}}) {
        World w;
        w.world.logic.project().track(2)->plugins = {"Channel EQ", "Compressor", "Compressor"};
        w.world.logic.refresh();
        auto slots = w.inspector.findTrackPluginSlots(w.main());
        ASSERT_EQ(slots.size(), 3u);
        for (auto slot : c.openFirst) {
            w.world.ax.performAction(*w.inspector.findChildButton(slots.at(slot).element, "open"), "AXPress");
            w.world.clock.sleepSeconds(0.5);
        }
        const auto before = w.plugins().windows();
        ASSERT_EQ(before.size(), c.openFirst.size()) << c.name;
        if (c.lastIsOurs) {
            auto front = w.inspector.findPluginWindow(*w.inspector.logicApplicationElement(), w.main());
            ASSERT_TRUE(front) << c.name;
            w.inspector.ownPluginWindow =
                LogicInspector::OwnPluginWindow{*front, slots.at(2).element, slots.at(2).name, "Vox"};
        }
        int presses = 0;
        w.world.ax.addFault(
            [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                if (attribute == "AXPress" && text::endsWith(node.key, "/open")) ++presses;
                return std::nullopt;
            });

        auto r = w.set(2, "Kick");
        w.world.ax.clearFaults();
        EXPECT_TRUE(r.success) << c.name << ": " << r.message;
        EXPECT_EQ(r.message, "Side Chain: Internal \u2192 Kick") << c.name;
        EXPECT_EQ(w.plugins().sideChain(2, 2), "Kick") << c.name;
        EXPECT_EQ(w.plugins().sideChain(2, 1), "Internal") << c.name << ": the other Compressor is untouched";
        EXPECT_EQ(presses, c.presses) << c.name << ": the window found after the first press is taken";
        w.world.clock.sleepSeconds(0.5);
        const auto after = w.plugins().windows();
        ASSERT_EQ(after.size(), c.open) << c.name;
        for (const auto& window : before) {
            const bool stillOpen =
                std::any_of(after.begin(), after.end(), [&](const auto& a) { return a.id == window.id; });
            EXPECT_TRUE(stillOpen) << c.name << ": the window of slot " << window.slot << " stays open";
        }
    }
}

// The slot's press shows nothing, and a window of the same plug-in on the same track is in front:
// it cannot be told to be the slot's, so nothing is written. The same holds for the window this
// application opened for the slot once the strip shows another track.
TEST(PluginSidechain, AWindowThatCannotBeToldToBeTheSlotsIsNotWritten) {
    {
        World w;
        w.world.logic.project().track(2)->plugins = {"Compressor", "Compressor"};
        w.world.logic.refresh();
        auto slots = w.inspector.findTrackPluginSlots(w.main());
        w.world.ax.performAction(*w.inspector.findChildButton(slots.at(0).element, "open"), "AXPress");
        w.world.clock.sleepSeconds(0.5);
        ASSERT_EQ(w.plugins().windows().size(), 1u);
        w.plugins().config().neverOpens = {"Compressor"};

        auto r = w.set(1, "Kick");
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, "Plugin window did not appear");
        EXPECT_EQ(w.plugins().sideChain(2, 0), "Internal") << "the other Compressor is untouched";
        EXPECT_EQ(w.plugins().sideChain(2, 1), "Internal");
        EXPECT_EQ(w.plugins().windows().size(), 1u) << "the window in front stays open";
    }
    {
        World w;
        w.world.logic.project().track(2)->plugins = {"Compressor"};
        w.world.logic.refresh();
        auto slots = w.inspector.findTrackPluginSlots(w.main());
        w.world.ax.performAction(*w.inspector.findChildButton(slots.at(0).element, "open"), "AXPress");
        w.world.clock.sleepSeconds(0.5);
        auto front = w.inspector.findPluginWindow(*w.inspector.logicApplicationElement(), w.main());
        ASSERT_TRUE(front);
        w.inspector.ownPluginWindow =
            LogicInspector::OwnPluginWindow{*front, slots.at(0).element, slots.at(0).name, "Vox"};
        w.plugins().config().neverOpens = {"Compressor"};
        PluginSlot kicks = slots.at(0);
        kicks.track = "Kick";  // the same strip slot, asked for as Kick's

        auto r = w.inspector.setPluginSidechain(w.main(), kicks, "Vox", std::nullopt);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, "Plugin window did not appear");
        EXPECT_EQ(w.plugins().sideChain(2, 0), "Internal") << "Vox's Compressor is untouched";
    }
}

TEST(PluginSidechain, MenuItemMatchingRule) {
    EXPECT_TRUE(LogicInspector::sidechainItemMatches("Bus 3 \u2190 Drums", "bus 3"));
    EXPECT_TRUE(LogicInspector::sidechainItemMatches("Bus 3\u2190Drums", "Bus 3"));
    EXPECT_TRUE(LogicInspector::sidechainItemMatches("Drum Verb (Bus 3)", "Bus 3"));
    EXPECT_FALSE(LogicInspector::sidechainItemMatches("Bus 10", "Bus 1"));
    EXPECT_FALSE(LogicInspector::sidechainItemMatches("", "Bus 1"));
    EXPECT_EQ(LogicInspector::sidechainSuccessMessage("Bus 3", "Bus 3 \u2190 Drums", std::string("Internal")),
              "Side Chain: Internal \u2192 Bus 3 (Logic shows as Bus 3 \u2190 Drums)");
}

}  // namespace
}  // namespace velmora
