/*
 * Turns 16-bit PCM clips into the levels by which a track is set against the full mix and the
 * tracks around it. To rank the other tracks, it cuts each one and the mix to their shared length,
 * takes both through the same band measurement, and compares the results range by range. Band
 * levels and crest come back empty, not as a number, where there is nothing to measure. No state
 * is kept between calls.
 */
#include "audio/AskMeasure.hpp"

#include <algorithm>
#include <cmath>

#include "audio/Pcm16.hpp"

namespace velmora {

namespace {

constexpr double kSilenceDb = -60;

}  // namespace

AskMeasure::RangeValues AskMeasure::bandDb(std::span<const std::uint8_t> pcm, int sampleRate,
                                           double levelOffsetDb) {
    RangeValues out{};
    if (!std::isfinite(levelOffsetDb)) return out;
    const auto powers = ChangeMeasure::rangePowers(pcm, sampleRate);
    if (!powers) return out;
    for (std::size_t r = 0; r < FrequencyRange::kCount; ++r) {
        // A range without power stays empty, since its logarithm would be minus infinity. A power
        // of 0.01 with an offset of 6 gives 6 - 20 = -14 dB.
        if (!FrequencyRange::liesOutside(r, sampleRate) && (*powers)[r] > 0) {
            out[r] = levelOffsetDb + 10 * std::log10((*powers)[r]);
        }
    }
    return out;
}

std::optional<double> AskMeasure::crestDb(std::span<const std::uint8_t> pcm) {
    const std::vector<float> samples = pcm16::toFloat(pcm);
    if (samples.empty()) return std::nullopt;
    double peak = 0, sum = 0;
    for (float x : samples) {
        peak = std::max(peak, static_cast<double>(std::abs(x)));
        sum += static_cast<double>(x) * x;
    }
    const double meanSquare = sum / static_cast<double>(samples.size());
    if (!(meanSquare > 0) || !(peak > 0)) return std::nullopt;
    // Peak is an amplitude and the mean square a power, hence 20 and 10. Samples 0.5, 0, 0, 0 give
    // -6 - (-12) = 6 dB.
    return 20 * std::log10(peak) - 10 * std::log10(meanSquare);
}

std::vector<std::uint8_t> AskMeasure::tail(std::span<const std::uint8_t> pcm, int sampleRate,
                                           double seconds) {
    // A length that is not a number, or not positive, keeps nothing; an endless one keeps the clip.
    const double n = std::isnan(seconds) ? 0.0 : std::trunc(std::max(0.0, seconds) * std::max(0, sampleRate));
    // Two bytes per sample; capping before the cast keeps a huge length from overflowing the
    // integer.
    const double wanted = std::min(2 * n, static_cast<double>(pcm.size()));
    const auto count = static_cast<std::size_t>(wanted) & ~std::size_t{1};
    return {pcm.end() - static_cast<std::ptrdiff_t>(count), pcm.end()};
}

AskMeasure::Carriers AskMeasure::carriers(const Snapshot& mix, const std::vector<OtherTrack>& others,
                                          std::size_t top) {
    Carriers out;
    out.carriers.resize(FrequencyRange::kCount);
    for (const auto& other : others) {
        const Snapshot& s = other.snapshot;
        if (s.sampleRate != mix.sampleRate || s.sampleRate <= 0) continue;
        if (!std::isfinite(other.faderDb) || !std::isfinite(s.levelOffsetDb) ||
            !std::isfinite(mix.levelOffsetDb)) {
            continue;
        }
        const double common = static_cast<double>(std::min(s.pcm.size(), mix.pcm.size())) * 0.5 /
                              static_cast<double>(s.sampleRate);
        // Under one shared second the track is left out of both the carriers and the silent list.
        if (common < 1) continue;
        const auto cut = tail(s.pcm, s.sampleRate, common);
        if (ChangeMeasure::rmsDb(cut) + s.levelOffsetDb > kSilenceDb) {
            const auto own = bandDb(cut, s.sampleRate, s.levelOffsetDb);
            const auto whole =
                bandDb(tail(mix.pcm, mix.sampleRate, common), mix.sampleRate, mix.levelOffsetDb);
            for (std::size_t r = 0; r < FrequencyRange::kCount; ++r) {
                if (own[r] && whole[r]) {
                    // Positive means below the mix: mix at -20, track at -30 with a fader of -6
                    // gives 16.
                    out.carriers[r].push_back({other.name, *whole[r] - (*own[r] + other.faderDb)});
                }
            }
        } else {
            out.silent.push_back(other.name);
        }
    }
    for (auto& list : out.carriers) {
        std::erase_if(list, [](const Carrier& c) { return !(c.underDb < kCarrierRangeDb); });
        // Smallest distance first, so the cut to `top` below drops the quietest tracks.
        std::stable_sort(list.begin(), list.end(), [](const Carrier& a, const Carrier& b) {
            if (a.underDb != b.underDb) return a.underDb < b.underDb;
            return a.name < b.name;
        });
        if (list.size() > top) list.resize(top);
    }
    return out;
}

}  // namespace velmora
