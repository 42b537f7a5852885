#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using Names = std::vector<std::string>;

// Logic 12 with "Vox" selected and its insert rows ("" for an empty slot between plug-ins).
struct Chain {
    explicit Chain(Names rows, std::string version = "12.0.1")
        : world(sim::ScenarioBuilder()
                    .project("Song")
                    .track("Kick")
                    .track("Vox")
                    .selected()
                    .logicVersion(std::move(version))
                    .build()),
          inspector(testing::logicServices(world)) {
        world.logic.project().track(2)->plugins = std::move(rows);
        world.logic.refresh();
    }
    sim::SimWorld world;
    LogicInspector inspector;

    AXElement main() { return *inspector.findMainWindow(); }
    sim::SimInsertChain& editing() { return *world.logic.component<sim::SimInsertChain>(); }
    sim::SimPluginWindows& windows() { return world.logic.pluginWindows(); }
    AXElement element(const std::string& key) {
        return world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, key));
    }
    Names rows() { return world.logic.project().track(2)->plugins; }
    Names chain() {
        Names out;
        for (const auto& s : inspector.findTrackPluginSlots(main())) out.push_back(s.name);
        return out;
    }
    PluginSlot slot(const std::string& name) {
        for (const auto& s : inspector.findTrackPluginSlots(main()))
            if (s.name == name) return s;
        ADD_FAILURE() << name << " not in the chain";
        return {};
    }
    int escapesReceived() {
        int n = 0;
        for (const auto& e : world.logic.receivedEvents())
            if (e.type == EventType::KeyDown && e.keyCode == keycode::Escape && e.unicode.empty()) ++n;
        return n;
    }
    std::u16string typed() {
        std::u16string out;
        for (const auto& e : world.logic.receivedEvents())
            if (e.type == EventType::KeyDown) out += e.unicode;
        return out;
    }
};

TEST(PluginInsertion, ChannelEqThroughThePickerLandsAtTheAskedSlotAndTheCompanionStaysLast) {
    testing::ScopedCapturingLog log;
    Chain c({"Compressor", "Limiter", "Velmora Plugin"});
    auto added = c.inspector.addPlugin(c.main(), "Channel EQ", 1, true, false);
    EXPECT_TRUE(added.success) << added.message;
    EXPECT_TRUE(log->contains("[addPlugin] inserting Channel EQ at the line above slot 1 (hover"));
    EXPECT_EQ(added.message, "Added Channel EQ at slot 1");
    EXPECT_EQ(c.chain(), (Names{"Compressor", "Channel EQ", "Limiter", "Velmora Plugin"}));
    EXPECT_EQ(c.windows().openCount(), 0u) << "the new plug-in's window was closed";
    EXPECT_FALSE(c.editing().pickerOpen());

    auto appended = c.inspector.addPlugin(c.main(), "Gain", std::nullopt, false, false);
    EXPECT_TRUE(appended.success) << appended.message;
    EXPECT_TRUE(log->contains("inserting Gain at the line above the end (above Velmora)"));
    EXPECT_EQ(c.chain(), (Names{"Compressor", "Channel EQ", "Limiter", "Gain", "Velmora Plugin"}));
    EXPECT_EQ(c.editing().pickerOpenings(), 2) << "one picker per insertion";
}

TEST(PluginInsertion, AppendFillsTheEmptySlotAboveTheCompanionAndFirstSlotUsesTheLine) {
    Chain c({"Compressor", "", "Velmora Plugin"});
    auto added = c.inspector.addPlugin(c.main(), "  Channel EQ ", -1, false, false);
    EXPECT_TRUE(added.success) << added.message;
    EXPECT_EQ(c.rows(), (Names{"Compressor", "Channel EQ", "Velmora Plugin"}));

    auto first = c.inspector.addPlugin(c.main(), "Limiter", 0, true, false);
    EXPECT_TRUE(first.success) << first.message;
    EXPECT_EQ(c.chain(), (Names{"Limiter", "Compressor", "Channel EQ", "Velmora Plugin"}));
}

