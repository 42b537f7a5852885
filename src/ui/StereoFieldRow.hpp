#pragma once

#include <optional>
#include <string>

#include "ui/DiagramShapes.hpp"

namespace velmora {

// The layers of one measured row's width bar, every x from the bar's leading edge, each 18 points high.
struct StereoFieldBar {
    static constexpr double kHeight = 18;
    DiagramRect track;       // corner radius 3, white at 6 %
    DiagramRect centreLine;  // white at 18 %
    DiagramRect band;        // corner radius 3, row colour at 35 %
    DiagramRect leftEdge;    // row colour at 70 %
    DiagramRect rightEdge;   // row colour at 70 %
};

// What one track's row of the stereo-field diagram shows: how wide the track sits and how well its
// two channels agree.
struct StereoFieldRow {
    bool hasReading = false;  // false: the "no stereo reading" row
    double clampedWidth = 0;  // 0 (mono) to 1 (fully wide)
    std::string percentText;  // "37%"
    std::string widthWord;    // "Narrow", "Moderate", "Wide", "Very wide"
    DiagramColor color{1, 1, 1, 0.6};
    std::optional<std::string> correlationText;  // "φ 0.60 · correlated", only with a correlation

    // NaN or infinite input is treated as missing.
    static StereoFieldRow make(std::optional<double> stereoWidth, std::optional<double> phaseCorrelation);
    static DiagramColor phaseColor(double correlation);
    static std::string correlationWord(double correlation);
    static std::string widthWordFor(double clampedWidth);

    // The bar's layers on a bar `barWidth` wide.
    StereoFieldBar bar(double barWidth) const;
};

}  // namespace velmora
