/*
 * Finds a plug-in by name in Logic's open insert menu and presses one of the channel formats
 * beneath it. navigatePluginMenu first walks what the accessibility tree already exposes; only
 * when that finds nothing does the deep scan press items so that their submenus fill. Both
 * searches compare titles through titleMatches and yield the plug-in's own item, from which
 * findPreferredFormatLeaf then picks the entry to press. The menu has to be open beforehand,
 * because nothing here opens it.
 */
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"
#include "support/CompanionPluginNames.hpp"

namespace velmora {

namespace {

// Titles are kept in lower case, so callers must lower-case a menu title before looking it up. The
// deep scan uses the set to skip entries, the leaf search to collect them.
const std::set<std::string>& formatLeafTitles() {
    static const std::set<std::string> titles{"mono",      "stereo",        "mono->stereo",
                                              "dual mono", "multi channel", "surround"};
    return titles;
}

// Other spellings of the companion plug-in's name, each looked up under the two-word name Logic
// lists it by.
const std::map<std::string, std::string>& pluginNameAliases() {
    static const std::map<std::string, std::string> aliases = [] {
        const std::string twoWords = text::lowercase(CompanionPluginNames::kDisplayName);
        const std::string project = text::lowercase(CompanionPluginNames::kProjectName);
        return std::map<std::string, std::string>{
            {text::lowercase(CompanionPluginNames::kOneWordName), twoWords},
            {text::replaceAll(project, " ", ""), twoWords},
            {project, twoWords}};
    }();
    return aliases;
}

// Only the title is lower-cased here, so the needle must arrive in lower case. Blanks are ignored
// on the second try: the title "Stereo Delay" matches the needle "stereodelay".
bool titleMatches(const std::string& title, const std::string& needle) {
    const std::string lower = text::lowercase(title);
    return lower == needle || text::replaceAll(lower, " ", "") == text::replaceAll(needle, " ", "");
}

}  // namespace

// Appends matches in walk order and keeps going below a match, so a category and a plug-in of the
// same name inside it are both collected. Nothing is pressed, so submenus that have not filled yet
// stay invisible to this walk. The depth limit is exclusive: 25 covers depths 0 to 24.
void LogicInspector::findPluginMenuMatches(const AXElement& element, const std::string& needle,
                                           std::vector<MenuMatch>& matches, int depth, int maxDepth) const {
    if (depth >= maxDepth) return;
    auto values = copyAttributes(element, {"AXRole", "AXTitle", "AXChildren"});
    if (ax::textOf(values[0]) == std::optional<std::string>("AXMenuItem") &&
        titleMatches(ax::textOf(values[1]).value_or(""), needle))
        matches.push_back({element, depth});
    for (const auto& child : ax::elementsOf(values[2]).value_or(std::vector<AXElement>{}))
        findPluginMenuMatches(child, needle, matches, depth + 1, maxDepth);
}

// Depth-first search with an explicit stack. The focused element is pushed last and therefore
// examined first, ahead of the windows. A menu counts only if a direct child is a menu item; an
// empty one is walked past like any other element.
std::optional<AXElement> LogicInspector::findOpenInsertMenu(const AXElement& axApp) const {
    std::vector<AXElement> stack = ax::elements(s_.ax, axApp, "AXWindows");
    if (auto focused = ax::element(s_.ax, axApp, "AXFocusedUIElement")) stack.push_back(*focused);
    int taken = 0;
    while (!stack.empty()) {
        // Bounds the walk on a large tree: after 5000 elements the search gives up as if no menu
        // were open.
        if (++taken > 5000) return std::nullopt;
        const AXElement e = stack.back();
        stack.pop_back();
        auto values = copyAttributes(e, {"AXRole", "AXChildren"});
        const auto children = ax::elementsOf(values[1]).value_or(std::vector<AXElement>{});
        if (ax::textOf(values[0]) == std::optional<std::string>("AXMenu"))
            for (const auto& c : children)
                if (ax::string(s_.ax, c, "AXRole") == "AXMenuItem") return e;
        for (const auto& c : children) stack.push_back(c);
    }
    return std::nullopt;
}

// Returns the parent itself when its title matches, otherwise searches its submenu item by item,
// going down each branch before trying the next. The limit is inclusive here, so a maxDepth of 6
// allows seven levels, 0 to 6.
std::optional<AXElement> LogicInspector::expandAndSearchSubmenu(const AXElement& parent,
                                                                const std::string& needle, int depth,
                                                                int maxDepth) {
    if (depth > maxDepth) return std::nullopt;
    if (ax::string(s_.ax, parent, "AXRole") != "AXMenuItem") return std::nullopt;
    if (titleMatches(ax::string(s_.ax, parent, "AXTitle"), needle)) return parent;
    std::optional<AXElement> submenu;
    for (const auto& c : ax::children(s_.ax, parent))
        if (ax::string(s_.ax, c, "AXRole") == "AXMenu") {
            submenu = c;
            break;
        }
    if (!submenu) return std::nullopt;
    auto items = ax::children(s_.ax, *submenu);
    // A submenu may list no items until its parent is pressed. After the press it is polled up to
    // ten times, 0.03 s apart, so a branch that stays empty costs about 0.3 s plus the reads.
    if (items.empty()) {
        s_.ax.performAction(parent, "AXPress");
        for (int i = 0; i < 10 && items.empty(); ++i) {
            s_.clock.sleepSeconds(0.03);
            items = ax::children(s_.ax, *submenu);
        }
    }
    for (const auto& item : items) {
        // Format entries sit below a plug-in, not above one, so they are passed over without
        // reading or pressing them.
        if (formatLeafTitles().count(text::lowercase(ax::string(s_.ax, item, "AXTitle")))) continue;
        if (auto found = expandAndSearchSubmenu(item, needle, depth + 1, maxDepth)) return found;
    }
    return std::nullopt;
}

std::optional<AXElement> LogicInspector::deepScanForPluginMenuItem(const AXElement& axApp,
                                                                   const std::string& needle) {
    auto menu = findOpenInsertMenu(axApp);
    if (!menu) {
        logTagged("deepScanForPluginMenuItem", "No open menu found");
        return std::nullopt;
    }
    // Read directly instead of through ax::children, so that a failed read ends the scan at once
    // and is not taken for an empty menu that was fully searched.
    auto read = s_.ax.copyAttributeValue(*menu, "AXChildren");
    if (!read.ok() || !read.value.list()) return std::nullopt;
    const auto start = s_.clock.now();
    auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(s_.clock.now() - start).count();
    };
    for (const auto& v : *read.value.list()) {
        const AXElement* child = v.element();
        if (!child) continue;
        if (auto found = expandAndSearchSubmenu(*child, needle, 0, 6)) {
            logTagged("deepScanForPluginMenuItem",
                      fmt::format("Found '{}' after {}ms of expansion", needle, elapsedMs()));
            return found;
        }
    }
    logTagged("deepScanForPluginMenuItem",
              fmt::format("'{}' not found after {}ms of full expansion", needle, elapsedMs()));
    return std::nullopt;
}

