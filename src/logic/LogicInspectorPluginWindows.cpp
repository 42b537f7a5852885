#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"

namespace velmora {

namespace {

std::vector<PluginSlot> readSlots(LogicInspector& inspector, const AXElement& mainWindow) {
    std::vector<PluginSlot> slots;
    auto strip = inspector.firstMixerStrip(mainWindow);
    if (!strip) return slots;
    AXBackend& ax = inspector.services().ax;
    for (const auto& child : ax::children(ax, *strip)) {
        if (ax::string(ax, child, "AXRole") != "AXGroup") continue;
        auto bypass = inspector.findChildButton(child, "bypass");
        if (!bypass) continue;
        slots.push_back({ax::string(ax, child, "AXDescription"), child,
                         ax::number(ax, *bypass, "AXValue").value_or(0) != 0});
    }
    return slots;
}

bool sameSlots(const std::vector<PluginSlot>& a, const std::vector<PluginSlot>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].bypassed != b[i].bypassed) return false;
    return true;
}

}  // namespace

std::vector<PluginSlot> LogicInspector::findTrackPluginSlotsSettled(const AXElement& mainWindow,
                                                                    double deadlineSeconds) {
    const Clock::TimePoint deadline = s_.clock.now() + Clock::seconds(deadlineSeconds);
    auto last = readSlots(*this, mainWindow);
    while (s_.clock.now() < deadline) {
        s_.clock.sleepSeconds(0.12);
        auto next = readSlots(*this, mainWindow);
        if (sameSlots(last, next)) return next;
        last = std::move(next);
    }
    return last;
}

bool LogicInspector::isPluginWindow(const AXElement& window) const {
    for (const auto& child : ax::children(s_.ax, window))
        if (ax::string(s_.ax, child, "AXRole") == "AXMenuButton" &&
            ax::string(s_.ax, child, "AXDescription") == "View")
            return true;
    return false;
}

std::optional<AXElement> LogicInspector::findPluginWindow(const AXElement& axApp,
                                                          const AXElement& excluding) const {
    for (const auto& window : ax::elements(s_.ax, axApp, "AXWindows"))
        if (window != excluding && isPluginWindow(window)) return window;
    return std::nullopt;
}

bool LogicInspector::windowIsOursToClose(const AXElement& window, const std::vector<AXElement>&) const {
    const std::string title = windowTitle(window);
    if (text::contains(title, "- Tracks") || text::contains(title, "- Mixer")) return false;
    return isPluginWindow(window);
}

void LogicInspector::closePluginWindowProperly(const AXElement& window) {
    if (auto close = ax::element(s_.ax, window, "AXCloseButton"))
        s_.ax.performAction(*close, "AXPress");
    else if (auto button = findChildButton(window, "close"))
        s_.ax.performAction(*button, "AXPress");
    s_.clock.sleepSeconds(0.15);
}

}  // namespace velmora
