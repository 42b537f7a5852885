#pragma once

#include <string>
#include <vector>

#include "sim/ax/SimNode.hpp"

namespace velmora::sim {

// Logic's menu bar as it reads: the Apple menu, then Logic's own menus in Logic's order, each titled
// in Logic's interface language. Menus and items are named here by their English titles; what the
// user sees comes from `logicText`. The simulator knows English, German, French, Spanish and
// Japanese; in any other language (or none) the bar's titles read empty, as before Accessibility has
// taken effect.
struct SimMenuBar {
    // "Logic Pro", "File", "Edit", "Track", "Navigate", "Record", "Mix", "View", "Window", "Help".
    static const std::vector<std::string>& menuNames();
    // The text Logic shows for an English menu or item title in `language` (a code such as "de" or
    // "en-GB"); empty when the simulator has no texts in that language.
    static std::string logicText(const std::string& english, const std::string& language);
    // The node key of a menu's title in the bar, and of the menu under it.
    static std::string titleKey(const std::string& menuName);
    static std::string menuKey(const std::string& menuName);
    // The menu under a title of a bar built here; nothing when the bar has no such menu.
    static NodeSpec* menu(NodeSpec& bar, const std::string& menuName);
};

}  // namespace velmora::sim
