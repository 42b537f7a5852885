#pragma once

#include <optional>

#include "plugins/PluginMap.hpp"
#include "plugins/PluginWindowImage.hpp"

namespace velmora {

// A sampled colour, each channel 0 to 255.
struct PixelRGB {
    int r = 0;
    int g = 0;
    int b = 0;

    // The Euclidean distance between two colours, truncated toward zero.
    int distance(const PixelRGB& other) const;
};

// The verdict of a state probe on a sampled pixel.
enum class StateProbeResult { lit, dark, unknown };

// Reads the state of a control that exposes no value from one pixel of the plug-in window's image.
namespace PixelProbe {

// The pixel at (x, y) in points of the window, scaled to the bitmap; nothing outside the bitmap.
std::optional<PixelRGB> sample(const PluginWindowImage& image, std::int64_t x, std::int64_t y);
// Lit when the lit colour is within tolerance and no farther than the dark one; dark when the dark
// colour is nearer and within tolerance; unknown otherwise or when a colour is not three numbers.
StateProbeResult evaluate(const PixelRGB& rgb, const StateProbe& probe);

}  // namespace PixelProbe

}  // namespace velmora
