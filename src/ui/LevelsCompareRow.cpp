/*
 * Turns a loudness reading into the fill, colour and text of one bar.
 */
#include "ui/LevelsCompareRow.hpp"

#include <algorithm>
#include <cmath>

#include "base/Text.hpp"

namespace velmora {

LevelsCompareRow LevelsCompareRow::make(std::optional<double> lufs) {
    LevelsCompareRow row;
    if (!lufs || !std::isfinite(*lufs)) {
        row.valueText = "n/a";
        return row;
    }
    const double level = *lufs;
    row.fraction = std::clamp((level + 60) / 60, 0.0, 1.0);
    // The limits belong to the calmer zone: exactly -6 is yellow, exactly -12 green.
    row.zone = level > -6 ? Zone::red : level > -12 ? Zone::yellow : Zone::green;
    row.valueText = text::formatFixed(level, 1);
    return row;
}

}  // namespace velmora
