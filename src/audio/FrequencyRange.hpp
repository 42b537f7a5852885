#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace velmora {

// One of the seven frequency ranges by which every per-range figure of the audio analysis divides a
// clip. A range's index (0 to 6) is how the measurements name it; the label is how texts show it.
// The labels carry nominal figures and do not restate the edges.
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
