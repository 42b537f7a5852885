#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "support/AppPaths.hpp"
#include "testing/SimLogicServices.hpp"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

// A support folder of its own for the playhead trace the reads write, removed afterwards.
struct TraceFolder {
    fs::path path;
    TraceFolder() {
        std::string templ = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        path = ::mkdtemp(templ.data());
        ::setenv(AppPaths::kSupportDirEnv, path.c_str(), 1);
    }
    ~TraceFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
        ::unsetenv(AppPaths::kSupportDirEnv);
    }
};

// Accessibility calls of one full arrangement read (calibration, every lane and every region),
// beside the floor: the elements any read must at least look at (the "Tracks contents" area, each
// lane and each region).
void BM_ArrangementRead(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(0));
    const int regions = static_cast<int>(state.range(1));
    TraceFolder traceFolder;
    sim::ScenarioBuilder builder;
    builder.project("Bench");
    for (int t = 1; t <= tracks; ++t) {
        builder.track("Track " + std::to_string(t));
        for (int r = 0; r < regions; ++r)
            builder.region("Take " + std::to_string(r + 1), 1 + 4 * r, 3 + 4 * r);
    }
    sim::SimWorld world(builder.build());
    LogicInspector inspector(testing::logicServices(world));
    auto window =
        world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::mainWindowKey()));
    std::uint64_t calls = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        inspector.lastFullRead.reset();  // a full read each time, never the cached one
        world.ax.resetCounters();
        auto read = inspector.readArrangement(window);
        calls = world.ax.counters().total();
        rows = read.size();
        benchmark::DoNotOptimize(read);
    }
    const double floor = 1.0 + tracks + static_cast<double>(tracks) * regions;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["ax_calls"] = static_cast<double>(calls);
    state.counters["floor"] = floor;
    state.counters["calls_per_floor"] = static_cast<double>(calls) / floor;
}
BENCHMARK(BM_ArrangementRead)->Args({60, 10})->Unit(benchmark::kMillisecond);

}  // namespace
