#pragma once

#include <optional>
#include <string>

#include "platform/AXTypes.hpp"

namespace velmora {

// One bus item of Logic's send or output routing menu. `element` is the menu item and is valid
// only while the menu is open.
struct BusMenuEntry {
    std::string bus;  // "Bus " and the number in decimal, whatever the item's title looked like
    int number = 0;
    std::optional<std::string> target;  // the aux named after the arrow, when the title has one
    AXElement element;
};

}  // namespace velmora
