/*
 * Writes a text report of what Logic's accessibility tree looks like around the plugin picker and
 * keeps it in lastPickerDiagnostics. Facts about the stage come first, then the search field's
 * surroundings, the parent item, the menu and the windows. Subtrees go through axDumpRecurse,
 * which is held in check by a depth limit and a node budget. The joined text is cut at a fixed
 * length, so the order of the sections decides what survives in a long report.
 */
#include <cmath>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/OperatingSystem.hpp"

namespace velmora {

namespace {
// Counted in characters, not bytes. The truncation marker is added after the cut, so a shortened
// report is slightly longer than this.
constexpr std::size_t kDumpLimit = 7000;

// Converting NaN or infinity to an integer is undefined, so such values print as 0. Others lose
// their fraction towards zero: -3.9 gives "-3".
std::string integerPart(double v) {
    if (!std::isfinite(v)) return "0";
    return fmt::format("{}", static_cast<long long>(std::trunc(v)));
}
}  // namespace

// An origin of 10.7, 20.2 and a size of 300 by 40 print as "[10,20 300x40]".
std::string LogicInspector::frameDebugString(Rect r) {
    return "[" + integerPart(r.minX()) + "," + integerPart(r.minY()) + " " + integerPart(r.size.width) + "x" +
           integerPart(r.size.height) + "]";
}

// Prints the element first and then its children, indented two spaces per level. remaining is
// passed by reference, so siblings and their subtrees draw on one budget: a large first child
// leaves less for the next.
void LogicInspector::axDumpRecurse(const AXElement& element, int depth, int maxDepth, int& remaining,
                                   std::vector<std::string>& lines) const {
    if (remaining < 1) return;
    --remaining;
    auto values = copyAttributes(element, {"AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXEnabled"});
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    std::string line = indent + ax::textOf(values[0]).value_or("?");
    if (auto subrole = ax::textOf(values[1]); subrole && !subrole->empty()) line += "/" + *subrole;
    const std::string title = ax::textOf(values[2]).value_or("");
    const std::string description = ax::textOf(values[3]).value_or("");
    if (!title.empty()) line += " '" + title + "'";
    // A description equal to the title is left out to save room.
    if (!description.empty() && description != title) line += " desc='" + description + "'";
    line += " " + frameDebugString(frameForElement(element));
    // Shown just for an explicit false; an element without AXEnabled gets no mark.
    if (values[4] && values[4]->boolean() && !*values[4]->boolean()) line += " DISABLED";
    auto actions = s_.ax.copyActionNames(element);
    if (actions.ok() && !actions.value.empty()) line += " actions=[" + text::join(actions.value, ",") + "]";
    lines.push_back(std::move(line));
    // Checked after the line is stored, so elements at maxDepth are printed but their children are
    // not, and nothing in the report says so.
    if (depth >= maxDepth) return;
    auto read = s_.ax.copyAttributeValue(element, "AXChildren");
    if (!read.ok() || !read.value.list()) return;
    std::vector<AXElement> children;
    for (const auto& v : *read.value.list())
        if (const AXElement* c = v.element()) children.push_back(*c);
    if (children.size() > 25)
        lines.push_back(indent + "  … " + std::to_string(children.size()) + " children, first 25 shown");
    for (std::size_t i = 0; i < children.size() && i < 25; ++i) {
        axDumpRecurse(children[i], depth + 1, maxDepth, remaining, lines);
        // Levels still in their loop add this note as the recursion unwinds, so one spent budget
        // can leave several notes at shrinking indents.
        if (remaining < 1) {
            lines.push_back(indent + "  … node budget exhausted");
            return;
        }
    }
}

// Replaces the previous report. The optional arguments decide which sections appear, and the
// caller's extra lines go near the top, where the final cut is least likely to reach them.
void LogicInspector::capturePickerDiagnostics(const AXElement& axApp, const std::string& stage,
                                              const std::string& pluginName,
                                              const std::optional<AXElement>& searchField,
                                              const std::optional<AXElement>& pickerMenu,
                                              const std::optional<AXElement>& parentItem,
                                              std::optional<AXError> parentPressErr,
                                              const std::vector<std::string>& extra) {
    std::vector<std::string> lines{"stage: " + stage, "query: '" + pluginName + "'"};
    for (const auto& e : extra) lines.push_back(e);
    lines.push_back("logic: " + logicAppVersion().value_or("unknown") + "  macOS: " +
                    (s_.operatingSystem ? s_.operatingSystem->nameAndVersion() : std::string("unknown")));
    if (parentPressErr)
        lines.push_back("parent AXPress returned: " + std::to_string(axCode(*parentPressErr)));
    if (searchField) {
        auto value = s_.ax.copyAttributeValue(*searchField, "AXValue");
        lines.push_back("search field value now: '" +
                        (value.ok() && value.value.text() ? *value.value.text() : std::string()) + "'");
        // With no menu to print, the report shows instead where the search field sits, which tells
        // a reader what the picker is mounted in.
        if (!pickerMenu) {
            lines.push_back("-- search field ancestors --");
            std::vector<AXElement> ancestors;
            AXElement current = *searchField;
            // The climb stops at a window, at the application, or after twelve steps, so an odd
            // parent chain cannot hold it up.
            for (int n = 1; n <= 12; ++n) {
                auto parent = ax::element(s_.ax, current, "AXParent");
                if (!parent) break;
                auto values = copyAttributes(*parent, {"AXRole", "AXSubrole", "AXChildren"});
                const std::string role = ax::textOf(values[0]).value_or("?");
                auto children = ax::elementsOf(values[2]);
                // A count of -1 means the children could not be read, which is different from an
                // element with 0 children.
                lines.push_back(
                    "up[" + std::to_string(n) + "] " + role + "/" + ax::textOf(values[1]).value_or("-") +
                    " children=" + std::to_string(children ? static_cast<long long>(children->size()) : -1) +
                    " " + frameDebugString(frameForElement(*parent)));
                ancestors.push_back(*parent);
                if (role == "AXWindow" || role == "AXApplication") break;
                current = *parent;
            }
            if (!ancestors.empty()) {
                lines.push_back("-- subtree two levels above the field --");
                int budget = 70;
                // ancestors[0] is the field's parent and ancestors[1] its grandparent. The
                // grandparent is printed so that the field's neighbours show up too; the parent
                // stands in when the climb got no further.
                axDumpRecurse(ancestors.size() >= 2 ? ancestors[1] : ancestors[0], 0, 5, budget, lines);
            }
            auto appChildren = s_.ax.copyAttributeValue(axApp, "AXChildren");
            if (appChildren.ok() && appChildren.value.list()) {
                std::vector<std::string> roles;
                for (const auto& v : *appChildren.value.list()) {
                    const AXElement* c = v.element();
                    std::string role = c ? ax::string(s_.ax, *c, "AXRole") : std::string();
                    roles.push_back(role.empty() ? "?" : role);
                }
                lines.push_back("-- app children: " + text::join(roles, ", ") + " --");
            }
        }
    } else {
        lines.push_back("search field: not found");
    }
    if (parentItem) {
        lines.push_back("-- parent item subtree --");
        // Dumps get their own budgets, so a large subtree here takes no nodes from the menu or the
        // windows.
        int budget = 40;
        axDumpRecurse(*parentItem, 0, 3, budget, lines);
    }
    if (pickerMenu) {
        lines.push_back("-- picker menu subtree --");
        int budget = 120;
        axDumpRecurse(*pickerMenu, 0, 6, budget, lines);
    }
    auto windows = s_.ax.copyAttributeValue(axApp, "AXWindows");
    if (windows.ok() && windows.value.list()) {
        // Values that are not elements are dropped first, so the count and the window numbers
        // refer to elements.
        std::vector<AXElement> list;
        for (const auto& v : *windows.value.list())
            if (const AXElement* w = v.element()) list.push_back(*w);
        lines.push_back("-- logic windows (" + std::to_string(list.size()) + ") --");
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto values = copyAttributes(list[i], {"AXRole", "AXSubrole", "AXTitle"});
            lines.push_back("window[" + std::to_string(i) + "] " + ax::textOf(values[0]).value_or("?") + "/" +
                            ax::textOf(values[1]).value_or("-") + " '" + ax::textOf(values[2]).value_or("") +
                            "' " + frameDebugString(frameForElement(list[i])));
        }
        std::vector<std::pair<AXElement, double>> menus;
        for (const auto& w : list) menusRecurse(w, 0, 14, menus, 0);
        lines.push_back("-- all mounted AXMenus (" + std::to_string(menus.size()) + ") --");
        for (std::size_t i = 0; i < menus.size(); ++i) {
            lines.push_back("menu[" + std::to_string(i) + "] " +
                            frameDebugString(frameForElement(menus[i].first)));
            // The budget is renewed for each menu and kept small, because the number of mounted
            // menus is not known beforehand.
            int budget = 25;
            axDumpRecurse(menus[i].first, 0, 2, budget, lines);
        }
    }
    std::string dump = text::join(lines, "\n");
    if (text::characterCount(dump) > kDumpLimit)
        dump = text::prefixCharacters(dump, kDumpLimit) + "\n\u2026 truncated";
    lastPickerDiagnostics = std::move(dump);
}

}  // namespace velmora
