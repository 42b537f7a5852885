#include "plugins/PluginWindowImage.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/Log.hpp"

namespace velmora {

namespace {

int truncatedSize(double v) {
    if (!std::isfinite(v) || v <= 0) return 0;
    return v >= 1e6 ? 1000000 : static_cast<int>(v);
}

}  // namespace

std::optional<PluginWindowImage> PluginWindowImage::capture(WindowServer& windowServer, Pid pid, Rect frame) {
    if (!(frame.size.width > 10) || !(frame.size.height > 10)) return std::nullopt;
    auto windows = windowServer.onScreenWindows();
    if (!windows) return std::nullopt;
    const WindowInfo* best = nullptr;
    double bestMismatch = 0;
    for (const auto& w : *windows) {
        if (w.ownerPid != pid || !w.bounds) continue;
        const Rect& b = *w.bounds;
        const double mismatch = std::fabs(b.minX() - frame.minX()) + std::fabs(b.minY() - frame.minY()) +
                                std::fabs(b.size.width - frame.size.width) +
                                std::fabs(b.size.height - frame.size.height);
        if (!(mismatch < 12)) continue;
        if (!best || mismatch < bestMismatch) {
            best = &w;
            bestMismatch = mismatch;
        }
    }
    if (!best) {
        logTagged("PluginWindowImage",
                  fmt::format("no on-screen window matches the plugin window frame "
                              "({:.0f},{:.0f} {:.0f}x{:.0f})",
                              frame.minX(), frame.minY(), frame.size.width, frame.size.height));
        return std::nullopt;
    }
    auto image = windowServer.windowImage(best->windowNumber);
    if (!image || image->width <= 0 || image->height <= 0 ||
        image->pixels.size() !=
            static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height)) {
        logTagged("PluginWindowImage",
                  fmt::format("the window image came back empty (window {})", best->windowNumber));
        return std::nullopt;
    }
    PluginWindowImage out;
    out.image = std::move(*image);
    out.width = truncatedSize(frame.size.width);
    out.height = truncatedSize(frame.size.height);
    return out;
}

}  // namespace velmora
