/*
 * Checks how the inspector reads the plug-in slots of the selected track's strip: names and bypass
 * in one scan, the cost of that scan, and a settled variant that repeats it while Logic is still
 * filling the slots. The tests put a chain on Vox in the simulated project, refresh, and scan the
 * main window. Time is simulated, so pauses and budgets can be checked as exact figures. A last
 * test covers the rule that recognises a slot by its name alone.
 */
#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/inspector/SimInspector.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

struct World {
    // The chain goes to track 2, Vox, which is the selected track and so the one whose strip is
    // scanned. The refresh has to follow the change.
    explicit World(std::vector<std::string> plugins)
        : world(sim::ScenarioBuilder().project("Song").track("Kick").track("Vox").selected().build()),
          inspector(testing::logicServices(world)) {
        world.logic.project().track(2)->plugins = std::move(plugins);
        world.logic.refresh();
    }
    sim::SimWorld world;
    LogicInspector inspector;
    AXElement main() { return *inspector.findMainWindow(); }
    sim::SimPluginWindows& plugins() { return *world.logic.component<sim::SimPluginWindows>(); }
    static std::vector<std::string> names(const std::vector<PluginSlot>& slots) {
        std::vector<std::string> out;
        for (const auto& s : slots) out.push_back(s.name);
        return out;
    }
};

TEST(InsertSlotScan, ListsFilledSlotsTopToBottomWithExpandedNamesAndBypass) {
    // The blanks and capitals around the short label are part of the case: " ADLIMIT " must come
    // back as "Adaptive Limiter".
    World w({"Channel EQ", " ADLIMIT ", "Compressor"});
    auto slots = w.inspector.findTrackPluginSlots(w.main());
    EXPECT_EQ(World::names(slots),
              (std::vector<std::string>{"Channel EQ", "Adaptive Limiter", "Compressor"}));
    EXPECT_FALSE(slots[2].bypassed);
    // Slot numbers in the keys start at 0, so insert/2 is the Compressor, the same slot as
    // slots[2]. The earlier result is a snapshot, hence the new scan afterwards.
    w.world.ax.performAction(w.world.ax.elementFor(w.world.ax.nodeByKey(
                                 sim::SimLogic::kPid, "inspector/strip/selected/insert/2/bypass")),
                             "AXPress");
    EXPECT_TRUE(w.inspector.findTrackPluginSlots(w.main())[2].bypassed);
}

TEST(InsertSlotScan, ReadsEachElementOfTheStripOnceAndNothingOfTheRestOfTheWindow) {
    std::vector<std::string> chain;
    for (int i = 0; i < 12; ++i) chain.push_back("Plug-in " + std::to_string(i + 1));
    World w(chain);
    auto window = w.main();
    const auto strip = w.world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimInspector::stripKey("selected"));
    ASSERT_TRUE(strip);
    // Reset after the window and the strip were looked up, so their reads are not charged to the
    // scan.
    w.world.ax.resetCounters();
    auto slots = w.inspector.findTrackPluginSlots(window);
    EXPECT_EQ(World::names(slots), chain);
    // The strip, each of its children and the three controls of each slot, one request each; the
    // rest is the Inspector's lookup, which does not depend on the chain.
    const auto stripReads = 1 + strip->children.size() + 3 * chain.size();
    // Twelve plug-ins allow 3 * 12 = 36 control reads besides the strip and its children. The
    // fixed 20 must not grow with the chain.
    EXPECT_LE(w.world.ax.counters().total(), stripReads + 20) << "strip reads " << stripReads;
}

TEST(InsertSlotScan, SettledScanWaitsForSlotsThatFillLate) {
    World w({});
    w.plugins().config().slotFillStep = std::chrono::milliseconds(100);
    // Selecting Vox again restarts the filling from the top.
    w.world.logic.project().selectedTrackId = 1;
    // Refreshed while Kick is selected, so that going back to Vox below counts as a new selection.
    w.world.logic.refresh();
    w.world.logic.project().track(2)->plugins = {"Channel EQ", "Compressor", "Adaptive Limiter"};
    w.world.logic.project().selectedTrackId = 2;
    w.world.logic.refresh();
    EXPECT_TRUE(w.inspector.findTrackPluginSlots(w.main()).empty()) << "nothing shows yet";
    // Slots appear 100 ms apart, so a scan that stopped at the first non-empty reading could
    // return a shortened chain.
    auto slots = w.inspector.findTrackPluginSlotsSettled(w.main(), 2.0);
    EXPECT_EQ(World::names(slots),
              (std::vector<std::string>{"Channel EQ", "Compressor", "Adaptive Limiter"}));
}

TEST(InsertSlotScan, EmptyChainOnlyAfterThreeEmptyScansAndBudgetEndsUnsettledScans) {
    World w({});
    const auto start = w.world.clock.now();
    EXPECT_TRUE(w.inspector.findTrackPluginSlotsSettled(w.main(), 2.0).empty());
    // Three scans have two pauses between them, so 0.24 s means 0.12 s a pause. A single empty
    // scan proves nothing, since slots may still be filling.
    EXPECT_NEAR(Clock::toSeconds(w.world.clock.now() - start), 0.24, 0.01) << "two pauses";

    testing::ScopedCapturingLog log;
    World filled({"Channel EQ"});
    // A budget of 0 still allows one scan, and its result is returned although nothing confirmed
    // it; the log notes that it never settled.
    auto first = filled.inspector.findTrackPluginSlotsSettled(filled.main(), 0);
    EXPECT_EQ(World::names(first), std::vector<std::string>{"Channel EQ"});
    EXPECT_TRUE(log->contains("scan never stabilized within 0.0s"));
}

// Case and leading blanks are ignored, as "  velmora p" shows. Names such as "velmoraplugin (2)"
// pass at any length shown here, while a label cut short is held to ten characters.
TEST(InsertSlotScan, CompanionSlotNames) {
    // A short label's length counts characters: "Velmora ÜÜ" is ten of them in twelve bytes.
    // A short label begins with the first word and its blank; the first word alone also passes, run
    // on into another word it does not.
    for (const std::string yes :
         {"Velmora Plugin", "velmoraplugin (2)", "Didadirad Link", "Velmora P", "  velmora p", "Velmora",
          "Velmora X", "Velmora XY", "Velmora \u00DC\u00DC", "Velmora U\u0308U\u0308"})
        EXPECT_TRUE(LogicInspector::isVelmoraSlot(yes)) << yes;
    // "Velmora XY" has ten characters and passes, "Velmora XYZ" has eleven and does not.
    // "VelmoraFX" has nine but lacks the blank, and "Velmor" lacks the full first word. A letter
    // with a combining mark counts as one, so the decomposed form above is still ten.
    for (const std::string no : {"Channel EQ", "Velmora Px Long Name", "Velmor", "Velmora \u00DC\u00DC\u00DC",
                                 "VelmoraFX", "Velmorable", "VelmoraX", "Velmora XYZ"})
        EXPECT_FALSE(LogicInspector::isVelmoraSlot(no)) << no;
}

}  // namespace
}  // namespace velmora
