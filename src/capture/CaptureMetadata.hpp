#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Json.hpp"
#include "logic/LogicContextSnapshot.hpp"

namespace velmora {

// The kind of picture a capture is, stored as its text value. The application makes only
// `display` captures; the other two are read back from stored threads.
enum class CaptureMode { logicWindow, display, unavailable };

const char* rawValue(CaptureMode mode);
std::optional<CaptureMode> captureModeFromRaw(std::string_view text);

// Metadata of an image attached to the message being composed (dropped or chosen): timestamp,
// kind, file path and a snapshot of Logic's state at that time. The conversation store keeps a
// queue of these per thread.
struct CaptureMetadata {
    std::string timestamp;  // shared time-stamp form
    CaptureMode mode = CaptureMode::display;
    std::optional<std::string> filePath;  // absolute
    LogicContextSnapshot logicContext;

    json::Json encode() const;
    static std::optional<CaptureMetadata> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
