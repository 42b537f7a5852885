#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "logic/LogicInspector.hpp"
#include "logic/MixerSnapshot.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "testing/SimLogicServices.hpp"

namespace {

using namespace velmora;

// A project of 60 tracks with the Mixer closed: 54 plain tracks, a "Bass" with a header of its own
// and a closed "Drums" folder of four tracks, the last a second "Bass" when `hiddenCopy`.
struct SharedNameProject {
    sim::SimWorld world;
    LogicInspector inspector;
    std::size_t strips = 0;

    explicit SharedNameProject(bool hiddenCopy)
        : world(sim::ScenarioBuilder()
                    .project("Bench")
                    .tracks(54)
                    .track("Bass")
                    .folder(
                        "Drums",
                        [&](sim::ScenarioBuilder& f) {
                            f.track("Kick").track("Snare").track("Hats").track(hiddenCopy ? "Bass" : "Toms");
                        },
                        false)
                    .build()),
          inspector(testing::logicServices(world)) {
        for (auto& track : world.logic.project().tracks) {
            if (track.id % 3 == 0) track.plugins = {"Channel EQ", "Compressor"};
            if (track.id % 4 == 0) track.sendBuses = {1, 2};
        }
        strips = world.logic.mixer().stripNames().size();
    }
};

// Runs `ask` once an iteration; it answers nothing when the lookup went as the case expects, else
// what went wrong, and the case fails. Reported from the last iteration: the accessibility calls,
// the waits for Logic to react and their virtual time (real time on a desktop, outside the time
// measured here), and the calls over those of a headers-only read of the name on the same project.
void measure(benchmark::State& state, SharedNameProject& p, const std::function<const char*()>& ask) {
    // The first header read of an inspector also learns each header's children once: the floor is a
    // later one, as the cases' own reads are.
    p.inspector.resolveTrack("Bass");
    p.world.ax.resetCounters();
    if (!p.inspector.resolveTrack("Bass").header) {
        state.SkipWithError("the headers-only read did not find Bass");
        return;
    }
    const double floor = static_cast<double>(p.world.ax.counters().total());
    std::uint64_t calls = 0;
    std::uint64_t waits = 0;
    sim::VirtualClock::Duration waited{};
    for (auto _ : state) {
        p.world.ax.resetCounters();
        p.world.clock.resetCounters();
        if (const char* error = ask()) {
            state.SkipWithError(error);
            return;
        }
        calls = p.world.ax.counters().total();
        waits = p.world.clock.sleepCount();
        waited = p.world.clock.totalSlept();
    }
    if (p.world.logic.mixer().isOpen()) {
        state.SkipWithError("the Mixer was left open");
        return;
    }
    state.counters["ax_calls"] = static_cast<double>(calls);
    state.counters["floor_ax_calls"] = floor;
    state.counters["calls_per_floor"] = static_cast<double>(calls) / floor;
    state.counters["waits"] = static_cast<double>(waits);
    state.counters["waited_ms"] =
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
}

// What the rule for a shared name cost before the Mixer counted: one read of the track headers.
void BM_SharedNameHeadersOnly(benchmark::State& state) {
    SharedNameProject p(false);
    measure(state, p, [&]() -> const char* {
        auto resolution = p.inspector.resolveTrack("Bass");
        if (!resolution.header || resolution.duplicate) return "Bass was not found on one header";
        return nullptr;
    });
}
BENCHMARK(BM_SharedNameHeadersOnly)->Unit(benchmark::kMillisecond);

// A name one header carries: the Mixer is opened, all its strips read in that session, and closed.
void sharedNameWithMixer(benchmark::State& state, bool hiddenCopy) {
    SharedNameProject p(hiddenCopy);
    measure(state, p, [&]() -> const char* {
        const auto began = p.inspector.mixerSessionsBegun;
        if (p.inspector.trackNameShared("Bass", true) != std::optional<bool>(hiddenCopy))
            return "the name was not judged as the project has it";
        if (p.inspector.mixerSessionsBegun != began + 1) return "no Mixer session was begun";
        if (p.inspector.lastMixerSnapshotSession != p.inspector.mixerSessionsBegun ||
            !p.inspector.lastMixerSnapshot || p.inspector.lastMixerSnapshot->strips.size() != p.strips)
            return "the strips were not all read in the call's session";
        return nullptr;
    });
}

void BM_SharedNameOwnName(benchmark::State& state) {
    sharedNameWithMixer(state, false);
}
BENCHMARK(BM_SharedNameOwnName)->Unit(benchmark::kMillisecond);

void BM_SharedNameHiddenCopy(benchmark::State& state) {
    sharedNameWithMixer(state, true);
}
BENCHMARK(BM_SharedNameHiddenCopy)->Unit(benchmark::kMillisecond);

}  // namespace
