#pragma once

#include <optional>
#include <string>

namespace velmora {

// One bar of the levels-compare diagram: how full it is, its traffic-light colour and its readout,
// from a track's short-term loudness.
struct LevelsCompareRow {
    enum class Zone { green, yellow, red };

    double fraction = 0;  // 0 (at or below -60 LUFS) to 1 (0 LUFS and above)
    Zone zone = Zone::green;
    std::string valueText;  // "%.1f", or "n/a" without a reading

    // A loudness that is not a finite number counts as no reading.
    static LevelsCompareRow make(std::optional<double> shortTermLufs);
};

}  // namespace velmora
