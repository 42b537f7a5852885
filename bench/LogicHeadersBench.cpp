#include <benchmark/benchmark.h>

#include <optional>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "testing/SimLogicServices.hpp"

namespace {

using namespace velmora;

// Accessibility calls of one track-header walk of the project window, beside the floor: the window,
// the Tracks group, the header group and each header. Every walk covers the whole window (the control
// bar, the Inspector, the lanes and the ruler after the rest), since a header may sit anywhere in it.
// The first walk of an inspector also reads the roles of each header's children once, to tell
// folders by their disclosure triangle; later walks read only children they have not met
// (`cold_calls_per_floor` is that first walk, `calls_per_floor` a repeated one).
void BM_TrackHeaderWalk(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(0));
    sim::SimWorld world(sim::ScenarioBuilder().project("Bench").tracks(tracks).build());
    LogicInspector inspector(testing::logicServices(world));
    auto window =
        world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::mainWindowKey()));
    std::uint64_t calls = 0;
    std::optional<std::uint64_t> coldCalls;
    std::size_t found = 0;
    for (auto _ : state) {
        world.ax.resetCounters();
        auto headers = inspector.findTrackHeaders(window);
        calls = world.ax.counters().total();
        if (!coldCalls) coldCalls = calls;
        found = headers.size();
        benchmark::DoNotOptimize(headers);
    }
    const double floor = tracks + 3;
    state.counters["headers"] = static_cast<double>(found);
    state.counters["ax_calls"] = static_cast<double>(calls);
    state.counters["floor"] = floor;
    state.counters["calls_per_floor"] = static_cast<double>(calls) / floor;
    state.counters["cold_calls_per_floor"] = static_cast<double>(coldCalls.value_or(0)) / floor;
}
BENCHMARK(BM_TrackHeaderWalk)->Arg(50)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
