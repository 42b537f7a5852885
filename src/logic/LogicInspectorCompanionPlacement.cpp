/*
 * Finds empty insert rows on the first mixer strip and drags the companion plug-in up to the row
 * just below the other plug-ins. A depth-limited accessibility walk collects the insert bars, and
 * the slots already filled come from findTrackPluginSlots. Decisions are made purely on frame
 * tops, where a smaller y is higher on the strip. Frames are read fresh on each call, because a
 * scroll, a collapse or a drag moves them. After the drag the chain is read again, and only that
 * reading decides success.
 */
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"
#include "support/CompanionPluginNames.hpp"

namespace velmora {

// Walks parent before children, so results follow the order of the accessibility tree. A matching
// bar is not searched further. The stored index is the size of results at that moment, so it
// starts at 0 only if the caller passes an empty vector, and it counts both kinds of bar.
void LogicInspector::findInsertBars(const AXElement& element, std::vector<InsertBar>& results, int depth,
                                    int maxDepth) const {
    if (depth >= maxDepth) return;
    auto values = copyAttributes(element, {"AXRole", "AXDescription", "AXChildren"});
    const std::string description = text::trim(ax::textOf(values[1]).value_or(""));
    if (ax::textOf(values[0]) == std::optional<std::string>("AXButton") &&
        (description == "audio plug-in" || description == "insert bar")) {
        results.push_back({element, results.size()});
        return;
    }
    for (const auto& child : ax::elementsOf(values[2]).value_or(std::vector<AXElement>{}))
        findInsertBars(child, results, depth + 1, maxDepth);
}

// Counts the empty rows strictly between the nearest other plug-in above the companion and the
// companion itself. With plug-ins at 100 and 120, the companion at 200 and empty rows at 140, 160
// and 220, the answer is 2. No strip or no companion gives nullopt, which differs from a count of
// 0.
std::optional<int> LogicInspector::emptySlotsAboveVelmora(const AXElement& window) {
    auto strip = firstMixerStrip(window);
    if (!strip) return std::nullopt;
    const auto chain = findTrackPluginSlots(window);
    // Only a label that carries the product's two-word name (or its first ten characters) counts
    // here: a slot known by the project word alone, or a shorter label, is counted among the other
    // plug-ins.
    const std::string display = text::lowercase(CompanionPluginNames::kDisplayName);
    const std::string oneWord = text::replaceAll(display, " ", "");
    auto narrowCompanion = [&](const PluginSlot& s) {
        const std::string n = text::lowercase(s.name);
        return text::contains(n, display.substr(0, 10)) || text::contains(n, oneWord);
    };
    auto companion = std::find_if(chain.begin(), chain.end(), narrowCompanion);
    if (companion == chain.end()) return std::nullopt;
    const double v = frameForElement(companion->element).minY();
    // Starting from the lowest double means that, with no other plug-in above, each empty row
    // above the companion counts.
    double last = std::numeric_limits<double>::lowest();
    for (const auto& slot : chain) {
        if (narrowCompanion(slot)) continue;
        const double top = frameForElement(slot.element).minY();
        if (top < v) last = std::max(last, top);
    }
    std::vector<InsertBar> bars;
    findInsertBars(*strip, bars, 0, 10);
    int count = 0;
    for (const auto& bar : bars) {
        // findInsertBars also returns "insert bar" elements, which must not be counted as empty
        // rows.
        if (text::trim(ax::string(s_.ax, bar.element, "AXDescription")) != "audio plug-in") continue;
        const double top = frameForElement(bar.element).minY();
        if (top > last && top < v) ++count;
    }
    return count;
}

std::optional<Rect> LogicInspector::rowToPullVelmoraInto(double velmoraY,
                                                         const std::vector<double>& otherPluginYs,
                                                         const std::vector<Rect>& emptyRows) {
    // A plug-in below the companion means it is not the end of the chain, and moving it is then
    // refused.
    if (std::any_of(otherPluginYs.begin(), otherPluginYs.end(), [&](double y) { return y > velmoraY; }))
        return std::nullopt;
    double last = std::numeric_limits<double>::lowest();
    for (double y : otherPluginYs) last = std::max(last, y);
    std::optional<Rect> best;
    for (const auto& row : emptyRows) {
        // Rows under 15 high are ignored, and the 2-point margin rejects a row level with the
        // companion: at velmoraY 200, a row at 199 fails because 199 is not below 198.
        if (row.size.height < 15 || !(row.minY() > last && row.minY() < velmoraY - 2)) continue;
        // The topmost fitting row wins, so the companion lands directly after the last plug-in.
        if (!best || row.minY() < best->minY()) best = row;
    }
    return best;
}

LogicInspector::GapResult LogicInspector::closeGapAboveVelmora(const AXElement& window, bool madeRoom) {
    auto strip = firstMixerStrip(window);
    if (!strip) return {false, "Mixer area not found"};
    const auto chain = findTrackPluginSlots(window);
    std::vector<std::string> before;
    std::vector<const PluginSlot*> companions;
    std::vector<double> otherTops;
    for (const auto& slot : chain) {
        before.push_back(slot.name);
        if (isVelmoraSlot(slot.name)) {
            companions.push_back(&slot);
        } else {
            otherTops.push_back(frameForElement(slot.element).minY());
        }
    }
    // The pointers in companions refer into chain, which stays unchanged for the rest of the call.
    if (companions.size() != 1) return {false, "no single Velmora on the strip"};
    const Rect c = frameForElement(companions.front()->element);
    std::vector<InsertBar> bars;
    findInsertBars(*strip, bars, 0, 10);
    std::vector<Rect> emptyRows;
    for (const auto& bar : bars)
        if (text::trim(ax::string(s_.ax, bar.element, "AXDescription")) == "audio plug-in")
            emptyRows.push_back(frameForElement(bar.element));
    auto row = rowToPullVelmoraInto(c.minY(), otherTops, emptyRows);
    if (!row) return {false, "no gap"};
    const Point start{c.minX() + 24, c.midY()};
    const Point end{c.minX() + 24, row->midY()};
    if (auto area = inspectorMixerArea(window)) {
        const Rect visible = frameForElement(*area);
        if (visible.size.height > 0) {
            const double top = visible.minY() + 2, bottom = visible.maxY() - 2;
            auto outside = [&](double y) { return y < top || y > bottom; };
            if (outside(start.y) || outside(end.y)) {
                // Collapsing boxes may shift the strip, so the call starts over and measures
                // everything again. madeRoom allows this once, which bounds the recursion.
                if (madeRoom || !collapseInspectorBoxes(window))
                    return {false, "the row is off the visible strip"};
                return closeGapAboveVelmora(window, true);
            }
        }
    }
    logTagged("closeGapAboveVelmora", fmt::format("dragging Velmora ({:.1f}, {:.1f}) → empty row at y={:.0f}",
                                                  start.x, start.y, row->minY()));
    mouseDragInLogic(start, end, 24);
    if (s_.activateApplication) s_.activateApplication();
    // Landing requires the same names in the same order, since the companion was already last and
    // only crosses empty rows, and a top within 3 points of the target row.
    auto landed = [&] {
        const auto now = findTrackPluginSlots(window);
        std::vector<std::string> names;
        for (const auto& s : now) names.push_back(s.name);
        if (names != before) return false;
        auto companion =
            std::find_if(now.begin(), now.end(), [](const PluginSlot& s) { return isVelmoraSlot(s.name); });
        return companion != now.end() &&
               std::abs(frameForElement(companion->element).minY() - row->minY()) <= 3;
    };
    if (landed() || SettleWaiter::wait(s_.clock, 1.0, 0.08, landed)) {
        logTagged("closeGapAboveVelmora", "landed");
        return {true, "Velmora moved up to the end of the chain"};
    }
    // After a failed drag, a plug-in window found open is closed before failure is reported.
    if (auto axApp = logicApplicationElement())
        if (findPluginWindow(*axApp, window)) closeOpenPluginAndRestoreEditorView();
    logTagged("closeGapAboveVelmora", "did not land; strip left as it was");
    return {false, "the drag did not land"};
}

}  // namespace velmora
