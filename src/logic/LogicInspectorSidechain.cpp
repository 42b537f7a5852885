/*
 * Sets the side chain source of a plug-in by opening its window, finding the source dropdown and
 * changing its value. The window has to be proven to belong to the requested slot before anything
 * is written, since several slots can hold the same plug-in. The value is first set directly; if
 * the dropdown does not show it, the menu is opened and the matching entry pressed, with an
 * optional fallback source. Both ways are judged by reading the dropdown again, and
 * setPluginSidechain closes the window whatever the write returned.
 */
#include <algorithm>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/PostedKeys.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/EventPoster.hpp"
#include "platform/Events.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

// Kept in lower case because the help text is lowercased before it is searched for them.
constexpr const char* kSidechainPhrases[] = {"side chain source", "sidechain source", "side-chain source",
                                             "side chain input",  "sidechain input",  "side-chain input"};

void logSidechain(const std::string& message) {
    logTagged("setPluginSidechain", message);
}

// The menus that the pop-up shows: its children of role "AXMenu".
std::vector<AXElement> openMenus(AXBackend& ax, const AXElement& dropdown) {
    std::vector<AXElement> menus;
    for (const auto& child : ax::children(ax, dropdown))
        if (ax::string(ax, child, "AXRole") == "AXMenu") menus.push_back(child);
    return menus;
}

}  // namespace

// Decides whether a menu title, or the value shown by the dropdown, stands for the wanted source.
// An empty title or source matches nothing; without that rule an empty source would be found at
// the start of many titles.
bool LogicInspector::sidechainItemMatches(const std::string& title, const std::string& needleText) {
    const std::string needle = text::trimSpaces(text::lowercase(needleText));
    const std::string t = text::lowercase(title);
    if (t.empty() || needle.empty()) return false;
    if (t == needle) return true;
    for (const std::string follow : {" ", "\u2190", " \u2190"})
        if (text::startsWith(t, needle + follow)) return true;
    // Accepts a track name given in brackets after its input, as when "Kick" is wanted and the
    // title is "Inst 2 (Kick)".
    return text::contains(t, "(" + needle + ")");
}

std::string LogicInspector::sidechainSuccessMessage(const std::string& sourceText,
                                                    const std::string& committedText,
                                                    const std::optional<std::string>& beforeText) {
    const std::string source = text::trimSpaces(sourceText);
    const std::string committed = text::trimSpaces(committedText);
    const std::string before = beforeText ? text::trimSpaces(*beforeText) : std::string();
    const std::string shown =
        committed == source || committed.empty() ? source : source + " (Logic shows as " + committed + ")";
    if (!before.empty() && before != source) return "Side Chain: " + before + " \u2192 " + shown;
    return "Side Chain \u2192 " + shown;
}

// Recognises the dropdown by its help text and keeps the candidate with the smallest top edge, as
// a window may contain more than one. The walk goes on after a match, because a later element can
// lie higher up; on a tie the first one found stays.
void LogicInspector::walkForSidechainDropdown(const AXElement& element,
                                              std::optional<std::pair<AXElement, double>>& best, int depth,
                                              int maxDepth) const {
    if (depth >= maxDepth) return;
    auto values = copyAttributes(element, {"AXRole", "AXHelp", "AXChildren"});
    const std::string role = values[0] && values[0]->text() ? *values[0]->text() : std::string();
    if (role == "AXPopUpButton" || role == "AXMenuButton") {
        const std::string help =
            values[1] && values[1]->text() ? text::lowercase(*values[1]->text()) : std::string();
        const bool isSidechain = std::any_of(std::begin(kSidechainPhrases), std::end(kSidechainPhrases),
                                             [&](const char* p) { return text::contains(help, p); });
        if (isSidechain) {
            const double top = frameForElement(element).minY();
            if (!best || top < best->second) best = std::make_pair(element, top);
        }
    }
    if (values[2] && values[2]->list())
        for (const auto& v : *values[2]->list())
            if (const AXElement* child = v.element())
                walkForSidechainDropdown(*child, best, depth + 1, maxDepth);
}

