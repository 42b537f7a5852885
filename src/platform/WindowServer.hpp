#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/AXTypes.hpp"
#include "platform/Geometry.hpp"

namespace velmora {

// One entry of the window server's list. Bounds are in the accessibility space (top
// left origin), as the platform reports them.
struct WindowInfo {
    std::int64_t windowNumber = 0;
    Pid ownerPid = 0;
    std::string ownerName;
    std::optional<int> layer;
    std::optional<Rect> bounds;
    std::string name;  // empty when absent
    bool onScreen = true;
    double alpha = 1.0;
};

// A screen. `frame` is in window-system coordinates: (0, 0) at the primary screen's bottom-left,
// y increasing up.
struct ScreenInfo {
    Rect frame;
    Rect visibleFrame;
    bool isMain = false;
};

// A transparent window the application opens over other windows (the input shield's panels).
struct OverlayWindowSpec {
    Rect frame;  // window-system coordinates
    int level = 0;
    bool ignoresMouseEvents = false;
    std::string label;
    std::vector<Rect> holes;  // in the window's own coordinates
};

// The pixels of one window as the window server captured them: 32-bit ARGB (alpha in the top byte,
// premultiplied), rows top to bottom, `width` pixels a row, in points of the window's own frame.
struct WindowImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

class WindowServer {
  public:
    virtual ~WindowServer() = default;

    // Windows on screen, front to back; nothing when the list cannot be read.
    virtual std::optional<std::vector<WindowInfo>> onScreenWindows() = 0;
    // Every window, on screen or not (minimised, of a hidden application, on another Space), front
    // to back, each with its `onScreen` flag; nothing when the list cannot be read.
    virtual std::optional<std::vector<WindowInfo>> allWindows() = 0;

    // The displays; the primary screen first.
    virtual std::vector<ScreenInfo> screens() = 0;
    // The image of one window by its window number; nothing when it cannot be captured (no such
    // window, no permission, a window server that captures nothing).
    virtual std::optional<WindowImage> windowImage(std::int64_t /*windowNumber*/) { return std::nullopt; }
};

// Opens and moves the application's own overlay windows (borderless, transparent, never key).
class OverlayHost {
  public:
    using WindowId = std::int64_t;

    virtual ~OverlayHost() = default;
    virtual WindowId open(const OverlayWindowSpec& overlay) = 0;
    virtual void update(WindowId id, const OverlayWindowSpec& overlay) = 0;
    virtual void close(WindowId id) = 0;
};

}  // namespace velmora
