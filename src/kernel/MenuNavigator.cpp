/*
 * Searches and lists an open menu through accessibility reads, pressing an item only when its
 * submenu has no children yet. `findItem` passes each menu directly under the owner to `dfsFind`,
 * which recurses by way of `submenuOf` and `expandLazySubmenu`. `collectTitles` works apart from
 * them and sees just what is present when it runs.
 */
#include "kernel/MenuNavigator.hpp"

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/SettleWaiter.hpp"

namespace velmora::MenuNavigator {

std::optional<AXElement> findItem(AXBackend& ax, Clock& clock, const AXElement& owner, int maxDepth,
                                  const TitleTest& match) {
    for (const auto& child : ax::children(ax, owner)) {
        if (ax::string(ax, child, "AXRole") != "AXMenu") continue;
        if (auto item = dfsFind(ax, clock, child, 0, maxDepth, match)) return item;
    }
    return std::nullopt;
}

std::optional<AXElement> dfsFind(AXBackend& ax, Clock& clock, const AXElement& menu, int depth, int maxDepth,
                                 const TitleTest& match) {
    // The top menu has depth 0, so a `maxDepth` of 1 tests its items and nothing below them.
    if (depth >= maxDepth) return std::nullopt;
    // Role and title of each entry in one round trip.
    for (const auto& [child, values] : ax::childrenWithAttributes(ax, menu, {"AXRole", "AXTitle"})) {
        if (ax::textOf(values[0]).value_or("") != "AXMenuItem") continue;
        if (match(text::trimSpaces(ax::textOf(values[1]).value_or("")))) return child;
        auto submenu = submenuOf(ax, child);
        if (!submenu) continue;
        // A submenu that is still empty after the wait is passed over, and the search goes on with
        // the next sibling.
        if (expandLazySubmenu(ax, clock, child, *submenu).empty()) continue;
        if (auto found = dfsFind(ax, clock, *submenu, depth + 1, maxDepth, match)) return found;
    }
    return std::nullopt;
}

std::optional<AXElement> submenuOf(AXBackend& ax, const AXElement& item) {
    for (const auto& child : ax::children(ax, item))
        if (ax::string(ax, child, "AXRole") == "AXMenu") return child;
    return std::nullopt;
}

std::vector<AXElement> expandLazySubmenu(AXBackend& ax, Clock& clock, const AXElement& item,
                                         const AXElement& submenu) {
    auto items = ax::children(ax, submenu);
    if (!items.empty()) return items;
    // Logic fills some submenus only when they are first shown.
    ax.performAction(item, "AXPress");
    // The result of the wait is not needed: the condition stores each read in `items`, which is
    // simply empty on a timeout.
    SettleWaiter::wait(clock, 0.3, 0.03, [&] {
        items = ax::children(ax, submenu);
        return !items.empty();
    });
    return items;
}

void collectTitles(AXBackend& ax, const AXElement& element, int depth, int maxDepth, std::size_t cap,
                   bool includeParents, std::vector<std::string>& into) {
    if (into.size() >= cap || depth >= maxDepth) return;
    for (const auto& child : ax::children(ax, element)) {
        if (into.size() >= cap) return;
        if (ax::string(ax, child, "AXRole") == "AXMenuItem") {
            auto title = text::trimSpaces(ax::string(ax, child, "AXTitle"));
            bool isParent = submenuOf(ax, child).has_value();
            if (!title.empty() && (includeParents || !isParent)) into.push_back(std::move(title));
        }
        // The recursion enters children of every role, so a submenu costs two levels, one for its
        // item and one for its menu. Starting at a menu with depth 0, `maxDepth` must be 3 to
        // reach the items of a first-level submenu.
        collectTitles(ax, child, depth + 1, maxDepth, cap, includeParents, into);
    }
}

}  // namespace velmora::MenuNavigator