TEST(PluginInsertion, AtTheChainLengthItIsPositionedOnlyOrTheEmptySlotBelow) {
    Chain c({"Compressor", "Limiter"});
    auto positioned = c.inspector.addPlugin(c.main(), "Channel EQ", 2, true, false);
    EXPECT_FALSE(positioned.success);
    EXPECT_EQ(positioned.message, "insert-line-unavailable");
    EXPECT_EQ(c.editing().pickerOpenings(), 0);
    auto appended = c.inspector.addPlugin(c.main(), "Channel EQ", 2, false, false);
    EXPECT_TRUE(appended.success) << appended.message;
    EXPECT_EQ(c.chain(), (Names{"Compressor", "Limiter", "Channel EQ"}));

    for (int bad : {-2, 4}) {
        auto refused = c.inspector.addPlugin(c.main(), "Gain", bad, false, false);
        EXPECT_EQ(refused.message, "Slot index " + std::to_string(bad) +
                                       " is beyond the current chain (3 plugins). Use -1 to append at the end or 0 "
                                       "for the first slot.");
    }
}

TEST(PluginInsertion, RefusesOldLogicAndFullStrips) {
    Chain old({}, "11.2");
    auto refused = old.inspector.addPlugin(old.main(), "Channel EQ", -1, false, false);
    EXPECT_FALSE(refused.success);
    EXPECT_NE(refused.message.find("you're on Logic 11.2)"), std::string::npos);
    EXPECT_EQ(old.editing().menuOpenings() + old.editing().pickerOpenings(), 0);

    Names full(15, "Gain");
    Chain c(full);
    auto noRoom = c.inspector.addPlugin(c.main(), "Channel EQ", 3, false, false);
    EXPECT_FALSE(noRoom.success);
    EXPECT_EQ(noRoom.message.rfind("Nothing was added. This track already uses all 15 of Logic's insert slots (Gain, ", 0),
              0u);
}

TEST(PluginInsertion, WithoutAPickerTheInsertMenusAreWalkedForEverySpellingOfTheCompanion) {
    Chain c({"Compressor"});
    c.editing().config().searchPicker = false;
    c.editing().config().lazyMenus = true;
    auto added = c.inspector.addPlugin(c.main(), "ChannelEQ", -1, false, false);
    EXPECT_TRUE(added.success) << added.message;
    EXPECT_EQ(added.message, "Added Channel EQ to the channel strip") << "named as Logic committed it";
    auto companion = c.inspector.addPlugin(c.main(), "didadirad", -1, false, false);
    EXPECT_TRUE(companion.success) << companion.message;
    EXPECT_EQ(c.chain(), (Names{"Compressor", "Channel EQ", "Velmora Plugin"}));
    EXPECT_EQ(c.editing().pickerOpenings(), 0);

    auto missing = c.inspector.addPlugin(c.main(), "Nonexistent Verb", -1, false, false);
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.message, "Could not find 'Nonexistent Verb' in the plugin menu (Logic 12.0.1). Use the exact "
                               "name as it appears in Logic (e.g. 'Compressor', 'Channel EQ', 'Limiter').");
    EXPECT_FALSE(c.editing().menuOpen()) << "closed with Escape";
    EXPECT_EQ(c.chain(), (Names{"Compressor", "Channel EQ", "Velmora Plugin"}));
}

TEST(SearchPicker, APickerThatNeverOpensLeavesDiagnosticsAndNoEscape) {
    Chain c({});
    c.editing().config().pickerNeverOpens = true;
    auto result = c.inspector.installPluginViaSearchPicker(c.element("inspector/strip/selected/insert/empty"),
                                                           "Channel EQ", 1.5, 0, nullptr);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "logic12-picker-not-detected");
    ASSERT_TRUE(c.inspector.lastPickerDiagnostics);
    const std::string& dump = *c.inspector.lastPickerDiagnostics;
    EXPECT_EQ(dump.rfind("stage: picker-not-detected\nquery: 'Channel EQ'\nlogic: 12.0.1", 0), 0u) << dump;
    EXPECT_NE(dump.find("search field: not found"), std::string::npos);
    EXPECT_NE(dump.find("-- logic windows ("), std::string::npos);
    EXPECT_EQ(dump.find("-- picker menu subtree --"), std::string::npos);
    EXPECT_EQ(c.escapesReceived(), 0);
}

}  // namespace
}  // namespace velmora
