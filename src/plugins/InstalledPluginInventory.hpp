#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace velmora {

// How a listed plug-in is installed; encoded as its raw value.
enum class InstalledPluginFormat { audioUnit, vst3, logicBuiltIn };

std::string rawValue(InstalledPluginFormat format);
std::optional<InstalledPluginFormat> installedPluginFormat(const std::string& raw);

// One installed plug-in: its name, format and bundle path ("Logic Pro" for Logic's own effects).
struct InstalledPluginSummary {
    std::string name;
    InstalledPluginFormat format = InstalledPluginFormat::audioUnit;
    std::string path;

    json::Json toJson() const;
    static std::optional<InstalledPluginSummary> decode(const json::Json& j, std::string* error = nullptr);
};

// The summary as the language model sees it: no path.
struct ModelPluginSummary {
    std::string name;
    InstalledPluginFormat format = InstalledPluginFormat::audioUnit;

    json::Json toJson() const;
    static std::optional<ModelPluginSummary> decode(const json::Json& j, std::string* error = nullptr);
};

// The installed-plug-in tool's answer.
struct PluginInventoryToolResult {
    std::string status;
    std::int64_t totalCount = 0;
    std::vector<ModelPluginSummary> plugins;
    std::string message;

    json::Json toJson() const;
    static std::optional<PluginInventoryToolResult> decode(const json::Json& j, std::string* error = nullptr);
};

// What one scan found: installed plug-ins sorted by name, then Logic's built-ins in Logic's order.
// `notes` name the bundles whose information list was damaged (each is listed under its file name).
struct InstalledPluginInventory {
    std::vector<InstalledPluginSummary> plugins;
    std::int64_t totalCount = 0;
    std::vector<std::string> notes;
};

}  // namespace velmora
