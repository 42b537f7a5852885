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

// A plug-in without a map whose Controls view lists `count` parameters: mostly sliders with
// readouts, every fifth a switch and every seventh a pop-up.
sim::SimPluginType bank(int count) {
    sim::SimPluginType t;
    t.name = "Bank";
    for (int i = 1; i <= count; ++i) {
        sim::SimParameterSpec s;
        s.name = "Control " + std::to_string(i);
        s.id = "c" + std::to_string(i);
        if (i % 5 == 0) {
            s.kind = sim::SimControlKind::checkbox;
            s.rawMax = 1;
        } else if (i % 7 == 0) {
            s.kind = sim::SimControlKind::popup;
            s.choices = {"Soft", "Hard", "Clip"};
            s.rawMax = 2;
        } else {
            s.rawMax = 100;
            s.high = 100;
            s.unit = "%";
            s.initial = i;
        }
        t.parameters.push_back(s);
    }
    return t;
}

// Accessibility calls of one plug-in read through the Controls view (the window already open, as
// on every read after the first), beside the floor: each element the read needs, read once — the
// window's, the scroll area's and the table's children, and for each row its children, each cell's
// children and each control (role and value in one request). Counted from the simulated table.
void BM_PluginRead(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // Reads only look learned ranges up; a file that does not exist keeps the user's out of the run.
    LearnedRanges::reset(std::filesystem::temp_directory_path() / "velmora-bench-no-learned-ranges.json");
    sim::SimWorld world(
        sim::ScenarioBuilder().project("Bench").track("Kick").track("Vox").selected().build());
    world.logic.pluginWindows().parameters().add(bank(count));
    world.logic.project().track(2)->plugins = {"Bank"};
    world.logic.refresh();
    LogicInspector logic(testing::logicServices(world));
    PluginMapStore maps;
    PluginInspector inspector(logic, maps);
    const auto main = *logic.findMainWindow();
    const auto slot = logic.findTrackPluginSlots(main).at(0);
    std::size_t read = 0;
    if (!inspector.readPlugin(slot, main, "Vox")) state.SkipWithError("the first read failed");

    double floor = 3;
    std::uint64_t calls = 0;
    for (auto _ : state) {
        world.ax.resetCounters();
        auto result = inspector.readPlugin(slot, main, "Vox");
        calls = world.ax.counters().total();
        read = result ? result->parameters.size() : 0;
        benchmark::DoNotOptimize(result);
    }
    // The read leaves the window in its Editor view: show the table again to count its elements.
    const auto axApp = *logic.logicApplicationElement();
    if (auto window = logic.findPluginWindow(axApp, main))
        logic.switchPluginWindowView(*window, PluginViewPreference::controls);
    world.clock.sleepSeconds(0.5);
    const int id = world.logic.pluginWindows().windows().front().id;
    auto table = world.ax.nodeByKey(sim::SimLogic::kPid, "plugwin/" + std::to_string(id) + "/table");
    if (!table) {
        state.SkipWithError("no Controls table to count");
        return;
    }
    for (const auto& row : table->children) {
        floor += 1 + static_cast<double>(row->children.size());
        for (const auto& cell : row->children) floor += static_cast<double>(cell->children.size());
    }
    state.counters["parameters"] = static_cast<double>(read);
    state.counters["ax_calls"] = static_cast<double>(calls);
    state.counters["floor"] = floor;
    state.counters["calls_per_floor"] = static_cast<double>(calls) / floor;
    LearnedRanges::reset();
}
BENCHMARK(BM_PluginRead)->Arg(80)->Unit(benchmark::kMillisecond);

}  // namespace
