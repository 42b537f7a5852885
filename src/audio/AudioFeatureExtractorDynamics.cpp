/*
 * Turns a series of frame levels in dB into hit statistics and one class name. A first pass
 * collects the indices where the level jumps, a second measures attack, decay and body around each
 * of them, and the median of each list becomes the result. A list may stay empty, which leaves its
 * figure unset, and the choice of name allows for that.
 */
#include <algorithm>
#include <cmath>
#include <numeric>

#include "audio/AudioFeatureExtractor.hpp"

namespace velmora {

namespace {

constexpr double kMinimumFrameStep = 0.001;
constexpr double kOnsetRiseDb = 6.0;
constexpr double kOnsetFloorUnderMeanDb = 6.0;
constexpr double kMinimumOnsetSpacing = 0.12;
constexpr double kPeakSearch = 0.06;
constexpr double kDecayDepthDb = 10.0;
constexpr double kBodyFrom = 0.3;
constexpr double kBodyTo = 0.6;

// The element at count / 2 of the sorted values (the upper middle for an even count).
std::optional<double> median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string characterOf(std::size_t onsets, double hitsPerSecond, double peakOverMean,
                        const std::optional<double>& attack, const std::optional<double>& decay,
                        const std::optional<double>& body) {
    // With so few hits only the distance from peak to mean decides: two hits in 10 s are 0.2 per
    // second and end here.
    if (onsets < 2 || hitsPerSecond < 0.3) {
        return peakOverMean < 6 ? "steady, sustained" : "sparse hits over a low bed";
    }
    // An unset body falls through to the attack test, while an unset decay gives the second name.
    if (body && *body <= -12) {
        return decay && *decay < 250 ? "punchy attack, short body" : "strong attack, falls away";
    }
    if (attack && *attack >= 12) return "hard attack with sustained body";
    if (peakOverMean < 5) return "dense and even (little dynamic movement)";
    return "moderate attack, sustained body";
}

bool allFinite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

std::optional<AudioFeatureExtractor::Dynamics> AudioFeatureExtractor::dynamics(std::span<const double> levels,
                                                                               std::span<const double> starts,
                                                                               double durationSec) {
    const std::size_t n = levels.size();
    if (n < 4 || starts.size() != n) return std::nullopt;
    if (!allFinite(levels) || !allFinite(starts) || std::isnan(durationSec)) return std::nullopt;

    const double peak = *std::max_element(levels.begin(), levels.end());
    const double mean = std::accumulate(levels.begin(), levels.end(), 0.0) / static_cast<double>(n);
    // The lower bound keeps the divisions by step defined when the start times are all equal or
    // run backwards.
    const double step = std::max((starts[n - 1] - starts[0]) / static_cast<double>(n - 1), kMinimumFrameStep);
    if (!std::isfinite(step)) return std::nullopt;

    std::vector<std::size_t> onsets;
    for (std::size_t i = 2; i < n;) {
        // Taking the lower of two earlier frames catches a rise spread over both: -30, -26.5, -23
        // rises by 7 dB, though neither step reaches 6.
        const bool rises = levels[i] - std::min(levels[i - 1], levels[i - 2]) >= kOnsetRiseDb;
        const bool loudEnough = levels[i] > mean - kOnsetFloorUnderMeanDb;
        const bool spaced =
            onsets.empty() || step * static_cast<double>(i - onsets.back()) >= kMinimumOnsetSpacing;
        if (rises && loudEnough && spaced) {
            onsets.push_back(i);
            // The next frame would still be compared with the quiet one before this hit, so it is
            // skipped even where a long step satisfies the spacing test.
            i += 2;
        } else {
            i += 1;
        }
    }

    // The step is at least 1 ms, so these windows are at most 600 frames.
    const auto a = static_cast<std::size_t>(std::floor(kPeakSearch / step));
    const auto b = static_cast<std::size_t>(std::floor(kBodyFrom / step));
    const auto c = static_cast<std::size_t>(std::floor(kBodyTo / step));

    std::vector<double> attacks, decays, bodies;
    for (std::size_t o : onsets) {
        // At a step of 0.016 s, a is 3 and the peak is sought up to four frames after the onset.
        const std::size_t searchEnd = std::min(o + a + 1, n - 1);
        std::size_t p = o;
        for (std::size_t i = o + 1; i <= searchEnd; ++i) {
            if (levels[i] > levels[p]) p = i;
        }
        const double hit = levels[p];
        attacks.push_back(hit - std::min(levels[o - 1], levels[o - 2]));

        // The peak can land on a following onset, so the search goes past p, not o; next is then
        // greater than p and next - p can't wrap around.
        const auto later = std::upper_bound(onsets.begin(), onsets.end(), p);
        const std::size_t next = later == onsets.end() ? n : *later;

        for (std::size_t l = 0; l < next - p; ++l) {
            if (levels[p + l] <= hit - kDecayDepthDb) {
                decays.push_back(step * static_cast<double>(l) * 1000.0);
                break;
            }
        }

        const std::size_t from = p + b;
        const std::size_t to = std::min(p + c, next - 1);
        // The body needs two frames or more before the next onset; at 0.016 s the window is p + 18
        // to p + 37.
        if (from < to) {
            double sum = 0;
            for (std::size_t i = from; i <= to; ++i) sum += levels[i];
            bodies.push_back(sum / static_cast<double>(to - from + 1) - hit);
        }
    }

    Dynamics d;
    d.peakRmsDb = peak;
    d.meanRmsDb = mean;
    d.hitsPerSecond = durationSec > 0 ? static_cast<double>(onsets.size()) / durationSec : 0.0;
    d.attackDb = median(std::move(attacks));
    d.decayMs = median(std::move(decays));
    d.bodyDb = median(std::move(bodies));
    d.character = characterOf(onsets.size(), d.hitsPerSecond, peak - mean, d.attackDb, d.decayMs, d.bodyDb);
    return d;
}

}  // namespace velmora
