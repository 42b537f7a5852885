/*
 * Finds a checkbox or button by its description in a window and presses it to reach a wanted
 * state. findViewToggle remembers hits and misses for one window in a shared cache: it copies both
 * maps out under the lock, searches without holding it, and stores them again. pressToggle builds
 * on that lookup and reports the value before and after.
 */
#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/TransportElementCache.hpp"
#include "logic/TransportText.hpp"

namespace velmora {

namespace {

// A miss is believed for this many seconds, which spares a full search each time an absent toggle
// is asked for.
constexpr double kAbsentSeconds = 120;
constexpr int kSearchDepth = 14;

}  // namespace

std::optional<AXElement> LogicInspector::findViewToggle(const std::string& name, const AXElement& window) {
    std::map<std::string, AXElement> found;
    std::map<std::string, Clock::TimePoint> absent;
    {
        std::lock_guard guard(transportElementCacheLock());
        auto& cache = viewToggleCache();
        // For any other window both maps start empty, and the store at the end then replaces what
        // was remembered for the old one.
        if (cache && cache->window == window) {
            found = cache->found;
            absent = cache->absent;
        }
    }
    if (auto it = found.find(name); it != found.end()) {
        auto description = s_.ax.copyAttributeValue(it->second, "AXDescription");
        // A remembered element must still carry the name; otherwise the window is searched again.
        if (description.ok() && description.value.text() && text::trim(*description.value.text()) == name)
            return it->second;
    }
    if (auto it = absent.find(name);
        it != absent.end() && Clock::toSeconds(s_.clock.now() - it->second) < kAbsentSeconds)
        return std::nullopt;

    std::optional<AXElement> match;
    std::function<void(const AXElement&, int)> search = [&](const AXElement& element, int depth) {
        // The test for a match also stops the remaining branches as the recursion unwinds.
        if (depth >= kSearchDepth || match) return;
        auto values = copyAttributes(element, {"AXRole", "AXDescription", "AXChildren"});
        const std::string role = values[0] && values[0]->text() ? *values[0]->text() : "";
        const std::string description = values[1] && values[1]->text() ? text::trim(*values[1]->text()) : "";
        if ((role == "AXCheckBox" || role == "AXButton") && description == name) {
            match = element;
            return;
        }
        if (values[2] && values[2]->list())
            for (const auto& child : *values[2]->list()) {
                if (auto* e = child.element()) search(*e, depth + 1);
                if (match) return;
            }
    };
    search(window, 0);
    if (match) {
        // A name is kept in one map at most, so a toggle that appears or disappears leaves no
        // contradicting entry.
        found[name] = *match;
        absent.erase(name);
    } else {
        found.erase(name);
        absent[name] = s_.clock.now();
    }
    {
        std::lock_guard guard(transportElementCacheLock());
        viewToggleCache() = ViewToggleCache{window, std::move(found), std::move(absent)};
    }
    return match;
}

LogicInspector::TogglePress LogicInspector::pressToggle(const std::string& name, const AXElement& window,
                                                        std::optional<bool> desiredOn) {
    auto toggle = findViewToggle(name, window);
    if (!toggle) return {};
    auto read = [&]() -> std::optional<std::string> {
        auto value = transporttext::integer(copyAttributes(*toggle, {"AXValue"})[0]);
        if (!value) return std::nullopt;
        return std::to_string(*value);
    };
    TogglePress result;
    result.before = read();
    // A press flips the toggle, so one already in the wanted state is left alone. Without a wanted
    // state, or with an unreadable value, the press goes ahead.
    if (desiredOn && result.before == std::optional<std::string>(*desiredOn ? "1" : "0")) {
        result.after = result.before;
        return result;
    }
    s_.ax.performAction(*toggle, "AXPress");
    // Gives Logic time to update the value before it is read again. The field pressed only tells
    // that a press was sent; the value after it shows the effect.
    s_.clock.sleepSeconds(0.12);
    result.after = read();
    result.pressed = true;
    return result;
}

}  // namespace velmora
