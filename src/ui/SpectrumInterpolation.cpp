/*
 * Samples a smooth curve through the band ratios on a logarithmic frequency axis. Frequencies and
 * sample indexes are both mapped to a 0 to 1 fraction, and that shared fraction lets a sample find
 * the two anchors it lies between. sampleSpectrum does the spline work and marks unusable samples
 * as holes; interpolateSpectrum drops the holes and scales the rest to a width.
 */
#include "ui/SpectrumInterpolation.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora::SpectrumInterpolation {

namespace {

constexpr std::array<double, 7> kAnchorHz = {20, 40, 150, 400, 2500, 10000, 20000};
// The curve tapers to this share of the outer bands at the axis ends: a first band of 0.2 starts
// the curve at 0.06.
constexpr double kRollOff = 0.3;

}  // namespace

double frequencyFraction(double hz) {
    return (std::log10(std::max(hz, 20.0)) - std::log10(20.0)) / 3.0;
}

double xForFrequency(double hz, double width) {
    // The negated test also sends NaN to the right edge. For 2000 Hz on a width of 300, the
    // fraction is 2/3 and x is 200.
    if (!(hz < 20000)) return width;
    return width * frequencyFraction(hz);
}

double sampleFraction(int i, int pointCount) {
    // A single sample sits at the start instead of dividing by zero.
    if (pointCount <= 1) return 0;
    return static_cast<double>(i) / static_cast<double>(pointCount - 1);
}

std::vector<std::optional<double>> sampleSpectrum(const std::vector<double>& bands, int pointCount) {
    if (bands.size() < 5 || pointCount < 1) return {};
    std::vector<double> values;
    values.reserve(bands.size() + 2);
    values.push_back(kRollOff * bands.front());
    values.insert(values.end(), bands.begin(), bands.end());
    values.push_back(kRollOff * bands[4]);

    std::array<double, kAnchorHz.size()> anchors{};
    for (std::size_t k = 0; k < anchors.size(); ++k) anchors[k] = frequencyFraction(kAnchorHz[k]);
    const std::size_t last = values.size() - 1;

    std::vector<std::optional<double>> samples;
    samples.reserve(static_cast<std::size_t>(pointCount));
    for (int i = 0; i < pointCount; ++i) {
        const double t = sampleFraction(i, pointCount);
        std::size_t s = 0;
        // The last anchor at or below t starts the segment. The loop stops one short of the end,
        // so t = 1 stays in the final segment and s + 1 is a valid anchor. For t = 0.5 the segment
        // runs from 400 to 2500 Hz, with u about 0.25.
        for (std::size_t k = 0; k + 1 < anchors.size(); ++k)
            if (anchors[k] <= t) s = k;
        const double span = anchors[s + 1] - anchors[s];
        const double u = span > 0 ? (t - anchors[s]) / span : 0;
        // The end segments lack an outer neighbour, so the end value is used twice.
        const double p0 = values[s == 0 ? 0 : s - 1];
        const double p1 = values[s];
        const double p2 = values[std::min(s + 1, last)];
        const double p3 = values[std::min(s + 2, last)];
        // This gives p1 at u = 0 and p2 at u = 1, but can overshoot between them: 0, 0.4, 0.4, 0
        // gives 0.45 at u = 0.5.
        double value = 0.5 * (2 * p1 + (p2 - p0) * u + (2 * p0 - 5 * p1 + 4 * p2 - p3) * u * u +
                              (-p0 + 3 * p1 - 3 * p2 + p3) * u * u * u);
        // Below zero or not a number (a band that was not one) lies on the baseline; an infinite
        // sample cannot be placed and is left out.
        if (std::isnan(value) || value < 0) value = 0;
        if (std::isinf(value)) {
            samples.emplace_back();
            continue;
        }
        samples.emplace_back(value);
    }
    return samples;
}

std::vector<SpectrumPoint> interpolateSpectrum(const std::vector<double>& bands, int pointCount,
                                               double width) {
    if (!std::isfinite(width)) return {};
    const auto samples = sampleSpectrum(bands, pointCount);
    std::vector<SpectrumPoint> points;
    points.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i]) continue;
        // x comes from the original index, so a dropped sample does not shift those after it.
        points.push_back({width * sampleFraction(static_cast<int>(i), pointCount), *samples[i]});
    }
    return points;
}

}  // namespace velmora::SpectrumInterpolation
