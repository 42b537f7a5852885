// Audio analysis cost on a 24-second clip at 48 kHz: feature extraction and a spectrogram render,
// each alone and both together as the listen path runs them, and the change measurement of two
// listens and the range levels of one, reported as a multiple of one plain
// windowed FFT pass over the same clip (the floor).
#include <algorithm>
#include <chrono>

#include <benchmark/benchmark.h>

#include "audio/AskMeasure.hpp"
#include "audio/AudioFeatureExtractor.hpp"
#include "audio/ChangeMeasure.hpp"
#include "audio/ClipSpectra.hpp"
#include "audio/Pcm16.hpp"
#include "audio/RealFft.hpp"
#include "audio/SpectrogramRenderer.hpp"
#include "testing/AudioSignals.hpp"

namespace {

using namespace velmora;

constexpr int kSampleRate = 48000;
constexpr double kSeconds = 24.0;

const std::vector<std::uint8_t>& clip() {
    static const std::vector<std::uint8_t> pcm = testing::toPcm(testing::groove(kSeconds, kSampleRate));
    return pcm;
}

// One pass of 2048-point Hann-windowed power spectra, half-overlapped, over the clip's samples.
float plainFftPass(const std::vector<float>& samples, RealFft& fft, const std::vector<float>& window) {
    const std::size_t n = fft.size();
    std::vector<float> windowed(n), power(n / 2);
    float sum = 0;
    for (std::size_t start = 0; start + n <= samples.size(); start += n / 2) {
        for (std::size_t i = 0; i < n; ++i) windowed[i] = samples[start + i] * window[i];
        fft.power(windowed, power);
        sum += power[1];
    }
    return sum;
}

using Seconds = std::chrono::duration<double>;

// Seconds per plain FFT pass, the best of several timed runs (decoding the samples included,
// as every measured operation starts from the PCM bytes too).
double floorSeconds() {
    static const double seconds = [] {
        auto fft = RealFft::create(2048);
        const auto window = RealFft::hannWindow(2048);
        double best = 1e9;
        for (int run = 0; run < 15; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const auto samples = pcm16::toFloat(clip());
            benchmark::DoNotOptimize(plainFftPass(samples, *fft, window));
            best = std::min(best, Seconds(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    }();
    return seconds;
}

template <typename Body>
void timeAgainstFloor(benchmark::State& state, Body body) {
    const double floor = floorSeconds();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        total += Seconds(std::chrono::steady_clock::now() - start).count();
    }
    const double perIteration = total / static_cast<double>(state.iterations());
    state.counters["ms"] = perIteration * 1000;
    state.counters["floor_ms"] = floor * 1000;
    state.counters["x_floor"] = perIteration / floor;
}

void BM_PlainFftPass(benchmark::State& state) {
    auto fft = RealFft::create(2048);
    const auto window = RealFft::hannWindow(2048);
    timeAgainstFloor(state, [&] {
        const auto samples = pcm16::toFloat(clip());
        benchmark::DoNotOptimize(plainFftPass(samples, *fft, window));
    });
}

void BM_ExtractFeatures(benchmark::State& state) {
    timeAgainstFloor(state,
                     [] { benchmark::DoNotOptimize(AudioFeatureExtractor::extract(clip(), kSampleRate)); });
}

void BM_RenderSpectrogram(benchmark::State& state) {
    timeAgainstFloor(state, [] {
        benchmark::DoNotOptimize(SpectrogramRenderer::renderClipJPEG(clip(), kSampleRate, kSeconds, 1, 120.0,
                                                                     std::string("Groove")));
    });
}

// Both, as the listen path runs them on one capture: the clip's spectra once, then the features
// and the picture from them.
void BM_FeaturesAndSpectrogram(benchmark::State& state) {
    timeAgainstFloor(state, [] {
        auto spectra = ClipSpectra::forClip(clip(), kSampleRate);
        if (!spectra) return;
        benchmark::DoNotOptimize(AudioFeatureExtractor::extract(*spectra));
        benchmark::DoNotOptimize(
            SpectrogramRenderer::renderClipJPEG(*spectra, kSeconds, 1, 120.0, std::string("Groove")));
    });
}

AudioSnapshotStore::Snapshot listenOf(const std::vector<std::uint8_t>& pcm) {
    AudioSnapshotStore::Snapshot s;
    s.bar = 1;
    s.sampleRate = kSampleRate;
    s.durationSeconds = kSeconds;
    s.pcm = pcm;
    return s;
}

// The before-and-after comparison of two listens of the clip: each clip's range powers and its
// contour for the alignment search.
void BM_CompareListens(benchmark::State& state) {
    const auto before = listenOf(clip());
    auto louder = pcm16::decode(clip());
    for (auto& s : louder) s = static_cast<std::int16_t>(s * 3 / 4);
    const auto after = listenOf(pcm16::encode(louder));
    timeAgainstFloor(state, [&] { benchmark::DoNotOptimize(ChangeMeasure::compare(before, after, 0.5)); });
}

// The range levels of one clip, as the study of a track reads them.
void BM_RangeLevels(benchmark::State& state) {
    timeAgainstFloor(state, [] { benchmark::DoNotOptimize(AskMeasure::bandDb(clip(), kSampleRate, 0)); });
}

BENCHMARK(BM_PlainFftPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractFeatures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderSpectrogram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeaturesAndSpectrogram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareListens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeLevels)->Unit(benchmark::kMillisecond);

}  // namespace
