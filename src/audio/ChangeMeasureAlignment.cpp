/*
 * Scores how alike two clips move over time by sliding one range contour along the other and
 * keeping the best normalised correlation. The PCM overload only computes frame powers and passes
 * them to the other overload, which measure() calls directly with the frames it already has. Since
 * contours have each range's mean removed, a steady gain or tone change hardly affects the score.
 */
#include <algorithm>
#include <cmath>

#include "audio/ChangeMeasure.hpp"

namespace velmora {

namespace {

constexpr double kContourFloor = 1e-5;  // 50 dB under the loudest range power

// Range levels in dB, floored 50 dB under the loudest, each range's mean over the frames taken off:
// how the clip's ranges move in time, whatever its overall balance.
std::vector<ChangeMeasure::RangePowers> contour(const std::vector<ChangeMeasure::RangePowers>& frames) {
    double top = 0;
    for (const auto& row : frames) top = std::max(top, *std::max_element(row.begin(), row.end()));
    // Without frames or without any power there is no contour, and alignment() then returns a
    // score of 0.
    if (!(top > 0)) return {};
    std::vector<ChangeMeasure::RangePowers> out(frames.size());
    ChangeMeasure::RangePowers mean{};
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t r = 0; r < FrequencyRange::kCount; ++r) {
            // The floor keeps zero out of the logarithm and bounds the swing of near-silent
            // frames: with a top of 1, a power of 0 counts as −50 dB.
            out[f][r] = 10 * std::log10(std::max(frames[f][r], top * kContourFloor));
            mean[r] += out[f][r];
        }
    }
    for (auto& m : mean) m /= static_cast<double>(frames.size());
    for (auto& row : out) {
        for (std::size_t r = 0; r < FrequencyRange::kCount; ++r) row[r] -= mean[r];
    }
    return out;
}

}  // namespace

ChangeMeasure::Alignment ChangeMeasure::alignment(std::span<const std::uint8_t> a,
                                                  std::span<const std::uint8_t> b, int sampleRate,
                                                  double maxLagSeconds) {
    return alignment(framePowers(a, sampleRate), framePowers(b, sampleRate), sampleRate, maxLagSeconds);
}

ChangeMeasure::Alignment ChangeMeasure::alignment(const std::vector<RangePowers>& a,
                                                  const std::vector<RangePowers>& b, int sampleRate,
                                                  double maxLagSeconds) {
    const auto first = contour(a);
    const auto second = contour(b);
    if (first.empty() || second.empty() || sampleRate <= 0) return {};

    // This must match the half-frame step of framePowers. At 48000 Hz it is 1024 / 48000, about
    // 21.3 ms, so a limit of 0.5 s allows 23 frames either way.
    const double hop = static_cast<double>(frameLength(sampleRate) / 2) / sampleRate;
    const double lagFrames = std::isfinite(maxLagSeconds) ? std::max(0.0, maxLagSeconds / hop) : 0.0;
    // Capping before the cast keeps a huge limit from overflowing long.
    const auto maxLag =
        static_cast<long>(std::min(lagFrames, static_cast<double>(first.size() + second.size())));
    const auto n1 = static_cast<long>(first.size());
    const auto n2 = static_cast<long>(second.size());

    Alignment best;
    long bestLag = 0;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        double dot = 0, e1 = 0, e2 = 0;
        long pairs = 0;
        // Frame k of the first clip meets frame k + lag of the second; starting at −lag for
        // negative lags keeps that index from going below zero.
        for (long k = std::max(0L, -lag); k < n1 && k + lag < n2; ++k) {
            const auto& x = first[static_cast<std::size_t>(k)];
            const auto& y = second[static_cast<std::size_t>(k + lag)];
            for (std::size_t r = 0; r < FrequencyRange::kCount; ++r) {
                dot += x[r] * y[r];
                e1 += x[r] * x[r];
                e2 += y[r] * y[r];
            }
            ++pairs;
        }
        // At least half of the shorter clip must overlap, since a few frames can correlate well by
        // chance. A side without variation would make the division below 0 by 0.
        if (2 * pairs < std::min(n1, n2) || !(e1 > 0) || !(e2 > 0)) continue;
        const double score = dot / std::sqrt(e1 * e2);
        // The best score starts at 0, so clips that only correlate negatively keep a score and lag
        // of 0.
        if (score > best.alike) {
            best.alike = score;
            bestLag = lag;
        }
    }
    // The sign is turned round: material two frames later in the second clip gives about −0.043 s
    // at 48000 Hz.
    best.lagSeconds = -static_cast<double>(bestLag) * hop;
    return best;
}

}  // namespace velmora