// Looks only at items directly inside the item's own submenu. The result is empty when none of
// them is a channel format, which is how the caller tells a category from a plug-in.
std::optional<AXElement> LogicInspector::findPreferredFormatLeaf(const AXElement& menuItem) const {
    std::vector<std::pair<AXElement, std::string>> leaves;
    for (const auto& child : ax::children(s_.ax, menuItem)) {
        if (ax::string(s_.ax, child, "AXRole") != "AXMenu") continue;
        for (const auto& item : ax::children(s_.ax, child)) {
            if (ax::string(s_.ax, item, "AXRole") != "AXMenuItem") continue;
            const std::string title = text::lowercase(ax::string(s_.ax, item, "AXTitle"));
            if (formatLeafTitles().count(title)) leaves.emplace_back(item, title);
        }
    }
    if (leaves.empty()) return std::nullopt;
    // The order of this list is the preference, whatever the order in the menu. If only "Dual
    // Mono" and "Surround" are offered, none of the three fits and the one listed first is taken.
    for (const char* wanted : {"stereo", "mono->stereo", "mono"})
        for (const auto& [leaf, title] : leaves)
            if (title == wanted) return leaf;
    return leaves.front().first;
}

bool LogicInspector::navigatePluginMenu(const std::string& pluginName) {
    auto axApp = logicApplicationElement();
    if (!axApp) return false;
    // Trimmed and lower-cased before the alias lookup, since the alias keys and titleMatches both
    // work in lower case.
    std::string needle = text::lowercase(text::trimSpaces(pluginName));
    if (auto alias = pluginNameAliases().find(needle); alias != pluginNameAliases().end())
        needle = alias->second;

    std::vector<MenuMatch> matches;
    for (const auto& w : ax::elements(s_.ax, *axApp, "AXWindows"))
        findPluginMenuMatches(w, needle, matches, 0, 25);
    // The focused element is a second starting point, tried only when the windows gave nothing.
    if (matches.empty())
        if (auto focused = ax::element(s_.ax, *axApp, "AXFocusedUIElement"))
            findPluginMenuMatches(*focused, needle, matches, 0, 25);
    if (matches.empty()) {
        logTagged(
            "navigatePluginMenu",
            fmt::format("Fast walk failed for '{}', falling back to DFS submenu expansion", pluginName));
        // The deep scan yields at most one item, so its depth of 0 never competes with another
        // match in the sort below.
        if (auto found = deepScanForPluginMenuItem(*axApp, needle)) matches.push_back({*found, 0});
    }
    if (matches.empty()) {
        logTagged("navigatePluginMenu",
                  fmt::format("No AXMenuItem titled '{}' found in menu tree (after deep scan)", pluginName));
        return false;
    }
    // Shallower matches are tried first; the stable sort keeps walk order among those at equal
    // depth.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const MenuMatch& a, const MenuMatch& b) { return a.depth < b.depth; });
    // A match without a format leaf is skipped and not pressed, so a category that shares the
    // plug-in's name does not hide the real entry further down.
    for (const auto& match : matches) {
        if (auto leaf = findPreferredFormatLeaf(match.element)) {
            s_.ax.performAction(*leaf, "AXPress");
            s_.clock.sleepSeconds(0.3);
            return true;
        }
    }
    logTagged("navigatePluginMenu",
              fmt::format(
                  "Found '{}' but no format leaf (Mono/Stereo) underneath — likely a category, not a plugin",
                  pluginName));
    return false;
}

}  // namespace velmora
