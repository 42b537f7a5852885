#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kernel/AXElementIndex.hpp"
#include "plugins/PluginReadResult.hpp"
#include "plugins/PluginWindowImage.hpp"

namespace velmora {

class LogicInspector;

// Reads a mapped plug-in's parameters from its Editor view: locates each control via its
// map target, converts the raw integer with the map's law, and derives value-less controls' states
// from window pixels. Stateless.
namespace MappedPluginReader {

// One parameter as read; both absent when nothing could be read.
struct Reading {
    std::optional<std::string> raw;
    std::optional<std::string> display;
};

// All mapped parameters, in map order, using a single element index and ≤ 1 screenshot.
std::vector<ParameterEntry> readAll(LogicInspector& logic, const PluginMap& map, const AXElement& window);
// Single parameter. With no index, a live walk locates the control; with no snapshot, pixel probes
// capture the window themselves.
Reading read(LogicInspector& logic, const ParameterDef& def, const AXElement& window,
             const PluginWindowImage* snapshot, const AXElementIndex* index);

// One parameter from its control, already found.
Reading readControl(LogicInspector& logic, const ParameterDef& def, const AXElement& control,
                    const AXElement& window, const PluginWindowImage* snapshot);

// A continuous or discrete parameter's reading from its control's "AXValue" and
// "AXValueDescription", as read (absent when unreadable).
Reading continuousReading(const ParameterDef& def, const std::optional<AXValue>& value,
                          const std::optional<AXValue>& description);

// The displayed value at a raw value: by the curve table (two points or more), else by the bounds
// and the curve; nothing when the map lacks what that needs.
std::optional<double> rawToDisplay(std::int64_t raw, const ParameterDef& def);
// The text of a displayed value in the map's unit ("-20.0 dB", "1.50 kHz", "4.0:1", "25%").
std::string formatDisplay(double value, const std::optional<std::string>& unit);
// Linear interpolation between the listed points (in the order given); 0 for an empty table.
double interpolateTable(std::int64_t raw, const std::vector<CurvePoint>& table);
// Whether the unit at the end of a control's description is of the same family as `expectedUnit`.
bool axDescUnitMatches(const std::string& axDesc, const std::string& expectedUnit);
// An image of the window for pixel probes, located by the window's frame.
std::optional<PluginWindowImage> windowImage(LogicInspector& logic, const AXElement& window);

}  // namespace MappedPluginReader

}  // namespace velmora
