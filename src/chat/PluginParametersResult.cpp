/*
 * Carries a plug-in's parameters to and from JSON, and builds the same record from a plug-in read.
 * Each parameter encodes itself, and the outer record passes the list through the shared list
 * helpers. fromToolOutput accepts either form and ends with one record type, so its caller need
 * not know which it got.
 */
#include "chat/PluginParametersResult.hpp"

#include "base/RecordCoding.hpp"
#include "plugins/PluginReadResult.hpp"

namespace velmora {

using json::Json;

Json PluginParametersResult::PluginParam::encode() const {
    Json j = {{"label", label}, {"role", role}};
    // A parameter may have no value text, so it is read back with optionalString.
    coding::putOptional(j, "value", value);
    return j;
}

std::optional<PluginParametersResult::PluginParam> PluginParametersResult::PluginParam::decode(
    const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    PluginParam p;
    p.label = r.requireString("label");
    p.value = r.optionalString("value");
    p.role = r.requireString("role");
    return coding::finish(r, std::move(p), error);
}

Json PluginParametersResult::encode() const {
    return {{"status", status},
            {"trackName", trackName},
            {"pluginName", pluginName},
            {"parameters", coding::encodeList(parameters)}};
}

std::optional<PluginParametersResult> PluginParametersResult::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    PluginParametersResult p;
    p.status = r.requireString("status");
    p.trackName = r.requireString("trackName");
    p.pluginName = r.requireString("pluginName");
    p.parameters = coding::requireList<PluginParam>(r, "parameters");
    return coding::finish(r, std::move(p), error);
}

std::optional<PluginParametersResult> PluginParametersResult::fromToolOutput(const Json& j) {
    // The record's own form is tried first; a failure here is not final, so its error is not
    // collected.
    if (auto record = decode(j)) return record;
    std::string error;
    auto read = PluginReadCoding::decodeResult(j, error);
    if (!read) return std::nullopt;
    PluginParametersResult result;
    // The status is set here rather than taken from the read, which counts as "ok" once it
    // decodes.
    result.status = "ok";
    result.trackName = read->trackName;
    result.pluginName = read->pluginName;
    for (const auto& entry : read->parameters) {
        if (entry.def.isHidden()) continue;
        // The role is the type's text in the encoded definition, so the definition is encoded just
        // to read it; without a "type" key the role is empty.
        const Json def = PluginMapCoding::encode(entry.def);
        // Filled by position as label, value, role, so reordering the fields of PluginParam would
        // put texts in the wrong place.
        result.parameters.push_back(
            {entry.def.label, entry.currentDisplay, def.value("type", std::string())});
    }
    return result;
}

}  // namespace velmora
