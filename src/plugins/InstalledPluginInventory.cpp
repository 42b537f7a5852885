/*
 * Converts plug-in summaries and the inventory tool's answer to JSON and back. Each `toJson` has a
 * `decode` that reads the same members and returns nothing at the first one that is missing or of
 * the wrong kind, with the reason in the caller's optional `error`. Formats travel as the strings
 * `rawValue` gives, and `installedPluginFormat` finds the format by comparing against those same
 * strings.
 */
#include "plugins/InstalledPluginInventory.hpp"

namespace velmora {

namespace {

// Returns false in every case so that a reader can report and leave in one statement; with a null
// `error` the reason is dropped.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

bool readText(const json::Json& j, const char* key, std::string& out, std::string* error) {
    auto it = j.find(key);
    // On failure `out` keeps what it held.
    if (it == j.end() || !it->is_string()) return fail(error, std::string(key) + ": missing or not a string");
    out = it->get<std::string>();
    return true;
}

bool readFormat(const json::Json& j, InstalledPluginFormat& out, std::string* error) {
    std::string raw;
    if (!readText(j, "format", raw, error)) return false;
    auto format = installedPluginFormat(raw);
    if (!format) return fail(error, "format: unknown value '" + raw + "'");
    out = *format;
    return true;
}

}  // namespace

std::string rawValue(InstalledPluginFormat format) {
    switch (format) {
        case InstalledPluginFormat::audioUnit:
            return "audioUnit";
        case InstalledPluginFormat::vst3:
            return "vst3";
        case InstalledPluginFormat::logicBuiltIn:
            return "logicBuiltIn";
    }
    // Reached only by a value outside the three enumerators, since each of them returns from the
    // switch.
    return "audioUnit";
}

std::optional<InstalledPluginFormat> installedPluginFormat(const std::string& raw) {
    // A new format has to be added to this list as well as to `rawValue`, or its string is written
    // but cannot be decoded. The comparison is exact, so "VST3" is not accepted for "vst3".
    for (auto f :
         {InstalledPluginFormat::audioUnit, InstalledPluginFormat::vst3, InstalledPluginFormat::logicBuiltIn})
        if (rawValue(f) == raw) return f;
    return std::nullopt;
}

json::Json InstalledPluginSummary::toJson() const {
    json::Json j = json::Json::object();
    j["name"] = name;
    j["format"] = rawValue(format);
    j["path"] = path;
    return j;
}

std::optional<InstalledPluginSummary> InstalledPluginSummary::decode(const json::Json& j,
                                                                     std::string* error) {
    if (!j.is_object()) {
        fail(error, "not an object");
        return std::nullopt;
    }
    InstalledPluginSummary out;
    // The chain stops at the first failure, so `error` names the earliest bad member in the order
    // name, format, path.
    if (!readText(j, "name", out.name, error) || !readFormat(j, out.format, error) ||
        !readText(j, "path", out.path, error))
        return std::nullopt;
    return out;
}

json::Json ModelPluginSummary::toJson() const {
    json::Json j = json::Json::object();
    j["name"] = name;
    j["format"] = rawValue(format);
    return j;
}

std::optional<ModelPluginSummary> ModelPluginSummary::decode(const json::Json& j, std::string* error) {
    if (!j.is_object()) {
        fail(error, "not an object");
        return std::nullopt;
    }
    ModelPluginSummary out;
    if (!readText(j, "name", out.name, error) || !readFormat(j, out.format, error)) return std::nullopt;
    return out;
}

json::Json PluginInventoryToolResult::toJson() const {
    json::Json j = json::Json::object();
    j["status"] = status;
    j["totalCount"] = totalCount;
    // Set before the loop so that an empty list is written as [], which `decode` needs; a missing
    // member would be refused.
    j["plugins"] = json::Json::array();
    for (const auto& p : plugins) j["plugins"].push_back(p.toJson());
    j["message"] = message;
    return j;
}

std::optional<PluginInventoryToolResult> PluginInventoryToolResult::decode(const json::Json& j,
                                                                           std::string* error) {
    if (!j.is_object()) {
        fail(error, "not an object");
        return std::nullopt;
    }
    PluginInventoryToolResult out;
    if (!readText(j, "status", out.status, error) || !readText(j, "message", out.message, error))
        return std::nullopt;
    auto count = j.find("totalCount");
    // A number stored as floating point, such as 12.0, is refused as well.
    if (count == j.end() || !count->is_number_integer()) {
        fail(error, "totalCount: missing or not an integer");
        return std::nullopt;
    }
    out.totalCount = count->get<std::int64_t>();
    auto list = j.find("plugins");
    if (list == j.end() || !list->is_array()) {
        fail(error, "plugins: missing or not an array");
        return std::nullopt;
    }
    for (const auto& item : *list) {
        // The entry's reason is collected apart and prefixed, giving for example "plugins: name:
        // missing or not a string". One bad entry fails the whole answer.
        std::string inner;
        auto p = ModelPluginSummary::decode(item, &inner);
        if (!p) {
            fail(error, "plugins: " + inner);
            return std::nullopt;
        }
        out.plugins.push_back(std::move(*p));
    }
    return out;
}

}  // namespace velmora
