#include "chat/PluginSlotResolver.hpp"

#include <cmath>

#include "base/Text.hpp"
#include "logic/LogicInspector.hpp"

namespace velmora {

using json::Json;

namespace {
std::string folded(const std::string& name) {
    return text::lowercase(text::trim(LogicInspector::expandContractedSlotName(text::trim(name))));
}
}  // namespace

bool PluginSlotResolver::nameMatches(const std::string& expected, const std::string& actual) {
    if (LogicInspector::isVelmoraSlot(expected) && LogicInspector::isVelmoraSlot(actual)) return true;
    const auto a = folded(expected);
    const auto b = folded(actual);
    if (a.empty() || b.empty()) return false;
    return a == b || text::contains(a, b) || text::contains(b, a);
}

std::string PluginSlotResolver::describeChain(const std::vector<PluginSlot>& chain) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < chain.size(); ++i)
        items.push_back("[" + std::to_string(i) + "] " + chain[i].name);
    return text::join(items, ", ");
}

std::variant<PluginSlot, std::string> PluginSlotResolver::resolve(const Json& args,
                                                                  const std::vector<PluginSlot>& chain,
                                                                  const std::string& trackName) {
    std::string name;
    if (auto it = args.find("plugin_name"); it != args.end() && it->is_string())
        name = text::trim(it->get<std::string>());
    std::optional<long long> index;
    if (auto it = args.find("plugin_index"); it != args.end() && it->is_number()) {
        const double raw = it->get<double>();
        // A fraction is cut off; a figure no slot could have counts as "match by name".
        if (std::isfinite(raw) && raw < 1e9) index = static_cast<long long>(std::trunc(raw));
        if (std::isfinite(raw) && raw >= 1e9) index = static_cast<long long>(chain.size());
    }
    const std::string current = describeChain(chain);
    if (index && *index >= 0) {
        const auto i = static_cast<std::size_t>(*index);
        if (i >= chain.size())
            return "Plugin index " + std::to_string(*index) + " out of range (0-" +
                   std::to_string(static_cast<long long>(chain.size()) - 1) + ") on " + trackName +
                   ": the chain has fewer plugins than you last read (the user may have removed some). "
                   "Current "
                   "chain: " +
                   current + ". Use the matching index, or plugin_index -1 to match by name.";
        if (!name.empty() && !nameMatches(name, chain[i].name))
            return "Chain mismatch: index " + std::to_string(*index) + " on " + trackName + " is '" +
                   chain[i].name + "', not '" + name +
                   "'. Either this chain changed since you read it, or that index came from a DIFFERENT "
                   "track with "
                   "the same name (address same-named tracks by '#N' and keep their chains apart). Current "
                   "chain "
                   "here: " +
                   current + ". Use the matching index, or plugin_index -1 to match by name.";
        return chain[i];
    }
    if (name.empty()) return std::string("Missing plugin_name or plugin_index parameter.");
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (nameMatches(name, chain[i].name)) matches.push_back(i);
    if (matches.size() == 1) return chain[matches[0]];
    if (matches.empty()) return "Plugin '" + name + "' not found on " + trackName + ". Available: " + current;
    std::vector<std::size_t> exact;
    for (auto i : matches)
        if (text::equalsIgnoringCase(text::trim(chain[i].name), name)) exact.push_back(i);
    if (exact.size() == 1) return chain[exact[0]];
    std::vector<std::string> items;
    for (auto i : matches) items.push_back("[" + std::to_string(i) + "] " + chain[i].name);
    return "Multiple plugins matching '" + name + "' on " + trackName +
           ". Use plugin_index to disambiguate: " + text::join(items, ", ");
}

}  // namespace velmora
