#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "kernel/AXTarget.hpp"

namespace velmora {

// The kind of a mapped control: how it is read and written.
enum class ParameterType { continuous, discrete, toggle, momentary, radio, selector, text };
// The shape of the raw-to-display law between a parameter's bounds.
enum class ParameterCurve { linear, logarithmic, exponential };

std::string rawString(ParameterType type);
std::optional<ParameterType> parameterTypeFrom(const std::string& raw);
std::string rawString(ParameterCurve curve);
std::optional<ParameterCurve> parameterCurveFrom(const std::string& raw);

// One explicit raw-to-display point of a curve table.
struct CurvePoint {
    std::int64_t raw = 0;
    double display = 0;
};

// Probe point in the window image; its colour encodes a switch or selection state.
struct StateProbe {
    std::int64_t x = 0;  // points from the window's left edge
    std::int64_t y = 0;  // points from the window's top edge
    std::vector<std::int64_t> litRGB;
    std::vector<std::int64_t> darkRGB;
    std::int64_t tolerance = 0;
};

// One choice of a discrete, radio or selector parameter.
struct ParameterOption {
    std::string id;
    std::string label;
    std::optional<AXTarget> editorAX;
    std::optional<StateProbe> stateProbe;
};

// A condition under which a parameter is available: another parameter holds one of `values`.
struct Dependency {
    std::string parameterId;
    std::vector<std::string> values;
};

// Prerequisite click: another parameter's option to press before writing this one.
struct WritePrereq {
    std::string parameterId;
    std::string option;
};

// One parameter of a plug-in map: where its control is in the Editor view and how its raw value
// relates to the value people see.
struct ParameterDef {
    std::string id;
    std::string label;
    ParameterType type = ParameterType::continuous;
    std::optional<std::string> unit;
    std::optional<double> displayMin;
    std::optional<double> displayMax;
    std::optional<std::int64_t> rawMin;
    std::optional<std::int64_t> rawMax;
    std::optional<ParameterCurve> curve;
    std::optional<std::vector<CurvePoint>> curveTable;
    std::optional<std::vector<ParameterOption>> options;
    std::optional<AXTarget> editorAX;
    std::optional<std::string> controlsLabel;
    std::optional<bool> hidden;
    std::optional<StateProbe> stateProbe;
    std::optional<std::vector<Dependency>> dependsOn;
    std::optional<WritePrereq> writePrereq;

    bool isHidden() const { return hidden.value_or(false); }
};

// One plug-in's parameter map, a read-only JSON resource of the application.
struct PluginMap {
    std::string name;
    std::optional<std::vector<std::string>> aliases;
    std::vector<ParameterDef> parameters;
};

// JSON coding of the map format. Decoding is strict: a missing required key, a wrong type, a
// non-integral integer or an unknown enum word rejects the whole value, with `error` saying where.
// Encoding leaves absent optional keys out.
namespace PluginMapCoding {
json::Json encode(const StateProbe& probe);
json::Json encode(const ParameterDef& def);
json::Json encode(const PluginMap& map);
std::optional<ParameterDef> decodeParameter(const json::Json& j, std::string& error);
std::optional<PluginMap> decodeMap(const json::Json& j, std::string& error);
}  // namespace PluginMapCoding

}  // namespace velmora
