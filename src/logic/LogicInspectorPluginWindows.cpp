/*
 * Finds Logic's plug-in windows, brings them to a usable place on a display and switches them
 * between the controls and editor views. Candidates are titled windows that do not belong to the
 * project, and the View menu button decides which of them hold a plug-in. Looking for a single
 * window also positions it, by attribute first and by mouse drag if that has no effect, while
 * listing them moves nothing. A view switch reads the button's text first, so that a menu is
 * opened only when the view must change.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"
#include "platform/WindowServer.hpp"
#include "support/Preferences.hpp"

namespace velmora {

namespace {

constexpr const char* kProjectWindowEndings[] = {"- Tracks", "- Mixer",        "- Piano Roll",
                                                 "- Score",  "- Audio Editor", "- Step Editor"};

// The endings are matched anywhere in the title, so text that follows them does not hide a project
// window.
bool isProjectWindowTitle(const std::string& title) {
    return std::any_of(std::begin(kProjectWindowEndings), std::end(kProjectWindowEndings),
                       [&](const char* e) { return text::contains(title, e); });
}

// A display's usable part, in accessibility coordinates: below the menu bar, above the Dock.
Rect usablePart(const ScreenInfo& screen, double primaryHeight) {
    // Screens are in window-system coordinates (bottom-left origin); flip to top-left.
    const Rect& f = screen.frame;
    // With a primary height of 1080, a screen placed above it spans 1080 to 2160 before the flip,
    // and its top becomes 1080 - 2160 = -1080.
    Rect top = makeRect(f.minX(), primaryHeight - f.maxY(), f.size.width, f.size.height);
    // The 46 taken off the height is 38 at the top plus 8 at the bottom: a display 1080 high is
    // usable from 38 to 1072.
    return makeRect(top.minX(), top.minY() + 38, top.size.width, top.size.height - 46);
}

bool containsRect(const Rect& outer, const Rect& inner) {
    return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() && inner.maxX() <= outer.maxX() &&
           inner.maxY() <= outer.maxY();
}

// Converting a double that does not fit an int is undefined in C++, so non-finite and huge values
// become 0.
int truncated(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 1e9) return 0;
    return static_cast<int>(v);
}

}  // namespace

// This button is the mark of a plug-in window for the searches below, so a change to the lookup
// changes which windows they return.
std::optional<AXElement> LogicInspector::viewMenuButton(const AXElement& window) const {
    std::optional<AXElement> button;
    findMenuButtonRecurse(window, "view", button, 0, 15);
    return button;
}

std::optional<AXElement> LogicInspector::pluginMenuButton(const AXElement& window) const {
    std::optional<AXElement> button;
    findMenuButtonRecurse(window, "plug-in", button, 0, 15);
    return button;
}

// The button's title is preferred and its value is the fallback. If both are blank the name is
// unknown, not an empty string.
std::optional<std::string> LogicInspector::pluginNameOfWindow(const AXElement& window) const {
    auto button = pluginMenuButton(window);
    if (!button) return std::nullopt;
    auto title = text::trim(ax::string(s_.ax, *button, "AXTitle"));
    if (title.empty()) title = text::trim(ax::string(s_.ax, *button, "AXValue"));
    if (title.empty()) return std::nullopt;
    return title;
}

namespace {

// Logic's titled windows with the window role, less the project's windows and `excluding`'s title.
std::vector<std::pair<AXElement, std::string>> titledOtherWindows(const LogicInspector& logic, AXBackend& ax,
                                                                  const AXElement& axApp,
                                                                  const std::optional<AXElement>& excluding) {
    std::vector<std::pair<AXElement, std::string>> kept;
    auto windowsRead = ax.copyAttributeValue(axApp, "AXWindows");
    if (!windowsRead.ok() || !windowsRead.value.list()) return kept;
    // The exclusion compares titles, not elements, so another window with the same title is
    // dropped as well. Without an excluded window the string is empty, which drops nothing more,
    // as untitled windows are left out anyway.
    const std::string excludedTitle = excluding ? ax::string(ax, *excluding, "AXTitle") : std::string();
    for (const auto& v : *windowsRead.value.list()) {
        const AXElement* w = v.element();
        if (!w) continue;
        auto values = logic.copyAttributes(*w, {"AXTitle", "AXRole"});
        const std::string title = values[0] && values[0]->text() ? *values[0]->text() : std::string();
        const std::string role = values[1] && values[1]->text() ? *values[1]->text() : std::string();
        if (title.empty() || title == excludedTitle || isProjectWindowTitle(title) || role != "AXWindow")
            continue;
        kept.emplace_back(*w, title);
    }
    return kept;
}

}  // namespace

// Returns the first candidate with a View button, in the order Logic lists its windows. The call
// is not a plain query: it may move or resize the window it returns, also when used as a polling
// condition.
std::optional<AXElement> LogicInspector::findPluginWindow(const AXElement& axApp,
                                                          const std::optional<AXElement>& excluding) {
    const auto kept = titledOtherWindows(*this, s_.ax, axApp, excluding);
    if (kept.empty()) return std::nullopt;
    std::optional<AXElement> found;
    for (const auto& [w, title] : kept)
        if (viewMenuButton(w)) {
            found = w;
            break;
        }
    // Logs nothing in the plain case of a single candidate that has the button.
    if (!(kept.size() == 1 && found)) {
        std::vector<std::string> titles;
        for (const auto& k : kept) titles.push_back(k.second.empty() ? "?" : k.second);
        logTagged("findPluginWindow",
                  fmt::format("titled windows besides the project: {} \u2014 {}", text::join(titles, " | "),
                              found ? "using the one with the View header"
                                    : "NONE has the View header, treating as no plugin window"));
    }
    if (!found) return std::nullopt;
    // Parking comes first, and the next call then reads the frame afresh, so a parking place off
    // the usable area is still corrected.
    parkForDemoIfNeeded(*found);
    bringOnScreenIfNeeded(*found);
    return found;
}

// Lists every match and leaves the windows where they are, unlike findPluginWindow.
std::vector<AXElement> LogicInspector::pluginWindows(const AXElement& axApp,
                                                     const std::optional<AXElement>& excluding) {
    std::vector<AXElement> windows;
    for (const auto& [w, title] : titledOtherWindows(*this, s_.ax, axApp, excluding))
        if (viewMenuButton(w)) windows.push_back(w);
    return windows;
}

// True means a move was asked for, even if setting the position failed; false means there was
// nothing to do. A window within 2 of the wanted origin is left alone, which keeps repeated calls
// from moving it again.
bool LogicInspector::parkForDemoIfNeeded(const AXElement& window, const std::optional<Rect>& known) {
    if (!s_.defaults) return false;
    auto origin = DemoMode::pluginWindowOrigin(*s_.defaults);
    if (!origin) return false;
    const auto at = known ? std::optional<Point>(known->origin) : ax::point(s_.ax, window, "AXPosition");
    if (at && std::fabs(at->x - origin->x) <= 2 && std::fabs(at->y - origin->y) <= 2) return false;
    if (auto err = s_.ax.setAttributeValue(window, "AXPosition", AXValue(*origin)); err != AXError::Success)
        logTagged("demo", fmt::format("park plugin window failed: {}", static_cast<int>(err)));
    return true;
}

void LogicInspector::bringOnScreenIfNeeded(const AXElement& window, const std::optional<Rect>& known) {
    Rect frame = known ? *known : frameForElement(window);
    logTagged("findPluginWindow",
              fmt::format("plugin window frame ({:.0f},{:.0f} {:.0f}x{:.0f})", frame.minX(), frame.minY(),
                          frame.size.width, frame.size.height));
    // Written as negated comparisons so that NaN is turned away along with zero and negative
    // sizes.
    if (!(frame.size.width > 0) || !(frame.size.height > 0)) return;

    const auto screens = s_.windowServer.screens();
    if (screens.empty()) return;
    const double primaryHeight = screens.front().frame.maxY();
    const Point centre{frame.minX() + frame.size.width / 2, frame.minY() + frame.size.height / 2};
    // The window belongs to the display that holds its centre. If none does, the main display is
    // used, and failing that the first.
    const ScreenInfo* screen = nullptr;
    for (const auto& s : screens) {
        const Rect& f = s.frame;
        if (makeRect(f.minX(), primaryHeight - f.maxY(), f.size.width, f.size.height).contains(centre)) {
            screen = &s;
            break;
        }
    }
    if (!screen) {
        for (const auto& s : screens)
            if (s.isMain) screen = &s;
        if (!screen) screen = &screens.front();
    }
    const Rect usable = usablePart(*screen, primaryHeight);
    if (containsRect(usable, frame)) return;

    // Only a side that is too long is cut: an 800x1200 window on a 1920x1034 area is asked to
    // become 800x1034. The frame is then read again, because the window may settle on another size
    // and the placement below needs the real one.
    if (frame.size.height > usable.size.height || frame.size.width > usable.size.width) {
        const Size asked{std::min(frame.size.width, usable.size.width),
                         std::min(frame.size.height, usable.size.height)};
        s_.ax.setAttributeValue(window, "AXSize", AXValue(asked));
        s_.clock.sleepSeconds(0.08);
        const Rect resized = frameForElement(window);
        logTagged(
            "findPluginWindow",
            fmt::format(
                "plugin window taller/wider than the display ({:.0f}x{:.0f} vs {:.0f}x{:.0f}); asked for "
                "{:.0f}x{:.0f}, now {:.0f}x{:.0f}",
                frame.size.width, frame.size.height, usable.size.width, usable.size.height, asked.width,
                asked.height, resized.size.width, resized.size.height));
        if (resized.size.width > 0 && resized.size.height > 0) frame = resized;
    }

    const Rect anchor = [&] {
        if (auto main = findMainWindow()) return frameForElement(*main);
        return usable;
    }();
    // Aims for 20 inside the anchor's right edge but at least 40 from its left. With an anchor
    // from 0 to 1500, a window 600 wide goes to 880, and one 1480 wide would get 0 and is moved to
    // 40.
    double x = std::max(anchor.maxX() - frame.size.width - 20, anchor.minX() + 40);
    x = std::max(std::min(x, usable.maxX() - frame.size.width), usable.minX());
    // Starts 120 below the anchor's top, moved up if the bottom would not fit. With the anchor's
    // top at 38 and a usable area from 38 to 1072, a window 1000 high goes to 72, not 158. The
    // outer max keeps the top edge in view.
    double y = std::max(std::min(anchor.minY() + 120, usable.maxY() - frame.size.height), usable.minY());
    const Point target{x, y};
    s_.ax.setAttributeValue(window, "AXPosition", AXValue(target));
    s_.clock.sleepSeconds(0.08);
    Rect now = frameForElement(window);
    // The window may not follow the attribute, so its position is read back, and a miss of more
    // than 4 falls back to the mouse.
    if (std::fabs(now.minX() - target.x) > 4 || std::fabs(now.minY() - target.y) > 4) {
        const std::string key = fmt::format("{},{},{}x{}", truncated(frame.minX()), truncated(frame.minY()),
                                            truncated(frame.size.width), truncated(frame.size.height));
        // The key is the frame before the move. A window stuck at the same frame is dragged once,
        // not on every later call; only the latest key is kept.
        if (lastWindowDragKey != key) {
            lastWindowDragKey = key;
            // Grab and drop differ by the same offset as frame and target. A window 600 wide at
            // x=-500 is grabbed at -200; for a target of 880 it is dropped at 1180.
            const Point grab{frame.minX() + frame.size.width / 2, frame.minY() + 10};
            const Point drop{grab.x + (target.x - frame.minX()), grab.y + (target.y - frame.minY())};
            mouseDragInLogic(grab, drop, 12);
            s_.clock.sleepSeconds(0.15);
            now = frameForElement(window);
        }
    }
    logTagged(
        "findPluginWindow",
        fmt::format(
            "plugin window was off screen ({:.0f},{:.0f} {:.0f}x{:.0f}); asked for ({:.0f},{:.0f}), now "
            "at ({:.0f},{:.0f})",
            frame.minX(), frame.minY(), frame.size.width, frame.size.height, target.x, target.y, now.minX(),
            now.minY()));
}

// Takes the button's value, or its title when that is blank. Text containing "control" means the
// controls view and other text counts as the editor; with neither readable the view is unknown.
std::optional<PluginViewPreference> LogicInspector::readCurrentPluginView(const AXElement& menuButton) const {
    auto read = [&](const char* attribute) {
        auto r = s_.ax.copyAttributeValue(menuButton, attribute);
        if (!r.ok() || !r.value.text()) return std::string();
        return text::trimSpaces(text::lowercase(*r.value.text()));
    };
    std::string shown = read("AXValue");
    if (shown.empty()) shown = read("AXTitle");
    if (shown.empty()) return std::nullopt;
    return text::contains(shown, "control") ? PluginViewPreference::controls : PluginViewPreference::editor;
}

// True means the view already matched or the menu press was reported as done; the view is not read
// again afterwards. An unknown current view does not count as a match, so the entry is then
// pressed.
bool LogicInspector::switchPluginWindowView(const AXElement& window, PluginViewPreference view) {
    auto axApp = logicApplicationElement();
    if (!axApp) return false;
    auto button = viewMenuButton(window);
    if (!button) {
        logTagged("switchPluginWindowView", "Could not find 'view' menu button in plugin window");
        return false;
    }
    auto current = readCurrentPluginView(*button);
    if (current && *current == view) {
        logTagged("switchPluginWindowView", fmt::format("already at {} \u2014 no-op", caseName(view)));
        return true;
    }
    const bool pressed = view == PluginViewPreference::controls
                             ? pressMenuItemInOpenedMenu(*button, "Controls", std::nullopt, *axApp)
                             : pressMenuItemInOpenedMenu(*button, "Editor", std::string("Controls"), *axApp);
    if (!pressed) return false;
    logTagged("switchPluginWindowView", fmt::format("Switched plugin window to {}", caseName(view)));
    return true;
}

}  // namespace velmora
