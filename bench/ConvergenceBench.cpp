// Accessibility round trips per converged write, per display law. On a real desktop each write and
// each read is a round trip to Logic, so these counts (beside the floor of one write and one read)
// are what a converged write costs.
#include <benchmark/benchmark.h>

#include <memory>

#include "kernel/ValueConverger.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/controls/SimSliderPanel.hpp"

namespace {

using namespace velmora;
using sim::SliderLaw;

// One row of the benchmark: the display text to reach, the slider's raw range and display law, the
// raw value each run starts from, and whether the converger is given a predictor.
struct LawCase {
    const char* target;
    sim::raw::Range range;
    SliderLaw law;
    sim::raw::Raw start;
    bool predictive;
};

LawCase lawCase(int index) {
    // 100 dB over 1000 raw steps is 0.1 dB a step, so -6.0 dB sits at raw 540 and a start of 100
    // shows -40 dB below that, at -50 dB.
    auto db = SliderLaw::linear(-60, 40, SliderLaw::fixed(1, "dB"));
    switch (index) {
        case 0:
            return {"-6.0 dB", {0, 1000}, db, 100, false};
        case 1:
            return {"-6.0 dB", {0, 1000}, db, 100, true};
        case 2:
            return {"2.5 kHz", {0, 1000}, SliderLaw::logarithmic(20, 20000, SliderLaw::hertz()), 100, false};
        // Nine ratios share 128 raw values, so neighbouring raw values can show the same text.
        case 3:
            return {"4:1",
                    {0, 127},
                    SliderLaw::steps({1, 1.5, 2, 3, 4, 6, 8, 10, 20}, SliderLaw::ratio()),
                    0,
                    false};
        case 4:
            return {"-6.0 dB", {0, 1000}, db.reversed(), 100, false};
        case 5:
            // The start of 0 lies in the stretch shown as a word, so the first display holds no
            // number.
            return {"-6.0 dB", {0, 1000}, db.withWord(0, 120, "Off"), 0, false};
        default:
            // Ten times the raw span makes a step 0.01 dB, and -6.05 dB falls at raw 5395.
            return {
                "-6.05 dB", {0, 10000}, SliderLaw::linear(-60, 40, SliderLaw::fixed(2, "dB")), 100, false};
    }
}

// Indexed by the same number as lawCase, so a new case needs its label at the same position here.
const char* kLawNames[] = {"linear_dB_adaptive", "linear_dB_predictive", "log_Hz",
                           "stepped_ratio",      "reversed_dB",          "worded_dB",
                           "wide_span_precise"};

void BM_ConvergedWrite(benchmark::State& state) {
    const int index = static_cast<int>(state.range(0));
    state.SetLabel(kLawNames[index]);
    sim::SimWorld world;
    auto panel =
        std::make_shared<sim::SimSliderPanel>(world.logic, "bench", 0, "Bench", makeRect(400, 200, 300, 60));
    LawCase c = lawCase(index);
    auto& slider = panel->add(sim::SimSlider("s", "s", c.range, c.law));
    world.logic.addComponent(panel);
    auto element = panel->element("s");
    // The display where a fader shows it, on the control itself, as the volume writes read it.
    const auto display = ValueConverger::DisplaySource::ofAttribute("AXValueDescription");
    ConvergencePlanner::PredictRaw predict;
    // Inverts the linear dB law: -6 dB gives (-6 + 60) * 10 = 540. In the other cases it stays
    // empty.
    if (c.predictive) predict = [&](double db) { return *raw::rounded((db + 60) * 10); };

    std::uint64_t writes = 0, reads = 0, runs = 0, landed = 0;
    for (auto _ : state) {
        // Put back before every run; otherwise later runs would begin where the previous one
        // ended.
        slider.value = c.start;
        world.ax.resetCounters();
        auto result = ValueConverger::converge(world.ax, world.clock, element, "s", c.target, std::nullopt,
                                               raw::Range{c.range.lower, c.range.upper}, predict, display);
        benchmark::DoNotOptimize(result);
        auto counters = world.ax.counters();
        writes += counters.attributeWrites;
        reads += counters.attributeReads + counters.multipleReads;
        // Runs that miss the target still add their reads and writes, so read the averages beside
        // this share.
        landed += result.landed ? 1 : 0;
        ++runs;
    }
    double n = static_cast<double>(runs);
    state.counters["writes_per_write"] = static_cast<double>(writes) / n;
    state.counters["reads_per_write"] = static_cast<double>(reads) / n;
    state.counters["floor_writes"] = 1;
    state.counters["floor_reads"] = 1;
    // Divided by the floor of two calls: 2 writes and 4 reads per run give 3.
    state.counters["calls_vs_floor"] = (static_cast<double>(writes + reads) / n) / 2.0;
    state.counters["landed"] = static_cast<double>(landed) / n;
}

// Both ends are included, so this runs all seven cases.
BENCHMARK(BM_ConvergedWrite)->DenseRange(0, 6);

}  // namespace
