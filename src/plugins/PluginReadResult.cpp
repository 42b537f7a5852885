/*
 * Converts plug-in read records to JSON and back. Each result nests its entries, and each entry
 * hands its definition to PluginMapCoding, so the map format is coded in one place. Decoding stops
 * at the first problem it reports, leaves the reason in error and returns nothing, never a partial
 * record.
 */
#include "plugins/PluginReadResult.hpp"

namespace velmora {

namespace PluginReadCoding {

json::Json encode(const ParameterEntry& e) {
    json::Json j{{"def", PluginMapCoding::encode(e.def)},
                 {"source", e.source == ParameterSource::map ? "map" : "runtime"}};
    if (e.currentRaw) j["currentRaw"] = *e.currentRaw;
    if (e.currentDisplay) j["currentDisplay"] = *e.currentDisplay;
    return j;
}

json::Json encode(const PluginReadResult& r) {
    // Starts as an explicit array so that a result without parameters is written as [], which
    // decodeResult accepts, and not as null, which is no array.
    json::Json params = json::Json::array();
    for (const auto& e : r.parameters) params.push_back(encode(e));
    json::Json j{{"pluginName", r.pluginName},
                 {"trackName", r.trackName},
                 {"viewUsed", caseName(r.viewUsed)},
                 {"mapApplied", r.mapApplied},
                 {"parameters", params}};
    // An empty but present list is written as [] and decodes back to an empty list, so it stays
    // distinct from absent notes.
    if (r.notes) j["notes"] = *r.notes;
    return j;
}

std::optional<ParameterEntry> decodeEntry(const json::Json& j, std::string& error) {
    if (!j.is_object()) {
        error = "not an object";
        return std::nullopt;
    }
    json::Reader r{j, {}};
    const json::Json* def = r.requireObject("def");
    const std::string source = r.requireString("source");
    ParameterEntry e;
    e.currentRaw = r.optionalString("currentRaw");
    e.currentDisplay = r.optionalString("currentDisplay");
    // The fields are read first and the reader is checked once afterwards, so the values above
    // mean nothing until this test has passed.
    if (!r.ok() || !def) {
        error = r.error;
        return std::nullopt;
    }
    // Checked before the mapping below, which would otherwise turn a misspelt word such as "Map"
    // into runtime.
    if (source != "map" && source != "runtime") {
        error = "source: unknown value";
        return std::nullopt;
    }
    e.source = source == "map" ? ParameterSource::map : ParameterSource::runtime;
    // decodeParameter writes its own reason into error, so a failure is passed on unchanged.
    auto d = PluginMapCoding::decodeParameter(*def, error);
    if (!d) return std::nullopt;
    e.def = std::move(*d);
    return e;
}

std::optional<PluginReadResult> decodeResult(const json::Json& j, std::string& error) {
    if (!j.is_object()) {
        error = "not an object";
        return std::nullopt;
    }
    json::Reader r{j, {}};
    PluginReadResult out;
    out.pluginName = r.requireString("pluginName");
    out.trackName = r.requireString("trackName");
    const std::string view = r.requireString("viewUsed");
    out.mapApplied = r.requireBool("mapApplied");
    const json::Json* params = r.requireArray("parameters");
    if (!r.ok() || !params) {
        error = r.error;
        return std::nullopt;
    }
    // For a round trip, the words caseName gives in encode must be the two accepted here.
    if (view != "editor" && view != "controls") {
        error = "viewUsed: unknown value";
        return std::nullopt;
    }
    out.viewUsed = view == "controls" ? PluginViewPreference::controls : PluginViewPreference::editor;
    for (const auto& p : *params) {
        // One bad entry rejects the whole result, including the entries already decoded.
        auto e = decodeEntry(p, error);
        if (!e) return std::nullopt;
        out.parameters.push_back(std::move(*e));
    }
    // A missing key and an explicit null both mean no notes; a value of another type is an error.
    if (auto it = j.find("notes"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) {
            error = "notes: not an array";
            return std::nullopt;
        }
        std::vector<std::string> notes;
        for (const auto& n : *it) {
            if (!n.is_string()) {
                error = "notes: not an array of strings";
                return std::nullopt;
            }
            notes.push_back(n.get<std::string>());
        }
        out.notes = std::move(notes);
    }
    return out;
}

}  // namespace PluginReadCoding

}  // namespace velmora
