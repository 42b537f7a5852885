#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/Json.hpp"
#include "logic/LogicModels.hpp"

namespace velmora {

// Finds the insert slot a write tool's arguments name ("plugin_index", "plugin_name") in a track's
// chain, and words for the model why it could not: an index beyond the chain, an index whose slot
// carries another name, several or no slots matching the name.
class PluginSlotResolver {
  public:
    // The slot, or the text for the model.
    static std::variant<PluginSlot, std::string> resolve(const json::Json& args,
                                                         const std::vector<PluginSlot>& chain,
                                                         const std::string& trackName);
    // Whether a requested plug-in name and a slot's name name the same plug-in: equal, one a prefix
    // or a part of the other once Logic's shortened labels are expanded (any case, blanks trimmed),
    // or both the companion plug-in.
    static bool nameMatches(const std::string& expected, const std::string& actual);
    // "[0] Channel EQ, [1] Compressor".
    static std::string describeChain(const std::vector<PluginSlot>& chain);
};

}  // namespace velmora
