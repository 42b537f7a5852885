#pragma once

#include <string>
#include <vector>

namespace velmora {

// Value types the diagram items render (points, rects, colours, positioned labels), in item-local
// points with (0, 0) top-left.
struct DiagramPoint {
    double x = 0;
    double y = 0;
    bool operator==(const DiagramPoint&) const = default;
};

struct DiagramRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const DiagramRect&) const = default;
};

// An sRGB colour with its opacity, components 0 to 1.
struct DiagramColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    bool operator==(const DiagramColor&) const = default;
};

// Which point of a label's box sits on its anchor point.
enum class LabelAnchor { leadingCentre, trailingCentre, bottomCentre, centre };

struct DiagramLabel {
    std::string text;
    DiagramPoint at;
    LabelAnchor anchor = LabelAnchor::centre;
    bool operator==(const DiagramLabel&) const = default;
};

using DiagramPath = std::vector<DiagramPoint>;

}  // namespace velmora
