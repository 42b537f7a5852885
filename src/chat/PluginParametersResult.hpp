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
    // A "get_plugin_parameters" output as the result card reads it: this record's own form, or the
    // one plug-in read that the tool writes (each parameter's label, shown value and type; hidden
    // parameters left out). Nothing for any other text, the whole-chain answer included.
    static std::optional<PluginParametersResult> fromToolOutput(const json::Json& j);
};

}  // namespace velmora
