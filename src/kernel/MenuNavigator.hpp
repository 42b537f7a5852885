#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/AXBackend.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// Walks a pop-up menu that is already open, including its submenus: finds the first item whose
// title matches a predicate (opening lazily populated submenus on the way) and collects the titles
// it saw, which error messages use to list the options. No state; relies only on the platform's
// menu roles. It leaves opened submenus open; the caller dismisses the menu.
namespace MenuNavigator {

using TitleTest = std::function<bool(const std::string& title)>;

// First matching item under `owner`'s menus, depth-first in display order. `maxDepth` is in menu
// levels, the top menu included (6 = top menu plus five nested levels).
std::optional<AXElement> findItem(AXBackend& ax, Clock& clock, const AXElement& owner, int maxDepth,
                                  const TitleTest& match);

// The first matching item in `menu` (at menu level `depth`) and its submenus; an item is tested
// before its submenu is searched.
std::optional<AXElement> dfsFind(AXBackend& ax, Clock& clock, const AXElement& menu, int depth, int maxDepth,
                                 const TitleTest& match);

// An item's submenu: its first child of role "AXMenu".
std::optional<AXElement> submenuOf(AXBackend& ax, const AXElement& item);

// The submenu's items; when it is empty, presses the item and waits up to 0.3 s for it to fill.
std::vector<AXElement> expandLazySubmenu(AXBackend& ax, Clock& clock, const AXElement& item,
                                         const AXElement& submenu);

// Appends, depth first in pre-order, the non-empty trimmed titles of the menu items present under
// `element` (items that own a submenu only with `includeParents`), never more than `cap` in all.
// `maxDepth` counts every accessibility level. Reads only: presses nothing.
void collectTitles(AXBackend& ax, const AXElement& element, int depth, int maxDepth, std::size_t cap,
                   bool includeParents, std::vector<std::string>& into);

}  // namespace MenuNavigator

}  // namespace velmora
