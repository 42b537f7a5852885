#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/DiagramShapes.hpp"

namespace velmora {

// One track of the overlap diagram: its name and its five band ratios (sub to air).
struct OverlapTrack {
    std::string name;
    std::vector<double> bands;
};

// One track's picture in the overlap diagram.
struct OverlapTrackShape {
    std::size_t paletteIndex = 0;  // into OverlapCurveGeometry::palette()
    DiagramPath area;              // closed along the baseline; empty when the track has no curve
    DiagramPath line;
    DiagramRect swatch;  // legend square, corner radius 1.5
    DiagramLabel name;   // legend text
};

// The geometry of the diagram where two or more tracks' frequency-balance curves meet on one
// logarithmic axis: the region all of them share, each track's area and line, a legend, an optional
// shaded frequency range and the grid.
struct OverlapCurveGeometry {
    // Fill and line colour of a track, by track index modulo 6.
    struct PaletteEntry {
        DiagramColor fill;
        DiagramColor line;
    };
    static const std::array<PaletteEntry, 6>& palette();
    static const std::vector<double>& defaultGridFrequencies();  // 60, 200, 1000, 5000, 12000 Hz

    double plotTop = 0;
    double baseline = 0;
    double plotHeight = 1;
    double scale = 0.5;
    std::vector<double> gridXs;  // vertical lines from plotTop to the baseline
    std::optional<DiagramRect> shadedRange;
    DiagramPath sharedRegion;  // closed along the baseline; empty with fewer than two curves
    std::vector<OverlapTrackShape> tracks;
    std::vector<DiagramLabel> gridLabels;

    static OverlapCurveGeometry layout(const std::vector<OverlapTrack>& tracks, std::string_view overlapRange,
                                       double width, double height,
                                       const std::vector<double>& gridFreqs = defaultGridFrequencies());

    // A frequency range written like "200-500 Hz", "2k-4k" or "2.5kHz - 5kHz", as (low, high) in the
    // order written; nothing when the text is not two readable, finite frequencies.
    static std::optional<std::pair<double, double>> parseRangeHz(std::string_view text);

    double yForValue(double value) const;
};

}  // namespace velmora
