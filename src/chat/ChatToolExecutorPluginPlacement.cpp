#include <algorithm>
#include <map>
#include <set>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/PluginSlotResolver.hpp"
#include "platform/Log.hpp"
#include "plugins/PluginInventoryService.hpp"

namespace velmora {

namespace {
std::vector<std::string> namesOf(const std::vector<PluginSlot>& chain) {
    std::vector<std::string> names;
    for (const auto& slot : chain) names.push_back(slot.name);
    return names;
}
}  // namespace

std::optional<std::size_t> ChatToolExecutor::newPluginIndex(const std::vector<PluginSlot>& before,
                                                            const std::vector<PluginSlot>& after) {
    if (after.size() != before.size() + 1) return std::nullopt;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i].name != after[i].name) return i;
    return before.size();
}

std::optional<std::size_t> ChatToolExecutor::lastMatchingSlot(const std::vector<PluginSlot>& chain,
                                                              const std::string& requested) {
    for (std::size_t i = chain.size(); i-- > 0;)
        if (PluginSlotResolver::nameMatches(requested, chain[i].name)) return i;
    return std::nullopt;
}

std::optional<std::vector<PluginSlot>> ChatToolExecutor::waitForPluginAtEnd(const AXElement& window,
                                                                            const std::string& expectedName,
                                                                            double timeout) {
    if (timeout <= 0) return std::nullopt;
    auto& logic = s_.logicInspector;
    const std::string expected = text::lowercase(expectedName);
    const auto deadline =
        s_.clock.now() + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(timeout));
    while (s_.clock.now() < deadline) {
        const auto chain = logic.findTrackPluginSlots(window);
        std::optional<PluginSlot> found;
        for (std::size_t i = chain.size(); i-- > 0 && !found;) {
            const auto name = text::lowercase(chain[i].name);
            if (text::contains(name, expected) || text::contains(expected, name)) found = chain[i];
        }
        if (found) {
            const Rect frame = logic.frameForElement(found->element);
            if (frame.size.width > 4 && frame.size.height > 4) {
                s_.clock.sleepSeconds(0.15);
                return logic.findTrackPluginSlots(window);
            }
        }
        s_.clock.sleepSeconds(0.1);
    }
    return std::nullopt;
}

std::pair<bool, std::string> ChatToolExecutor::repositionVelmoraByReinsert(
    const AXElement& mainWindow, const std::vector<PluginSlot>& slots, std::size_t velmoraIndex) {
    auto& logic = s_.logicInspector;
    if (velmoraIndex >= slots.size() || !LogicInspector::isVelmoraSlot(slots[velmoraIndex].name))
        return {false, "no Velmora slot at index " + std::to_string(velmoraIndex)};
    if (logic.addPluginVersionRefusal())
        return {
            false,
            "not attempted: this version of Logic cannot re-add a plugin, so Velmora was left where it is"};
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (i != velmoraIndex) expected.push_back(slots[i].name);
    auto removed = logic.removePlugin(mainWindow, slots[velmoraIndex]);
    if (!removed.success) return {false, "remove step: " + removed.message};
    auto afterRemove = namesOf(logic.findTrackPluginSlotsSettled(mainWindow, 2.0));
    if (afterRemove != expected) {
        logTagged("reinsert-velmora",
                  "chain after remove is not the expected one: " + text::join(afterRemove, ", "));
        return {false, "remove step did not read back as expected (chain now: " +
                           (afterRemove.empty() ? std::string("(empty)") : text::join(afterRemove, ", ")) +
                           "); nothing else was changed"};
    }
    auto added = logic.addPlugin(mainWindow, "Velmora", -1, false, false);
    if (!added.success) {
        s_.clock.sleepSeconds(0.5);
        added = logic.addPlugin(mainWindow, "Velmora", -1, false, false);
        if (!added.success)
            return {false, "Velmora was removed but could not be re-added (" + added.message +
                               "); the next listen_to_playback re-adds it automatically"};
    }
    const auto chain = logic.findTrackPluginSlotsSettled(mainWindow, 2.0);
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (LogicInspector::isVelmoraSlot(chain[i].name)) {
            if (i + 1 == chain.size())
                return {true, "Velmora re-added at the end of the chain (slot " + std::to_string(i) + ")."};
            break;
        }
    return {false, "Velmora was re-added but is not last (chain: " + text::join(namesOf(chain), ", ") + ")"};
}

std::vector<std::string> ChatToolExecutor::suggestClosestInstalledPlugins(const std::string& needle,
                                                                          std::size_t limit) {
    const std::string request = text::lowercase(text::trimSpaces(needle));
    if (request.empty() || !readTools.pluginInventory) return {};
    std::set<std::string> unique;
    for (const auto& row : readTools.pluginInventory->scanInstalledPlugins().plugins) unique.insert(row.name);
    const std::vector<std::string> names(unique.begin(), unique.end());  // ascending text order

    std::vector<std::string> containing;
    for (const auto& name : names)
        if (text::contains(text::lowercase(name), request)) containing.push_back(name);
    if (!containing.empty()) {
        if (containing.size() > limit) containing.resize(limit);
        return containing;
    }
    auto pairsOf = [](const std::string& s) {
        std::set<std::string> pairs;
        const auto g = text::graphemes(s);
        for (std::size_t i = 0; i + 1 < g.size(); ++i) pairs.insert(g[i] + g[i + 1]);
        return pairs;
    };
    const auto wanted = pairsOf(request);
    if (wanted.empty()) return {};
    std::vector<std::pair<std::string, std::size_t>> scored;
    for (const auto& name : names) {
        std::size_t shared = 0;
        for (const auto& pair : pairsOf(text::lowercase(name))) shared += wanted.count(pair);
        if (shared > 0) scored.emplace_back(name, shared);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (const auto& [name, score] : scored) {
        if (out.size() == limit) break;
        out.push_back(name);
    }
    return out;
}

}  // namespace velmora
