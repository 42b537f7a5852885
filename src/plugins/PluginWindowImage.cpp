/*
 * Takes the picture of a plug-in window through EditorFace and stores it with the window's size in
 * whole points.
 */
#include "plugins/PluginWindowImage.hpp"

#include <cmath>

#include "plugins/EditorFace.hpp"

namespace velmora {

namespace {

// Drops the fraction, so 812.7 becomes 812. NaN, infinite and non-positive sizes give 0, and the
// cap at 1000000 keeps the cast within the range of int.
int truncatedSize(double v) {
    if (!std::isfinite(v) || v <= 0) return 0;
    return v >= 1e6 ? 1000000 : static_cast<int>(v);
}

}  // namespace

std::optional<PluginWindowImage> PluginWindowImage::capture(WindowServer& windowServer, Pid pid, Rect frame) {
    // Written as a negated comparison so that a NaN size is rejected too.
    if (!(frame.size.width > 10) || !(frame.size.height > 10)) return std::nullopt;
    auto image = EditorFace::capture(windowServer, frame, pid);
    if (!image) return std::nullopt;
    PluginWindowImage out;
    out.image = std::move(*image);
    out.width = truncatedSize(frame.size.width);
    out.height = truncatedSize(frame.size.height);
    return out;
}

}  // namespace velmora
