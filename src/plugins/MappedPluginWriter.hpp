#pragma once

#include <string>

namespace velmora {

// Writing through a plug-in map. So far: the unit families by which a value's unit is compared with
// the unit a control shows.
namespace MappedPluginWriter {

// "freq", "time", "db", "pct", "ratio", "semitones", or the lower-cased unit itself.
std::string unitGroup(const std::string& unit);

}  // namespace MappedPluginWriter

}  // namespace velmora
