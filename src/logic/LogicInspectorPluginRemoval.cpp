/*
 * Removes one plug-in from a channel strip by opening the slot's own menu, pressing its no-plug-in
 * entry and reading the chain back. The chain is read before the first press to settle which slot
 * is meant and which names should remain. It is read again after the last press, so the reported
 * result rests on what the strip then shows and not on the press itself.
 */
#include <algorithm>
#include <cmath>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

// Keeps chain order and repeated names, so two readings taken at different times can be compared
// with ==.
std::vector<std::string> namesOf(const std::vector<PluginSlot>& chain) {
    std::vector<std::string> out;
    for (const auto& s : chain) out.push_back(s.name);
    return out;
}

}  // namespace

LogicInspector::ChainEditResult LogicInspector::removePlugin(const AXElement& window,
                                                             const PluginSlot& pluginSlot) {
    static const char* const kNoPluginTitles[] = {"no plug-in",    "no plugin",      "kein plug-in",
                                                  "aucun plug-in", "nessun plug-in", "ningún plug-in",
                                                  "sin plug-in"};
    const std::string& name = pluginSlot.name;
    auto listButton = findChildButton(pluginSlot.element, "list");
    if (!listButton) return {false, "Could not find menu button for " + name};
    auto logic = logicApplication();
    if (!logic) return {false, "Logic Pro is not running."};
    const AXElement axApp = s_.ax.applicationElement(logic->pid);

    // Locate the slot in a fresh read before anything is pressed: the slot at the pressed height with
    // that name, else the first slot so named.
    const auto chainBefore = findTrackPluginSlots(window);
    // Height tells slots with the same name apart. With two Compressors at y=300 and y=320 and the
    // pressed slot at 320, the first is 20 away and is passed over, the second matches.
    const double top = frameForElement(pluginSlot.element).minY();
    std::optional<std::size_t> located;
    for (std::size_t i = 0; i < chainBefore.size() && !located; ++i)
        if (chainBefore[i].name == name && std::abs(frameForElement(chainBefore[i].element).minY() - top) < 2)
            located = i;
    for (std::size_t i = 0; i < chainBefore.size() && !located; ++i)
        if (chainBefore[i].name == name) located = i;
    const auto beforeNames = namesOf(chainBefore);
    if (!located)
        return {false, name + " is not in this track's chain (now: " + text::join(beforeNames, ", ") +
                           "); nothing was changed."};
    // Erasing by position keeps a second copy of the same plug-in: [EQ, Comp, EQ] with slot 2
    // located leaves [EQ, Comp].
    std::vector<std::string> expected = beforeNames;
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(*located));

    s_.ax.performAction(*listButton, "AXPress");
    // The menu is looked for once straight away and polled for only when absent. The lambda stores
    // its find in the outer variable, so the menu that ended the wait is the one searched below.
    std::optional<AXElement> menu = findLargestPickerMenu(axApp, 14);
    if (!menu)
        SettleWaiter::wait(s_.clock, 1.5, 0.05, [&] {
            menu = findLargestPickerMenu(axApp, 14);
            return menu.has_value();
        });
    if (!menu) return {false, "The slot menu for " + name + " did not open; nothing was changed."};

    std::optional<AXElement> item;
    for (const char* title : kNoPluginTitles) {
        menuItemRecurse(*menu, title, 0, 3, item);
        if (item) break;
    }
    if (!item) {
        // The titles for the message are read while the menu is still open, because they come from
        // its live elements.
        std::vector<AXElement> first;
        menuItemsPrefixRecurse(*menu, "", 0, 2, first, 8);
        std::vector<std::string> titles;
        for (const auto& e : first)
            if (auto t = s_.ax.copyAttributeValue(e, "AXTitle"); t.ok() && t.value.text())
                titles.push_back(*t.value.text());
        // Dismiss the menu before giving up, or it would stay open over Logic. Each of up to three
        // rounds sends Escape, looks at once, then waits briefly before the next.
        if (auto running = logicApplication(); running && running->pid > 0) {
            for (int round = 0; round < 3; ++round) {
                postEscapeToLogic();
                if (!findLargestPickerMenu(axApp, 14)) break;
                if (SettleWaiter::wait(s_.clock, 0.25, 0.03,
                                       [&] { return !findLargestPickerMenu(axApp, 14); }))
                    break;
            }
        }
        return {false, "Could not find 'No Plug-in' in the slot menu for " + name +
                           " (top items: " + text::join(titles, ", ") +
                           "); nothing was changed. Ask the user to remove it in Logic."};
    }
    s_.ax.performAction(*item, "AXPress");

    auto changed = [&] { return namesOf(findTrackPluginSlots(window)) != beforeNames; };
    if (!changed()) SettleWaiter::wait(s_.clock, 2.0, 0.1, changed);
    // The wait above ends at the first difference, which may be a half-updated chain, so the
    // verdict uses a settled reading.
    const auto after = namesOf(findTrackPluginSlotsSettled(window, 1.5));

    const auto countOf = [&](const std::vector<std::string>& list) {
        return std::count(list.begin(), list.end(), name);
    };
    // Success needs the exact remaining order. Removing Comp from [EQ, Comp, Gate] must read [EQ,
    // Gate]; a reading of [Comp, Gate] means another slot went and falls through to the last
    // return.
    if (after == expected && countOf(after) == countOf(beforeNames) - 1) return {true, "Removed " + name};
    if (after == beforeNames)
        return {false, name + " is still in its slot; the menu press did not take. Nothing was changed."};
    return {false, "The chain changed in an unexpected way while removing " + name +
                       " (now: " + text::join(after, ", ") +
                       "); tell the user to check the strip before anything else is changed."};
}

}  // namespace velmora
