/*
 * Pins down what happens when a value is written to a simulated plug-in slider, and that a
 * parameter reaches the sound. The first two tests use an invented plug-in with a single slider,
 * so that its way of taking writes and its readout delay can be chosen freely; time is passed in
 * as an argument and no world or clock is needed. The last test turns a catalogue equaliser's raw
 * values into a mix insert and measures the signal that comes out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "sim/logic/plugins/SimPluginParameters.hpp"
#include "sim/mix/SimMix.hpp"
#include "sim/mix/SimPluginSound.hpp"

namespace velmora::sim {
namespace {

using std::chrono::milliseconds;

// A plug-in whose one slider behaves as `writes` say, with a readout lagging `lag` behind a move.
SimPluginParameters withSlider(SliderWrites writes, Clock::Duration lag = {}) {
    SimPluginParameters p;
    SimPluginType t;
    t.name = "Test";
    SimParameterSpec s;
    s.name = "Level";
    // The expected numbers in the tests rest on this range and on the starting value 40: a write
    // of 180 stops at 100, and a write that has no effect leaves 40.
    s.rawMax = 100;
    s.low = -50;
    s.high = 0;
    s.unit = "dB";
    s.initial = 40;
    s.writes = writes;
    s.displayLag = lag;
    t.parameters = {s};
    p.add(t);
    return p;
}

TEST(SimPluginWrites, SlidersTakeWritesAsLogicsOwnSlidersDo) {
    // The values are written in order; lastError is the answer to the final write and lands is the
    // raw value after it.
    struct Case {
        const char* name;
        SliderWrites writes;
        std::vector<double> written;
        AXError lastError;
        int lands;
    };
    // Success does not prove that a slider moved: an ignored write and the first write to a
    // SecondWrite slider both report it while the value stays at 40. A caller has to read the
    // value back to know.
    const std::vector<Case> cases{
        {"rounded", SliderWrites::Accept, {62.6}, AXError::Success, 63},
        {"clamped above", SliderWrites::Accept, {180}, AXError::Success, 100},
        {"clamped below", SliderWrites::Accept, {-4}, AXError::Success, 0},
        {"refused", SliderWrites::Refuse, {70}, AXError::CannotComplete, 40},
        {"ignored", SliderWrites::Ignore, {70}, AXError::Success, 40},
        {"second write only", SliderWrites::SecondWrite, {70}, AXError::Success, 40},
        {"second write lands", SliderWrites::SecondWrite, {70, 70}, AXError::Success, 70},
        {"not a number", SliderWrites::Accept, {NAN}, AXError::IllegalArgument, 40},
    };
    for (const auto& c : cases) {
        // A new catalogue for each case keeps values and write counts from leaking into the next
        // one.
        auto p = withSlider(c.writes);
        AXError e = AXError::Success;
        for (double v : c.written) e = p.write(1, 0, "Test", 0, AXValue(v), Clock::TimePoint{});
        EXPECT_EQ(e, c.lastError) << c.name;
        EXPECT_EQ(p.raw(1, 0, "Test", 0), c.lands) << c.name;
    }
}

TEST(SimPluginWrites, AReadoutLagsBehindAMoveAndChangesAreHeard) {
    auto p = withSlider(SliderWrites::Accept, milliseconds(200));
    int heard = 0;
    p.setOnChange([&](int, std::size_t, const std::string&) { ++heard; });
    const Clock::TimePoint t0{};
    ASSERT_EQ(p.write(1, 0, "Test", 0, AXValue(80.0), t0), AXError::Success);
    EXPECT_EQ(p.raw(1, 0, "Test", 0), 80);
    // The model moves at once, while the readout keeps the old 40 until the lag is over. At
    // exactly 200 ms it already shows 80, so the end of the lag belongs to the new value.
    EXPECT_EQ(p.shownRaw(1, 0, "Test", 0, t0 + milliseconds(100)), 40);
    EXPECT_EQ(p.shownRaw(1, 0, "Test", 0, t0 + milliseconds(200)), 80);
    p.write(1, 0, "Test", 0, AXValue(80.0), t0);  // no move, nothing to hear
    EXPECT_EQ(heard, 1);
}

TEST(SimPluginWrites, AnEqualisersBandGainShapesTheMix) {
    SimPluginParameters params;
    const SimPluginType& eq = params.type("Channel EQ");
    auto raws = params.raws(1, 0, "Channel EQ");
    // Plays a sine through the one insert and returns its mean power in decibels: the average of
    // the squared samples, then ten times the base-10 logarithm.
    auto level = [](const SimMixInsert& insert) {
        SimMix mix;
        SimMixTrack t;
        t.source = SimMixSource::sine(632, -6);  // Band 1 sits at 632 Hz
        t.inserts = {insert};
        const int i = mix.add(t);
        auto x = mix.trackSignal(i, 1.0, 8000);
        double sum = 0;
        for (float v : x) sum += static_cast<double>(v) * v;
        return 10 * std::log10(sum / static_cast<double>(x.size()));
    };
    const double flat = level(SimPluginSound::insertFor(eq, raws));
    // The raw values stand in the same order as the type's parameters, so the index found by name
    // is valid in both. The flat level must be measured before this change, because the same
    // vector is reused.
    for (std::size_t i = 0; i < eq.parameters.size(); ++i)
        if (eq.parameters[i].name == "Band 1 Gain") raws[i] = 480;  // +24 dB
    // Asking for 12 dB of the 24 leaves room for the filter's shape and its start-up within the
    // measured second.
    EXPECT_GT(level(SimPluginSound::insertFor(eq, raws)), flat + 12);
}

}  // namespace
}  // namespace velmora::sim
