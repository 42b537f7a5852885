#include "app/LogicIdentityAccess.hpp"

#include "kernel/AXRead.hpp"
#include "support/Text.hpp"
#include "ui/InputShield.hpp"

namespace velmora {

std::optional<AXElement> LogicIdentityAccess::logicApplicationElement() {
    return inspector_.logicApplicationElement();
}

std::optional<AXElement> LogicIdentityAccess::findMainWindow() {
    return inspector_.findMainWindow();
}

std::vector<TrackHeader> LogicIdentityAccess::findTrackHeaders(const AXElement& mainWindow) {
    return inspector_.findTrackHeaders(mainWindow);
}

TrackAudibilitySnapshot LogicIdentityAccess::trackAudibilitySnapshot() {
    return inspector_.trackAudibilitySnapshot();
}

void LogicIdentityAccess::activateLogic() {
    inspector_.activateLogic();
}

bool LogicIdentityAccess::selectTrackViaKeyboard(const TrackHeader& target, const AXElement& mainWindow) {
    return inspector_.selectTrackViaKeyboard(target, mainWindow);
}

bool LogicIdentityAccess::isSelected(const AXElement& element) {
    return ax::boolean(inspector_.services().ax, element, "AXSelected");
}

std::vector<IdentityLogicAccess::PluginSlot> LogicIdentityAccess::readSlots(const AXElement& mainWindow) {
    std::vector<PluginSlot> slots;
    auto strip = inspector_.firstMixerStrip(mainWindow);
    if (!strip) return slots;
    AXBackend& ax = inspector_.services().ax;
    for (const auto& child : ax::children(ax, *strip)) {
        if (ax::string(ax, child, "AXRole") != "AXGroup") continue;
        auto bypass = inspector_.findChildButton(child, "bypass");
        if (!bypass) continue;
        slots.push_back({ax::string(ax, child, "AXDescription"), child,
                         ax::number(ax, *bypass, "AXValue").value_or(0) != 0});
    }
    return slots;
}

std::vector<IdentityLogicAccess::PluginSlot> LogicIdentityAccess::findTrackPluginSlotsSettled(
    const AXElement& mainWindow, double deadlineSeconds) {
    Clock& clock = inspector_.services().clock;
    const Clock::TimePoint deadline = clock.now() + Clock::seconds(deadlineSeconds);
    auto same = [](const std::vector<PluginSlot>& a, const std::vector<PluginSlot>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].name != b[i].name || a[i].bypassed != b[i].bypassed) return false;
        return true;
    };
    auto last = readSlots(mainWindow);
    while (clock.now() < deadline) {
        clock.sleepSeconds(0.12);
        auto next = readSlots(mainWindow);
        if (same(last, next)) return next;
        last = std::move(next);
    }
    return last;
}

std::optional<AXElement> LogicIdentityAccess::findChildButton(const AXElement& parent,
                                                              const std::string& description) {
    return inspector_.findChildButton(parent, description);
}

bool LogicIdentityAccess::press(const AXElement& element) {
    return inspector_.services().ax.performAction(element, "AXPress") == AXError::Success;
}

std::optional<std::vector<AXElement>> LogicIdentityAccess::windows(const AXElement& axApp) {
    auto value = inspector_.services().ax.copyAttributeValue(axApp, "AXWindows");
    if (!value.ok()) return std::nullopt;
    return ax::elements(inspector_.services().ax, axApp, "AXWindows");
}

bool LogicIdentityAccess::isPluginWindow(const AXElement& window) {
    AXBackend& ax = inspector_.services().ax;
    for (const auto& child : ax::children(ax, window))
        if (ax::string(ax, child, "AXRole") == "AXMenuButton" &&
            ax::string(ax, child, "AXDescription") == "View")
            return true;
    return false;
}

bool LogicIdentityAccess::windowIsOursToClose(const AXElement& window, const std::vector<AXElement>&) {
    const std::string title = inspector_.windowTitle(window);
    if (text::contains(title, "- Tracks") || text::contains(title, "- Mixer")) return false;
    return isPluginWindow(window);
}

void LogicIdentityAccess::closePluginWindowProperly(const AXElement& window) {
    AXBackend& ax = inspector_.services().ax;
    if (auto close = ax::element(ax, window, "AXCloseButton"))
        press(*close);
    else if (auto button = inspector_.findChildButton(window, "close"))
        press(*button);
    inspector_.services().clock.sleepSeconds(0.15);
}

std::optional<AXElement> LogicIdentityAccess::findPluginWindow(const AXElement& axApp,
                                                               const AXElement& excluding) {
    for (const auto& window : ax::elements(inspector_.services().ax, axApp, "AXWindows"))
        if (window != excluding && isPluginWindow(window)) return window;
    return std::nullopt;
}

bool LogicIdentityAccess::windowExists(const AXElement& window) {
    return !ax::string(inspector_.services().ax, window, "AXRole").empty();
}

void LogicIdentityAccess::beginLogicOps() {
    if (shield_) shield_->beginLogicOps();
}

void LogicIdentityAccess::endLogicOps() {
    if (shield_) shield_->endLogicOps();
}

}  // namespace velmora
