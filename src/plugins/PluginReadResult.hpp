#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "kernel/PluginViewPreference.hpp"
#include "plugins/PluginMap.hpp"

namespace velmora {

// Where a parameter's description came from: a plug-in map, or built while reading the window.
enum class ParameterSource { map, runtime };

// One parameter as read, by any route.
struct ParameterEntry {
    ParameterDef def;
    std::optional<std::string> currentRaw;
    std::optional<std::string> currentDisplay;
    ParameterSource source = ParameterSource::runtime;
};

// Every parameter of one plug-in instance as one read found them, with advisory notes for the model.
struct PluginReadResult {
    std::string pluginName;
    std::string trackName;
    PluginViewPreference viewUsed = PluginViewPreference::editor;
    bool mapApplied = false;
    std::vector<ParameterEntry> parameters;
    std::optional<std::vector<std::string>> notes;
};

// JSON form of the read records: the field names as keys, enums as their raw strings, absent
// optionals left out.
namespace PluginReadCoding {
json::Json encode(const ParameterEntry& entry);
json::Json encode(const PluginReadResult& result);
std::optional<ParameterEntry> decodeEntry(const json::Json& j, std::string& error);
std::optional<PluginReadResult> decodeResult(const json::Json& j, std::string& error);
}  // namespace PluginReadCoding

}  // namespace velmora
