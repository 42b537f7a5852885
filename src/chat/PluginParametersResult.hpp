#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace velmora {

// The reading form of a plug-in's parameters for the parameter visual (never written).
struct PluginParametersResult {
    struct PluginParam {
        std::string label;
        std::optional<std::string> value;
        std::string role;

        json::Json encode() const;
        static std::optional<PluginParam> decode(const json::Json& j, std::string* error = nullptr);
    };

    std::string status;
    std::string trackName;
    std::string pluginName;
    std::vector<PluginParam> parameters;

    json::Json encode() const;
    static std::optional<PluginParametersResult> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
