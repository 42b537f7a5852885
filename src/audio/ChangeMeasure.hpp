#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/FrequencyRange.hpp"
#include "capture/AudioSnapshotStore.hpp"

namespace velmora {

// Before/after comparison of a track over identical bars: first verifies both clips hold the same
// material, then compares overall level and each band. Also hosts the band splitter used by the
// rest of the analysis. All functions are pure and thread-safe.
class ChangeMeasure {
  public:
    using Snapshot = AudioSnapshotStore::Snapshot;
    using RangePowers = std::array<double, FrequencyRange::kCount>;

    static const std::array<FrequencyRange, FrequencyRange::kCount>& ranges() {
        return FrequencyRange::all();
    }

    // What a change did between two listens.
    struct Result {
        struct Band {
            std::string name;  // the range's label
            double deltaDb = 0;
            bool operator==(const Band&) const = default;
        };
        double levelDb = 0;       // after minus before, offsets included
        std::vector<Band> bands;  // ranges measured in both clips, in range order
        double seconds = 0;       // the length compared
        bool operator==(const Result&) const = default;

        // The band that moved most; the first among equals.
        std::optional<Band> biggest() const;
    };

    // Why two listens could not be compared.
    enum class Unmeasurable {
        differentBars,      // not the same bar, or no bar
        notListens,         // one of them was captured from the user's own playback
        tooShort,           // under 4 seconds in common, or no whole analysis frame
        notFinite,          // a duration or level offset that is not a number
        silent,             // a clip at −60 dB or quieter
        sampleRatesDiffer,  // or a rate that is not positive
        differentMaterial,  // the two clips do not hold the same music
    };

    static constexpr double kMinSeconds = 4;
    static constexpr double kSilenceDb = -60;
    static constexpr double kMaxLagSeconds = 0.5;

    // The analysis frame length at a sample rate: 1024 up to 24 kHz, 2048 above.
    static std::size_t frameLength(int sampleRate);
    // Per analysis frame, the power of each range (Hann window, real FFT, squared magnitudes).
    static std::vector<RangePowers> framePowers(std::span<const std::uint8_t> pcm, int sampleRate);
    // Accumulated over every frame; nullopt for a clip too short for even one.
    static std::optional<RangePowers> rangePowers(std::span<const std::uint8_t> pcm, int sampleRate);
    // 10 × log10 of the mean square; −180 for no sample or a silent clip.
    static double rmsDb(std::span<const std::uint8_t> pcm);
    // Whether two snapshots come from one listening pass.
    static bool samePass(const Snapshot& a, const Snapshot& b);

    struct Alignment {
        double alike = 0;  // the best correlation of the two clips' range contours, 0 to 1
        double lagSeconds = 0;
    };
    static Alignment alignment(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                               int sampleRate, double maxLagSeconds);
    // The same on frame powers already computed at that sample rate.
    static Alignment alignment(const std::vector<RangePowers>& a, const std::vector<RangePowers>& b,
                               int sampleRate, double maxLagSeconds);
    // The sum over the frames; nothing without frames.
    static std::optional<RangePowers> rangePowers(const std::vector<RangePowers>& frames);

    // The comparison, or the reason it could not be made.
    static std::variant<Result, Unmeasurable> measure(const Snapshot& before, const Snapshot& after,
                                                      double minSameMaterial);
    static std::optional<Result> compare(const Snapshot& before, const Snapshot& after,
                                         double minSameMaterial);

    // "- Bass, bar 5 on, 8 s before against after: level +1.0 dB; highs (5 to 10 kHz) +6.0 dB."
    static std::string line(std::string_view track, const Result& result, int bar, double noiseDb);

    // The first `seconds` of a snapshot's clip; nothing when that is not one whole sample.
    static std::optional<std::vector<std::uint8_t>> head(const Snapshot& snapshot, double seconds);
    // "+1.5" or "−1.5" (U+2212), the magnitude with one decimal.
    static std::string signedDb(double value);
};

}  // namespace velmora
