#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "base/Text.hpp"
#include "sim/logic/inspector/SimInspector.hpp"
#include "sim/logic/inspector/SimInspectorSliders.hpp"

namespace velmora {
namespace {

// Kick and Vox, Vox selected: the Inspector's strip is Vox's.
struct FaderWorld : testing::MixerWorld {
    FaderWorld()
        : testing::MixerWorld(
              sim::ScenarioBuilder().project("Song").track("Kick").track("Vox").selected().build()) {}
    AXElement main() { return *inspector.findMainWindow(); }
    sim::SimInspectorSliders& sliders() { return *world.logic.component<sim::SimInspectorSliders>(); }
    static std::string control(const std::string& which) {
        return sim::SimInspector::stripKey("selected") + "/" + which;
    }
};

// The Inspector rebuilds its strip while the first write is under way: the element the write holds is
// gone. The retry looks the Inspector's area up again and lands on the new strip, never on the open
// Mixer window's own "Mixer" area (whose first strip is Kick's).
TEST(InspectorFaderSettling, AWriteRetriedAfterTheInspectorWasRebuiltLandsOnTheNewStrip) {
    FaderWorld w;
    w.openMixer();
    w.world.clock.advance(Clock::seconds(2));
    bool firstAttemptFailed = false, rebuilt = false;
    w.world.ax.addFault(
        [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
            if (node.key == sim::SimInspector::areaKey() && attribute == "AXChildren" && firstAttemptFailed)
                rebuilt = true;
            if (node.key == FaderWorld::control("volume") && !rebuilt) {
                firstAttemptFailed = true;
                return AXError::InvalidUIElement;
            }
            return std::nullopt;
        });
    const double kickBefore = w.track(1).volumeDb;
    EXPECT_TRUE(w.inspector.setTrackVolume(w.main(), 150));
    EXPECT_TRUE(firstAttemptFailed);
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(w.sliders().fader(2).value, 150);
    EXPECT_EQ(w.track(1).volumeDb, kickBefore) << "the Mixer window's strip was not written";
}

// A readout whose text never repeats is read for the whole settling time; the last reading is the
// level reported.
TEST(InspectorFaderSettling, AReadoutThatKeepsChangingReportsItsLastReading) {
    FaderWorld w;
    int reads = 0;
    std::string lastShown;
    w.world.ax.addValueForm([&](const sim::SimNode& node, const std::string& attribute,
                                const AXValue&) -> std::optional<AXValue> {
        if (node.key != FaderWorld::control("level") || attribute != "AXTitle") return std::nullopt;
        ++reads;
        lastShown = "-" + text::formatFixed(6.0 + 0.01 * reads, 2) + " dB";
        return AXValue(lastShown);
    });
    auto result = w.inspector.setTrackVolumeToDb(w.main(), -6.0);
    EXPECT_TRUE(result.success);
    ASSERT_TRUE(result.actualDb);
    EXPECT_EQ(result.actualDb, LogicInspector::parseLevelText(lastShown)) << lastShown;
    // One read at once, then one every 0.08 s until 0.5 s have passed: never fewer than seven.
    EXPECT_GE(reads, 7) << "read until the time ran out, not until two reads";
}

// The fine steps: a step of one raw unit that lands farther from the target than the reading before
// is taken back, and the stepping ends there.
TEST(InspectorFaderSettling, AStepThatOvershootsIsUndoneAndEndsTheStepping) {
    FaderWorld w;
    std::optional<std::int64_t> landed;
    std::vector<std::int64_t> stepsSeen;
    // The readout, read after the display write landed: 0.3 dB short there, 0.4 dB over one unit up.
    w.world.ax.addValueForm([&](const sim::SimNode& node, const std::string& attribute,
                                const AXValue&) -> std::optional<AXValue> {
        if (node.key != FaderWorld::control("level") || attribute != "AXTitle") return std::nullopt;
        const std::int64_t now = w.sliders().fader(2).value;
        if (!landed) landed = now;
        if (stepsSeen.empty() || stepsSeen.back() != now) stepsSeen.push_back(now);
        if (now == *landed) return AXValue(std::string("-6.3 dB"));
        if (now == *landed + 1) return AXValue(std::string("-5.6 dB"));
        return AXValue(std::string("-12.0 dB"));
    });
    auto result = w.inspector.setTrackVolumeToDb(w.main(), -6.0);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.actualDb, std::optional<double>(-6.3));
    ASSERT_TRUE(landed);
    EXPECT_EQ(stepsSeen, (std::vector<std::int64_t>{*landed, *landed + 1, *landed}))
        << "one step up, then back";
    EXPECT_EQ(w.sliders().fader(2).value, *landed);
}

// Readings exactly on the write's limits: 0.1 dB off takes no fine step, 1 dB off is a landed write.
TEST(InspectorFaderSettling, AReadingExactlyOnALimitCountsAsWithinIt) {
    struct Case {
        double target;
        const char* shown;  // the readout once the display write is done, whatever the fader's position
        bool success;
        bool stepped;
    };
    const Case cases[] = {
        {-3.0, "-3.1 dB", true, false},  {-3.0, "-2.9 dB", true, false}, {-31.7, "-32.7 dB", true, true},
        {-31.7, "-30.7 dB", true, true}, {-3.0, "-3.2 dB", true, true},  {-31.7, "-32.8 dB", false, false},
    };
    for (const auto& c : cases) {
        FaderWorld w;
        std::vector<std::int64_t> positions;  // the fader's raw value at each reading of the readout
        w.world.ax.addValueForm([&](const sim::SimNode& node, const std::string& attribute,
                                    const AXValue&) -> std::optional<AXValue> {
            if (node.key != FaderWorld::control("level") || attribute != "AXTitle") return std::nullopt;
            const std::int64_t now = w.sliders().fader(2).value;
            if (positions.empty() || positions.back() != now) positions.push_back(now);
            return AXValue(std::string(c.shown));
        });
        auto result = w.inspector.setTrackVolumeToDb(w.main(), c.target);
        EXPECT_EQ(result.success, c.success) << c.shown << " for " << c.target;
        EXPECT_EQ(result.actualDb, LogicInspector::parseLevelText(c.shown)) << c.shown;
        EXPECT_EQ(positions.size() > 1, c.stepped) << c.shown << " for " << c.target;
    }
}

// The fine steps read the fader's raw value as an integer. A whole value just outside 0...255 still
// steps into the range (256 down to 255, -1 up to 0); a value that is not a whole number, or too
// large for an integer, ends the steps with nothing written.
TEST(InspectorFaderSettling, TheFineStepsTakeAnyIntegerTheFaderShowsAndNothingElse) {
    struct Case {
        double shown;                         // the fader's "AXValue" once the display write landed
        const char* before;                   // the readout there
        std::optional<std::int64_t> written;  // the step written, if any
    };
    const Case cases[] = {
        {256, "-5.7 dB", 255},
        {-1, "-6.3 dB", 0},
        {300, "-5.7 dB", std::nullopt},
        {-1, "-5.7 dB", std::nullopt},
        {200.5, "-5.7 dB", std::nullopt},
        {3e19, "-6.3 dB", std::nullopt},
    };
    for (const auto& c : cases) {
        FaderWorld w;
        std::optional<std::int64_t> landed;
        w.world.ax.addValueForm([&](const sim::SimNode& node, const std::string& attribute,
                                    const AXValue&) -> std::optional<AXValue> {
            const std::int64_t now = w.sliders().fader(2).value;
            if (node.key == FaderWorld::control("level") && attribute == "AXTitle") {
                if (!landed) landed = now;
                if (c.written && now == *c.written) return AXValue(std::string("-6.0 dB"));
                return AXValue(std::string(c.before));
            }
            // Once the readout was first read, the fader shows the case's value until a step lands.
            if (node.key == FaderWorld::control("volume") && attribute == "AXValue" && landed &&
                now == *landed)
                return AXValue(c.shown);
            return std::nullopt;
        });
        auto result = w.inspector.setTrackVolumeToDb(w.main(), -6.0);
        EXPECT_TRUE(result.success) << c.shown;
        ASSERT_TRUE(landed) << c.shown;
        if (c.written) {
            EXPECT_EQ(w.sliders().fader(2).value, *c.written) << c.shown;
            EXPECT_EQ(result.actualDb, std::optional<double>(-6.0)) << c.shown;
        } else {
            EXPECT_EQ(w.sliders().fader(2).value, *landed) << c.shown << ": nothing written";
            EXPECT_EQ(result.actualDb, LogicInspector::parseLevelText(c.before)) << c.shown;
        }
    }
}

}  // namespace
}  // namespace velmora
