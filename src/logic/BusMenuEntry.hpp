#pragma once

#include <optional>
#include <string>

#include "platform/AXTypes.hpp"

namespace velmora {

// A bus entry found in Logic's send/output routing menu. `element` points into the open menu and
// goes stale once the menu closes.
struct BusMenuEntry {
    std::string bus;  // "Bus " and the number in decimal, whatever the item's title looked like
    int number = 0;
    std::optional<std::string> target;  // the aux named after the arrow, when the title has one
    AXElement element;
};

}  // namespace velmora
