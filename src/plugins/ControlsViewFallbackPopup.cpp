/*
 * Sets a pop-up control of a plugin to a named choice, going to the next way only when the last
 * one did not show the choice. writePopup writes the value directly, then opens the menu and
 * presses the matching item, then looks for a new pop-up at the same place, and at last reopens
 * the menu and picks the item. The helpers find items, read what a pop-up shows and close its
 * menu. Success rests on text read back from a pop-up, not on the return code of an action.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXLocator.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/LogicAXError.hpp"
#include "kernel/MenuNavigator.hpp"
#include "kernel/PostedKeys.hpp"
#include "kernel/SettleWaiter.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"
#include "plugins/ControlsViewFallback.hpp"

namespace velmora::ControlsViewFallback {

namespace {

const std::set<std::string> kMenuRoles = {"AXMenuItem", "AXMenuBarItem"};

// Gives nothing both when the read fails and when the value is not text; writePopup then reports
// the old choice as "?".
std::optional<std::string> valueText(AXBackend& ax, const AXElement& e) {
    auto v = ax.copyAttributeValue(e, "AXValue");
    if (!v.ok() || !v.value.text()) return std::nullopt;
    return *v.value.text();
}

bool menuOpen(AXBackend& ax, const AXElement& popup) {
    for (const auto& child : children(ax, popup))
        if (ax::string(ax, child, "AXRole") == "AXMenu") return true;
    return false;
}

// An unreadable pop-up counts as not showing the value, so the callers keep polling or try the
// next way.
bool shows(AXBackend& ax, const AXElement& popup, const std::string& value) {
    auto now = valueText(ax, popup);
    return now && text::equalsIgnoringCase(*now, value);
}

// Polls `test` every `interval` (sleeping first) for up to `limit` seconds.
bool pollAfterSleep(Clock& clock, double limit, double interval, const std::function<bool()>& test) {
    const auto until = clock.now() + Clock::seconds(limit);
    // The clock is checked before the sleep, so the last test can run up to about one interval
    // after the limit.
    while (clock.now() < until) {
        clock.sleepSeconds(interval);
        if (test()) return true;
    }
    return false;
}

std::optional<AXElement> itemUnder(WriteServices& s, const AXElement& popup, const std::string& value) {
    auto match = [&](const std::string& title) { return text::equalsIgnoringCase(title, value); };
    // The first search is made without any delay; the poll is for a menu whose items cannot be
    // found yet. The poll's test stores its find in `item`, which is why the poll's own return
    // value can be ignored.
    auto item = MenuNavigator::findItem(s.ax, s.clock, popup, 6, match);
    if (item) return item;
    pollAfterSleep(s.clock, 1.0, 0.05, [&] {
        return (item = MenuNavigator::findItem(s.ax, s.clock, popup, 6, match)).has_value();
    });
    return item;
}

// Logic's menus open on their own, outside any window (the menu bar is not one of them).
std::vector<AXElement> openMenusOf(WriteServices& s, const AXElement& logicApp) {
    std::vector<AXElement> menus;
    for (const auto& child : children(s.ax, logicApp))
        if (ax::string(s.ax, child, "AXRole") == "AXMenu") menus.push_back(child);
    return menus;
}

// The item titled `value` in a menu that appeared since `before` was taken: the control's own menu or
// a menu Logic opened on its own for it. The menu bar and menus open before are never searched, so an
// item of the same name elsewhere in Logic is never pressed.
std::optional<AXElement> itemInAppearedMenu(WriteServices& s, const AXElement& logicApp,
                                            const AXElement& popup, const std::vector<AXElement>& before,
                                            const std::string& value) {
    // The control's own menus go in first, so an item found there wins over one of the same title
    // in a menu Logic opened.
    std::vector<AXElement> appeared;
    for (const auto& child : children(s.ax, popup))
        if (ax::string(s.ax, child, "AXRole") == "AXMenu") appeared.push_back(child);
    for (const auto& menu : openMenusOf(s, logicApp))
        if (std::find(before.begin(), before.end(), menu) == before.end()) appeared.push_back(menu);
    for (const auto& menu : appeared)
        if (auto item = AXLocator::findMenuItemByTitle(s.ax, menu, value, 15, kMenuRoles)) return item;
    return std::nullopt;
}

// Escape to Logic's own process (the one that owns the control), marked as the application's own so
// that the raised input shield lets it through, until the menu closes.
void closeWithEscape(WriteServices& s, const AXElement& popup) {
    auto pid = s.ax.pidOf(popup);
    if (!pid.ok() || pid.value <= 0) return;
    // The menu is checked after each press and no further Escape follows once it has closed,
    // because another one would reach whatever else in Logic has the keyboard.
    for (int attempt = 0; attempt < 3; ++attempt) {
        PostedKeys::press(s.events, s.clock, pid.value, keycode::Escape, 0, 0.02);
        if (!menuOpen(s.ax, popup)) return;
        if (SettleWaiter::wait(s.clock, 0.25, 0.03, [&] { return !menuOpen(s.ax, popup); })) return;
    }
}

// The pop-up that Logic may have put at the control's place after the press.
std::optional<std::string> livePopupValue(WriteServices& s, const AXElement& logicApp, const Rect& frame) {
    std::optional<AXElement> best;
    double bestDistance = 0;
    for (const auto& window : ax::elements(s.ax, logicApp, "AXWindows"))
        AXLocator::walkInternal(s.ax, window, 0, 14, [&](const AXElement& e) {
            if (ax::string(s.ax, e, "AXRole") != "AXPopUpButton") return true;
            const Rect f = AXLocator::frame(s.ax, e);
            // A match must be a pop-up with a real width, less than 4 from the old left edge and
            // less than 20 from the old top. Of several, the one closest in height wins: with
            // candidates 12 and 3 away, the second is taken.
            const double dy = std::fabs(f.minY() - frame.minY());
            if (f.size.width > 0 && std::fabs(f.minX() - frame.minX()) < 4 && dy < 20 &&
                (!best || dy < bestDistance)) {
                best = e;
                bestDistance = dy;
            }
            return true;
        });
    if (!best) return std::nullopt;
    return valueText(s.ax, *best);
}

}  // namespace

// The old choice is read once, ahead of any change, and goes into each result, so the caller
// learns it on failure as well.
PluginWriteResult writePopup(WriteServices& s, const AXElement& popup, const std::string& label,
                             const std::string& value, const AXElement& logicApp) {
    const std::optional<std::string> before = valueText(s.ax, popup);
    const std::string was = before.value_or("?");
    auto result = [&](bool success, std::string message, std::optional<LogicAXError> error = std::nullopt) {
        return PluginWriteResult{success, std::move(message), before, std::move(error)};
    };
    const std::string set = "Set " + label + " to " + value + " (was " + was + ")";
    const std::string notTaken = label + " is still " + was + ": this plugin lists '" + value +
                                 "' but does not take the change from Velmora. Nothing was changed; the user "
                                 "picks " +
                                 value + " in the plugin window.";

    if (before && text::equalsIgnoringCase(*before, value)) return result(true, label + " already " + value);
    // An accepted write does not prove that the plugin took the value. The pop-up is read again
    // after a short pause, and if it does not show the value the menu is tried.
    if (s.ax.setAttributeValue(popup, "AXValue", AXValue(value)) == AXError::Success) {
        s.clock.sleepSeconds(0.15);
        if (shows(s.ax, popup, value)) return result(true, set);
    }

    // This list has to be taken before the press. Taken later, it would hold the menu that the
    // press opened, and itemInAppearedMenu would leave that menu out as an old one.
    const auto menusBefore = openMenusOf(s, logicApp);
    auto itemAnywhere = [&] { return itemInAppearedMenu(s, logicApp, popup, menusBefore, value); };
    s.ax.performAction(popup, "AXPress");
    // Either sign is enough to go on: a menu under the pop-up, or the wanted item in a menu that
    // Logic opened elsewhere.
    if (!menuOpen(s.ax, popup) && !itemAnywhere())
        SettleWaiter::wait(s.clock, 1.2, 0.05,
                           [&] { return menuOpen(s.ax, popup) || itemAnywhere().has_value(); });
    auto item = itemUnder(s, popup, value);
    if (!item) {
        // Blank titles are dropped so that separators do not hide a menu that lists nothing but
        // the current choice.
        std::vector<std::string> listed;
        for (const auto& menu : children(s.ax, popup)) {
            if (ax::string(s.ax, menu, "AXRole") != "AXMenu") continue;
            for (const auto& entry : children(s.ax, menu)) {
                auto title = s.ax.copyAttributeValue(entry, "AXTitle");
                if (!title.ok() || !title.value.text()) continue;
                std::string t = text::trimSpaces(*title.value.text());
                if (!t.empty()) listed.push_back(t);
            }
        }
        // An empty list proves nothing, hence the first test. If the old choice could not be read,
        // it is compared as empty text, which no listed title equals, so this stays false.
        const bool onlyCurrent =
            !listed.empty() && std::all_of(listed.begin(), listed.end(), [&](const auto& t) {
                return text::equalsIgnoringCase(t, before.value_or(""));
            });
        if (onlyCurrent) {
            s.ax.performAction(popup, "AXCancel");
            return result(false,
                          label +
                              " can't be changed from here: this plugin only shows Velmora the current "
                              "choice (" +
                              was + "), not the list. Nothing was changed; the user picks " + value +
                              " in the plugin window.");
        }
        item = itemAnywhere();
        if (!item) {
            std::vector<std::string> titles;
            // The titles are read while the menu is still open, so this comes before the Escape.
            MenuNavigator::collectTitles(s.ax, popup, 0, 6, 50, true, titles);
            closeWithEscape(s, popup);
            std::string options;
            if (!titles.empty()) {
                // The message names at most 20 titles, while the error carries all that were
                // collected. With 27 titles it lists 20 and adds "+7 more".
                std::vector<std::string> shown(titles.begin(),
                                               titles.begin() + std::min<std::size_t>(titles.size(), 20));
                options = " Available options: " + text::join(shown, ", ");
                if (titles.size() > 20)
                    options += " (\u2026 +" + std::to_string(titles.size() - 20) + " more)";
                options += ".";
            }
            return result(
                false, "Could not set " + label + " to '" + value + "' \u2014 menu item not found." + options,
                LogicAXError::menuItemNotFound(value, {label}, titles));
        }
    }

    // The place is noted before the press, because the press may make Logic replace the pop-up,
    // and livePopupValue can then find the new one only by where the old one stood.
    const Rect frame = AXLocator::frame(s.ax, popup);
    s.ax.performAction(*item, "AXPress");
    if (shows(s.ax, popup, value) ||
        pollAfterSleep(s.clock, 2.0, 0.1, [&] { return shows(s.ax, popup, value); }))
        return result(true, set);

    // The poll ends at the first readable value, whichever it is; whether it is the wanted one is
    // decided after the log line. The old handle may still read the former choice although the new
    // pop-up has changed.
    auto live = livePopupValue(s, logicApp, frame);
    if (!live)
        pollAfterSleep(s.clock, 1.5, 0.1,
                       [&] { return (live = livePopupValue(s, logicApp, frame)).has_value(); });
    logTagged("selector-write",
              fmt::format("{}: handle after press reads {}; live popup at the same frame reads {}", label,
                          valueText(s.ax, popup).value_or("nil"), live.value_or("nil")));
    if (live && text::equalsIgnoringCase(*live, value)) return result(true, set);

    // Last way: the menu is opened afresh, since the item found earlier belonged to the former
    // menu, and the item gets AXPick instead of AXPress.
    s.ax.performAction(popup, "AXPress");
    SettleWaiter::wait(s.clock, 1.2, 0.05, [&] { return menuOpen(s.ax, popup); });
    auto again = itemUnder(s, popup, value);
    if (!again) return result(false, notTaken);
    s.ax.performAction(*again, "AXPick");
    const bool landed = shows(s.ax, popup, value) ||
                        pollAfterSleep(s.clock, 2.0, 0.1, [&] { return shows(s.ax, popup, value); });
    logTagged("selector-write",
              fmt::format("{}: AXPick on '{}' {}", label, value, landed ? "landed" : "did not land"));
    if (landed) return result(true, set);
    // A pick that did not land can leave the menu open over the plugin, so it is cancelled before
    // the failure is returned.
    if (menuOpen(s.ax, popup)) s.ax.performAction(popup, "AXCancel");
    return result(false, notTaken);
}

}  // namespace velmora::ControlsViewFallback
