/*
 * Finds the one plug-in slot that a tool call means, from an index, a name or both. An index picks
 * the slot and a name given with it serves as a cross-check; without a usable index the name is
 * matched loosely against the chain, and an exact match settles a tie. Failures carry a text for
 * the caller, mostly with the indices it needs for the next try.
 */
#include <algorithm>
#include <cctype>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"

namespace velmora {

using json::Json;

namespace {

std::string withoutWhiteSpace(const std::string& s) {
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Whether the characters of `part` occur in `whole` in the same order.
bool occursInOrder(const std::string& part, const std::string& whole) {
    // The search resumes just past each hit, so a letter that occurs twice in `part` must occur
    // twice in `whole`.
    std::size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

// The number shown is the zero-based position that plugin_index expects, so a caller can copy it
// from an error text straight into the next call.
std::string chainItem(std::size_t index, const PluginSlot& slot) {
    return "[" + std::to_string(index) + "] " + slot.name;
}

std::string chainText(const std::vector<PluginSlot>& slots) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < slots.size(); ++i) items.push_back(chainItem(i, slots[i]));
    return text::join(items, ", ");
}

}  // namespace

// The tests run from strict to loose, and containment counts in both directions. "EQ" therefore
// matches "Channel EQ" as well as "EQ", so a true result does not mean the name is unique in the
// chain; resolvePluginSlot has to count the matches.
bool ChatToolExecutor::pluginNameMatches(const std::string& expected, const std::string& actual) {
    const std::string e = text::trim(text::lowercase(LogicInspector::expandContractedSlotName(expected)));
    const std::string a = text::trim(text::lowercase(LogicInspector::expandContractedSlotName(actual)));
    if (LogicInspector::isVelmoraSlot(expected) && LogicInspector::isVelmoraSlot(actual)) return true;
    // An empty name is contained in every other one; it names nothing.
    if (e.empty() || a.empty()) return false;
    if (e == a || text::contains(e, a) || text::contains(a, e)) return true;
    const std::string ce = withoutWhiteSpace(e);
    const std::string ca = withoutWhiteSpace(a);
    if (ca.size() > 3 && (text::startsWith(ce, ca) || text::startsWith(ca, ce))) return true;
    // Accepts an `actual` name shortened by dropping letters. With "Channel EQ" expected and
    // "ChanEQ" shown, and neither changed by the expansion, "chaneq" is longer than 4, shares
    // "cha" and occurs in order in "channeleq". The length and the first three letters keep very
    // short names from matching by chance. The test is one-sided: a shortened `expected` is not
    // tried this way.
    return ca.size() > 4 && text::startsWith(ce, ca.substr(0, 3)) && occursInOrder(ca, ce);
}

// Exactly one half of the pair is set: the slot on success, the error text otherwise. An index
// that is not a JSON integer, such as "2" or 2.0, is ignored, and the name decides.
std::pair<std::optional<PluginSlot>, std::optional<std::string>> ChatToolExecutor::resolvePluginSlot(
    const Json& args, const std::vector<PluginSlot>& pluginSlots, const std::string& trackName) {
    std::optional<std::int64_t> index;
    if (auto it = args.find("plugin_index"); it != args.end() && it->is_number_integer())
        index = it->get<std::int64_t>();
    std::string name;
    if (auto it = args.find("plugin_name"); it != args.end() && it->is_string())
        name = text::trimSpaces(it->get<std::string>());

    if (index && *index >= 0) {
        // The index is known to be at least 0 here, so the cast to unsigned keeps its value. In
        // the message the size is made signed before 1 is taken off, so an empty chain gives -1
        // and not a huge number.
        if (static_cast<std::uint64_t>(*index) >= pluginSlots.size())
            return {std::nullopt,
                    "Plugin index " + std::to_string(*index) + " out of range (0-" +
                        std::to_string(static_cast<std::int64_t>(pluginSlots.size()) - 1) + ") on " +
                        trackName +
                        ": the chain has fewer plugins than you last read (the user may have removed some). "
                        "Current chain: " +
                        chainText(pluginSlots) +
                        ". Use the matching index, or plugin_index -1 to match by name."};
        const auto& slot = pluginSlots[static_cast<std::size_t>(*index)];
        // An index alone could hit the wrong plug-in after the chain has shifted, so a name given
        // with it must match too. No other slot is tried on a mismatch.
        if (!name.empty() && !pluginNameMatches(name, slot.name))
            return {std::nullopt,
                    "Chain mismatch: index " + std::to_string(*index) + " on " + trackName + " is '" +
                        slot.name + "', not '" + name +
                        "'. Either this chain changed since you read it, or that index came from a DIFFERENT "
                        "track with the same name (address same-named tracks by '#N' and keep their chains "
                        "apart). Current chain here: " +
                        chainText(pluginSlots) +
                        ". Use the matching index, or plugin_index -1 to match by name."};
        return {slot, std::nullopt};
    }
    if (name.empty()) return {std::nullopt, "Missing plugin_name or plugin_index parameter."};

    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < pluginSlots.size(); ++i)
        if (pluginNameMatches(name, pluginSlots[i].name)) matches.push_back(i);
    if (matches.size() == 1) return {pluginSlots[matches.front()], std::nullopt};
    if (matches.empty())
        return {std::nullopt,
                "Plugin '" + name + "' not found on " + trackName + ". Available: " + chainText(pluginSlots)};
    std::vector<std::size_t> exact;
    // Compared with the slot's name as shown, without expansion. For "EQ" on a chain of "EQ" and
    // "Channel EQ" both match loosely, but only the first is exact and wins. Two exact matches
    // stay ambiguous and are listed.
    for (auto i : matches)
        if (text::equalsIgnoringCase(text::trim(pluginSlots[i].name), name)) exact.push_back(i);
    if (exact.size() == 1) return {pluginSlots[exact.front()], std::nullopt};
    std::vector<std::string> items;
    for (auto i : matches) items.push_back(chainItem(i, pluginSlots[i]));
    return {std::nullopt, "Multiple plugins matching '" + name + "' on " + trackName +
                              ". Use plugin_index to disambiguate: " + text::join(items, ", ")};
}

}  // namespace velmora
