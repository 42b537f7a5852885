#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Json.hpp"
#include "logic/LogicModels.hpp"

namespace velmora {

// Finds the insert slot a plug-in tool's arguments name ("plugin_index", "plugin_name") in a track's
// chain as just read, and words for the model why it could not: an index beyond the chain, an index
// whose slot carries another name, several or no slots matching the name. Also the one tolerant
// comparison between a requested plug-in name and the (often shortened) name an insert slot shows.
class PluginSlotResolver {
  public:
    // The slot (carrying `trackName` as its track), or the text for the model (which lists the
    // chain as it is now).
    static std::variant<PluginSlot, std::string> resolve(const json::Json& args,
                                                         const std::vector<PluginSlot>& chain,
                                                         const std::string& trackName);
    // The answer when the arguments name no slot at all; the only one that shows no chain.
    static constexpr const char* kMissingSlotArguments = "Missing plugin_name or plugin_index parameter.";
    // The index the arguments select a slot by: a whole "plugin_index" of 0 or more. None when the
    // slot is looked for by "plugin_name" (a negative index, a fraction, a text or no index).
    static std::optional<long long> selectingIndex(const json::Json& args);
    // Whether a requested name and a slot's name name the same plug-in, once Logic's contracted slot
    // labels are expanded, lower-cased and trimmed: equal; one a prefix or a part of the other; the
    // same without white space when the slot's name is longer than 3 characters; an abbreviation of
    // the request that keeps its first three letters (TapeDly for Tape Delay); or both the companion
    // plug-in. Not symmetric: the length tests look at the slot's name.
    static bool nameMatches(const std::string& expected, const std::string& actual);
    // Whether every character (grapheme, canonically equivalent) of `part` occurs in `whole` in order.
    static bool isSubsequence(const std::string& part, const std::string& whole);
    // "[0] Channel EQ, [1] Compressor".
    static std::string describeChain(const std::vector<PluginSlot>& chain);

  private:
    static std::variant<PluginSlot, std::string> resolveInChain(const json::Json& args,
                                                                const std::vector<PluginSlot>& chain,
                                                                const std::string& trackName);
};

}  // namespace velmora
