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

// Logic may show the pop-up's menu apart from the window: it is reached through the focused element.
TEST(PluginSidechain, AMenuShownApartFromTheWindowIsFoundThroughTheFocusedElement) {
    World w;
    w.plugins().config().sideChainMenuDetached = true;
    auto r = w.set(1, "Kick");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "Side Chain: Internal \u2192 Kick");
    EXPECT_EQ(w.plugins().sideChain(2, 1), "Kick");
    EXPECT_TRUE(w.windowsClosed());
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

// Plug-in windows open when the side chain is set: the user's, one of another slot, the slot's own.
// A window that appears at the press is the slot's, and so is one the press brings forward showing
// the slot's plug-in, or one in front already that names the track and a plug-in the track holds
// once. Otherwise the windows of that plug-in on the track are closed and the slot pressed again.
// Only the slot's side chain is written, and the window worked in is closed.
TEST(PluginSidechain, WorksOnlyInTheSlotsOwnWindowAndClosesIt) {
    struct Case {
        const char* name;
        std::vector<std::string> plugins;
        std::size_t slot;                    // the slot whose side chain is set
        std::vector<std::size_t> openFirst;  // slots whose windows are open before, in this order
        bool linked;                         // one window shows each opened plug-in in turn
        std::vector<std::size_t> staysOpen;  // slots whose windows are open afterwards
        int presses;                         // presses of the slot's open button
    };
    const std::vector<std::string> one = {"Channel EQ", "Compressor"};
    const std::vector<std::string> two = {"Channel EQ", "Compressor", "Compressor"};
    for (const auto& c :
         {Case{"the user's window of the only Compressor, in front", one, 1, {1}, false, {}, 1},
          Case{"the only Compressor's window behind the Channel EQ", one, 1, {1, 0}, false, {0}, 1},
          Case{"another Compressor's window", two, 2, {1}, false, {1}, 1},
          Case{"the user's Channel EQ", two, 2, {0}, false, {0}, 1},
          Case{"Channel EQ and another Compressor", two, 2, {0, 1}, false, {0, 1}, 1},
          Case{"the slot's own window behind another", two, 2, {2, 0}, false, {0}, 1},
          // In front, it cannot be told from the other Compressor's.
          Case{"the slot's own window in front", two, 2, {2}, false, {}, 2},
          Case{"both Compressors' windows, the slot's in front", two, 2, {1, 2}, false, {}, 2},
          Case{"a linked window showing the other Compressor", two, 2, {1}, true, {}, 2}}) {
        World w;
        w.world.logic.project().track(2)->plugins = c.plugins;
        w.plugins().config().linked = c.linked;
        w.world.logic.refresh();
        auto slots = w.inspector.findTrackPluginSlots(w.main());
        ASSERT_EQ(slots.size(), c.plugins.size()) << c.name;
        for (auto slot : c.openFirst) {
            w.world.ax.performAction(*w.inspector.findChildButton(slots.at(slot).element, "open"), "AXPress");
            w.world.clock.sleepSeconds(0.5);
        }
        ASSERT_EQ(w.plugins().windows().size(), c.linked ? 1u : c.openFirst.size()) << c.name;
        int presses = 0;
        w.world.ax.addFault(
            [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                if (attribute == "AXPress" && text::endsWith(node.key, "/open")) ++presses;
                return std::nullopt;
            });

        PluginSlot slot = slots.at(c.slot);
        slot.track = "Vox";
        auto r = w.inspector.setPluginSidechain(w.main(), slot, "Kick", std::nullopt);
        w.world.ax.clearFaults();
        EXPECT_TRUE(r.success) << c.name << ": " << r.message;
        EXPECT_EQ(r.message, "Side Chain: Internal \u2192 Kick") << c.name;
        for (std::size_t i = 0; i < c.plugins.size(); ++i)
            EXPECT_EQ(w.plugins().sideChain(2, i), i == c.slot ? "Kick" : "Internal")
                << c.name << ", slot " << i;
        EXPECT_EQ(presses, c.presses) << c.name;
        w.world.clock.sleepSeconds(0.5);
        std::vector<std::size_t> open;
        for (const auto& window : w.plugins().windows()) open.push_back(window.slot);
        std::sort(open.begin(), open.end());
        EXPECT_EQ(open, c.staysOpen) << c.name;
    }
}

// The press shows nothing that is surely the slot's: nothing is written, whatever is in front.
TEST(PluginSidechain, AWindowThatCannotBeToldToBeTheSlotsIsNotWritten) {
    {
        // Another Compressor of the track is in front, and the slot's window never opens.
        World w;
        w.world.logic.project().track(2)->plugins = {"Compressor", "Compressor"};
        w.world.logic.refresh();
        auto slots = w.inspector.findTrackPluginSlots(w.main());
        w.world.ax.performAction(*w.inspector.findChildButton(slots.at(0).element, "open"), "AXPress");
        w.world.clock.sleepSeconds(0.5);
        ASSERT_EQ(w.plugins().windows().size(), 1u);
        w.plugins().config().neverOpens = {"Compressor"};
        PluginSlot slot = slots.at(1);
        slot.track = "Vox";

        auto r = w.inspector.setPluginSidechain(w.main(), slot, "Kick", std::nullopt);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, "Plugin window did not appear");
        EXPECT_EQ(w.plugins().sideChain(2, 0), "Internal") << "the other Compressor is untouched";
        EXPECT_EQ(w.plugins().sideChain(2, 1), "Internal");
    }
    {
        // The strip's only Compressor is in front, titled Vox, but the slot is asked for as Kick's.
        World w;
        w.world.logic.project().track(2)->plugins = {"Compressor"};
        w.world.logic.refresh();
        auto slots = w.inspector.findTrackPluginSlots(w.main());
        w.world.ax.performAction(*w.inspector.findChildButton(slots.at(0).element, "open"), "AXPress");
        w.world.clock.sleepSeconds(0.5);
        w.plugins().config().neverOpens = {"Compressor"};
        PluginSlot kicks = slots.at(0);
        kicks.track = "Kick";

        auto r = w.inspector.setPluginSidechain(w.main(), kicks, "Vox", std::nullopt);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, "Plugin window did not appear");
        EXPECT_EQ(w.plugins().sideChain(2, 0), "Internal") << "Vox's Compressor is untouched";
        EXPECT_EQ(w.plugins().windows().size(), 1u) << "a window of another track is left open";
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
