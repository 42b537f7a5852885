// Cost of a depth-first search and of building an element index on a simulated 20,000-element
// window, in time and in accessibility calls. Real calls are IPC round trips, so the call count
// per operation is what to watch.

#include <benchmark/benchmark.h>

#include "kernel/AXElementIndex.hpp"
#include "kernel/AXLocator.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/ax/SimAccessibility.hpp"

namespace velmora {
namespace {

constexpr Pid kPid = 900;

// A plug-in-like window: 20 groups of 40 rows of 25 controls (20,000 elements below the window),
// with the wanted control last in walk order.
struct BigTree {
    BigTree() {
        ax.registerApplication(kPid, nullptr, "Plug-in");
        sim::NodeSpec window("w", "AXWindow");
        int n = 0;
        for (int g = 0; g < 20; ++g) {
            sim::NodeSpec group("g" + std::to_string(g), "AXGroup");
            for (int r = 0; r < 40; ++r) {
                sim::NodeSpec row("r" + std::to_string(g) + "." + std::to_string(r), "AXRow");
                for (int c = 0; c < 24; ++c) {
                    sim::NodeSpec control("c" + std::to_string(n++), "AXSlider");
                    control.set("AXDescription", "Control " + std::to_string(n)).set("AXHelp", "a control");
                    row.add(std::move(control));
                }
                group.add(std::move(row));
            }
            window.add(std::move(group));
        }
        window.children.back().children.back().children.back().set("AXDescription", "Wanted");
        ax.sync(kPid, {window});
        root = ax.elementFor(ax.nodeByKey(kPid, "w"));
        elements = ax.nodeCount(kPid) - 1;
    }
    sim::VirtualClock clock;
    sim::SimAccessibility ax{clock};
    AXElement root;
    std::size_t elements = 0;
};

BigTree& tree() {
    static BigTree t;
    return t;
}

void BM_AXLocatorFindLastElement(benchmark::State& state) {
    auto& t = tree();
    AXTarget wanted{"AXSlider", {}, "Wanted", {}};
    t.ax.resetCounters();
    std::size_t ops = 0;
    for (auto _ : state) {
        auto found = AXLocator::find(t.ax, wanted, t.root, 15);
        benchmark::DoNotOptimize(found);
        if (!found) state.SkipWithError("not found");
        ++ops;
    }
    auto calls = static_cast<double>(t.ax.counters().total()) / static_cast<double>(ops);
    state.counters["elements"] = static_cast<double>(t.elements);
    state.counters["ax_calls_per_op"] = calls;
    state.counters["calls_per_element"] = calls / static_cast<double>(t.elements);
}
BENCHMARK(BM_AXLocatorFindLastElement)->Unit(benchmark::kMillisecond);

void BM_AXElementIndexBuild(benchmark::State& state) {
    auto& t = tree();
    t.ax.resetCounters();
    std::size_t ops = 0;
    for (auto _ : state) {
        auto index = AXElementIndex::build(t.ax, t.root, 15);
        benchmark::DoNotOptimize(index);
        ++ops;
    }
    auto calls = static_cast<double>(t.ax.counters().total()) / static_cast<double>(ops);
    state.counters["elements"] = static_cast<double>(t.elements);
    state.counters["ax_calls_per_op"] = calls;
    state.counters["calls_per_element"] = calls / static_cast<double>(t.elements);
}
BENCHMARK(BM_AXElementIndexBuild)->Unit(benchmark::kMillisecond);

// After the index is built, a lookup costs no accessibility traffic at all.
void BM_AXElementIndexLookup(benchmark::State& state) {
    auto& t = tree();
    auto index = AXElementIndex::build(t.ax, t.root, 15);
    AXTarget wanted{"AXSlider", {}, "Wanted", {}};
    t.ax.resetCounters();
    for (auto _ : state) {
        auto found = index.find(wanted);
        benchmark::DoNotOptimize(found);
    }
    state.counters["ax_calls_per_op"] = static_cast<double>(t.ax.counters().total());
}
BENCHMARK(BM_AXElementIndexLookup)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
