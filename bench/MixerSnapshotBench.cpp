#include <benchmark/benchmark.h>

#include <memory>

#include "logic/LogicInspector.hpp"
#include "logic/MixerSnapshot.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "testing/SimLogicServices.hpp"

namespace {

using namespace velmora;

// The elements a snapshot must read at least once: the pane, each strip, each of its controls and
// the controls inside its groups (an insert's "open" and "bypass", a send's "bypass").
std::size_t neededElements(const std::shared_ptr<sim::SimNode>& pane) {
    std::size_t count = 1;
    for (const auto& strip : pane->children) {
        count += 1 + strip->children.size();
        for (const auto& child : strip->children)
            if (child->role() == "AXGroup") count += child->children.size();
    }
    return count;
}

// Accessibility calls of one fresh Mixer snapshot of 60 strips (the user's Mixer already open),
// beside the floor of reading every needed element once.
void BM_MixerSnapshot(benchmark::State& state) {
    const int strips = static_cast<int>(state.range(0));
    sim::SimWorld world(sim::ScenarioBuilder().project("Bench").tracks(strips - 2).build());
    for (auto& track : world.logic.project().tracks) {
        if (track.id % 3 == 0) track.plugins = {"Channel EQ", "Compressor"};
        if (track.id % 4 == 0) track.sendBuses = {1, 2};
    }
    auto* mixer = &world.logic.mixer();
    mixer->openNow(world.logic.state().mainWindowFrame);
    LogicInspector inspector(testing::logicServices(world));
    const double floor =
        static_cast<double>(neededElements(world.ax.nodeByKey(sim::SimLogic::kPid, mixer->paneKey())));

    std::uint64_t calls = 0;
    std::size_t read = 0;
    for (auto _ : state) {
        world.ax.resetCounters();
        auto snapshot = inspector.readMixerSnapshot();
        calls = world.ax.counters().total();
        read = snapshot ? snapshot->strips.size() : 0;
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["strips"] = static_cast<double>(read);
    state.counters["ax_calls"] = static_cast<double>(calls);
    state.counters["floor"] = floor;
    state.counters["calls_per_floor"] = static_cast<double>(calls) / floor;
}
BENCHMARK(BM_MixerSnapshot)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
