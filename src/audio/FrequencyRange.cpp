/*
 * Holds the fixed table of frequency ranges and the lookups on it. Each upper edge equals the next
 * lower edge, and indexOf() relies on that ascending order without gaps.
 */
#include "audio/FrequencyRange.hpp"

#include <limits>

namespace velmora {

const std::array<FrequencyRange, FrequencyRange::kCount>& FrequencyRange::all() {
    static const std::array<FrequencyRange, kCount> table{{
        {"sub (under 70 Hz)", 20, 70},
        {"bass (80 to 200 Hz)", 70, 225},
        {"low mids (250 to 500 Hz)", 225, 560},
        {"mids (630 Hz to 1.6 kHz)", 560, 1800},
        {"upper mids (2 to 4 kHz)", 1800, 4500},
        {"highs (5 to 10 kHz)", 4500, 11000},
        {"air (over 12 kHz)", 11000, std::numeric_limits<double>::infinity()},
    }};
    return table;
}

std::size_t FrequencyRange::indexOf(double hz) {
    const auto& ranges = all();
    for (std::size_t i = 0; i < kCount; ++i) {
        if (ranges[i].upperHz > hz) return i;
    }
    return kCount - 1;  // NaN compares false everywhere; it lands in the last range
}

bool FrequencyRange::liesOutside(std::size_t index, double sampleRate) {
    // At 16000 Hz the Nyquist frequency of 8000 lies below the air range's 11000, so the result is
    // true. An index past the table makes at() throw.
    return !(sampleRate * 0.5 > all().at(index).lowerHz);
}

}  // namespace velmora
