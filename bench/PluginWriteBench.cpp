#include <filesystem>

#include <benchmark/benchmark.h>

#include "logic/LogicInspector.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "testing/SimLogicServices.hpp"

namespace {

using namespace velmora;

// Accessibility writes and reads per parameter that landed, when the write tools set a mapped
// compressor's continuous controls (the window already open, as on every write after the first),
// beside the floor of one write and one read per parameter: the value set once and read back once.
// Reads count single and multiple-attribute reads; the transport read each write starts with is
// part of the cost.
void BM_PluginWrite(benchmark::State& state) {
    LearnedRanges::reset(std::filesystem::temp_directory_path() / "velmora-bench-no-learned-ranges.json");
    sim::SimWorld world(
        sim::ScenarioBuilder().project("Bench").track("Kick").track("Vox").selected().build());
    world.logic.project().track(2)->plugins = {"Compressor"};
    world.logic.refresh();
    LogicInspector logic(testing::logicServices(world));
    PluginMapStore maps;
    maps.reload();
    PluginInspector inspector(logic, maps);
    const auto main = *logic.findMainWindow();
    auto slot = logic.findTrackPluginSlots(main).at(0);
    slot.track = "Vox";  // as the write tools name it
    struct Write {
        const char* name;
        const char* values[2];
    };
    const Write writes[] = {{"Threshold", {"-18 dB", "-30 dB"}},
                            {"Ratio", {"4:1", "2.5:1"}},
                            {"Attack", {"10 ms", "30 ms"}},
                            {"Release", {"200 ms", "80 ms"}},
                            {"Make Up", {"6 dB", "2 dB"}}};
    if (!inspector.writeParameter(slot, main, "Threshold", "-24 dB").success)
        state.SkipWithError("the first write failed");

    std::uint64_t axWrites = 0, axReads = 0, landed = 0, asked = 0;
    int round = 0;
    for (auto _ : state) {
        for (const auto& w : writes) {
            world.ax.resetCounters();
            auto result = inspector.writeParameter(slot, main, w.name, w.values[round % 2]);
            const auto& c = world.ax.counters();
            axWrites += c.attributeWrites;
            axReads += c.attributeReads + c.multipleReads;
            landed += result.success ? 1 : 0;
            ++asked;
            benchmark::DoNotOptimize(result);
        }
        ++round;
    }
    if (landed < asked) state.SkipWithError("a write did not land");
    const double perLanded = landed ? static_cast<double>(landed) : 1.0;
    state.counters["landed"] = static_cast<double>(landed);
    state.counters["writes_per_landed"] = static_cast<double>(axWrites) / perLanded;
    state.counters["reads_per_landed"] = static_cast<double>(axReads) / perLanded;
    state.counters["floor"] = 2;  // one write and one read
    state.counters["calls_per_floor"] = static_cast<double>(axWrites + axReads) / perLanded / 2.0;
    LearnedRanges::reset();
}
BENCHMARK(BM_PluginWrite)->Unit(benchmark::kMillisecond);

}  // namespace
