/*
 * Prepares Logic's main window for a turn and puts part of it back afterwards. The start step
 * records the open windows, brings up the Inspector, hides the Automation lanes and returns a
 * snapshot, which the end step needs to know what was changed. Inspector boxes folded in between
 * leave their names in inspectorBoxesCollapsedThisTurn, and the end step uses that list up to
 * reopen them.
 */
#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

LogicInspector::PreflightSnapshot LogicInspector::preflightForAgentTurn() {
    // Cleared first, so that with Logic not running the list is empty instead of holding the
    // windows of an earlier turn.
    windowsOpenBeforeTurn.clear();
    if (auto logic = logicApplication())
        windowsOpenBeforeTurn = ax::elements(s_.ax, s_.ax.applicationElement(logic->pid), "AXWindows");
    PreflightSnapshot snapshot;
    auto window = findMainWindow();
    if (!window) return snapshot;
    auto inspector = pressToggle("Inspector", *window, true);
    if (inspector.pressed && inspector.before == std::optional<std::string>("0")) {
        logTagged("Preflight", "Opened Inspector (was closed).");
        snapshot.openedInspector = true;
    }
    auto automation = pressToggle("Show/Hide Automation", *window, false);
    // The flag needs both a press that went through and a known earlier value of "1". An unread
    // value leaves it false, so finishAgentTurn does not show lanes that may have been hidden
    // already.
    if (automation.pressed && automation.before == std::optional<std::string>("1")) {
        logTagged("Preflight", "Hid Automation lanes (were visible).");
        snapshot.hidAutomation = true;
    }
    return snapshot;
}

void LogicInspector::finishAgentTurn(const PreflightSnapshot& snapshot) {
    if (!snapshot.hidAutomation && inspectorBoxesCollapsedThisTurn.empty()) return;
    auto window = findMainWindow();
    // Leaving here keeps the folded names recorded, since restoreInspectorBoxes, which empties the
    // list, has not run.
    if (!window) return;
    restoreInspectorBoxes(*window);
    if (snapshot.hidAutomation && pressToggle("Show/Hide Automation", *window, true).pressed)
        logTagged("Preflight", "Restored Automation lanes after turn.");
}

std::vector<LogicInspector::InspectorBox> LogicInspector::inspectorBoxButtons(const AXElement& window) {
    auto area = inspectorMixerArea(window);
    if (!area) return {};
    // The boxes are found by climbing two parents from the mixer area: the children of that column
    // are taken as one box each.
    auto parent = ax::element(s_.ax, *area, "AXParent");
    if (!parent) return {};
    auto column = ax::element(s_.ax, *parent, "AXParent");
    if (!column) return {};
    auto boxes = s_.ax.copyAttributeValue(*column, "AXChildren");
    if (!boxes.ok() || !boxes.value.list()) return {};

    std::function<std::optional<InspectorBox>(const AXElement&, int)> headerButton =
        [&](const AXElement& element, int depth) -> std::optional<InspectorBox> {
        if (depth > 3) return std::nullopt;
        const std::string role = ax::string(s_.ax, element, "AXRole");
        // A layout area is not entered, so buttons inside a box's content are not mistaken for its
        // header.
        if (role == "AXLayoutArea") return std::nullopt;
        if (role == "AXButton") {
            const std::string value = ax::string(s_.ax, element, "AXValue");
            if (value == "Expanded" || value == "Collapsed")
                return InspectorBox{ax::string(s_.ax, element, "AXDescription"), element,
                                    value == "Expanded"};
        }
        for (const auto& child : ax::children(s_.ax, element))
            if (auto box = headerButton(child, depth + 1)) return box;
        return std::nullopt;
    };
    std::vector<InspectorBox> out;
    for (const auto& v : *boxes.value.list())
        if (auto* child = v.element())
            if (auto box = headerButton(*child, 0)) out.push_back(std::move(*box));
    return out;
}

bool LogicInspector::collapseInspectorBoxes(const AXElement& window) {
    auto boxes = inspectorBoxButtons(window);
    if (boxes.empty()) return false;
    bool folded = false;
    for (const auto& box : boxes) {
        if (!box.expanded) continue;
        s_.ax.performAction(box.element, "AXPress");
        inspectorBoxesCollapsedThisTurn.push_back(box.name);
        logTagged("Preflight",
                  "Folded the Inspector's '" + box.name + "' box to bring the channel strip on screen.");
        folded = true;
    }
    if (!folded) return false;
    // Reads the boxes anew on each call, because the list taken before the presses still holds the
    // old expanded flags.
    auto anyExpanded = [&] {
        for (const auto& box : inspectorBoxButtons(window))
            if (box.expanded) return true;
        return false;
    };
    if (anyExpanded()) {
        // Waits at most about 0.8 seconds for the folding to show. Running out of time still
        // returns true, which means that a box was pressed, not that all are folded.
        const auto deadline = s_.clock.now() + Clock::seconds(0.8);
        while (s_.clock.now() < deadline) {
            s_.clock.sleepSeconds(0.1);
            if (!anyExpanded()) break;
        }
    }
    s_.clock.sleepSeconds(0.15);
    return true;
}

void LogicInspector::restoreInspectorBoxes(const AXElement& window) {
    if (inspectorBoxesCollapsedThisTurn.empty()) return;
    // The names are taken out before any press, so each is tried in one restore only; a box that
    // is missing now is not retried later.
    auto names = std::move(inspectorBoxesCollapsedThisTurn);
    inspectorBoxesCollapsedThisTurn.clear();
    for (const auto& box : inspectorBoxButtons(window)) {
        // The press is a toggle, so a box that is already open again must be skipped or it would
        // be folded.
        if (box.expanded || std::find(names.begin(), names.end(), box.name) == names.end()) continue;
        s_.ax.performAction(box.element, "AXPress");
        logTagged("Preflight", "Reopened the Inspector's '" + box.name + "' box after the turn.");
    }
}

}  // namespace velmora
