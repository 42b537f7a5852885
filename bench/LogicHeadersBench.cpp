#include <benchmark/benchmark.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "testing/SimLogicServices.hpp"

namespace {

using namespace velmora;

// Accessibility calls of one track-header walk of the project window, beside the floor: the elements
// any walk must at least visit to reach every header (the window, the Tracks group, the header group
// and each header).
void BM_TrackHeaderWalk(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(0));
    sim::SimWorld world(sim::ScenarioBuilder().project("Bench").tracks(tracks).build());
    LogicInspector inspector(testing::logicServices(world));
    auto window =
        world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::mainWindowKey()));
    std::uint64_t calls = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        world.ax.resetCounters();
        auto headers = inspector.findTrackHeaders(window);
        calls = world.ax.counters().total();
        found = headers.size();
        benchmark::DoNotOptimize(headers);
    }
    const double floor = tracks + 3;
    state.counters["headers"] = static_cast<double>(found);
    state.counters["ax_calls"] = static_cast<double>(calls);
    state.counters["floor"] = floor;
    state.counters["calls_per_floor"] = static_cast<double>(calls) / floor;
}
BENCHMARK(BM_TrackHeaderWalk)->Arg(50)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
