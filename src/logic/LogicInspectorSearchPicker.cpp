/*
 * Adds a plugin to a channel strip through the search picker that Logic opens from an insert slot.
 * The insertion opens the picker, fills its search field, finds the menu with the filtered
 * entries, chooses one entry by ever looser title matches and then commits a channel format if one
 * is offered. The tree searches above it supply each of these steps. The first attempt writes the
 * search text as a value and the single retry types it as keys. Once the search field has been
 * found, failures capture diagnostics or titles while the picker is still open and then close it.
 */
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"
#include "support/CompanionPluginNames.hpp"
#include "support/LogicBuiltInPlugins.hpp"

namespace velmora {

namespace {

// Shared by the searches that detect the picker and those that check it has gone, so both look
// equally deep. The window itself is level 0, so levels 0 to 13 are read.
constexpr int kSearchDepth = 14;

// Search text as it may go into Logic's field: no control characters (a Return or Escape would act
// on the picker), at most the cap in characters.
std::string searchText(const std::string& name) {
    std::string out;
    for (const auto& g : text::graphemes(text::sanitizeUtf8(name))) {
        const auto c = static_cast<unsigned char>(g.front());
        // C1 controls are two bytes in UTF-8, 0xC2 followed by 0x80 to 0x9F. The bytes C2 85 are
        // therefore dropped, while C2 A0, a no-break space, and C3 A9, an accented letter, are
        // kept.
        const bool c1 = g.size() == 2 && c == 0xC2 && static_cast<unsigned char>(g[1]) < 0xA0;
        if (g.size() == 1 && (c < 0x20 || c == 0x7F)) continue;
        if (c1) continue;
        out += g;
    }
    // The cap is applied last, so dropped characters do not use up any of it.
    return text::prefixCharacters(out, LogicInspector::kPickerQueryCap);
}

const std::vector<std::string>& vendorPrefixes() {
    // The first match wins, so a longer prefix must stand before a shorter one that it begins
    // with; otherwise part of the vendor's name would stay in the result. Entries are lowercase
    // because they are compared with a lowercased name, and they end in a space so that only whole
    // words match.
    static const std::vector<std::string> prefixes{"plugin alliance ",
                                                   "native instruments ",
                                                   "newfangled audio ",
                                                   "valhalla dsp ",
                                                   "tokyo dawn labs ",
                                                   "tokyo dawn ",
                                                   "baby audio ",
                                                   "antares / uad ",
                                                   "antares ",
                                                   "fabfilter ",
                                                   "soundtoys ",
                                                   "izotope ",
                                                   "brainworx ",
                                                   "softube ",
                                                   "kilohearts ",
                                                   "arturia ",
                                                   "waves ",
                                                   "uadx ",
                                                   "uad ",
                                                   "slate digital ",
                                                   "slate ",
                                                   "tdr ",
                                                   "ni "};
    return prefixes;
}

}  // namespace

// Returns lowercase text whether or not a prefix was found, and removes one prefix at most. "NI
// Comp 2" becomes "comp 2", and "Nice Comp" only becomes "nice comp", since "ni " with its space
// does not match.
std::string LogicInspector::stripVendorPrefix(const std::string& name) {
    const std::string lower = text::lowercase(name);
    for (const auto& prefix : vendorPrefixes())
        if (text::startsWith(lower, prefix)) return text::trimSpaces(lower.substr(prefix.size()));
    return lower;
}

// --- tree searches --------------------------------------------------------------------------------

void LogicInspector::searchFieldRecurse(const AXElement& element, int depth, int maxDepth,
                                        std::optional<AXElement>& result) const {
    // Depth-first, and the first hit ends the whole walk: result is shared by all levels, so a
    // filled one stops the remaining branches.
    if (result || depth >= maxDepth) return;
    // The three attributes are fetched in one call per element, and the values are used by
    // position, so the indexes below must follow the order of this list.
    auto values = copyAttributes(element, {"AXRole", "AXSubrole", "AXChildren"});
    if (ax::textOf(values[0]) == std::optional<std::string>("AXTextField") &&
        ax::textOf(values[1]) == std::optional<std::string>("AXSearchField")) {
        result = element;
        return;
    }
    for (const auto& child : ax::elementsOf(values[2]).value_or(std::vector<AXElement>{})) {
        searchFieldRecurse(child, depth + 1, maxDepth, result);
        if (result) return;
    }
}

// Returns nothing both when there is no search field and when the window list can't be read. A
// caller for whom the difference matters has to read AXWindows itself, as closePickerVerified
// does.
std::optional<AXElement> LogicInspector::findPickerSearchField(const AXElement& axApp, int maxDepth) const {
    auto windows = s_.ax.copyAttributeValue(axApp, "AXWindows");
    if (!windows.ok() || !windows.value.list()) return std::nullopt;
    std::optional<AXElement> result;
    for (const auto& v : *windows.value.list())
        if (const AXElement* w = v.element()) {
            searchFieldRecurse(*w, 0, maxDepth, result);
            if (result) return result;
        }
    return std::nullopt;
}

void LogicInspector::menusRecurse(const AXElement& element, int depth, int maxDepth,
                                  std::vector<std::pair<AXElement, double>>& into, double minSize) const {
    // The walk goes on below a menu that was collected, so nested submenus are gathered too and
    // the caller has to choose among them.
    if (depth >= maxDepth) return;
    auto values = copyAttributes(element, {"AXRole", "AXChildren"});
    if (ax::textOf(values[0]) == std::optional<std::string>("AXMenu")) {
        const Rect f = frameForElement(element);
        // Both sides must exceed the limit, which drops menus that exist in the tree without a
        // real size on screen. With a limit of 50, a menu of 300 by 50 is left out.
        if (f.size.width > minSize && f.size.height > minSize) into.emplace_back(element, f.area());
    }
    for (const auto& child : ax::elementsOf(values[1]).value_or(std::vector<AXElement>{}))
        menusRecurse(child, depth + 1, maxDepth, into, minSize);
}

// Takes the biggest menu as the picker's list, since submenus are gathered along with it: 400 by
// 600 wins over 120 by 80. Of two equal areas the first one found stays.
std::optional<AXElement> LogicInspector::findLargestPickerMenu(const AXElement& axApp, int maxDepth) const {
    std::vector<std::pair<AXElement, double>> menus;
    for (const auto& w : ax::elements(s_.ax, axApp, "AXWindows")) menusRecurse(w, 0, maxDepth, menus, 50);
    std::optional<std::pair<AXElement, double>> best;
    for (const auto& m : menus)
        if (!best || m.second > best->second) best = m;
    if (!best) return std::nullopt;
    return best->first;
}

// Fallback for a menu that the walk over the windows did not find. It tries three places and stops
// at the first that yields something: menus among the field's ancestors, then everything below the
// highest ancestor reached, then the application's children that are not windows.
std::vector<std::pair<AXElement, double>> LogicInspector::pickerMenuCandidates(const AXElement& axApp,
                                                                               const AXElement& field) const {
    std::vector<std::pair<AXElement, double>> out;
    AXElement current = field;
    bool moved = false;
    for (int step = 0; step < 6; ++step) {
        auto parent = ax::element(s_.ax, current, "AXParent");
        if (!parent) break;
        const std::string role = ax::string(s_.ax, *parent, "AXRole");
        // Stopping below the window keeps the later downward search within the field's own branch.
        if (role == "AXWindow" || role == "AXApplication") break;
        if (role == "AXMenu") {
            const Rect f = frameForElement(*parent);
            if (f.size.width > 50 && f.size.height > 50) out.emplace_back(*parent, f.area());
        }
        current = *parent;
        moved = true;
    }
    if (!out.empty()) return out;
    // If no step was taken, current is still the field itself, and a search from there would only
    // look inside the field.
    if (moved) {
        menusRecurse(current, 0, 20, out, 50);
        if (!out.empty()) return out;
    }
    for (const auto& child : ax::children(s_.ax, axApp)) {
        const std::string role = ax::string(s_.ax, child, "AXRole");
        // Windows are skipped because findLargestPickerMenu covers them, and the menu bar because
        // its menus are Logic's commands and not picker entries.
        if (role == "AXWindow" || role == "AXMenuBar") continue;
        menusRecurse(child, 0, 10, out, 50);
    }
    return out;
}

// Finds a second menu beside the picker's own. Menus are told apart by frame, so excludingFrame
// has to be the picker menu's current frame; after a move or resize the picker menu itself would
// be returned. The size limit is 20 instead of 50, because a list of a few formats can be small.
std::optional<AXElement> LogicInspector::findFloatingFormatMenu(const AXElement& axApp, Rect excludingFrame,
                                                                int maxDepth) const {
    std::vector<std::pair<AXElement, double>> menus;
    for (const auto& w : ax::elements(s_.ax, axApp, "AXWindows")) menusRecurse(w, 0, maxDepth, menus, 20);
    for (const auto& m : menus)
        if (!(frameForElement(m.first) == excludingFrame)) return m.first;
    return std::nullopt;
}

void LogicInspector::menuItemRecurse(const AXElement& element, const std::string& needle, int depth,
                                     int maxDepth, std::optional<AXElement>& result) const {
    if (result || depth >= maxDepth) return;
    auto values = copyAttributes(element, {"AXRole", "AXTitle", "AXChildren"});
    // The whole title has to match, and only the title is lowercased here, so the needle must come
    // in lowercase.
    if (ax::textOf(values[0]) == std::optional<std::string>("AXMenuItem") &&
        text::lowercase(ax::textOf(values[1]).value_or("")) == needle) {
        result = element;
        return;
    }
    for (const auto& child : ax::elementsOf(values[2]).value_or(std::vector<AXElement>{})) {
        menuItemRecurse(child, needle, depth + 1, maxDepth, result);
        if (result) return;
    }
}

void LogicInspector::menuItemsPrefixRecurse(const AXElement& element, const std::string& prefix, int depth,
                                            int maxDepth, std::vector<AXElement>& results,
                                            std::size_t cap) const {
    if (results.size() >= cap || depth >= maxDepth) return;
    auto values = copyAttributes(element, {"AXRole", "AXTitle", "AXChildren"});
    // Lowercases the prefix itself, unlike menuItemRecurse. The insertion also passes an empty
    // prefix to collect entries whatever their title, which shows what the filter left in the
    // list.
    if (ax::textOf(values[0]) == std::optional<std::string>("AXMenuItem") &&
        text::startsWith(text::lowercase(ax::textOf(values[1]).value_or("")), text::lowercase(prefix))) {
        results.push_back(element);
        if (results.size() >= cap) return;
    }
    for (const auto& child : ax::elementsOf(values[2]).value_or(std::vector<AXElement>{})) {
        menuItemsPrefixRecurse(child, prefix, depth + 1, maxDepth, results, cap);
        if (results.size() >= cap) return;
    }
}

std::vector<AXElement> LogicInspector::findMenuItemsContaining(const AXElement& element,
                                                               const std::string& needle, int maxDepth,
                                                               std::size_t cap) const {
    // Titles of channel formats and submenus that a text search could otherwise return as plugins:
    // "ste" is contained in "stereo". They are compared with trimmed lowercase titles, so entries
    // here must be lowercase.
    static const std::vector<std::string> kNonPlugin{"stereo", "mono", "dual mono", "multi output",
                                                     "recent", "5.1",  "7.1",       "surround"};
    std::vector<AXElement> out;
    std::function<void(const AXElement&, int)> walk = [&](const AXElement& e, int depth) {
        if (out.size() >= cap || depth >= maxDepth) return;
        auto values = copyAttributes(e, {"AXRole", "AXTitle", "AXChildren"});
        if (ax::textOf(values[0]) == std::optional<std::string>("AXMenuItem")) {
            const std::string title = text::lowercase(ax::textOf(values[1]).value_or(""));
            const bool skipped =
                std::find(kNonPlugin.begin(), kNonPlugin.end(), text::trimSpaces(title)) != kNonPlugin.end();
            if (!skipped && text::contains(title, needle)) {
                out.push_back(e);
                if (out.size() >= cap) return;
            }
        }
        // The children of a skipped or matching item are still visited, so entries nested under a
        // format or recent-items submenu are found.
        for (const auto& child : ax::elementsOf(values[2]).value_or(std::vector<AXElement>{}))
            walk(child, depth + 1);
    };
    walk(element, 0);
    return out;
}

// Looks at menu items directly under the element and at those one AXMenu below it, since a submenu
// may be exposed either way. No result means that no format choice is offered, and the insertion
// relies on that to tell a submenu from a plain entry.
std::optional<AXElement> LogicInspector::pickPreferredFormatChild(const AXElement& element) const {
    auto read = s_.ax.copyAttributeValue(element, "AXChildren");
    if (!read.ok() || !read.value.list()) return std::nullopt;
    std::vector<AXElement> candidates;
    for (const auto& v : *read.value.list()) {
        const AXElement* child = v.element();
        if (!child) continue;
        const std::string role = ax::string(s_.ax, *child, "AXRole");
        if (role == "AXMenuItem") {
            candidates.push_back(*child);
        } else if (role == "AXMenu") {
            for (const auto& item : ax::children(s_.ax, *child))
                if (ax::string(s_.ax, item, "AXRole") == "AXMenuItem") candidates.push_back(item);
        }
    }
    if (candidates.empty()) return std::nullopt;
    std::map<std::string, AXElement> byTitle;
    for (const auto& c : candidates) {
        const std::string title = text::lowercase(ax::string(s_.ax, c, "AXTitle"));
        // Of two items with the same title, the later one is kept.
        if (!title.empty()) byTitle.insert_or_assign(title, c);
    }
    // The order of this list decides, not the order in the menu: with "Dual Mono" and "Mono" on
    // offer, "mono" is taken. If none of the four is there, as with only "5.1" and "7.1", the
    // first candidate is used.
    for (const char* wanted : {"stereo", "mono->stereo", "mono", "dual mono"})
        if (auto it = byTitle.find(wanted); it != byTitle.end()) return it->second;
    return candidates.front();
}

// Sends Escape up to three times, each followed by a check and a wait of at most 0.25 seconds. It
// returns as soon as the search field is gone, so no further Escape reaches Logic after that.
// Nothing is returned, so a caller can't learn from it whether the picker closed.
void LogicInspector::closePickerVerified(const AXElement& axApp) {
    auto logic = logicApplication();
    if (!logic || logic->pid < 1) return;
    for (int round = 0; round < 3; ++round) {
        postEscapeToLogic();
        if (!findPickerSearchField(axApp, kSearchDepth)) return;
        bool unreadable = false;
        const bool gone = SettleWaiter::wait(s_.clock, 0.25, 0.03, [&] {
            auto windows = s_.ax.copyAttributeValue(axApp, "AXWindows");
            if (!windows.ok()) {
                // With the window list unreadable, the picker's state can't be known, so both the
                // wait and the rounds end instead of sending more keys.
                unreadable = true;
                return true;
            }
            return !findPickerSearchField(axApp, kSearchDepth).has_value();
        });
        if (gone || unreadable) return;
    }
    findPickerSearchField(axApp, kSearchDepth);
}

// --- the insertion ----------------------------------------------------------------------------------

LogicInspector::ChainEditResult LogicInspector::installPluginViaSearchPicker(
    const AXElement& targetBar, const std::string& name, double timeout, int attempt,
    const std::function<void()>& openPicker) {
    // The attempt is 0 on the first call and 1 when the method calls itself again. Both places
    // that do so require attempt 0, so there is one retry at most.
    auto logic = logicApplication();
    if (!logic) return {false, "Logic Pro is not running."};
    const AXElement axApp = s_.ax.applicationElement(logic->pid);

    // A supplied openPicker takes the place of the press on targetBar. It is handed on to the
    // retry, which has to open the picker again.
    if (openPicker) {
        openPicker();
    } else {
        s_.ax.performAction(targetBar, "AXPress");
    }

    // One look is made before any waiting, so a picker that is already up costs no delay. The
    // later waits in this method follow the same pattern.
    std::optional<AXElement> field = findPickerSearchField(axApp, kSearchDepth);
    if (!field)
        SettleWaiter::wait(s_.clock, 2.0, 0.05, [&] {
            field = findPickerSearchField(axApp, kSearchDepth);
            return field.has_value();
        });
    if (!field) {
        capturePickerDiagnostics(axApp, "picker-not-detected", name, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, {});
        return {false, "logic12-picker-not-detected"};
    }

    const std::string query = searchText(name);
    // Used in diagnostics only: -1 means that it was not checked because this is the first
    // attempt, otherwise 0 or 1 tells whether a menu was there before the typing.
    int menuMountedBefore = -1;
    // Writing the value needs no keyboard focus, so it is tried first. The retry sends real
    // keystrokes, for the case that the field took the value but the picker did not filter by it.
    if (attempt == 0) {
        const AXError e = s_.ax.setAttributeValue(*field, "AXValue", AXValue(query));
        if (e != AXError::Success) {
            const int code = axCode(e);
            // Diagnostics come before the closing here and on the other failure paths, since
            // afterwards there would be no picker left to record.
            capturePickerDiagnostics(axApp, "search-write-refused-ax" + std::to_string(code), name, field,
                                     std::nullopt, std::nullopt, std::nullopt, {});
            closePickerVerified(axApp);
            return {false,
                    "Couldn't write to Logic's plugin picker search field (AX error " + std::to_string(code) +
                        "). Your Logic version may be too old to support automatic plugin install — update "
                        "Logic Pro or add the plugin manually."};
        }
    } else {
        menuMountedBefore = findLargestPickerMenu(axApp, kSearchDepth) ? 1 : 0;
        s_.ax.setAttributeValue(*field, "AXFocused", AXValue(true));
        // Emptied because typed keys would be added to any text that is already in the field.
        s_.ax.setAttributeValue(*field, "AXValue", AXValue(std::string()));
        s_.clock.sleepSeconds(0.1);
        // Keys go to whatever has the keyboard: only a focused search field may receive them.
        if (ax::optionalBoolean(s_.ax, *field, "AXFocused") != true) {
            capturePickerDiagnostics(axApp, "search-field-not-focused", name, field, std::nullopt,
                                     std::nullopt, std::nullopt, {});
            closePickerVerified(axApp);
            return {false, "Logic's plugin picker search field did not take the keyboard focus, so '" + name +
                               "' was not typed (typing elsewhere could change the project). Nothing was "
                               "installed. Ask the user to add the plugin by hand this once."};
        }
        typeStringIntoLogic(query, 0.03);
    }

    auto fieldText = [&] {
        auto v = s_.ax.copyAttributeValue(*field, "AXValue");
        // A failed read, a value that is not text and an empty field all give an empty string, so
        // the check below treats them alike. It asks only for some text, not for the exact query.
        return v.ok() && v.value.text() ? *v.value.text() : std::string();
    };
    if (fieldText().empty() &&
        !SettleWaiter::wait(s_.clock, 1.0, 0.05, [&] { return !fieldText().empty(); })) {
        capturePickerDiagnostics(axApp, "search-write-not-stuck", name, field, std::nullopt, std::nullopt,
                                 std::nullopt, {});
        closePickerVerified(axApp);
        return {false,
                "Logic's plugin picker search field stayed empty after we tried to write '" + name +
                    "' to it. This usually means your Logic version doesn't expose the picker's text field "
                    "for automation — update Logic Pro to the latest version, or add the plugin manually."};
    }

    std::optional<AXElement> menu = findLargestPickerMenu(axApp, kSearchDepth);
    if (!menu)
        SettleWaiter::wait(s_.clock, 2.0, 0.05, [&] {
            menu = findLargestPickerMenu(axApp, kSearchDepth);
            return menu.has_value();
        });
    if (!menu) {
        // Reached only after the walk over the windows has found no menu for two seconds.
        auto candidates = pickerMenuCandidates(axApp, *field);
        if (!candidates.empty()) {
            // The largest candidate is taken, as in findLargestPickerMenu. Starting from front()
            // relies on the list not being empty.
            auto best = candidates.front();
            for (const auto& c : candidates)
                if (c.second > best.second) best = c;
            menu = best.first;
            logTagged("add_plugin",
                      fmt::format("picker menu found outside the window walk (attempt {})", attempt));
        }
    }
    if (!menu) {
        capturePickerDiagnostics(
            axApp, "filtered-list-empty", name, field, std::nullopt, std::nullopt, std::nullopt,
            {fmt::format("attempt: {} ({})", attempt, attempt != 0 ? "typed" : "AX write"),
             fmt::format("picker menu mounted before the typed write: {}", menuMountedBefore)});
        // The picker has to be closed before the retry, which opens it again from the start.
        closePickerVerified(axApp);
        if (attempt == 0) {
            s_.clock.sleepSeconds(0.4);
            return installPluginViaSearchPicker(targetBar, name, timeout, 1, openPicker);
        }
        if (text::equalsIgnoringCase(name, CompanionPluginNames::kOneWordName))
            return {
                false,
                std::string("Logic's plugin picker showed no results for '") +
                    CompanionPluginNames::kOneWordName +
                    "' twice. It is installed (it is how you are connected), so this is the picker, not a "
                    "missing plugin. Ask the user to add Velmora to this track by hand this once: click "
                    "an empty insert slot on the track and pick Velmora under Audio Units. Then carry on."};
        // The set holds lowercase names, so the name is trimmed and lowercased for the lookup.
        // This case has its own message because a built-in plugin can't be missing, and the
        // general text below would suggest a wrong name.
        if (LogicBuiltInPlugins::effectNamesLowercased().count(text::lowercase(text::trimSpaces(name))))
            return {
                false,
                "Logic's plugin picker showed no results for '" + name +
                    "' twice, but that is one of Logic's built-in plugins, so it is not missing: the picker "
                    "was filtered or slow. Do NOT switch to a different plugin. Ask the user to add '" +
                    name +
                    "' by hand on this track this once (click the insert slot, type the name; if the "
                    "plug-in browser has a category or manufacturer selected, clear it), then continue "
                    "with get_plugin_parameters once it is in."};
        return {false,
                "No plugin matched '" + name +
                    "' in Logic's picker — the filtered list came back empty twice. Use the exact name as it "
                    "appears in Logic's plugin menu (check list_installed_plugins), or ask the user what the "
                    "plugin is called."};
    }

    // The ladder: exact, vendor-stripped exact, one by prefix, one containing the text.
    const std::string needle = text::lowercase(text::trimSpaces(query));
    const std::string stripped = stripVendorPrefix(needle);
    auto titles = [&](const std::vector<AXElement>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) {
            auto t = ax::string(s_.ax, item, "AXTitle");
            if (!t.empty()) out.push_back(t);
        }
        return out;
    };
    std::optional<AXElement> entry;
    menuItemRecurse(*menu, needle, 0, 5, entry);
    // When no prefix was removed, both texts are equal and a second walk would find nothing new.
    if (!entry && stripped != needle) menuItemRecurse(*menu, stripped, 0, 5, entry);
    if (!entry) {
        std::vector<AXElement> prefixed;
        // The cap of 12 also limits how many variants the error message lists. It must be at least
        // 2, or several matches would look like a single one.
        menuItemsPrefixRecurse(*menu, stripped, 0, 5, prefixed, 12);
        if (prefixed.size() == 1) {
            // More than one match is not resolved by guessing. For "comp" with entries "Comp 2"
            // and "Comp 3", both titles go back to the caller, who has to retry with one of them.
            entry = prefixed.front();
        } else if (prefixed.size() > 1) {
            // The titles are read while the picker is open, because they come from its live menu
            // elements.
            const auto listed = titles(prefixed);
            closePickerVerified(axApp);
            return {false, "Plugin '" + name +
                               "' isn't an exact match in Logic's picker — multiple variants start with '" +
                               stripped + "': " + text::join(listed, ", ") +
                               ". Retry add_plugin with the exact variant you want."};
        }
    }
    if (!entry) {
        const std::string part = text::lowercase(text::trimSpaces(stripped));
        // One or two letters occur in too many titles to point to a plugin, so a part such as "eq"
        // is not searched for inside titles.
        if (text::characterCount(part) >= 3) {
            auto containing = findMenuItemsContaining(*menu, part, 5, 12);
            if (containing.size() == 1) {
                entry = containing.front();
            } else if (containing.size() > 1) {
                const auto listed = titles(containing);
                closePickerVerified(axApp);
                return {false, "Plugin '" + name + "' matches several entries in Logic's picker: " +
                                   text::join(listed, ", ") +
                                   ". Retry add_plugin with the exact one you want."};
            }
        }
    }
    if (!entry) {
        std::vector<AXElement> first;
        // Gathers up to 12 entries without regard to their titles, to tell a list with other
        // plugins in it from an empty one.
        menuItemsPrefixRecurse(*menu, "", 0, 5, first, 12);
        const auto surfaced = titles(first);
        capturePickerDiagnostics(axApp, "no-title-match", name, field, menu, std::nullopt, std::nullopt, {});
        closePickerVerified(axApp);
        std::string detail;
        // Visible titles make the result final, as the filter did work. An empty list on the first
        // attempt may just be late, so it leads to the typed retry.
        if (!surfaced.empty()) {
            detail = "The filter surfaced: " + text::join(surfaced, ", ") + ".";
        } else if (attempt == 0) {
            s_.clock.sleepSeconds(0.4);
            return installPluginViaSearchPicker(targetBar, name, timeout, 1, openPicker);
        } else {
            detail = "The filtered list was empty — the plugin may not be installed under that name.";
        }
        return {false, "Plugin '" + name + "' wasn't in the filtered results. " + detail +
                           " Use the exact name as it appears in Logic."};
    }

