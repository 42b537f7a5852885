/*
 * Finds, reads and operates elements of the host application's accessibility tree for the rest of
 * the class. Searches by description go through one shared walk that stops at its first hit, and
 * the finders differ only in what they accept as a hit. Slider writes are handed to a converger,
 * and menu presses open the menu, poll for the item and wait for it to vanish. Each attribute read
 * can be a round trip to another process, so reads are grouped and the costly searches come last.
 */
#include <functional>

#include "base/Text.hpp"
#include "kernel/AXLocator.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/RawValue.hpp"
#include "kernel/SettleWaiter.hpp"
#include "kernel/ValueConverger.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

// The walk shared by the description finders: `visit` is given each element with its trimmed
// description and answers whether it is a hit; on a hit the walk stops. Each element costs one
// multiple-attribute read (description and children together) instead of two round trips.
bool walkDescribed(AXBackend& ax, const AXElement& element, int depth, int maxDepth,
                   const std::function<bool(const AXElement&, const std::string&)>& visit) {
    // The limit is exclusive: starting at depth 0 with maxDepth 1 examines the root alone.
    if (depth >= maxDepth) return false;
    auto both = ax::copyDescriptionAndChildren(ax, element);
    // The element is offered before its children, so the root itself can be the hit and an
    // ancestor wins over its descendants. A missing description arrives as an empty string.
    if (visit(element, text::trim(both.description.value_or("")))) return true;
    for (const auto& child : both.children.value_or(std::vector<AXElement>{}))
        if (walkDescribed(ax, child, depth + 1, maxDepth, visit)) return true;
    return false;
}

}  // namespace

std::optional<AXElement> LogicInspector::findDescendant(const AXElement& root, const std::string& description,
                                                        const std::optional<std::string>& role, int maxDepth,
                                                        int depth) const {
    std::optional<AXElement> found;
    walkDescribed(s_.ax, root, depth, maxDepth, [&](const AXElement& e, const std::string& described) {
        if (described != description) return false;
        // The role costs a separate read, so it is fetched only once the description matches. A
        // wrong role lets the walk continue to later elements.
        if (role && ax::string(s_.ax, e, "AXRole") != *role) return false;
        found = e;
        return true;
    });
    return found;
}

std::optional<Rect> LogicInspector::findElementFrame(const AXElement& root, const std::string& description,
                                                     int maxDepth, int depth) const {
    std::optional<Rect> found;
    walkDescribed(s_.ax, root, depth, maxDepth, [&](const AXElement& e, const std::string& described) {
        if (described != description) return false;
        Rect frame = frameForElement(e);
        // An all-zero frame is treated as no frame, so the result stays empty even though the
        // element was found.
        if (!(frame == Rect{})) found = frame;
        return true;  // the first described element decides, framed or not
    });
    return found;
}

std::optional<AXElement> LogicInspector::findSlider(const AXElement& root, const std::string& description,
                                                    int maxDepth, int depth) const {
    std::optional<AXElement> found;
    walkDescribed(s_.ax, root, depth, maxDepth, [&](const AXElement& e, const std::string& described) {
        // A label or group with the same description does not end the search; only an element with
        // the slider role does.
        if (described != description || ax::string(s_.ax, e, "AXRole") != "AXSlider") return false;
        found = e;
        return true;
    });
    return found;
}

// Returns true only if the converger reports that the value landed. False covers a refused number,
// a missing slider and a value that did not settle; the number is checked first, so a refusal
// touches nothing in the application.
bool LogicInspector::setSliderValue(const AXElement& root, const std::string& description, double value,
                                    int maxDepth, int depth) {
    // A value that is not finite or that no raw position holds is refused, never converted.
    auto target = raw::truncated(value);
    if (!target) {
        logTagged("setSliderValue", "refused value for '" + description + "': not a writable number");
        return false;
    }
    auto slider = findSlider(root, description, maxDepth, depth);
    if (!slider) return false;
    return ValueConverger::convergeRaw(s_.ax, s_.clock, *slider, description, *target).landed;
}

