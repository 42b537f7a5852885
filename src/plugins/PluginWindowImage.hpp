#pragma once

#include <optional>

#include "platform/AXTypes.hpp"
#include "platform/WindowServer.hpp"

namespace velmora {

// Screenshot of a plug-in window for pixel probes and OCR. `width`/`height` give the window size in
// whole points; the bitmap can be higher resolution, so probes scale their coordinates.
struct PluginWindowImage {
    WindowImage image;
    int width = 0;
    int height = 0;

    // The image of the on-screen window of `pid` whose bounds are nearest `frame` (|Δx| + |Δy| + |Δw| +
    // |Δh| below 12 points; the earlier on a tie). Nothing for a frame not wider and taller than 10
    // points, when no window matches or the window server gives no image.
    static std::optional<PluginWindowImage> capture(WindowServer& windowServer, Pid pid, Rect frame);
};

}  // namespace velmora
