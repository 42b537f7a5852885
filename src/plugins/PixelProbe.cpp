/*
 * Turns one point of a captured plug-in window into a colour, and a colour into a verdict on a
 * control's state. The result of sample is what evaluate takes: it measures that colour's distance
 * to the probe's two reference colours. Neither keeps state, and both report failure through their
 * return value.
 */
#include "plugins/PixelProbe.hpp"

#include <cmath>

namespace velmora {

int PixelRGB::distance(const PixelRGB& o) const {
    const double dr = r - o.r, dg = g - o.g, db = b - o.b;
    // The cut-off fraction counts in favour of a match: differences of 3, 4 and 1 give 5.09, so 5,
    // which a tolerance of 5 accepts.
    return static_cast<int>(std::sqrt(dr * dr + dg * dg + db * db));
}

namespace PixelProbe {

std::optional<PixelRGB> sample(const PluginWindowImage& image, std::int64_t x, std::int64_t y) {
    const WindowImage& bitmap = image.image;
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.pixels.size() !=
            static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height))
        return std::nullopt;
    // A window under 2 points counts as 1, which keeps the divisions below from dividing by zero.
    const double w = image.width < 2 ? 1.0 : image.width;
    const double h = image.height < 2 ? 1.0 : image.height;
    // Scaled in double precision and checked against the bitmap before any integer conversion, so
    // a probe far outside the window can neither overflow nor read outside the pixels.
    const double px = std::trunc(static_cast<double>(x) * bitmap.width / w);
    // With a bitmap 800 pixels high for a 400-point window, y = 100 lands on row 200.
    const double py = std::trunc(static_cast<double>(y) * bitmap.height / h);
    if (!std::isfinite(px) || !std::isfinite(py) || px < 0 || py < 0 || px >= bitmap.width ||
        py >= bitmap.height)
        return std::nullopt;
    const std::uint32_t p = bitmap.pixel(static_cast<int>(px), static_cast<int>(py));
    return PixelRGB{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                    static_cast<int>(p & 0xFF)};
}

StateProbeResult evaluate(const PixelRGB& rgb, const StateProbe& probe) {
    if (probe.litRGB.size() != 3 || probe.darkRGB.size() != 3) return StateProbeResult::unknown;
    auto colour = [](const std::vector<std::int64_t>& c) -> std::optional<PixelRGB> {
        for (auto v : c)
            if (v < -100000 || v > 100000) return std::nullopt;  // no colour: keeps the distance finite
        return PixelRGB{static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2])};
    };
    const auto lit = colour(probe.litRGB), dark = colour(probe.darkRGB);
    if (!lit || !dark) return StateProbeResult::unknown;
    const int dLit = lit->distance(rgb), dDark = dark->distance(rgb);
    if (dLit <= probe.tolerance && dLit <= dDark) return StateProbeResult::lit;
    if (dDark < dLit && dDark <= probe.tolerance) return StateProbeResult::dark;
    return StateProbeResult::unknown;
}

}  // namespace PixelProbe

}  // namespace velmora
