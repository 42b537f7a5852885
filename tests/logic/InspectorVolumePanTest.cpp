/*
 * Writes volume and pan through the inspector into a simulated Logic and compares the returned
 * verdict, the level read back and the value the simulated project then holds. Checking the
 * project as well as the result matters, because a write could report success without having moved
 * the control. The tests cover writes that land, controls that ignore writes, a hidden Inspector
 * and the parsing of level text.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/inspector/SimInspectorSliders.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

// The simulation is declared before the inspector because members are initialised in declaration
// order and the inspector's services are built from it. Vox is track 2 and selected, so Inspector
// writes belong to it and Kick, track 1, must stay untouched.
struct World {
    World()
        : world(sim::ScenarioBuilder().project("Song").track("Kick").track("Vox").selected().build()),
          inspector(testing::logicServices(world)) {}
    sim::SimWorld world;
    LogicInspector inspector;
    AXElement main() { return *inspector.findMainWindow(); }
    sim::SimInspectorSliders& sliders() { return *world.logic.component<sim::SimInspectorSliders>(); }
};

TEST(InspectorVolumePan, MinusSixDecibelsAndPanPlusTwentyLand) {
    World w;
    auto result = w.inspector.setTrackVolumeToDb(w.main(), -6.0);
    EXPECT_TRUE(result.success);
    ASSERT_TRUE(result.actualDb);
    EXPECT_NEAR(*result.actualDb, -6.0, 0.1);
    EXPECT_NEAR(w.world.logic.project().track(2)->volumeDb, -6.0, 0.15) << "within the readout's resolution";
    EXPECT_NEAR(*w.inspector.readCurrentVolumeDb(w.main()), -6.0, 0.1);

    EXPECT_TRUE(w.inspector.setTrackPan(w.main(), 20));
    EXPECT_EQ(w.world.logic.project().track(2)->pan, 20);
    EXPECT_EQ(w.world.logic.project().track(1)->pan, 0) << "only the Inspector's track";

    // At the fader's bottom or below, minus infinity included, the fader goes fully down.
    for (double bottom : {-70.0, -HUGE_VAL}) {
        // Going back to -6 dB first gives the second pass a fader to move; already fully down, it
        // would pass without a write.
        ASSERT_TRUE(w.inspector.setTrackVolumeToDb(w.main(), -6.0).success);
        auto silent = w.inspector.setTrackVolumeToDb(w.main(), bottom);
        EXPECT_TRUE(silent.success) << bottom;
        EXPECT_TRUE(silent.actualDb && std::isinf(*silent.actualDb) && *silent.actualDb < 0) << bottom;
        EXPECT_EQ(w.world.logic.project().track(2)->volumeDb, -144.0)
            << bottom << ": the fader is fully down";
    }

    // No number is no level: nothing is written.
    ASSERT_TRUE(w.inspector.setTrackVolumeToDb(w.main(), -6.0).success);
    EXPECT_FALSE(w.inspector.setTrackVolumeToDb(w.main(), NAN).success);
    EXPECT_NEAR(w.world.logic.project().track(2)->volumeDb, -6.0, 0.15);
}

TEST(InspectorVolumePan, ControlsThatIgnoreWritesFailHonestly) {
    World w;
    w.sliders().config().faderWrites = sim::SliderWrites::Ignore;
    w.sliders().config().panWrites = sim::SliderWrites::Ignore;
    auto result = w.inspector.setTrackVolumeToDb(w.main(), -6.0);
    EXPECT_FALSE(result.success);
    // A failed write still fills in actualDb, here the starting level of about 0 dB, so the
    // dereference relies on that.
    EXPECT_NEAR(*result.actualDb, 0.0, 0.1) << "reports the level it still shows";
    EXPECT_FALSE(w.inspector.setTrackVolume(w.main(), 100));
    EXPECT_FALSE(w.inspector.setTrackPan(w.main(), 20));
    EXPECT_EQ(w.world.logic.project().track(2)->pan, 0);
}

TEST(InspectorVolumePan, HiddenInspectorGivesFalseAndNothing) {
    World w;
    w.world.logic.state().inspectorShown = false;
    w.world.logic.refresh();
    EXPECT_FALSE(w.inspector.setTrackVolume(w.main(), 100));
    EXPECT_FALSE(w.inspector.setTrackVolumeToDb(w.main(), -6).success);
    EXPECT_FALSE(w.inspector.readCurrentVolumeDb(w.main()));
}

TEST(InspectorVolumePan, LevelTextRule) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"-6.0 dB", -6.0}, {"-6,5 dB", -6.5}, {"+3", 3.0}, {"no level", std::nullopt}};
    for (const auto& [text, level] : cases) EXPECT_EQ(LogicInspector::parseLevelText(text), level) << text;
    // The sign is optional for infinity: plain "Inf" also reads as silence, that is negative
    // infinity.
    for (const std::string silent : {"-\u221E dB", "-inf", "Inf"}) {
        auto level = LogicInspector::parseLevelText(silent);
        EXPECT_TRUE(level && std::isinf(*level) && *level < 0) << silent;
    }
}

}  // namespace
}  // namespace velmora
