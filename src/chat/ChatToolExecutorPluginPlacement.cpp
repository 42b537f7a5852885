/*
 * Helps to place plugins on a track and to find them by name. One routine polls the mixer until a
 * newly added plugin has a usable slot, and another moves Velmora to the end of the chain by
 * removing and re-adding it, reading the chain back after each step. A separate lookup suggests
 * installed names close to a requested one, and a small cache records per track whether Velmora is
 * present. Chains are compared by slot name and order, not by element.
 */
#include <algorithm>
#include <set>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "platform/Log.hpp"
#include "plugins/PluginInventoryService.hpp"

namespace velmora {

namespace {

// Keeps chain order, so comparing two results with == checks both which plugins are there and
// where they sit.
std::vector<std::string> namesOf(const std::vector<PluginSlot>& chain) {
    std::vector<std::string> names;
    for (const auto& slot : chain) names.push_back(slot.name);
    return names;
}

}  // namespace

std::optional<std::vector<PluginSlot>> ChatToolExecutor::waitForPluginAtEnd(const AXElement& window,
                                                                            const std::string& expectedName,
                                                                            double timeout) {
    // With no time allowed the chain is not read at all. Nullopt otherwise means the deadline
    // passed without a usable slot.
    if (timeout <= 0) return std::nullopt;
    auto& logic = s_.logicInspector;
    const std::string expected = text::lowercase(expectedName);
    const auto deadline = s_.clock.now() + Clock::seconds(timeout);
    while (s_.clock.now() < deadline) {
        const auto chain = logic.findTrackPluginSlots(window);
        const PluginSlot* found = nullptr;
        // Searches from the end, so when the same plugin appears twice the later slot is taken.
        // The pointer refers into this pass's chain and must not be kept for the next one.
        for (auto it = chain.rbegin(); it != chain.rend() && !found; ++it) {
            const auto name = text::lowercase(it->name);
            // Matches in both directions because a slot may show a shortened name: "channel e"
            // lies inside "channel eq". Empty names are excluded, as an empty string is contained
            // in every other and would match anything.
            if (!name.empty() && (text::contains(name, expected) || text::contains(expected, name)))
                found = &*it;
        }
        if (found) {
            const Rect frame = logic.frameForElement(found->element);
            // A slot Logic has not laid out yet cannot be dragged.
            if (!frame.isEmpty() && frame.size.width > 4 && frame.size.height > 4) {
                s_.clock.sleepSeconds(0.15);
                // The chain is read again after the pause, so the caller gets the slots as they
                // are now rather than those from before the layout settled.
                return logic.findTrackPluginSlots(window);
            }
        }
        s_.clock.sleepSeconds(0.1);
    }
    return std::nullopt;
}

LogicInspector::ChainEditResult ChatToolExecutor::repositionVelmoraByReinsert(
    const AXElement& mainWindow, const std::vector<PluginSlot>& slots, int velmoraIndex) {
    auto& logic = s_.logicInspector;
    if (velmoraIndex < 0 || static_cast<std::size_t>(velmoraIndex) >= slots.size() ||
        !LogicInspector::isVelmoraSlot(slots[static_cast<std::size_t>(velmoraIndex)].name))
        return {false, "no Velmora slot at index " + std::to_string(velmoraIndex)};
    // Has to precede the removal: if re-adding is refused, removing first would leave the track
    // without Velmora.
    if (logic.addPluginVersionRefusal())
        return {false,
                "not attempted: this version of Logic cannot re-add a plugin, so Velmora was left where "
                "it is"};
    // What the chain should hold once Velmora is gone: EQ, Velmora, Limiter with index 1 gives EQ,
    // Limiter.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (i != static_cast<std::size_t>(velmoraIndex)) expected.push_back(slots[i].name);

    auto removed = logic.removePlugin(mainWindow, slots[static_cast<std::size_t>(velmoraIndex)]);
    if (!removed.success) return {false, "remove step: " + removed.message};
    const auto afterRemove = namesOf(logic.findTrackPluginSlotsSettled(mainWindow, 2.0));
    // Any difference in names or order stops the move here, before another edit is made to a chain
    // that is not in the expected state.
    if (afterRemove != expected) {
        logTagged("reinsert-velmora",
                  "chain after remove is not the expected one: " + text::join(afterRemove, ", "));
        return {false, "remove step did not read back as expected (chain now: " +
                           (afterRemove.empty() ? std::string("(empty)") : text::join(afterRemove, ", ")) +
                           "); nothing else was changed"};
    }
    auto added = logic.addPlugin(mainWindow, "Velmora", -1, false, false);
    if (!added.success) {
        // One retry after half a second, because by now Velmora is already off the track and
        // giving up leaves it missing.
        s_.clock.sleepSeconds(0.5);
        added = logic.addPlugin(mainWindow, "Velmora", -1, false, false);
        if (!added.success)
            return {false, "Velmora was removed but could not be re-added (" + added.message +
                               "); the next listen_to_playback re-adds it automatically"};
    }
    const auto chain = logic.findTrackPluginSlotsSettled(mainWindow, 2.0);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (!LogicInspector::isVelmoraSlot(chain[i].name)) continue;
        // Success needs the first Velmora slot to be the last slot: in a chain of three that is
        // index 2. If it sits earlier, the loop stops and the move is reported as failed.
        if (i + 1 == chain.size())
            return {true, "Velmora re-added at the end of the chain (slot " + std::to_string(i) + ")."};
        break;
    }
    return {false, "Velmora was re-added but is not last (chain: " + text::join(namesOf(chain), ", ") + ")"};
}

