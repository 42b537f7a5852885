#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/ClipSpectra.hpp"

namespace velmora {

// Feature extraction for a mono 16-bit clip, producing what the assistant works from:
// third-octave bands with stability, resonances, a one-second-resolution timeline, and clip-wide
// sibilance, sub energy, crest factor, pumping, spectral flatness, transient density and dynamics.
// No shared state (each call allocates its own FFT and buffers), so it is safe to call in parallel.
class AudioFeatureExtractor {
  public:
    // One third-octave band of the clip's mean spectrum.
    struct OctaveBand {
        double centerHz = 0;
        double energyDb = 0;
        double stability = 0;  // 1 for a steady band, 0 at 20 dB or more of 10th-to-90th spread
        bool operator==(const OctaveBand&) const = default;
    };

    // A narrow resonance standing above the smoothed spectrum.
    struct Peak {
        double centerHz = 0;
        double prominenceDb = 0;
        double qApprox = 0;
        double sustain = 0;  // share of frames in which the resonance is present
        bool operator==(const Peak&) const = default;
    };

    // The figures of one second of the clip.
    struct TimelineSecond {
        int secondIndex = 0;
        double rmsDb = 0;
        std::optional<double> dominantPeakHz;  // present together with dominantPeakDb
        std::optional<double> dominantPeakDb;  // the prominence of the dominant peak
        double sibilancePeakDb = 0;
        double subBandDb = 0;
        bool operator==(const TimelineSecond&) const = default;
    };

    // The level shape of a clip: its hits, their attack, decay and body, and a class name.
    struct Dynamics {
        double peakRmsDb = 0;
        double meanRmsDb = 0;
        double hitsPerSecond = 0;
        std::optional<double> attackDb;
        std::optional<double> decayMs;
        std::optional<double> bodyDb;
        std::string character;
        bool operator==(const Dynamics&) const = default;

        // JSON object keyed by member name; unset optionals are omitted.
        nlohmann::json toJson() const;
        // Strict reading: a missing or mistyped required key gives nothing.
        static std::optional<Dynamics> fromJson(const nlohmann::json& json);
    };

    // Everything measured on one clip, and the three texts the language model reads of it.
    struct Features {
        std::vector<OctaveBand> octaveSpectrum;
        std::vector<Peak> resonantPeaks;  // at most 5, strongest first
        std::vector<TimelineSecond> timeline;
        double sibilancePeakDb = -100;
        double subBandDb = -120;
        double crestDb = 0;
        double pumpingScore = 0;
        double spectralFlatness = 0;
        double transientsPerSecond = 0;
        std::optional<Dynamics> dynamics;  // absent for fewer than 4 frames

        // Compact single-line summary of the features above.
        std::string toolResultSummary() const;
        // The bands relative to the loudest band; empty without bands.
        std::string spectrumSummary() const;
        // A compact entry per second; empty without a timeline.
        std::string timelineSummary() const;

        // JSON object keyed by member name; unset optionals are omitted.
        nlohmann::json toJson() const;
        // Strict reading: a missing or mistyped required key gives nothing.
        static std::optional<Features> fromJson(const nlohmann::json& json);

        bool operator==(const Features&) const = default;
    };

    // The nominal preferred third-octave centres, 25 Hz to 16 kHz.
    static constexpr std::array<double, 29> kThirdOctaveCentersHz = {
        25,  31.5, 40,   50,   63,   80,   100,  125,  160,  200,  250,  315,   400,   500,  630,
        800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000};

    // Analyses mono s16le PCM at `sampleRate` Hz. nullopt if the clip doesn't fill a single frame
    // or the rate is under 1 Hz.
    static std::optional<Features> extract(std::span<const std::uint8_t> pcm, int sampleRate);
    // The same from a clip's spectra computed beforehand (the same figures, to the bit); nothing
    // when they are not of the rate's frame length at a hop that divides half of it.
    static std::optional<Features> extract(const ClipSpectra& spectra);

    // The level shape from per-frame RMS levels (dB) and the frames' start times (s); nothing for
    // fewer than 4 frames, lists of different lengths or non-finite input.
    static std::optional<Dynamics> dynamics(std::span<const double> frameRmsDb,
                                            std::span<const double> frameStartSec, double durationSec);

    // The analysis frame length used at a sample rate: 1024 up to 24 kHz, 2048 above.
    static std::size_t fftSizeFor(int sampleRate) { return sampleRate <= 24000 ? 1024 : 2048; }
};

}  // namespace velmora
