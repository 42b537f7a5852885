/*
 * Closes Logic's plug-in windows after putting them back in the editor view. Titles protect the
 * project's windows, a View button marks a window as closable, and without that button only
 * windows absent from windowsOpenBeforeTurn qualify. The view is switched first because that needs
 * the window still open.
 */
#include <algorithm>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"

namespace velmora {

bool LogicInspector::windowIsOursToClose(const AXElement& window, const std::vector<AXElement>& among) const {
    auto read = s_.ax.copyAttributeValue(window, "AXTitle");
    // A window whose title cannot be read is left open.
    if (!read.ok() || !read.value.text() || read.value.text()->empty()) return false;
    const std::string& title = *read.value.text();
    if (text::contains(title, "- Tracks") || text::contains(title, "- Mixer")) return false;
    // Protects the project's other windows: with "Song - Tracks" open, a title starting with "Song
    // - " is refused.
    for (const auto& other : among) {
        const std::string otherTitle = ax::string(s_.ax, other, "AXTitle");
        const auto at = otherTitle.find(" - Tracks");
        if (at == std::string::npos) continue;
        if (text::startsWith(title, otherTitle.substr(0, at) + " - ")) return false;
    }
    if (viewMenuButton(window)) return true;
    return std::find(windowsOpenBeforeTurn.begin(), windowsOpenBeforeTurn.end(), window) ==
           windowsOpenBeforeTurn.end();
}

void LogicInspector::closePluginWindowProperly(const AXElement& window) {
    if (auto close = ax::element(s_.ax, window, "AXCloseButton")) {
        s_.ax.performAction(*close, "AXPress");
    } else if (auto button = findChildButton(window, "close")) {
        s_.ax.performAction(*button, "AXPress");
    }
    s_.clock.sleepSeconds(0.15);
}

void LogicInspector::closeOpenPluginAndRestoreEditorView() {
    auto axApp = logicApplicationElement();
    if (!axApp) return;
    auto read = s_.ax.copyAttributeValue(*axApp, "AXWindows");
    if (!read.ok() || !read.value.list()) return;
    // All windows are gathered before the first is closed, since the title test compares each one
    // with the whole list.
    std::vector<AXElement> all;
    for (const auto& v : *read.value.list())
        if (const AXElement* w = v.element()) all.push_back(*w);
    std::vector<AXElement> ours;
    for (const auto& w : all)
        if (windowIsOursToClose(w, all)) ours.push_back(w);
    for (const auto& w : ours) {
        switchPluginWindowView(w, PluginViewPreference::editor);
        s_.clock.sleepSeconds(0.15);
        closePluginWindowProperly(w);
    }
}

}  // namespace velmora