// Accepts a button or checkbox whose description or, failing that, trimmed title matches. True
// means that a match was found and AXPress was sent; the action's own result is not part of the
// answer. Here depth comes before maxDepth, the reverse of the finders above, and the compiler
// would not notice a swap.
bool LogicInspector::findAndClickButton(const AXElement& root, const std::string& description, int depth,
                                        int maxDepth) {
    return walkDescribed(s_.ax, root, depth, maxDepth, [&](const AXElement& e, const std::string& described) {
        auto role = ax::string(s_.ax, e, "AXRole");
        if (role != "AXButton" && role != "AXCheckBox") return false;
        if (described != description && text::trim(ax::string(s_.ax, e, "AXTitle")) != description)
            return false;
        s_.ax.performAction(e, "AXPress");
        return true;
    });
}

// The needle must already be lowercase, since only the element's description is lowered. result
// must be empty on entry: a value in it ends the search at once, which is also how a hit stops the
// remaining branches.
void LogicInspector::findMenuButtonRecurse(const AXElement& element, const std::string& needle,
                                           std::optional<AXElement>& result, int depth, int maxDepth) const {
    if (result || depth >= maxDepth) return;
    if (ax::string(s_.ax, element, "AXRole") == "AXMenuButton" &&
        text::lowercase(ax::string(s_.ax, element, "AXDescription")) == needle) {
        result = element;
        return;
    }
    for (const auto& child : ax::children(s_.ax, element)) {
        findMenuButtonRecurse(child, needle, result, depth + 1, maxDepth);
        if (result) return;
    }
}

// Looks at direct children only and ignores case. The role is not checked, so any child with that
// description is returned.
std::optional<AXElement> LogicInspector::findChildButton(const AXElement& parent,
                                                         const std::string& description) const {
    auto wanted = text::lowercase(description);
    for (const auto& child : ax::children(s_.ax, parent))
        if (text::lowercase(ax::string(s_.ax, child, "AXDescription")) == wanted) return child;
    return std::nullopt;
}

// Callers index the result by the position of each name in the request, so the order of names and
// the indexes used must be changed together.
std::vector<std::optional<AXValue>> LogicInspector::copyAttributes(
    const AXElement& element, const std::vector<std::string>& names) const {
    return ax::copyAttributes(s_.ax, element, names);
}

std::pair<std::optional<std::string>, std::optional<std::vector<AXElement>>>
LogicInspector::copyDescriptionAndChildren(const AXElement& element) const {
    auto values = copyAttributes(element, {"AXDescription", "AXChildren"});
    std::pair<std::optional<std::string>, std::optional<std::vector<AXElement>>> out;
    // A description that is missing or not text stays unset, and so does an unreadable child list.
    // A list that was read but holds no elements gives an empty vector instead.
    if (values[0] && values[0]->text()) out.first = *values[0]->text();
    if (values[1] && values[1]->list()) {
        std::vector<AXElement> children;
        for (const auto& v : *values[1]->list())
            if (auto* e = v.element()) children.push_back(*e);
        out.second = std::move(children);
    }
    return out;
}

Rect LogicInspector::frameForElement(const AXElement& element) const {
    return AXLocator::frame(s_.ax, element);
}

bool LogicInspector::hasMountedMenu(const AXElement& element) const {
    for (const auto& child : ax::children(s_.ax, element))
        if (ax::string(s_.ax, child, "AXRole") == "AXMenu") return true;
    return false;
}

// Picks the first enabled, titled item that is not otherThan, from the first menu that lists
// otherThan. With otherThan "A" and items "A", an untitled one, a disabled "B" and an enabled "C",
// the result is "C".
std::optional<AXElement> LogicInspector::firstMenuItem(const AXElement& menuButton,
                                                       const std::string& otherThan) const {
    for (const auto& menu : ax::children(s_.ax, menuButton)) {
        if (ax::string(s_.ax, menu, "AXRole") != "AXMenu") continue;
        // Title and enabled state of each item in one round trip.
        auto items = ax::childrenWithAttributes(s_.ax, menu, {"AXTitle", "AXEnabled"});
        auto titleOf = [](const ax::ElementAttributes& item) {
            return ax::textOf(item.values[0]).value_or("");
        };
        // The title to avoid doubles as a check that this is the expected menu. A menu without it
        // is passed over, so no arbitrary item is taken from it.
        bool listsAvoided = false;
        for (const auto& item : items)
            if (titleOf(item) == otherThan) listsAvoided = true;
        if (!listsAvoided) continue;
        for (const auto& item : items) {
            auto title = titleOf(item);
            if (title.empty() || title == otherThan) continue;
            const auto& enabled = item.values[1];
            // An item counts as enabled unless its attribute says otherwise; the attribute may
            // arrive as a boolean or as a number.
            bool isEnabled = true;
            if (enabled && enabled->boolean())
                isEnabled = *enabled->boolean();
            else if (enabled && enabled->number())
                isEnabled = *enabled->number() != 0;
            if (isEnabled) return item.element;
        }
        // Once the expected menu is recognised, later menus are not tried, even if it offers no
        // usable item.
        return std::nullopt;
    }
    return std::nullopt;
}