// Returns the first menu item, in tree order, whose title matches the source. Once an item is
// found, the remaining calls of the recursive walk return at once.
std::optional<AXElement> LogicInspector::findSidechainMenuItem(const AXElement& axApp,
                                                               const std::string& source) const {
    std::optional<AXElement> found;
    std::function<void(const AXElement&, int)> walk = [&](const AXElement& element, int depth) {
        if (found || depth >= 20) return;
        auto values = copyAttributes(element, {"AXRole", "AXTitle", "AXChildren"});
        const std::string role = values[0] && values[0]->text() ? *values[0]->text() : std::string();
        const std::string title = values[1] && values[1]->text() ? *values[1]->text() : std::string();
        if (role == "AXMenuItem" && sidechainItemMatches(title, source)) {
            found = element;
            return;
        }
        if (values[2] && values[2]->list())
            for (const auto& v : *values[2]->list())
                if (const AXElement* child = v.element()) walk(*child, depth + 1);
    };
    for (const auto& window : ax::elements(s_.ax, axApp, "AXWindows")) walk(window, 0);
    // A menu Logic shows outside its windows is reached through the focused element.
    if (!found)
        if (auto focused = ax::element(s_.ax, axApp, "AXFocusedUIElement")) walk(*focused, 0);
    return found;
}

// Gathers the distinct titles for the error message shown when the source is not in the menu.
// Empty titles and lone dashes are dropped, and the walk stops at the cap, which also bounds the
// linear search for duplicates.
std::vector<std::string> LogicInspector::collectVisibleSidechainSources(const AXElement& axApp,
                                                                        std::size_t cap) const {
    std::vector<std::string> titles;
    std::function<void(const AXElement&, int)> walk = [&](const AXElement& element, int depth) {
        if (titles.size() >= cap || depth >= 20) return;
        if (ax::string(s_.ax, element, "AXRole") == "AXMenuItem") {
            const std::string title = text::trim(ax::string(s_.ax, element, "AXTitle"));
            if (!title.empty() && title != "\u2014" &&
                std::find(titles.begin(), titles.end(), title) == titles.end())
                titles.push_back(title);
        }
        for (const auto& child : ax::children(s_.ax, element)) walk(child, depth + 1);
    };
    for (const auto& window : ax::elements(s_.ax, axApp, "AXWindows")) walk(window, 0);
    if (titles.size() > cap) titles.resize(cap);
    return titles;
}

// The key press is posted with Logic's process id. Without a running Logic or a positive id
// nothing is sent, and nothing is reported back, so the caller has to check the menu itself.
void LogicInspector::postEscapeToLogic() {
    auto logic = logicApplication();
    if (!logic || logic->pid <= 0) return;
    PostedKeys::press(s_.events, s_.clock, logic->pid, keycode::Escape, 0, 0.02);
}

// True when the window's title is the slot's track and its plug-in is the slot's. An empty track
// name is refused, since it would match a window without a title. Two slots with the same plug-in
// on one track both pass, so this alone does not identify the slot.
bool LogicInspector::windowShowsSlotsPlugin(const AXElement& window, const PluginSlot& slot) const {
    if (slot.track.empty() || text::trim(windowTitle(window)) != text::trim(slot.track)) return false;
    auto name = pluginNameOfWindow(window);
    return name && text::equalsIgnoringCase(*name, slot.name);
}

