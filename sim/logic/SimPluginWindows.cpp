/*
 * Opens, raises and closes plug-in windows by editing Logic's window list and focus, then calling
 * `refresh`, which turns that model into accessibility nodes. A map from window id to track and
 * plug-in ties those nodes back to what was opened. The handler is told last, once the model and
 * the view have changed.
 */
#include "sim/logic/SimPluginWindows.hpp"

#include <algorithm>

#include "sim/logic/SimLogic.hpp"

namespace velmora::sim {

bool SimPluginWindows::owns(const std::string& nodeKey) const {
    // The prefix covers the buttons and the body; the window node itself has a plain window key,
    // so it is matched by id.
    if (nodeKey.rfind("pluginwindow/", 0) == 0) return true;
    for (const auto& [id, opened] : windows_)
        if (nodeKey == SimLogic::windowKey(id)) return true;
    return false;
}

void SimPluginWindows::open(int trackId, std::size_t slot) {
    // The track and slot are looked up when the delay ends, so an insert removed meanwhile opens
    // nothing.
    logic_.react(logic_.state().timing.pluginWindow, [this, trackId, slot] { show(trackId, slot); });
}

void SimPluginWindows::show(int trackId, std::size_t slot) {
    const SimTrack* track = logic_.project().track(trackId);
    if (!track || slot >= track->plugins.size()) return;
    const std::string plugin = track->plugins[slot];
    for (const auto& [id, opened] : windows_) {
        // A window is identified by track and plug-in name, not by slot. Raising one only moves
        // the focus, and the handler hears nothing.
        if (opened.trackId == trackId && opened.plugin == plugin) {
            logic_.state().focusedWindowId = id;
            logic_.refresh();
            return;
        }
    }
    const int id = nextId_++;
    SimWindow window;
    window.id = id;
    window.title = track->name;
    window.subrole = "AXStandardWindow";
    // Windows cascade by the last digit of the id: 700 opens at (400, 150), 701 at (420, 170), and
    // 710 is back at (400, 150).
    window.frame = makeRect(400 + 20 * (id % 10), 150 + 20 * (id % 10), 520, 380);
    NodeSpec close(closeKey(id), "AXButton");
    close.set("AXSubrole", "AXCloseButton")
        .frame(makeRect(window.frame.minX() + 8, window.frame.minY() + 4, 14, 14));
    close.actions = {"AXPress"};
    NodeSpec view("pluginwindow/" + std::to_string(id) + "/view", "AXMenuButton");
    view.set("AXDescription", "View")
        .frame(makeRect(window.frame.minX() + 200, window.frame.minY() + 28, 80, 20));
    view.actions = {"AXPress", "AXShowMenu"};
    NodeSpec body("pluginwindow/" + std::to_string(id) + "/body", "AXGroup");
    body.set("AXDescription", plugin)
        .frame(makeRect(window.frame.minX(), window.frame.minY() + 56, window.frame.size.width, 320));
    window.content = {close, view, body};
    logic_.state().windows.insert(logic_.state().windows.begin(), window);
    logic_.state().focusedWindowId = id;
    windows_[id] = {trackId, plugin};
    logic_.refresh();
    if (onWindow_) onWindow_(*track, plugin, true);
}

void SimPluginWindows::close(int windowId) {
    auto found = windows_.find(windowId);
    if (found == windows_.end()) return;
    // Copied before the erase, because the handler call at the end still needs the track and
    // plug-in.
    const Opened opened = found->second;
    windows_.erase(found);
    auto& all = logic_.state().windows;
    all.erase(std::remove_if(all.begin(), all.end(), [&](const SimWindow& w) { return w.id == windowId; }),
              all.end());
    // Focus falls back to the project main window (0) only if this window held it.
    if (logic_.state().focusedWindowId == windowId) logic_.state().focusedWindowId = 0;
    logic_.refresh();
    if (const SimTrack* track = logic_.project().track(opened.trackId); track && onWindow_)
        onWindow_(*track, opened.plugin, false);
}

std::optional<AXResult<AXValue>> SimPluginWindows::readAttribute(SimNode& node,
                                                                 const std::string& attribute) {
    if (attribute != "AXCloseButton") return std::nullopt;
    for (const auto& [id, opened] : windows_) {
        if (node.key != SimLogic::windowKey(id)) continue;
        auto button = logic_.accessibility().nodeByKey(SimLogic::kPid, closeKey(id));
        if (!button) return AXResult<AXValue>::failure(AXError::NoValue);
        return AXResult<AXValue>{AXError::Success, AXValue(logic_.accessibility().elementFor(button))};
    }
    return std::nullopt;
}

std::optional<AXError> SimPluginWindows::performAction(SimNode& node, const std::string& action) {
    if (action != "AXPress") return std::nullopt;
    for (const auto& [id, opened] : windows_) {
        if (node.key == closeKey(id)) {
            // `close` erases the entry this loop stands on, so the loop must be left at once.
            close(id);
            return AXError::Success;
        }
    }
    return std::nullopt;
}

}  // namespace velmora::sim
