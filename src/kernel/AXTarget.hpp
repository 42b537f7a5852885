#pragma once

#include <optional>
#include <string>

#include "base/Json.hpp"

namespace velmora {

// A described accessibility element: what its role, identifier, label or help must be. Plug-in maps
// store it as a JSON object with these keys, each optional.
struct AXTarget {
    std::optional<std::string> role;
    std::optional<std::string> identifier;
    std::optional<std::string> title;       // compared with "AXTitle", then "AXDescription"
    std::optional<std::string> helpPrefix;  // the beginning of "AXHelp", without regard to case

    json::Json encode() const;
    static std::optional<AXTarget> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
