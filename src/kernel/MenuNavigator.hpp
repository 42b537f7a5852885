#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/AXBackend.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// Searches an opened pop-up menu and its submenus: finds the first item whose title passes a test,
// opening submenus that are filled only when first shown, and lists the titles present (for
// messages that tell the model which choices exist). Stateless; knows only the platform's menu
// roles. Submenus it opens stay open: closing the menu is the caller's business.
namespace MenuNavigator {

using TitleTest = std::function<bool(const std::string& title)>;

// The first menu item, depth first in menu order, under the menus that `owner` holds. `maxDepth`
// counts menu levels: 6 searches the top menu and five levels of submenus.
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
