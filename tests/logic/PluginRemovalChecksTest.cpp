#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using Names = std::vector<std::string>;

// Logic 12 with "Vox" selected and the given plug-ins on it.
struct VoxChain {
    explicit VoxChain(Names rows)
        : world(sim::ScenarioBuilder()
                    .project("Song")
                    .track("Kick")
                    .track("Vox")
                    .selected()
                    .logicVersion("12.0.1")
                    .build()),
          inspector(testing::logicServices(world)) {
        setRows(std::move(rows));
    }
    sim::SimWorld world;
    LogicInspector inspector;

    void setRows(Names rows) {
        world.logic.project().track(2)->plugins = std::move(rows);
        world.logic.refresh();
    }
    Names rows() { return world.logic.project().track(2)->plugins; }
    AXElement main() { return *inspector.findMainWindow(); }
    sim::SimInsertChain& editing() { return *world.logic.component<sim::SimInsertChain>(); }
    PluginSlot slot(const std::string& name) {
        for (const auto& s : inspector.findTrackPluginSlots(main()))
            if (s.name == name) return s;
        ADD_FAILURE() << name << " not in the chain";
        return {};
    }
};

TEST(PluginRemovalChecks, ASlotThatNoLongerHoldsTheNamedPlugInIsRefusedBeforeAnythingIsPressed) {
    VoxChain c({"Compressor", "Limiter"});
    const PluginSlot limiter = c.slot("Limiter");
    // Since the caller read the chain, the user put another plug-in in that slot: the slot's element
    // is the same, its plug-in is not.
    c.setRows({"Compressor", "Noise Gate"});
    auto removed = c.inspector.removePlugin(c.main(), limiter);
    EXPECT_FALSE(removed.success);
    EXPECT_EQ(removed.message,
              "Limiter is not in this track's chain (now: Compressor, Noise Gate); nothing was "
              "changed.");
    EXPECT_EQ(c.editing().menuOpenings(), 0) << "no slot menu was opened";
    EXPECT_EQ(c.rows(), (Names{"Compressor", "Noise Gate"}));
}

TEST(PluginRemovalChecks, AChainThatChangesOtherwiseThanAskedIsReportedWithWhatItNowHolds) {
    VoxChain c({"Compressor", "Limiter", "Noise Gate"});
    // Logic ignores the menu pick, and meanwhile another slot is emptied (the user, or a late edit).
    c.editing().config().slotMenuIgnoresPress = true;
    c.world.logic.later(std::chrono::seconds(1), [&c] { c.setRows({"Compressor", "Limiter"}); });
    auto removed = c.inspector.removePlugin(c.main(), c.slot("Limiter"));
    EXPECT_FALSE(removed.success);
    EXPECT_EQ(
        removed.message,
        "The chain changed in an unexpected way while removing Limiter (now: Compressor, Limiter); tell "
        "the user to check the strip before anything else is changed.");
    EXPECT_EQ(c.editing().menuOpenings(), 1);
    EXPECT_FALSE(c.editing().menuOpen());
}

}  // namespace
}  // namespace velmora
