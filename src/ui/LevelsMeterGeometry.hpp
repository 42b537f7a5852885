#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/DiagramShapes.hpp"

namespace velmora {

// One row of the level meter: a track's name and its level in dB.
struct LevelsMeterTrack {
    std::string name;
    double levelDb = 0;
};

// One drawn row of the level meter.
struct LevelsMeterRowShape {
    DiagramLabel name;                  // trailing edge at the label column's end
    DiagramLabel readout;               // "%.0f", or "n/a" for a level that is not a number
    DiagramRect track;                  // corner radius 2, white at 4 %
    std::optional<DiagramRect> green;   // corner radius 2
    std::optional<DiagramRect> yellow;  // plain rectangle
    std::optional<DiagramRect> red;     // plain rectangle
};

// The dashed target line and its label.
struct LevelsMeterTarget {
    DiagramPoint from;
    DiagramPoint to;
    DiagramLabel label;  // "-14 dB"
};

// The geometry of the level meter: a dB scale, one bar per track split into green, yellow and red
// zones at -12 and -6 dB, a readout per row and an optional dashed target line.
struct LevelsMeterGeometry {
    static constexpr double kLabelWidth = 75;
    static constexpr double kReadoutWidth = 35;
    static constexpr double kRowHeight = 16;
    static constexpr double kBarHeight = 10;
    static constexpr double kScaleHeight = 16;
    static constexpr double kPadding = 10;
    static constexpr double kMinDb = -60;
    static constexpr double kMaxDb = 0;
    static const std::vector<double>& scaleDbs();  // -48, -24, -12, -6, 0
    static DiagramColor greenColor();
    static DiagramColor yellowColor();
    static DiagramColor redColor();

    double height = 0;  // the item's height: 36 points and 16 per track
    double barLeft = 0;
    double barWidth = 0;
    double readoutLeft = 0;
    std::vector<DiagramLabel> scaleLabels;
    std::vector<std::pair<DiagramPoint, DiagramPoint>> scaleTicks;
    std::vector<LevelsMeterRowShape> rows;
    std::optional<LevelsMeterTarget> target;

    // A target that is not a finite number draws no target line.
    static LevelsMeterGeometry layout(const std::vector<LevelsMeterTrack>& tracks,
                                      std::optional<double> targetDb, double width);
    // The x of a level, limited to the scale's range.
    double xForLevel(double db) const;
};

}  // namespace velmora
