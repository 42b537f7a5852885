// The capture stores on the ingest path: writing one 100-ms chunk of 16 kHz audio into an
// instance's ring among 64 instances, and cutting a 29-second passive segment of all 64 rings.
// The floor for each is copying the same number of samples with std::copy in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "capture/AudioSnapshotStore.hpp"
#include "sim/VirtualClock.hpp"

namespace {

using namespace velmora;

constexpr int kInstances = 64;
constexpr int kRate = 16000;
// Integer division: 16000 / 10 = 1600 samples, a tenth of a second.
constexpr std::size_t kChunk = kRate / 10;

// Repeatable samples: a ramp in steps of 37, offset by 101 per seed and wrapped below 20000, so
// every value fits a 16-bit sample. Seed 1 starts 101, 138, 175.
std::vector<std::int16_t> chunk(int seed) {
    std::vector<std::int16_t> out(kChunk);
    for (std::size_t i = 0; i < kChunk; ++i)
        out[i] = static_cast<std::int16_t>((i * 37 + static_cast<std::size_t>(seed) * 101) % 20000);
    return out;
}

void BM_ChunkCopyFloor(benchmark::State& state) {
    auto samples = chunk(1);
    std::vector<std::int16_t> ring(kRate * 45);
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy(samples.begin(), samples.end(), ring.begin() + static_cast<std::ptrdiff_t>(at));
        // Wrapping one chunk short of the end keeps every copy inside the ring: of 720000 samples
        // the last start is 716800, and the next, 718400, becomes 0.
        at = (at + kChunk) % (ring.size() - kChunk);
        benchmark::DoNotOptimize(ring.data());
    }
}
BENCHMARK(BM_ChunkCopyFloor);

void BM_AppendChunk(benchmark::State& state) {
    sim::VirtualClock clock;
    AudioSnapshotStore store(clock);
    auto samples = chunk(1);
    int instance = 0;
    for (auto _ : state) {
        store.appendChunk("instance-" + std::to_string(instance), "Track", kRate, samples, 0, -3.0);
        instance = (instance + 1) % kInstances;
        // Time moves one chunk length only after all 64 instances have had their chunk, so each
        // ring gets audio at the rate the clock runs.
        if (instance == 0) clock.advanceSeconds(0.1);
    }
}
BENCHMARK(BM_AppendChunk);

// One iteration copies 29 seconds, 464000 samples, once per instance, all from the same source
// ring.
void BM_PassiveSegmentCopyFloor(benchmark::State& state) {
    std::vector<std::int16_t> ring(kRate * 45, 7);
    std::vector<std::int16_t> out(kRate * 29);
    for (auto _ : state) {
        for (int i = 0; i < kInstances; ++i) {
            std::copy(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(out.size()), out.begin());
            benchmark::DoNotOptimize(out.data());
        }
    }
}
BENCHMARK(BM_PassiveSegmentCopyFloor)->Unit(benchmark::kMillisecond);

void BM_PassiveSegment(benchmark::State& state) {
    sim::VirtualClock clock;
    AudioSnapshotStore store(clock);
    // Filled before timing starts: 45 seconds for each instance, ten chunks to every clock second,
    // so the 29-second cut lies within what was appended.
    for (int second = 0; second < 45; ++second) {
        for (int step = 0; step < 10; ++step)
            for (int i = 0; i < kInstances; ++i)
                store.appendChunk("instance-" + std::to_string(i), "Track " + std::to_string(i), kRate,
                                  chunk(i), 0, std::nullopt);
        clock.advanceSeconds(1);
    }
    for (auto _ : state) {
        // The clock stands still during the timed loop, so each iteration asks for the same
        // stretch.
        auto cut = store.finalizePassiveSegment(29, clock.now(), 1, {});
        benchmark::DoNotOptimize(cut.tracks.data());
    }
}
BENCHMARK(BM_PassiveSegment)->Unit(benchmark::kMillisecond);

}  // namespace
