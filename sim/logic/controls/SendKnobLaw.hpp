#pragma once

#include <cstdint>
#include <string>

namespace velmora::sim {

// The law of Logic's send level knob: a raw position from 0 to `kMax` shown as a level in dB with
// one decimal, +6 dB at the top, 40 dB per decade of travel below it, and "-∞ dB" at the bottom.
// The simulator keeps its own arithmetic for it.
struct SendKnobLaw {
    static constexpr std::int64_t kMax = 2130706432;  // 0x7F000000
    static constexpr double kTopDb = 6.0;

    static double dbForRaw(std::int64_t raw);
    static std::int64_t rawForDb(double db);
    // What the knob displays for a level: "-12.0 dB", "-∞ dB".
    static std::string displayText(double db);
};

}  // namespace velmora::sim
