#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/logic/controls/SliderLaw.hpp"

namespace velmora::sim {

// The laws of a channel strip's volume fader and pan knob as Logic shows them.
namespace channel {

inline const raw::Range kFaderRange{0, 255};
inline const raw::Range kPanRange{-64, 63};

// +6 dB at the top, 40 dB per decade of travel below it, silence at 0.
inline SliderLaw faderLaw() {
    return SliderLaw([](double f) { return f <= 0 ? -INFINITY : 6.0 + 40.0 * std::log10(f); },
                     SliderLaw::fixed(1, "dB"))
        .withWord(0, 0, "-\u221E dB");
}

// The fader position nearest a level (silence and anything below -200 dB at the bottom).
inline raw::Raw faderRawForDb(double db) {
    if (!std::isfinite(db) || db < -200) return 0;
    const double r = 255.0 * std::pow(10.0, (db - 6.0) / 40.0);
    return static_cast<raw::Raw>(std::clamp(std::lround(r), 1L, 255L));
}

// The level at a fader position; -144 dB stands for silence in the model.
inline double faderDbForRaw(raw::Raw position) {
    if (position <= 0) return -144.0;
    return 6.0 + 40.0 * std::log10(static_cast<double>(std::min<raw::Raw>(position, 255)) / 255.0);
}

// Left -64 … right +63, shown as a signed whole number ("+20", "0", "-12").
inline SliderLaw panLaw() {
    return SliderLaw([](double f) { return -64.0 + f * 127.0; },
                     [](double v) {
                         const long n = std::lround(v);
                         return n > 0 ? "+" + std::to_string(n) : std::to_string(n);
                     });
}

}  // namespace channel
}  // namespace velmora::sim
