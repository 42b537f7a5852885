#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/AXTypes.hpp"
#include "platform/Clock.hpp"
#include "platform/Geometry.hpp"

namespace velmora::sim {

// One entry of a simulated menu: an item (possibly owning a submenu), a separator (an untitled,
// disabled item, as the platform shows them) or a group of items (a custom view inside a menu).
struct SimMenuItem {
    enum class Kind { Item, Separator, Group };
    Kind kind = Kind::Item;
    std::string title;
    bool enabled = true;
    bool hasSubmenu = false;
    std::vector<SimMenuItem> children;  // the submenu's items, or the group's
    bool lazy = false;                  // the submenu is empty until the item is pressed
    Clock::Duration fillDelay{};        // lazy: how long after the press its items appear

    static SimMenuItem item(std::string title, bool enabled = true) {
        SimMenuItem i;
        i.title = std::move(title);
        i.enabled = enabled;
        return i;
    }
    static SimMenuItem separator() {
        SimMenuItem i;
        i.kind = Kind::Separator;
        i.enabled = false;
        return i;
    }
    static SimMenuItem submenu(std::string title, std::vector<SimMenuItem> items) {
        SimMenuItem i = item(std::move(title));
        i.hasSubmenu = true;
        i.children = std::move(items);
        return i;
    }
    static SimMenuItem lazySubmenu(std::string title, std::vector<SimMenuItem> items,
                                   Clock::Duration delay = {}) {
        SimMenuItem i = submenu(std::move(title), std::move(items));
        i.lazy = true;
        i.fillDelay = delay;
        return i;
    }
    static SimMenuItem group(std::vector<SimMenuItem> items) {
        SimMenuItem i;
        i.kind = Kind::Group;
        i.children = std::move(items);
        return i;
    }
};

// A pop-up menu button of one of Logic's windows (0: the project main window, else a SimWindow id)
// and the menu it opens.
struct SimMenuButton {
    std::string id;
    std::string description;  // "AXDescription"
    std::string title;        // "AXTitle": the current choice
    int windowId = 0;
    Rect frame = makeRect(0, 0, 120, 22);
    std::vector<SimMenuItem> items;
    bool mounted = true;                   // the open menu is the button's child; false: a top-level menu
    bool opens = true;                     // false: the menu never appears
    Clock::Duration openDelay{};           // how long after the press the menu appears
    std::optional<AXError> showMenuError;  // "AXShowMenu" fails with this ("AXPress" still opens)
};

// A titled menu of the menu bar.
struct SimMenuBarMenu {
    std::string title;
    std::vector<SimMenuItem> items;
};

}  // namespace velmora::sim
