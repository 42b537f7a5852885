/*
 * Gathers what is known about the running Logic application: whether it is frontmost, its process
 * details, its version and, on request, its windows. The application is looked up first, and
 * without it the snapshot goes back with its defaults. The windows are read through the
 * accessibility tree by process id, and the focused window's title is then taken from that list.
 */
#include "base/Text.hpp"
#include "kernel/AXLocator.hpp"
#include "logic/LogicContextSnapshot.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

// A window's title trimmed, or nothing when it cannot be read.
std::optional<std::string> readTitle(AXBackend& ax, const AXElement& element) {
    auto title = ax.copyAttributeValue(element, "AXTitle");
    if (!title.ok() || !title.value.text()) return std::nullopt;
    return text::trim(*title.value.text());
}

}  // namespace

std::vector<WindowSummary> LogicInspector::loadAccessibilityWindows(const RunningApplication& logic) const {
    AXBackend& ax = s_.ax;
    AXElement app = ax.applicationElement(logic.pid);
    std::vector<WindowSummary> windows;

    // The focused window is told by its element: two windows may carry the same title.
    std::optional<AXElement> focusedWindow;
    auto focused = ax.copyAttributeValue(app, "AXFocusedWindow");
    if (focused.ok() && focused.value.element()) focusedWindow = *focused.value.element();

    auto list = ax.copyAttributeValue(app, "AXWindows");
    // A list that cannot be read gives no windows, so the caller cannot tell it from an
    // application without any.
    if (!list.ok() || !list.value.list()) return windows;
    for (const auto& item : *list.value.list()) {
        const AXElement* window = item.element();
        if (!window) continue;
        auto title = readTitle(ax, *window);
        Rect frame = AXLocator::frame(ax, *window);
        WindowSummary summary;
        // A title that is missing, unreadable or blank after trimming gets the placeholder, so the
        // field is never empty.
        summary.title = title && !title->empty() ? *title : "Untitled Window";
        summary.frame = RectDTO{frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
        summary.isFocused = focusedWindow && *window == *focusedWindow;
        windows.push_back(std::move(summary));
    }
    return windows;
}

LogicContextSnapshot LogicInspector::snapshot(bool includeAccessibilityData) const {
    LogicContextSnapshot snapshot;
    auto logic = logicApplication();
    if (!logic) return snapshot;

    snapshot.logicIsRunning = true;
    auto front = s_.workspace.frontmostApplication();
    snapshot.logicIsFrontmost = front && front->pid == logic->pid;
    // An empty identifier is not copied, so the field keeps its default; the name below is treated
    // the same way.
    if (!logic->bundleIdentifier.empty()) snapshot.bundleIdentifier = logic->bundleIdentifier;
    snapshot.processIdentifier = logic->pid;
    if (!logic->localizedName.empty()) snapshot.appName = logic->localizedName;
    if (includeAccessibilityData) snapshot.windows = loadAccessibilityWindows(*logic);
    // Without accessibility data the list is empty and focusedWindowTitle keeps its default.
    for (const auto& window : snapshot.windows) {
        if (window.isFocused) {
            snapshot.focusedWindowTitle = window.title;
            break;
        }
    }
    snapshot.logicVersion = logicAppVersion();
    return snapshot;
}

}  // namespace velmora
