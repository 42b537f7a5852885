/*
 * Adapts the Logic inspector to the interface the identity service uses. Most calls pass straight
 * through to the inspector; selection, pressing, the window list and the window probe go directly
 * to its accessibility backend and turn failures into plain return values. The begin and end calls
 * go to the chat hooks instead.
 */
#include "app/LogicIdentityAccess.hpp"
#include "platform/AXBackend.hpp"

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

// Accepts the attribute as a boolean or as a number, where nonzero means selected. False also
// covers a failed read or another value type, so it does not prove that the element is unselected.
bool LogicIdentityAccess::isSelected(const AXElement& element) {
    auto value = inspector_.services().ax.copyAttributeValue(element, "AXSelected");
    if (!value.ok()) return false;
    if (auto* b = value.value.boolean()) return *b;
    if (auto* n = value.value.number()) return *n != 0;
    return false;
}

std::vector<PluginSlot> LogicIdentityAccess::findTrackPluginSlotsSettled(const AXElement& mainWindow,
                                                                         double deadlineSeconds) {
    return inspector_.findTrackPluginSlotsSettled(mainWindow, deadlineSeconds);
}

std::optional<AXElement> LogicIdentityAccess::findChildButton(const AXElement& parent,
                                                              const std::string& description) {
    return inspector_.findChildButton(parent, description);
}

// True only when the backend reports Success; every other error code becomes false, and the reason
// is dropped.
bool LogicIdentityAccess::press(const AXElement& element) {
    return inspector_.services().ax.performAction(element, "AXPress") == AXError::Success;
}

// Callers can tell failure from emptiness: nullopt means the attribute could not be read, while a
// value that is not a list yields an empty vector. List entries that are not elements are skipped.
std::optional<std::vector<AXElement>> LogicIdentityAccess::windows(const AXElement& axApp) {
    auto value = inspector_.services().ax.copyAttributeValue(axApp, "AXWindows");
    if (!value.ok()) return std::nullopt;
    std::vector<AXElement> out;
    if (auto* list = value.value.list())
        for (const auto& v : *list)
            if (auto* element = v.element()) out.push_back(*element);
    return out;
}

bool LogicIdentityAccess::windowIsOursToClose(const AXElement& window, const std::vector<AXElement>& among) {
    return inspector_.windowIsOursToClose(window, among);
}

void LogicIdentityAccess::closePluginWindowProperly(const AXElement& window) {
    inspector_.closePluginWindowProperly(window);
}

std::optional<AXElement> LogicIdentityAccess::findPluginWindow(const AXElement& axApp,
                                                               const AXElement& excluding) {
    return inspector_.findPluginWindow(axApp, excluding);
}

// Probes the window by reading its role: a failed read, a value that is not text or an empty role
// counts as gone.
bool LogicIdentityAccess::windowExists(const AXElement& window) {
    auto value = inspector_.services().ax.copyAttributeValue(window, "AXRole");
    if (!value.ok()) return false;
    auto* role = value.value.text();
    return role && !role->empty();
}

// Both the pointer and the function are tested, because hooks may be absent or only partly filled
// in, and calling an empty std::function throws.
void LogicIdentityAccess::beginLogicOps() {
    if (hooks_ && hooks_->beginLogicOps) hooks_->beginLogicOps();
}

void LogicIdentityAccess::endLogicOps() {
    if (hooks_ && hooks_->endLogicOps) hooks_->endLogicOps();
}

}  // namespace velmora
