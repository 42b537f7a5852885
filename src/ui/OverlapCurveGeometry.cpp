/*
 * Turns track band values, an overlap range text and a diagram size into coordinates and labels
 * for drawing. Layout first fixes the plot's edges, then the value scale, and only then builds
 * curves, because yForValue reads plotTop, plotHeight and scale from the same object. Each track
 * is sampled once, and those samples feed both the shared region and the track's own line and
 * area. Unreadable or non-finite input mostly drops the affected element instead of failing the
 * whole layout.
 */
#include "ui/OverlapCurveGeometry.hpp"

#include <algorithm>
#include <cmath>

#include "base/Text.hpp"
#include "ui/SpectrumInterpolation.hpp"

namespace velmora {

namespace {

constexpr int kCurvePoints = 200;
constexpr double kLegendRowHeight = 16;

double finiteOrZero(double v) {
    return std::isfinite(v) ? v : 0;
}

// The result is checked for finiteness after the multiplication, so a "k" value that overflows is
// refused too. "2.5k" gives 2500.
std::optional<double> readFrequency(std::string_view piece) {
    std::optional<double> value;
    if (!piece.empty() && piece.back() == 'k') {
        if (auto thousands = text::parseDouble(piece.substr(0, piece.size() - 1))) value = *thousands * 1000;
    }
    if (!value) value = text::parseDouble(piece);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// A whole number as text, truncated; never "-0", and never a cast of a value out of range.
std::string truncatedText(double v) {
    // Adding 0.0 turns a negative zero into a plain one: -0.4 truncates to -0.0, which would
    // otherwise print with a sign.
    return text::formatFixed(std::trunc(v) + 0.0, 0);
}

}  // namespace

const std::array<OverlapCurveGeometry::PaletteEntry, 6>& OverlapCurveGeometry::palette() {
    static const std::array<PaletteEntry, 6> entries = {{
        {{0.3, 0.6, 1.0, 1}, {0.45, 0.7, 1.0, 1}},
        {{1.0, 0.6, 0.2, 1}, {1.0, 0.7, 0.35, 1}},
        {{0.4, 0.85, 0.55, 1}, {0.55, 0.9, 0.65, 1}},
        {{0.85, 0.45, 0.9, 1}, {0.9, 0.55, 0.95, 1}},
        {{0.95, 0.85, 0.3, 1}, {1.0, 0.9, 0.45, 1}},
        {{0.4, 0.8, 0.9, 1}, {0.55, 0.85, 0.95, 1}},
    }};
    return entries;
}

const std::vector<double>& OverlapCurveGeometry::defaultGridFrequencies() {
    static const std::vector<double> freqs = {60, 200, 1000, 5000, 12000};
    return freqs;
}

// "2.5kHz - 5kHz" shrinks to "2.5k-5k" and yields 2500 and 5000. Empty pieces are dropped, so a
// stray dash at either end is ignored. The order of the two values is left to the caller to check.
std::optional<std::pair<double, double>> OverlapCurveGeometry::parseRangeHz(std::string_view input) {
    std::string compact = text::replaceAll(text::replaceAll(text::lowercase(input), "hz", ""), " ", "");
    std::vector<std::string> pieces;
    for (auto& piece : text::split(compact, "-"))
        if (!piece.empty()) pieces.push_back(std::move(piece));
    if (pieces.size() != 2) return std::nullopt;
    const auto low = readFrequency(pieces[0]);
    const auto high = readFrequency(pieces[1]);
    if (!low || !high) return std::nullopt;
    return std::pair{*low, *high};
}

// Values above the scale are held at plotTop; there is no matching limit below zero. With a scale
// of 0.6, 0.3 lands halfway down the plot. The scale must not be zero.
double OverlapCurveGeometry::yForValue(double value) const {
    return plotTop + plotHeight * (1 - std::min(value / scale, 1.0));
}

OverlapCurveGeometry OverlapCurveGeometry::layout(const std::vector<OverlapTrack>& tracks,
                                                  std::string_view overlapRange, double width, double height,
                                                  const std::vector<double>& gridFreqs) {
    // Must come before xOf and xAt, which capture the width by value.
    width = finiteOrZero(width);
    height = finiteOrZero(height);
    const auto xOf = [width](double hz) { return SpectrumInterpolation::xForFrequency(hz, width); };

    OverlapCurveGeometry g;
    // Rounds up to rows of three: four tracks need two rows, which puts plotTop at 2 * 16 + 8 =
    // 40.
    const auto legendRows = (tracks.size() + 2) / 3;
    g.plotTop = static_cast<double>(legendRows) * kLegendRowHeight + 8;
    g.baseline = height - 18;
    g.plotHeight = g.baseline - g.plotTop;
    // A negative height would turn the curves upside down in a very short diagram.
    if (g.plotHeight <= 1) g.plotHeight = 1;

    for (double f : gridFreqs)
        if (std::isfinite(f)) g.gridXs.push_back(xOf(f));

    // Equal or reversed limits give no shading, so the rectangle's width is not negative.
    if (auto range = parseRangeHz(overlapRange); range && range->first < range->second)
        g.shadedRange =
            DiagramRect{xOf(range->first), g.plotTop, xOf(range->second) - xOf(range->first), g.plotHeight};

    bool anyBand = false;
    // The 0.3 floor keeps small values looking small: a largest band of 0.2 reaches two thirds of
    // the plot height.
    double largest = 0.3;
    for (const auto& track : tracks) {
        for (double band : track.bands) {
            anyBand = true;
            if (std::isfinite(band)) largest = std::max(largest, band);
        }
    }
    g.scale = anyBand ? largest : 0.5;

    // Holds one entry per track, even an empty one, because the track loop below indexes it by
    // track number.
    std::vector<std::vector<std::optional<double>>> curves;
    curves.reserve(tracks.size());
    for (const auto& track : tracks)
        curves.push_back(SpectrumInterpolation::sampleSpectrum(track.bands, kCurvePoints));
    const auto xAt = [width](std::size_t i) {
        return width * SpectrumInterpolation::sampleFraction(static_cast<int>(i), kCurvePoints);
    };
    // A closed path along the baseline through the given samples; empty when no sample is finite.
    const auto closedArea = [&](const DiagramPath& line) {
        DiagramPath area;
        if (line.empty()) return area;
        area.push_back({line.front().x, g.baseline});
        area.insert(area.end(), line.begin(), line.end());
        area.push_back({line.back().x, g.baseline});
        return area;
    };

    // Follows the lowest curve at each sample: values of 0.4 and 0.25 give 0.25. Samples the first
    // curve lacks are skipped, while gaps in the others are left out of the minimum.
    if (curves.size() >= 2 && !curves.front().empty()) {
        DiagramPath lowest;
        for (std::size_t i = 0; i < curves.front().size(); ++i) {
            if (!curves.front()[i]) continue;
            double m = *curves.front()[i];
            for (const auto& curve : curves)
                if (i < curve.size() && curve[i]) m = std::min(m, *curve[i]);
            lowest.push_back({xAt(i), g.yForValue(m)});
        }
        g.sharedRegion = closedArea(lowest);
    }

    // Legend columns keep at least 110 units, so below a width of 330 they extend past a third of
    // the diagram each.
    const double columnWidth = std::max(width / 3, 110.0);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        OverlapTrackShape shape;
        shape.paletteIndex = i % palette().size();
        for (std::size_t k = 0; k < curves[i].size(); ++k)
            if (curves[i][k]) shape.line.push_back({xAt(k), g.yForValue(*curves[i][k])});
        shape.area = closedArea(shape.line);
        const double x = columnWidth * static_cast<double>(i % 3) + 8;
        // At width 600, track index 4 falls in the second column and second row: x = 208, rowTop =
        // 20.
        const double rowTop = static_cast<double>(i / 3) * kLegendRowHeight + 4;
        shape.swatch = {x, rowTop + 2, 7, 7};
        shape.name = {tracks[i].name, {x + 12, rowTop + 5}, LabelAnchor::leadingCentre};
        g.tracks.push_back(std::move(shape));
    }

    for (double f : gridFreqs) {
        // The same filter as for gridXs, so labels and grid lines stay paired by index.
        if (!std::isfinite(f)) continue;
        // Thousands are cut, not rounded: 12000 reads "12k" and 2500 reads "2k".
        const std::string label = f >= 1000 ? truncatedText(f / 1000) + "k" : truncatedText(f);
        g.gridLabels.push_back({label, {xOf(f), height - 4}, LabelAnchor::bottomCentre});
    }
    return g;
}

}  // namespace velmora