    // The press result is kept only for the diagnostics at the end. Success is judged by what the
    // picker does next.
    const AXError pressed = s_.ax.performAction(*entry, "AXPress");
    // Read after the press, so that it is the picker menu's present frame which the search for a
    // second menu leaves out.
    const Rect menuFrame = frameForElement(*menu);
    std::optional<AXElement> container = findFloatingFormatMenu(axApp, menuFrame, kSearchDepth);
    // The format choice can appear as a separate menu or as children of the entry. The separate
    // menu is preferred; the entry serves as container only if it offers a format child.
    if (!container && pickPreferredFormatChild(*entry)) container = entry;
    if (!container) {
        SettleWaiter::wait(s_.clock, 1.5, 0.05, [&] {
            if (auto floating = findFloatingFormatMenu(axApp, menuFrame, kSearchDepth)) {
                container = floating;
                return true;
            }
            if (pickPreferredFormatChild(*entry)) {
                container = entry;
                return true;
            }
            return false;
        });
        // With no format choice after 1.5 seconds, the entry itself is used. The container is
        // therefore set from here on, and an entry without format children falls through to the
        // check for a direct commit.
        if (!container) container = entry;
    }
    auto pickerOpen = [&] { return findPickerSearchField(axApp, kSearchDepth).has_value(); };
    if (auto child = pickPreferredFormatChild(*container)) {
        s_.ax.performAction(*child, "AXPress");
        // Logic closes the picker once the format is chosen; how long that takes does not change the
        // answer (the caller reads the chain for the insert itself).
        const double wait = std::max(timeout, 1.5);
        // The wait is at least 1.5 seconds whatever the caller passes: a timeout of 0.5 becomes
        // 1.5, while 4 stays 4.
        if (pickerOpen()) SettleWaiter::wait(s_.clock, wait, 0.05, [&] { return !pickerOpen(); });
        s_.clock.sleepSeconds(0.2);
        return {true, "Installed " + name + " via search picker."};
    }
    // Without a format child, the closing of the picker is the sign that Logic accepted the entry.
    // A second read is made only if the first still finds the search field, and after that the
    // wait of up to 1.2 seconds begins.
    bool closed = !pickerOpen() || !pickerOpen();
    if (!closed) closed = SettleWaiter::wait(s_.clock, 1.2, 0.05, [&] { return !pickerOpen(); });
    if (closed) {
        s_.clock.sleepSeconds(0.2);
        return {true, "Committed '" + name +
                          "' directly — the picker offered no Mono/Stereo submenu (mono channel strip)."};
    }
    // An open picker with no format to choose means that the press on the entry was not taken as a
    // choice, so this is reported as a failure.
    capturePickerDiagnostics(axApp, "format-commit-stuck-open", name, field, menu, entry, pressed, {});
    closePickerVerified(axApp);
    return {false,
            "Plugin '" + name +
                "' had no format option to commit (Mono/Stereo) and the picker stayed open — nothing was "
                "installed."};
}

}  // namespace velmora
