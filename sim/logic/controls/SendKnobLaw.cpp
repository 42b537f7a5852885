/*
 * Converts send levels between raw knob positions and decibels and formats them for display, with
 * -96 dB as the floor where a level becomes silence.
 */
#include "sim/logic/controls/SendKnobLaw.hpp"

#include <algorithm>
#include <cmath>

#include "base/Text.hpp"

namespace velmora::sim {

double SendKnobLaw::dbForRaw(std::int64_t raw) {
    if (raw <= 0) return -INFINITY;
    double db = kTopDb + 40.0 * std::log10(static_cast<double>(raw) / static_cast<double>(kMax));
    return db < -96 ? -INFINITY : db;
}

std::int64_t SendKnobLaw::rawForDb(double db) {
    // Positive infinity goes to the top; NaN and negative infinity go to 0.
    if (!std::isfinite(db) || db <= -96) return db > 0 ? kMax : 0;
    // For example, -34 dB is 40 below the top, giving a tenth of `kMax`, 213070643.
    double raw = static_cast<double>(kMax) * std::pow(10.0, (db - kTopDb) / 40.0);
    return std::clamp<std::int64_t>(std::llround(raw), 1, kMax);
}

std::string SendKnobLaw::displayText(double db) {
    if (!std::isfinite(db) || db <= -96) return "-\u221E dB";
    return text::formatFixed(db, 1) + " dB";
}

}  // namespace velmora::sim