// Decides which window a press on the slot's open button has shown, given the windows and the
// focus from before the press. The evidence is tried from strongest to weakest: a window that was
// not there, one that has just taken the focus, then one that was in front all along. No result
// means that the window could not be told for sure.
std::optional<AXElement> LogicInspector::windowShownByPress(
    const AXElement& axApp, const AXElement& mainWindow, const std::vector<AXElement>& before,
    const std::optional<AXElement>& focusedBefore, const PluginSlot& slot, bool onlySlotOfItsPlugin) {
    const auto now = pluginWindows(axApp, mainWindow);
    for (const auto& w : now)
        if (std::find(before.begin(), before.end(), w) == before.end()) return w;
    // The focus may be on a window that is not a plug-in window, such as the main one, so it
    // counts only if it is in the list just read.
    auto focused = ax::element(s_.ax, axApp, "AXFocusedWindow");
    if (!focused || std::find(now.begin(), now.end(), *focused) == now.end()) return std::nullopt;
    if (!focusedBefore || *focusedBefore != *focused) {
        // Brought forward by the press: it is the slot's when it shows the slot's plug-in.
        auto name = pluginNameOfWindow(*focused);
        if (!name || !text::equalsIgnoringCase(*name, slot.name)) return std::nullopt;
        return focused;
    }
    // In front already. Another window of the same plug-in on the same track looks just the same, so
    // it is the slot's only when the track holds no other slot of that plug-in.
    if (!onlySlotOfItsPlugin || !windowShowsSlotsPlugin(*focused, slot)) return std::nullopt;
    return focused;
}

// Works from opening the window to closing it again: once a window has been accepted, each return
// below closes it first. A plug-in without a side chain dropdown, or one that already shows the
// wanted source, ends the work before any write.
LogicInspector::SidechainResult LogicInspector::setPluginSidechain(
    const AXElement& mainWindow, const PluginSlot& pluginSlot, const std::string& source,
    const std::optional<std::string>& fallbackSource) {
    auto axApp = logicApplicationElement();
    if (!axApp) return {false, "Logic not running", std::nullopt};
    auto openButton = findChildButton(pluginSlot.element, "open");
    if (!openButton) return {false, "No open button for " + pluginSlot.name, std::nullopt};

    // The plug-in windows open before a press (kept from a write, or the user's own) are the slot's
    // only as told in `windowShownByPress`: a window of another slot is never written.
    std::size_t slotsOfPlugin = 0;
    for (const auto& other : findTrackPluginSlots(mainWindow))
        if (text::equalsIgnoringCase(text::trim(other.name), text::trim(pluginSlot.name))) ++slotsOfPlugin;
    auto pressAndLook = [&]() -> std::optional<AXElement> {
        // Both snapshots have to be taken before the press, because windowShownByPress works by
        // comparing with them.
        const auto openBefore = pluginWindows(*axApp, mainWindow);
        const auto focusedBefore = ax::element(s_.ax, *axApp, "AXFocusedWindow");
        s_.ax.performAction(*openButton, "AXPress");
        std::optional<AXElement> shown;
        auto look = [&] {
            return (shown = windowShownByPress(*axApp, mainWindow, openBefore, focusedBefore, pluginSlot,
                                               slotsOfPlugin == 1))
                .has_value();
        };
        // Looks once without waiting, then every 0.05 seconds for up to a second; each look stores
        // its finding in the captured result.
        if (!look()) SettleWaiter::wait(s_.clock, 1.0, 0.05, look);
        return shown;
    };
    auto window = pressAndLook();
    if (!window) {
        // The press showed no window that is surely the slot's. Windows of this plug-in on this track
        // may hide it (one of them may be the slot's own, or a linked window): close them, so that the
        // second press opens the slot's window anew.
        for (const auto& w : pluginWindows(*axApp, mainWindow))
            if (windowShowsSlotsPlugin(w, pluginSlot)) closePluginWindowProperly(w);
        window = pressAndLook();
        if (!window) return {false, "Plugin window did not appear", std::nullopt};
    }
    placePluginWindow(*window);

    // Handed on to writeSidechainDropdown as well, so that the dropdown can be found afresh after
    // a change instead of relying on an element that may have been replaced.
    auto findDropdown = [this, w = *window]() -> std::optional<AXElement> {
        std::optional<std::pair<AXElement, double>> best;
        walkForSidechainDropdown(w, best, 0, 10);
        if (!best) return std::nullopt;
        return best->first;
    };
    auto dropdown = findDropdown();
    if (!dropdown) {
        closePluginWindowProperly(*window);
        return {false,
                "Plugin '" + pluginSlot.name +
                    "' has no sidechain input (no 'Side Chain Source' dropdown found in plugin header).",
                std::nullopt};
    }
    // Read before any write, as it serves for the early return, the check for a change and the
    // message to the user.
    std::optional<std::string> before;
    if (auto r = s_.ax.copyAttributeValue(*dropdown, "AXValue"); r.ok() && r.value.text())
        before = *r.value.text();
    if (text::equalsIgnoringCase(text::trimSpaces(source), text::trimSpaces(before.value_or("")))) {
        closePluginWindowProperly(*window);
        return {true, "Side Chain already " + before.value_or(source), before};
    }
    auto result = writeSidechainDropdown(*dropdown, *axApp, source, fallbackSource, before, findDropdown);
    closePluginWindowProperly(*window);
    return result;
}

