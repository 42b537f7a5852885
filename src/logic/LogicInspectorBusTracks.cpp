/*
 * Clicks a track's send to a bus, then presses the automation power checkbox on the right
 * Inspector strip twice, so that the bus gets a track while its automation state ends as it began.
 * The click has to come first, because surfaceRightInspectorStrip acts on whatever the right strip
 * shows at that moment. The checkbox is looked up afresh after a press, as the element found
 * earlier may no longer be the one on screen.
 */
#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"

namespace velmora {

// A strip index past the end gives nothing, as does a missing mixer area. The walk goes depth
// first with a depth limit and returns the first match.
std::optional<AXElement> LogicInspector::findAutomationPowerCheckbox(const AXElement& window,
                                                                     std::size_t stripIndex) const {
    auto area = inspectorMixerArea(window);
    if (!area) return std::nullopt;
    auto strips = ax::children(s_.ax, *area);
    if (stripIndex >= strips.size()) return std::nullopt;
    std::function<std::optional<AXElement>(const AXElement&, int)> walk =
        [&](const AXElement& e, int depth) -> std::optional<AXElement> {
        if (depth >= 15) return std::nullopt;
        auto values = copyAttributes(e, {"AXRole", "AXDescription", "AXChildren"});
        auto children = ax::elementsOf(values[2]).value_or(std::vector<AXElement>{});
        // Two conditions pick out the checkbox: its own description is just "automation", and its
        // parent group's contains ", automation". A group without such a child is still searched
        // further down.
        if (ax::textOf(values[0]) == "AXGroup" &&
            text::contains(text::lowercase(ax::textOf(values[1]).value_or("")), ", automation"))
            for (const auto& child : children)
                if (ax::string(s_.ax, child, "AXRole") == "AXCheckBox" &&
                    ax::string(s_.ax, child, "AXDescription") == "automation")
                    return child;
        for (const auto& child : children)
            if (auto found = walk(child, depth + 1)) return found;
        return std::nullopt;
    };
    return walk(strips[stripIndex], 0);
}

json::Json LogicInspector::ensureBusArrangeTrack(const std::string& trackName, const std::string& busLabel) {
    auto click = clickSendByBusLabel(trackName, busLabel);
    if (click.contains("error"))
        return json::Json{{"error", "Send click failed: " + click["error"].get<std::string>()}};
    return surfaceRightInspectorStrip(trackName, busLabel);
}

json::Json LogicInspector::surfaceRightInspectorStrip(const std::string& trackName,
                                                      const std::string& busLabel) {
    auto window = findMainWindow();
    if (!window) return json::Json{{"error", "No main window"}};
    auto valueOf = [&](const AXElement& box) -> std::optional<long long> {
        auto v = ax::number(s_.ax, box, "AXValue");
        // Casting a NaN or an infinity to an integer is undefined, so such a value counts as
        // unreadable.
        if (!v || !std::isfinite(*v)) return std::nullopt;
        return static_cast<long long>(*v);
    };
    auto checkbox = findAutomationPowerCheckbox(*window, 1);
    const auto findStart = s_.clock.now();
    while (!checkbox && s_.clock.now() - findStart < Clock::seconds(1.2)) {
        s_.clock.sleepSeconds(0.05);
        checkbox = findAutomationPowerCheckbox(*window, 1);
    }
    if (!checkbox)
        return json::Json{{"error", "Could not find automation power checkbox on right Inspector strip"}};
    const auto start = valueOf(*checkbox);
    s_.ax.performAction(*checkbox, "AXPress");

    // An unreadable state counts as moved as long as the checkbox exists, so the wait does not run
    // out over a value that cannot be compared.
    auto moved = [&](const std::optional<AXElement>& box) {
        if (!box) return false;
        auto now = valueOf(*box);
        return !start || !now || *now != *start;
    };
    auto after = findAutomationPowerCheckbox(*window, 1);
    // Waits for the first press to take effect, so that the second undoes it: 1, then 0, then 1.
    // After 1.2 s it goes on with the last checkbox found.
    if (!moved(after)) {
        const auto waitStart = s_.clock.now();
        while (s_.clock.now() - waitStart < Clock::seconds(1.2)) {
            s_.clock.sleepSeconds(0.05);
            if (auto box = findAutomationPowerCheckbox(*window, 1)) {
                after = box;
                if (moved(box)) break;
            }
        }
    }
    if (!after)
        return json::Json{{"error", "Automation checkbox lost after first toggle"},
                          {"partial", "Track probably created but automation left OFF"}};
    s_.ax.performAction(*after, "AXPress");
    json::Json ok{{"ok", true}, {"bus", busLabel}, {"source_track", trackName}};
    if (start) {
        auto restored = [&] {
            auto box = findAutomationPowerCheckbox(*window, 1);
            // An unreadable value differs from the known start, so here it keeps the check
            // waiting, in contrast to moved.
            return box && valueOf(*box) == start;
        };
        bool verified = restored();
        const auto verifyStart = s_.clock.now();
        while (!verified && s_.clock.now() - verifyStart < Clock::seconds(1.0)) {
            s_.clock.sleepSeconds(0.05);
            verified = restored();
        }
        if (!verified)
            ok["warning"] =
                "Automation power state could not be verified as restored \u2014 check the strip.";
    }
    return ok;
}

}  // namespace velmora
