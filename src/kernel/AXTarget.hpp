#pragma once

#include <optional>
#include <string>

#include "base/Json.hpp"

namespace velmora {

// Describes an accessibility element to look for by role, identifier, label and/or help text.
// In plug-in map files this is a JSON object whose keys are all optional.
struct AXTarget {
    std::optional<std::string> role;
    std::optional<std::string> identifier;
    std::optional<std::string> title;       // compared with "AXTitle", then "AXDescription"
    std::optional<std::string> helpPrefix;  // the beginning of "AXHelp", without regard to case

    json::Json encode() const;
    static std::optional<AXTarget> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