// Tries a direct write first and falls back to the menu when the dropdown does not show the source
// afterwards. The result carries the earlier value on success and failure alike. The caller owns
// the plug-in window, which stays open here.
LogicInspector::SidechainResult LogicInspector::writeSidechainDropdown(
    const AXElement& dropdown, const AXElement& axApp, const std::string& source,
    const std::optional<std::string>& fallbackSource, const std::optional<std::string>& beforeValue,
    const std::function<std::optional<AXElement>()>& refreshDropdown) {
    logSidechain(fmt::format("Target source '{}' (before='{}', fallback='{}')", source,
                             beforeValue.value_or("nil"), fallbackSource.value_or("none")));
    auto valueOf = [&](const AXElement& element) -> std::optional<std::string> {
        auto r = s_.ax.copyAttributeValue(element, "AXValue");
        if (!r.ok() || !r.value.text()) return std::nullopt;
        return *r.value.text();
    };
    auto showsSource = [&] {
        auto v = valueOf(dropdown);
        return v && text::equalsIgnoringCase(text::trimSpaces(*v), text::trimSpaces(source));
    };

    // The returned code is only logged; the write counts as done when the dropdown reads back as
    // the source, ignoring case and outer spaces, within about half a second.
    const AXError direct = s_.ax.setAttributeValue(dropdown, "AXValue", AXValue(source));
    logSidechain(fmt::format("Direct set returned {}", static_cast<int>(direct)));
    if (showsSource() || SettleWaiter::wait(s_.clock, 0.5, 0.05, showsSource)) {
        const std::string committed = valueOf(dropdown).value_or(source);
        logSidechain(fmt::format("Direct set succeeded: '{}'", committed));
        return {true, sidechainSuccessMessage(source, committed, beforeValue), beforeValue};
    }

    logSidechain("Falling back to menu-click flow");
    s_.ax.performAction(dropdown, "AXPress");
    std::string chosen = source;
    std::optional<AXElement> item;
    // Builds a check for one name that also stores its finding in item. Each call overwrites item,
    // so after a failed wait it is empty and the tests below can rely on it.
    auto lookFor = [&](const std::string& name) {
        return [&, name] { return (item = findSidechainMenuItem(axApp, name)).has_value(); };
    };
    if (!lookFor(source)()) SettleWaiter::wait(s_.clock, 1.2, 0.06, lookFor(source));
    // The fallback is tried only after the source itself has stayed absent for the full wait, and
    // chosen then records which of the two is really pressed.
    if (!item && fallbackSource) {
        if (lookFor(*fallbackSource)() || SettleWaiter::wait(s_.clock, 0.8, 0.06, lookFor(*fallbackSource))) {
            logSidechain(
                fmt::format("No menu entry for '{}'; using its input '{}'", source, *fallbackSource));
            chosen = *fallbackSource;
        }
    }
    if (!item) {
        // The titles are gathered before the menu is dismissed, since they can no longer be read
        // once it is gone.
        const auto visible = collectVisibleSidechainSources(axApp, 60);
        // One Escape may close just one level of a nested menu, so up to three are sent. The entry
        // "Internal" serves as the sign that the menu is still open, and the loop ends as soon as
        // it cannot be found.
        for (int i = 0; i < 3; ++i) {
            postEscapeToLogic();
            auto internalShows = [&] { return findSidechainMenuItem(axApp, "Internal").has_value(); };
            if (!internalShows()) break;
            SettleWaiter::wait(s_.clock, 0.25, 0.03, [&] { return !internalShows(); });
            if (!internalShows()) break;
        }
        std::string message = "Could not set Side Chain to '" + source + "' \u2014 menu item not found.";
        message += visible.empty() ? " Logic's menu groups sources into Audio / Inst / Bus submenus; check "
                                     "that the source exists "
                                     "(a track name, 'Bus N', or 'Internal' to clear)."
                                   : " Visible sources in the menu: " + text::join(visible, ", ") + ".";
        return {false, message, beforeValue};
    }

    s_.ax.performAction(*item, "AXPress");
    // Waits for the menu to go away before the value is read, for at most 1.2 seconds; if it stays
    // open, the checks below still decide the outcome.
    SettleWaiter::wait(s_.clock, 1.2, 0.06, [&] { return openMenus(s_.ax, dropdown).empty(); });
    const std::string before = text::trimSpaces(beforeValue.value_or(""));
    // Looks the dropdown up again on each reading and uses the original element only when no
    // current one is found.
    auto committedNow = [&]() -> std::optional<std::string> {
        auto current = refreshDropdown ? refreshDropdown() : std::nullopt;
        return valueOf(current.value_or(dropdown));
    };
    // An empty reading does not count as a change, so a value that is briefly blank during the
    // update keeps the wait going.
    auto changed = [&] {
        auto v = committedNow();
        if (!v) return false;
        const std::string t = text::trimSpaces(*v);
        return !t.empty() && t != before;
    };
    // When the picked entry was already set, no change can come and the full 1.2 seconds pass
    // before the reading below.
    if (!changed()) SettleWaiter::wait(s_.clock, 1.2, 0.08, changed);
    const std::string committed = text::trimSpaces(committedNow().value_or(""));
    if (committed.empty()) {
        logSidechain(fmt::format("Menu press failed \u2014 value nil/empty. source='{}'", chosen));
        return {false,
                "Pressed menu item for '" + chosen +
                    "' but Side Chain reads as empty. Try changing it manually in the plugin window.",
                beforeValue};
    }
    // If "Kick" was picked and the value stays "Inst 2 (Kick)", the second test finds a match and
    // the request counts as met; an unchanged "Bus 1" is reported as a failure.
    if (committed == before && !sidechainItemMatches(committed, chosen)) {
        // Unchanged and not the entry that was picked: the press was not taken. An unchanged value
        // that already is the picked entry (a repeated request, or a fallback that was already set)
        // is what was asked for.
        logSidechain(
            fmt::format("Menu press did not change the value. before='{}' source='{}'", before, chosen));
        return {false,
                "Pressed menu item for '" + chosen + "' but Side Chain still reads '" + committed +
                    "'. Try changing it manually in the plugin window.",
                beforeValue};
    }
    logSidechain(
        fmt::format("Menu press accepted. before='{}' new='{}' source='{}'", before, committed, chosen));
    // For an unchanged value the chosen name is passed in place of the shown text, so the message
    // leaves out the bracket about how Logic shows it.
    return {true, sidechainSuccessMessage(chosen, committed == before ? chosen : committed, beforeValue),
            beforeValue};
}

}  // namespace velmora
