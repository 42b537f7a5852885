#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Json.hpp"
#include "logic/LogicContextSnapshot.hpp"

namespace velmora {

// The two permissions the health document reports.
struct PermissionSnapshot {
    bool accessibilityTrusted = false;
    bool screenRecordingGranted = false;

    json::Json encode() const;
    static std::optional<PermissionSnapshot> decode(const json::Json& j, std::string* error = nullptr);
};

// Payload of the health endpoint: app identity and version, listening port, permission state,
// the current view of Logic, and the most recent capture.
struct HealthResponse {
    std::string appName = "Velmora";
    std::string appVersion;
    std::uint16_t serverPort = 51234;
    PermissionSnapshot permissions;
    LogicContextSnapshot logic;
    // The last capture record, already encoded; left out when there was none.
    std::optional<json::Json> lastCapture;

    json::Json encode() const;
    static std::optional<HealthResponse> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
