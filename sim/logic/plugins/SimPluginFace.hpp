#pragma once

#include <cstddef>

#include "platform/Geometry.hpp"

// Where a plug-in's own editor puts each control, in points from the window's top-left corner. The
// accessibility view and the drawn image both place controls by it, so the frames the tree reports
// and the pixels of the window image agree (pixel probes and text recognition read what is there).
namespace velmora::sim::SimPluginFace {

inline constexpr double kTitleBar = 22;
inline constexpr double kHeader = 30;
inline constexpr double kBodyTop = kTitleBar + kHeader;
inline constexpr double kCellWidth = 126;
inline constexpr double kCellHeight = 118;
inline constexpr int kColumns = 5;

// The cell of the control at `index` (row by row, five to a row).
inline Rect cell(std::size_t index) {
    const double col = static_cast<double>(index % kColumns), row = static_cast<double>(index / kColumns);
    return makeRect(8 + col * kCellWidth, kBodyTop + 8 + row * kCellHeight, kCellWidth - 6, kCellHeight - 6);
}
// The knob of a slider: a circle of radius 22 around this centre.
inline Point knobCentre(std::size_t index) {
    const Rect c = cell(index);
    return Point{c.minX() + c.size.width / 2, c.minY() + 52};
}
// The lamp of a switch (20 by 20 points).
inline Rect lamp(std::size_t index) {
    const Rect c = cell(index);
    return makeRect(c.minX() + c.size.width / 2 - 10, c.minY() + 36, 20, 20);
}
// The lamp of choice `k` of a row of buttons (12 by 12 points, the choice's name to its right).
inline Rect choiceLamp(std::size_t index, std::size_t k) {
    const Rect c = cell(index);
    return makeRect(c.minX() + 6, c.minY() + 26 + 20 * static_cast<double>(k), 12, 12);
}

}  // namespace velmora::sim::SimPluginFace
