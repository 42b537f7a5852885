#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/AXTypes.hpp"
#include "plugins/PluginMap.hpp"
#include "plugins/PluginWriteResult.hpp"

namespace velmora {

class LogicInspector;

// Writes one parameter of a plug-in that has a plug-in map, in the plug-in's own window (its Editor
// view): continuous controls by write-and-verify until the display shows the value (put back when
// that fails), switches only when their state differs, choices through their pop-up or their own
// button, momentary buttons by a press. Stateless; every outcome is a result, nothing is thrown.
namespace MappedPluginWriter {

// The one entry: `value` as the language model gave it (a number with or without unit, a word, an
// option's id or label).
PluginWriteResult write(LogicInspector& logic, const ParameterDef& def, const std::string& value,
                        const AXElement& window, const PluginMap& map);

// "on", "1", "true", "yes", "enable", "enabled" → true; their opposites → false; else nothing.
std::optional<bool> parseBoolean(const std::string& text);
// "freq", "time", "db", "pct", "ratio", "semitones", or the lower-cased unit itself.
std::string unitGroup(const std::string& unit);

// The leading number of a value in base units ("2 kHz" → 2000, "1.5s" → 1500); nothing when the text
// does not start with a number, or when `unit` is given and the text's unit is of another family.
std::optional<double> parseLeadingNumber(const std::string& text, const std::optional<std::string>& unit);
// The raw value at which the map's law shows `display`; nothing when the map lacks what that needs.
std::optional<std::int64_t> rawFromDisplay(double display, const ParameterDef& def);
// The raw value of a curve table at a display value, interpolated between its points.
std::int64_t invertTable(double display, const std::vector<CurvePoint>& table);
// Why a control of a parameter that depends on others may be missing; nothing without dependencies.
std::optional<std::string> dependencyErrorMessage(const ParameterDef& def, const PluginMap& map);
// The titles of the editor's buttons and pop-ups (window chrome left out), at most `cap`.
std::vector<std::string> collectEditorButtonTitles(LogicInspector& logic, const AXElement& window,
                                                   std::size_t cap);

}  // namespace MappedPluginWriter

}  // namespace velmora
