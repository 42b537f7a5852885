#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace velmora {

// A rectangle as it crosses the wire: accessibility coordinates (top-left origin).
struct RectDTO {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    json::Json encode() const;
    static std::optional<RectDTO> decode(const json::Json& j, std::string* error = nullptr);
};

// One of Logic's windows as the health document and captures describe it.
struct WindowSummary {
    std::string title;
    RectDTO frame;
    bool isFocused = false;

    json::Json encode() const;
    static std::optional<WindowSummary> decode(const json::Json& j, std::string* error = nullptr);
};

// What the application sees of Logic Pro at one moment.
struct LogicContextSnapshot {
    bool logicIsRunning = false;
    bool logicIsFrontmost = false;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::int32_t> processIdentifier;
    std::optional<std::string> appName;
    std::optional<std::string> focusedWindowTitle;
    std::vector<WindowSummary> windows;
    std::optional<std::string> logicVersion;

    // Absent optional fields are left out; on decoding they may be missing or null.
    json::Json encode() const;
    static std::optional<LogicContextSnapshot> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
