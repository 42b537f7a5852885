/*
 * Turns one track's band ratios into coordinates for a painter, without drawing anything itself.
 * The scale and the plot's vertical bounds are settled first, because yForValue reads them for
 * each curve point and marker that follows. Curve samples, grid lines and markers take their x
 * from SpectrumInterpolation, so they share one frequency axis.
 */
#include "ui/SpectrumCurveGeometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/Text.hpp"
#include "ui/SpectrumInterpolation.hpp"

namespace velmora {

namespace {

// These repeat the five inner anchors of the interpolation, where the spline passes through the
// band values. Changing one side alone would move the dots off the curve.
constexpr std::array<double, 5> kBandCentresHz = {40, 150, 400, 2500, 10000};
constexpr int kCurvePoints = 200;

double finiteOrZero(double v) {
    return std::isfinite(v) ? v : 0;
}

}  // namespace

const std::vector<double>& SpectrumCurveGeometry::defaultGridFrequencies() {
    static const std::vector<double> freqs = {100, 1000, 10000};
    return freqs;
}

const std::vector<std::string>& SpectrumCurveGeometry::defaultBandLabels() {
    static const std::vector<std::string> labels = {"Sub", "Bass", "Low Mid", "Hi Mid", "Air"};
    return labels;
}

// The cap at 1 flattens a spline overshoot against the top of the plot. With scale 0.3, plotTop 34
// and plotHeight 70, a value of 0.15 gives 34 + 70 * 0.5 = 69.
double SpectrumCurveGeometry::yForValue(double value) const {
    return plotTop + plotHeight * (1 - std::min(value / scale, 1.0));
}

SpectrumCurveGeometry SpectrumCurveGeometry::layout(const std::string& trackName,
                                                    const std::vector<double>& bands, double width,
                                                    double height, const std::vector<double>& gridFreqs,
                                                    const std::vector<std::string>& bandLabels) {
    width = finiteOrZero(width);
    height = finiteOrZero(height);
    SpectrumCurveGeometry g;
    // The scale can only grow from its default 0.3, so yForValue has a positive divisor even when
    // the bands are all zero.
    for (double band : bands)
        if (std::isfinite(band)) g.scale = std::max(g.scale, band);
    g.baseline = height - 16;
    g.plotTop = trackName.empty() ? 16 : 34;
    g.plotHeight = g.baseline - g.plotTop;
    if (g.plotHeight <= 1) g.plotHeight = 1;
    if (!trackName.empty())
        g.title = DiagramLabel{trackName + " frequency balance", {8, 9}, LabelAnchor::leadingCentre};
    for (double f : gridFreqs)
        if (std::isfinite(f)) g.gridXs.push_back(SpectrumInterpolation::xForFrequency(f, width));

    const auto points = SpectrumInterpolation::interpolateSpectrum(bands, kCurvePoints, width);
    // Without a curve the result still carries the title, grid and baseline.
    if (points.empty()) return g;
    // The area starts and ends on the baseline under the curve's outer points, so closing it adds
    // a flat bottom edge.
    g.area.push_back({points.front().x, g.baseline});
    for (const auto& p : points) {
        g.line.push_back({p.x, g.yForValue(p.value)});
        g.area.push_back(g.line.back());
    }
    g.area.push_back({points.back().x, g.baseline});

    const std::size_t markerCount = std::min(bands.size(), kBandCentresHz.size());
    for (std::size_t k = 0; k < markerCount; ++k) {
        // Skipping by index keeps later bands paired with their own centre and name.
        if (!std::isfinite(bands[k])) continue;
        const DiagramPoint centre{SpectrumInterpolation::xForFrequency(kBandCentresHz[k], width),
                                  g.yForValue(bands[k])};
        SpectrumBandMarker marker{
            centre,
            {text::formatFixed(bands[k] * 100, 0) + "%", {centre.x, centre.y - 8}, LabelAnchor::bottomCentre},
            std::nullopt};
        if (k < bandLabels.size())
            marker.name = DiagramLabel{bandLabels[k], {centre.x, height - 4}, LabelAnchor::bottomCentre};
        g.markers.push_back(std::move(marker));
    }
    return g;
}

}  // namespace velmora
