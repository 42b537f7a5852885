#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

// Synthetic clips for the audio tests and benchmarks: sines, noise, clicks and a short stretch of
// music, as real samples in −1 … 1 and as mono signed 16-bit little-endian PCM.
namespace velmora::testing {

// Samples scaled by 32768 and rounded, limited to the 16-bit range, as little-endian bytes.
inline std::vector<std::uint8_t> toPcm(const std::vector<double>& samples) {
    std::vector<std::uint8_t> out;
    out.reserve(samples.size() * 2);
    for (double s : samples) {
        const auto v = static_cast<std::int16_t>(std::clamp(std::round(s * 32768.0), -32768.0, 32767.0));
        const auto u = static_cast<std::uint16_t>(v);
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

inline std::vector<double> sine(double hz, double amplitude, std::size_t count, int sampleRate) {
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate);
    }
    return out;
}

// The frequency of bin `bin` of an n-point transform: a sine there falls on a bin centre.
inline double binCentreHz(std::size_t bin, std::size_t n, int sampleRate) {
    return static_cast<double>(bin) * sampleRate / static_cast<double>(n);
}

// Uniform white noise in −amplitude … amplitude, the same for the same seed on every platform.
inline std::vector<double> whiteNoise(double amplitude, std::size_t count, std::uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::vector<double> out(count);
    for (double& s : out) s = amplitude * (2.0 * (static_cast<double>(random()) / 4294967295.0) - 1.0);
    return out;
}

// Pink (−3 dB per octave) noise by Paul Kellet's filter over white noise, scaled to `amplitude` peak.
inline std::vector<double> pinkNoise(double amplitude, std::size_t count, std::uint32_t seed = 1) {
    const std::vector<double> white = whiteNoise(1.0, count, seed);
    std::vector<double> out(count);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, peak = 1e-12;
    for (std::size_t i = 0; i < count; ++i) {
        const double w = white[i];
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        out[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        peak = std::max(peak, std::fabs(out[i]));
    }
    for (double& s : out) s *= amplitude / peak;
    return out;
}

// Single-sample clicks of `amplitude` every `interval` samples, silence between.
inline std::vector<double> clicks(double amplitude, std::size_t interval, std::size_t count) {
    std::vector<double> out(count, 0.0);
    for (std::size_t i = 0; i < count; i += interval) out[i] = amplitude;
    return out;
}

// Noise bursts of `length` samples every `period` samples, silence between: level jumps.
inline std::vector<double> bursts(double amplitude, std::size_t period, std::size_t length, std::size_t count,
                                  std::uint32_t seed = 5) {
    std::vector<double> out = whiteNoise(amplitude, count, seed);
    for (std::size_t i = 0; i < count; ++i) {
        if (i % period >= length) out[i] = 0;
    }
    return out;
}

// A short groove at `bpm`: a decaying kick on every beat, a noise hat on the off-beats and a
// sustained three-note chord, so a picture of it shows hits, a bed and steady partials.
inline std::vector<double> groove(double seconds, int sampleRate, double bpm = 120) {
    const auto count = static_cast<std::size_t>(seconds * sampleRate);
    const auto beat = static_cast<std::size_t>(60.0 / bpm * sampleRate);
    const std::vector<double> hiss = whiteNoise(1.0, count, 7);
    std::vector<double> out(count, 0.0);
    const double chord[] = {220.0, 277.18, 329.63};
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        double v = 0;
        for (double f : chord) v += 0.08 * std::sin(2.0 * std::numbers::pi * f * t);
        const std::size_t inBeat = i % beat;
        const double kt = static_cast<double>(inBeat) / sampleRate;
        v += 0.5 * std::exp(-kt * 18.0) *
             std::sin(2.0 * std::numbers::pi * (50.0 + 90.0 * std::exp(-kt * 30.0)) * kt);
        const std::size_t offBeat = (i + beat / 2) % beat;
        v += 0.12 * std::exp(-static_cast<double>(offBeat) / sampleRate * 60.0) * hiss[i];
        out[i] = std::clamp(v, -1.0, 1.0);
    }
    return out;
}

}  // namespace velmora::testing
