#include <benchmark/benchmark.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/inspector/SimInspector.hpp"
#include "testing/SimLogicServices.hpp"

namespace {

using namespace velmora;

// Accessibility calls of one insert-slot scan of the Inspector strip, beside the floor: what any scan
// must read at least, counted from the simulated strip in the same run — the strip's children, one
// read of each (to tell a slot from another control), and for each filled slot its "open" and
// "bypass" controls, the bypass value and the slot's top edge (the chain is ordered by it).
void BM_InsertSlotScan(benchmark::State& state) {
    const int inserts = static_cast<int>(state.range(0));
    sim::SimWorld world(sim::ScenarioBuilder().project("Bench").tracks(8).build());
    std::vector<std::string> chain;
    for (int i = 0; i < inserts; ++i) chain.push_back("Plug-in " + std::to_string(i + 1));
    world.logic.project().track(1)->plugins = chain;
    world.logic.project().selectedTrackId = 1;
    world.logic.refresh();
    LogicInspector inspector(testing::logicServices(world));
    auto window =
        world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::mainWindowKey()));
    const auto strip = world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimInspector::stripKey("selected"));
    std::uint64_t calls = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        world.ax.resetCounters();
        auto foundSlots = inspector.findTrackPluginSlots(window);
        calls = world.ax.counters().total();
        found = foundSlots.size();
        benchmark::DoNotOptimize(foundSlots);
    }
    // The part of the calls that only finds the Inspector's strip (the search for its Mixer area).
    world.ax.resetCounters();
    inspector.firstMixerStrip(window);
    const auto stripLookup = world.ax.counters().total();
    const double floor = 1.0 + static_cast<double>(strip ? strip->children.size() : 0) + 4.0 * inserts;
    state.counters["slots"] = static_cast<double>(found);
    state.counters["ax_calls"] = static_cast<double>(calls);
    state.counters["floor"] = floor;
    state.counters["strip_lookup_calls"] = static_cast<double>(stripLookup);
    state.counters["calls_per_floor"] = static_cast<double>(calls) / floor;
}
BENCHMARK(BM_InsertSlotScan)->Arg(15)->Unit(benchmark::kMicrosecond);

}  // namespace
