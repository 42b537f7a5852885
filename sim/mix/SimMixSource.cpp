/*
 * Computes a source's sample directly from its position, with no playback state to advance. The
 * factories fix the kind and turn decibel levels into linear amplitudes, and at() branches on that
 * kind. A WAV file is loaded once, and copies of its source share the same read-only samples.
 */
#include "sim/mix/SimMixSource.hpp"

#include <cmath>
#include <numbers>

#include "sim/plugin/SimPluginSignal.hpp"

namespace velmora::sim {

namespace {

double fromDb(double db) {
    return std::pow(10.0, db / 20.0);
}

// A counter-based generator: the same position and seed always give the same value.
double hashNoise(std::int64_t position, std::uint32_t seed) {
    std::uint64_t z =
        static_cast<std::uint64_t>(position) * 0x9E3779B97F4A7C15ull + seed * 0xD1B54A32D192ED03ull;
    // Shifts and wrapping multiplications spread each input bit over the word, so neighbouring
    // positions give unrelated values.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Keeps the top 53 bits, which a double holds exactly. A shifted value of 2^52 gives 0.5,
    // which maps to 0; the result stays below 1.
    return static_cast<double>(z >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0;  // uniform -1..1
}

}  // namespace

SimMixSource SimMixSource::sine(double frequency, double peakDbfs) {
    SimMixSource s;
    s.kind_ = Kind::Sine;
    s.frequency_ = frequency;
    s.amplitude_ = fromDb(peakDbfs);
    return s;
}

SimMixSource SimMixSource::noise(double rmsDbfs, std::uint32_t seed) {
    SimMixSource s;
    s.kind_ = Kind::Noise;
    // Uniform noise in -a..a has an RMS of a / sqrt(3).
    s.amplitude_ = fromDb(rmsDbfs) * std::sqrt(3.0);
    s.seed_ = seed;
    return s;
}

SimMixSource SimMixSource::silence() {
    return {};
}

std::optional<SimMixSource> SimMixSource::fromWav(const std::string& path) {
    auto wav = SimPluginSignal::fromWav(path);
    // An empty loop is refused here because at() takes positions modulo the sample count.
    if (!wav || wav->loopLength() == 0) return std::nullopt;
    SimMixSource s;
    s.kind_ = Kind::Samples;
    s.samplesRate_ = wav->sampleRate();
    s.samples_ = std::make_shared<const std::vector<float>>(wav->next(wav->loopLength()));
    return s;
}

double SimMixSource::at(std::int64_t position, int sampleRate) const {
    switch (kind_) {
        case Kind::Silence:
            return 0;
        case Kind::Sine: {
            // The phase from the position modulo one period keeps precision over long songs.
            const double t = static_cast<double>(position) / sampleRate;
            const double cycles = frequency_ * t;
            return amplitude_ * std::sin(2 * std::numbers::pi * (cycles - std::floor(cycles)));
        }
        case Kind::Noise:
            return amplitude_ * hashNoise(position, seed_);
        case Kind::Samples: {
            const auto& v = *samples_;
            // Converts to the file's rate: with a mix at 16000 and a file at 8000, position 5
            // gives 2.5, halfway between samples 2 and 3.
            const double x = static_cast<double>(position) * samplesRate_ / sampleRate;
            const double base = std::floor(x);
            const auto n = static_cast<std::int64_t>(v.size());
            // The remainder keeps its sign in C++, so n is added: with n = 4, index -1 becomes 3.
            // Index 4 becomes 0, so interpolation runs smoothly across the loop seam.
            auto index = [&](std::int64_t i) { return static_cast<std::size_t>(((i % n) + n) % n); };
            const auto i = static_cast<std::int64_t>(base);
            const double frac = x - base;
            return v[index(i)] * (1 - frac) + v[index(i + 1)] * frac;
        }
    }
    return 0;
}

}  // namespace velmora::sim
