/*
 * Resolves a tool call's slot arguments against a track's plug-in chain and yields either a copy
 * of the slot or a text that says what went wrong. A whole plugin_index of 0 or more takes
 * precedence and a plugin_name then only cross-checks it; without such an index the name is
 * searched through the whole chain. Both routes use the same tolerant name comparison, which tries
 * strict tests before loose ones. Nothing is kept between calls, so the answer is only as current
 * as the chain passed in.
 */
#include "chat/PluginSlotResolver.hpp"

#include <cmath>
#include <cstdlib>

#include <utf8proc.h>

#include "base/Text.hpp"
#include "logic/LogicInspector.hpp"

namespace velmora {

using json::Json;

namespace {

std::string normalisedName(const std::string& name) {
    return text::trimSpaces(text::lowercase(LogicInspector::expandContractedSlotName(name)));
}

std::string withoutWhiteSpace(const std::string& s) {
    std::string out;
    // A grapheme that trimming would shorten is white space and is dropped. Going by grapheme
    // keeps multi-byte characters whole.
    for (const auto& g : text::graphemes(s))
        if (text::trim(g).size() == g.size() || g.empty()) out += g;
    return out;
}

// The canonical composition of one character, so that é and e + ◌́ compare equal.
std::string composed(const std::string& grapheme) {
    auto* raw = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(grapheme.c_str()));
    // utf8proc gives null for text it cannot map, such as invalid UTF-8; the raw bytes are then
    // compared as they are.
    if (!raw) return grapheme;
    std::string out(reinterpret_cast<const char*>(raw));
    // utf8proc allocates the result with malloc and leaves it to the caller, hence free and not
    // delete.
    std::free(raw);
    return out;
}

// A whole, non-negative index from a JSON number that holds one exactly.
std::optional<long long> exactIndex(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            // A larger unsigned value would turn negative in a signed 64-bit integer and could
            // pass for "match by name".
            return u > static_cast<std::uint64_t>(INT64_MAX) ? std::nullopt : std::optional<long long>(u);
        }
        // Negative values pass through here; selectingIndex filters them out.
        return value.get<long long>();
    }
    if (!value.is_number_float()) return std::nullopt;
    const double d = value.get<double>();
    // 2.0 counts as 2 while 2.5 is refused. The bound lies just under 2^63, so the cast below
    // cannot overflow.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<long long>(d);
}

}  // namespace

bool PluginSlotResolver::isSubsequence(const std::string& part, const std::string& whole) {
    const auto needles = text::graphemes(part);
    const auto hay = text::graphemes(whole);
    std::size_t at = 0;
    for (const auto& g : needles) {
        const std::string want = composed(g);
        while (at < hay.size() && composed(hay[at]) != want) ++at;
        if (at == hay.size()) return false;
        // Each character of the whole serves once, so a doubled letter in the part needs two in
        // the whole. "tapedly" fits "tapedelay" by skipping the second "e" and the "a".
        ++at;
    }
    return true;
}

bool PluginSlotResolver::nameMatches(const std::string& expected, const std::string& actual) {
    const std::string e = normalisedName(expected);
    const std::string a = normalisedName(actual);
    if (e == a) return true;
    if (text::startsWith(e, a) || text::startsWith(a, e)) return true;
    if (text::contains(e, a) || text::contains(a, e)) return true;
    const std::string e2 = withoutWhiteSpace(e);
    const std::string a2 = withoutWhiteSpace(a);
    // Measured after white space is removed, so spaces in a label don't help it past the
    // thresholds below.
    const std::size_t aLength = text::characterCount(a2);
    if (aLength > 3 && (text::startsWith(e2, a2) || text::startsWith(a2, e2))) return true;
    // The shared three-letter start keeps scattered letters of an unrelated name from counting as
    // an abbreviation.
    if (aLength > 4 && text::startsWith(e2, text::prefixCharacters(a2, 3)) && isSubsequence(a2, e2))
        return true;
    return LogicInspector::isVelmoraSlot(expected) && LogicInspector::isVelmoraSlot(actual);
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
    auto found = resolveInChain(args, chain, trackName);
    // Only the returned copy gets the track name; the caller's chain stays unchanged.
    if (auto* slot = std::get_if<PluginSlot>(&found)) slot->track = trackName;
    return found;
}

std::optional<long long> PluginSlotResolver::selectingIndex(const Json& args) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find("plugin_index");
    if (it == args.end()) return std::nullopt;
    auto index = exactIndex(*it);
    return index && *index >= 0 ? index : std::nullopt;
}

std::variant<PluginSlot, std::string> PluginSlotResolver::resolveInChain(const Json& args,
                                                                         const std::vector<PluginSlot>& chain,
                                                                         const std::string& trackName) {
    std::optional<std::string> name;
    if (args.is_object())
        if (auto it = args.find("plugin_name"); it != args.end() && it->is_string())
            name = it->get<std::string>();
    const auto index = selectingIndex(args);
    const std::string current = describeChain(chain);
    if (index) {
        // The index is known to be 0 or more, so the unsigned cast keeps its value. It must be
        // tested before the chain is accessed below.
        if (static_cast<unsigned long long>(*index) >= chain.size())
            return "Plugin index " + std::to_string(*index) + " out of range (0-" +
                   std::to_string(static_cast<long long>(chain.size()) - 1) + ") on " + trackName +
                   ": the chain has fewer plugins than you last read (the user may have removed some). "
                   "Current "
                   "chain: " +
                   current + ". Use the matching index, or plugin_index -1 to match by name.";
        const auto& candidate = chain[static_cast<std::size_t>(*index)];
        // A missing or blank name leaves the index to decide alone. Otherwise a mismatch is
        // refused, so that a stale index doesn't select another plug-in.
        if (name && !text::trimSpaces(*name).empty() && !nameMatches(*name, candidate.name))
            return "Chain mismatch: index " + std::to_string(*index) + " on " + trackName + " is '" +
                   candidate.name + "', not '" + *name +
                   "'. Either this chain changed since you read it, or that index came from a DIFFERENT "
                   "track with "
                   "the same name (address same-named tracks by '#N' and keep their chains apart). Current "
                   "chain "
                   "here: " +
                   current + ". Use the matching index, or plugin_index -1 to match by name.";
        return candidate;
    }
    if (!name) return std::string(kMissingSlotArguments);
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (nameMatches(*name, chain[i].name)) matches.push_back(i);
    if (matches.size() == 1) return chain[matches[0]];
    if (matches.empty())
        return "Plugin '" + *name + "' not found on " + trackName + ". Available: " + current;
    // Several tolerant matches are narrowed to the one whose own label equals the request,
    // ignoring case and outer spaces. If "delay" matches both "Delay" and "Tape Delay", the first
    // is chosen.
    const std::string wanted = text::trimSpaces(text::lowercase(*name));
    std::vector<std::size_t> exact;
    for (auto i : matches)
        if (text::trimSpaces(text::lowercase(chain[i].name)) == wanted) exact.push_back(i);
    // Two instances with the same label remain ambiguous, and the answer lists every tolerant
    // match with its index.
    if (exact.size() == 1) return chain[exact[0]];
    std::vector<std::string> items;
    for (auto i : matches) items.push_back("[" + std::to_string(i) + "] " + chain[i].name);
    return "Multiple plugins matching '" + *name + "' on " + trackName +
           ". Use plugin_index to disambiguate: " + text::join(items, ", ");
}

}  // namespace velmora