// Tries the menu bar, then each window, then the focused element, and returns the first match. A
// title that exists in several places therefore resolves to the menu bar's item.
std::optional<AXElement> LogicInspector::findMenuItemByTitle(const AXElement& axApp, const std::string& title,
                                                             int maxDepth) const {
    const std::set<std::string> roles{"AXMenuItem"};
    if (auto bar = ax::element(s_.ax, axApp, "AXMenuBar"))
        if (auto item = AXLocator::findMenuItemByTitle(s_.ax, *bar, title, maxDepth, roles)) return item;
    for (const auto& window : ax::elements(s_.ax, axApp, "AXWindows"))
        if (auto item = AXLocator::findMenuItemByTitle(s_.ax, window, title, maxDepth, roles)) return item;
    if (auto focused = ax::element(s_.ax, axApp, "AXFocusedUIElement"))
        if (auto item = AXLocator::findMenuItemByTitle(s_.ax, *focused, title, maxDepth, roles)) return item;
    return std::nullopt;
}

// Opens the button's menu, polls for the item, presses it and waits for the menu to go. If
// orFirstItemOtherThan is given, another item may stand in when the title is not found. Returns
// false, after sending Escape, if no item turns up within two seconds.
bool LogicInspector::pressMenuItemInOpenedMenu(const AXElement& menuButton, const std::string& itemTitle,
                                               const std::optional<std::string>& orFirstItemOtherThan,
                                               const AXElement& axApp) {
    std::string openAction = "AXShowMenu";
    if (auto err = s_.ax.performAction(menuButton, "AXShowMenu"); err != AXError::Success) {
        logTagged("pressMenuItemInOpenedMenu", "AXShowMenu err=" + std::to_string(axCode(err)) + " for '" +
                                                   itemTitle + "', falling back to AXPress");
        s_.ax.performAction(menuButton, "AXPress");
        openAction = "AXPress";
    }

    std::optional<AXElement> item;
    // A menu shows under its button; the search of the whole application (a menu shown elsewhere)
    // waits one poll for it, since that walk reads every element of every window.
    int polls = 0;
    auto look = [&] {
        item = AXLocator::findMenuItemByTitle(s_.ax, menuButton, itemTitle, 4, {"AXMenuItem"});
        if (!item && orFirstItemOtherThan) item = firstMenuItem(menuButton, *orFirstItemOtherThan);
        // The counter is 0 on the first miss, so the wide search starts with the second miss at
        // the earliest. A menu mounted under the button rules it out, which keeps an item of the
        // same title elsewhere from being pressed.
        if (!item && polls++ > 0 && !hasMountedMenu(menuButton))
            item = findMenuItemByTitle(axApp, itemTitle, 15);
        return item.has_value();
    };
    if (!SettleWaiter::wait(s_.clock, 2.0, 0.06, look)) {
        logTagged("pressMenuItemInOpenedMenu", "Could not find menu item '" + itemTitle +
                                                   "' after 2s poll (open action: " + openAction + ")");
        s_.clock.sleepSeconds(0.2);
        pressKey(keycode::Escape);  // leave no menu open
        return false;
    }

    s_.ax.performAction(*item, "AXPress");
    // The pressed item's element goes away when the menu closes.
    SettleWaiter::wait(s_.clock, 1.0, 0.06, [&] { return !s_.ax.copyAttributeValue(*item, "AXRole").ok(); });
    return true;
}

// Averages the time of repeated role reads: 20 reads in 30 ms give 1.5. Failed reads count as
// well, since only the round trip matters, and refusing fewer than one sample avoids a division by
// zero.
std::optional<double> LogicInspector::axLatencyMilliseconds(const AXElement& element, int samples) const {
    if (samples < 1) return std::nullopt;
    auto start = s_.clock.now();
    for (int i = 0; i < samples; ++i) s_.ax.copyAttributeValue(element, "AXRole");
    double elapsedMs = Clock::toSeconds(s_.clock.now() - start) * 1000.0;
    return elapsedMs / samples;
}

}  // namespace velmora