std::vector<std::string> ChatToolExecutor::suggestClosestInstalledPlugins(const std::string& needle,
                                                                          std::size_t limit) {
    const std::string request = text::lowercase(text::trimSpaces(needle));
    if (request.empty() || limit == 0 || !readTools.pluginInventory) return {};
    // The set merges a plugin listed in several formats and puts the names in sorted order, which
    // decides ties further down.
    std::set<std::string> unique;
    for (const auto& plugin : readTools.pluginInventory->scanInstalledPlugins().plugins)
        unique.insert(plugin.name);
    const std::vector<std::string> names(unique.begin(), unique.end());

    std::vector<std::string> containing;
    for (const auto& name : names)
        if (text::contains(text::lowercase(name), request)) containing.push_back(name);
    // Names containing the whole request win outright; the looser pair scoring runs only when
    // there are none.
    if (!containing.empty()) {
        if (containing.size() > limit) containing.resize(limit);
        return containing;
    }

    // Pairs of neighbouring characters as the user sees them (an accented letter is one character).
    auto pairsOf = [](const std::string& s) {
        const auto characters = text::graphemes(s);
        std::set<std::string> pairs;
        for (std::size_t i = 0; i + 1 < characters.size(); ++i)
            pairs.insert(characters[i] + characters[i + 1]);
        return pairs;
    };
    const auto wanted = pairsOf(request);
    // A request of a single character has no pairs, so nothing can be scored.
    if (wanted.empty()) return {};
    std::vector<std::pair<std::size_t, std::string>> scored;
    for (const auto& name : names) {
        std::size_t shared = 0;
        // Each distinct pair counts once. "comprs" shares co, om, mp and pr with "compressor" and
        // scores 4.
        for (const auto& pair : pairsOf(text::lowercase(name))) shared += wanted.count(pair);
        if (shared > 0) scored.emplace_back(shared, name);
    }
    // A stable sort keeps equal scores in name order, so the same request gives the same
    // suggestions.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (const auto& [count, name] : scored) {
        if (out.size() == limit) break;
        out.push_back(name);
    }
    return out;
}

void ChatToolExecutor::updateVelmoraCache(const std::string& trackName,
                                          const std::vector<PluginSlot>& slots) {
    // Overwrites the track's earlier entry each time, and stores false when no slot is Velmora,
    // including for an empty chain.
    state_.velmoraPresenceCache[trackName] = std::any_of(slots.begin(), slots.end(), [](const PluginSlot& s) {
        return LogicInspector::isVelmoraSlot(s.name);
    });
}

}  // namespace velmora
