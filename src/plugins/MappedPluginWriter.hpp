#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/AXTypes.hpp"
#include "plugins/PluginMap.hpp"
#include "plugins/PluginWriteResult.hpp"

namespace velmora {

class LogicInspector;

// Single-parameter writes for mapped plug-ins, in the Editor view. Continuous controls use
// write-and-verify (restored on failure); switches are clicked only if their state is wrong;
// choices go through their pop-up or dedicated button; momentary buttons are pressed. No state;
// errors come back as results, never as exceptions.
namespace MappedPluginWriter {

// Controls of one window found by earlier writes, by parameter id.
using KnownControls = std::map<std::string, AXElement>;

// The one entry: `value` as the language model gave it (a number with or without unit, a word, an
// option's id or label). With `known`, a control found before in the same window is used again while
// it still answers, and a control found anew is added.
PluginWriteResult write(LogicInspector& logic, const ParameterDef& def, const std::string& value,
                        const AXElement& window, const PluginMap& map, KnownControls* known = nullptr);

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
