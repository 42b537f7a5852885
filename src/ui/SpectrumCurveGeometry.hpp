#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/DiagramShapes.hpp"

namespace velmora {

// One band's dot on the spectrum curve, with its percentage above it and its name at the bottom.
struct SpectrumBandMarker {
    DiagramPoint centre;
    DiagramLabel percentage;
    std::optional<DiagramLabel> name;  // absent when fewer names than bands were given
};

// Everything the spectrum curve item paints for one track, laid out on a surface of a given size.
struct SpectrumCurveGeometry {
    static constexpr double kMarkerDiameter = 8;
    static const std::vector<double>& defaultGridFrequencies();  // 100, 1000, 10000 Hz
    static const std::vector<std::string>& defaultBandLabels();  // Sub, Bass, Low Mid, Hi Mid, Air

    double scale = 0.3;  // the ratio drawn at the top of the plot
    double plotTop = 0;
    double baseline = 0;
    double plotHeight = 1;
    std::optional<DiagramLabel> title;  // "<track> frequency balance", only with a track name
    std::vector<double> gridXs;         // vertical lines from plotTop to the bottom edge
    DiagramPath line;                   // the curve; empty with fewer than five bands
    DiagramPath area;                   // closed along the baseline; empty with the line
    std::vector<SpectrumBandMarker> markers;

    // Bands and grid entries that are not finite numbers are left out of the picture.
    static SpectrumCurveGeometry layout(const std::string& trackName, const std::vector<double>& bands,
                                        double width, double height,
                                        const std::vector<double>& gridFreqs = defaultGridFrequencies(),
                                        const std::vector<std::string>& bandLabels = defaultBandLabels());

    // The y of a ratio: plotTop for the scale and above, the baseline for 0.
    double yForValue(double value) const;
};

}  // namespace velmora
