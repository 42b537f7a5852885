#pragma once

#include <optional>
#include <vector>

namespace velmora {

// One sample of a frequency-balance curve: its x in points and its band ratio (never negative).
struct SpectrumPoint {
    double x = 0;
    double value = 0;
    bool operator==(const SpectrumPoint&) const = default;
};

// Builds a smooth 20 Hz–20 kHz log-axis curve from the five band ratios (sub, bass, low-mid,
// high-mid, air). Control points are placed at 40/150/400/2500/10000 Hz, with tapered anchors at
// both ends of the axis, and joined by a uniform Catmull-Rom spline.
namespace SpectrumInterpolation {

// The curve sampled at `pointCount` evenly spaced positions from 0 to `width`. Fewer than five bands,
// a count below 1 or a width that is not finite give no points; one point sits at x = 0. A sample
// that is not a number (a band that was not) is 0, like one below 0; an infinite one is left out.
std::vector<SpectrumPoint> interpolateSpectrum(const std::vector<double>& bands, int pointCount,
                                               double width);

// The same samples by index, with nothing where a sample is infinite: curves sampled alike line
// up index by index even when some of them have holes.
std::vector<std::optional<double>> sampleSpectrum(const std::vector<double>& bands, int pointCount);

// Where sample i of `pointCount` lies on the axis, 0 to 1.
double sampleFraction(int i, int pointCount);

// The frequency axis: 20 Hz is 0, 20 kHz is 1 (three decades); frequencies below 20 Hz sit at 0.
double frequencyFraction(double hz);
// The x of a frequency on a surface `width` wide: 0 to `width`.
double xForFrequency(double hz, double width);

}  // namespace SpectrumInterpolation

}  // namespace velmora
