#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace velmora {

// The seven analysis bands. Measurements refer to a band by index 0–6; user- and model-facing
// text uses the label. Labels quote round nominal numbers, not the exact band edges.
struct FrequencyRange {
    std::string_view label;
    double lowerHz = 0;
    double upperHz = 0;  // infinity for the last range

    static constexpr std::size_t kCount = 7;
    static const std::array<FrequencyRange, kCount>& all();

    // The first range whose upper edge lies above the frequency: 70 Hz belongs to the bass range,
    // and everything under 70 Hz (under 20 Hz too) to the sub range.
    static std::size_t indexOf(double hz);
    // Whether a capture at this sample rate hears nothing of the range: its Nyquist frequency lies
    // at or below the range's lower edge.
    static bool liesOutside(std::size_t index, double sampleRate);
};

}  // namespace velmora
