/*
 * Locates a channel strip's sends, pairs them with their knobs and operates the menu that routes a
 * send to a bus. Bus requests, row labels and menu titles are matched against patterns and reduced
 * to numbers, so different spellings of one bus compare equal. openSendMenu presses an empty slot
 * and waits for the menu, readBusMenu turns that menu into sorted entries, and revealMenuPath
 * opens the submenus leading to a chosen item. Whoever receives an open menu has to close it.
 */
#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>

#include <re2/re2.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/BusMenuEntry.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

// With a poll every 0.05 s this allows at most about 30 looks, fewer when the reads themselves are
// slow.
constexpr double kSendMenuWait = 1.5;
constexpr double kMenuPoll = 0.05;
// How long a send menu that missed the wait is still watched for, so that it is closed.
constexpr double kLateMenuGrace = 1.0;

// One to three decimal digits as a number (the only bus numbers there are).
std::optional<int> busDigits(std::string_view s) {
    // Collects digits from anywhere in the text, so callers must first make sure that the only
    // digits present belong to the bus number.
    std::string digits;
    for (char c : s)
        if (c >= '0' && c <= '9') digits += c;
    // These bounds also keep std::stoi from throwing, on an empty string or on a number out of
    // range. Leading zeros drop out: "007" gives 7.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    return std::stoi(digits);
}

bool isSendKnobDescription(const std::string& description) {
    auto lower = text::lowercase(text::trim(description));
    return lower == "send knob" || lower == "sendknob";
}

}  // namespace

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kBusRequest("(?i)^(?:bus|b)?\\s*\\d{1,3}$");
}  // namespace

// Accepts "Bus 12", "b12" and plain "12" in either case. The full match has to come first, because
// busDigits alone would read "Track 4" as bus 4.
std::optional<int> LogicInspector::busNumber(std::string_view request) {
    std::string trimmed = text::trimSpaces(request);
    if (!RE2::FullMatch(trimmed, kBusRequest)) return std::nullopt;
    return busDigits(trimmed);
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kBusLabel("^Bus (\\d{1,3})$");
}  // namespace

// Turns "Bus 12" into "B 12". The match is exact, including case and the single blank; any other
// label comes back unchanged.
std::string LogicInspector::compactBusForm(const std::string& label) {
    std::string digits;
    if (RE2::FullMatch(label, kBusLabel, &digits)) return "B " + digits;
    return label;
}

// Searches direct children of the strip only and returns the first match. A description that
// yields no bus number compares unequal to every number, so such groups drop out.
std::optional<AXElement> LogicInspector::sendGroup(const AXElement& strip, int number) const {
    for (const auto& child : ax::children(s_.ax, strip)) {
        auto values = copyAttributes(child, {"AXRole", "AXDescription"});
        if (!values[0] || !values[0]->text() || *values[0]->text() != "AXGroup") continue;
        if (!values[1] || !values[1]->text()) continue;
        if (sendRowBusNumber(*values[1]->text()) == number) return child;
    }
    return std::nullopt;
}

// Picks the tallest matching button among the strip's direct children, and the topmost of equally
// tall ones. With heights 10, 18 and 18 at tops 100, 140 and 120, the third is chosen.
std::optional<AXElement> LogicInspector::emptySendButton(const AXElement& strip) const {
    std::optional<AXElement> best;
    Rect bestFrame;
    for (const auto& child : ax::children(s_.ax, strip)) {
        auto values = copyAttributes(child, {"AXRole", "AXDescription"});
        if (!values[0] || !values[0]->text() || *values[0]->text() != "AXButton") continue;
        auto description =
            text::lowercase(text::trim(values[1] && values[1]->text() ? *values[1]->text() : ""));
        if (description != "send button" && description != "sendbutton") continue;
        Rect frame = frameForElement(child);
        if (!best || frame.size.height > bestFrame.size.height ||
            (frame.size.height == bestFrame.size.height && frame.minY() < bestFrame.minY())) {
            best = child;
            bestFrame = frame;
        }
    }
    return best;
}

// Appends to both lists in walk order without clearing them first. The walk continues beneath a
// send group, so a knob nested inside its own row is found as well as one placed beside it.
void LogicInspector::collectSendRowElements(const AXElement& root, std::vector<AXElement>& groups,
                                            std::vector<AXElement>& knobs, int depth, int maxDepth) const {
    if (depth >= maxDepth) return;
    auto values = copyAttributes(root, {"AXRole", "AXDescription", "AXChildren"});
    std::string role = values[0] && values[0]->text() ? *values[0]->text() : "";
    std::string description = text::trim(values[1] && values[1]->text() ? *values[1]->text() : "");
    if (role == "AXGroup" && sendRowBusNumber(description)) {
        groups.push_back(root);
    } else if (role == "AXSlider" && isSendKnobDescription(description)) {
        knobs.push_back(root);
    }
    if (!values[2] || !values[2]->list()) return;
    for (const auto& v : *values[2]->list())
        if (auto* child = v.element()) collectSendRowElements(*child, groups, knobs, depth + 1, maxDepth);
}

// Matches a row to its knob by geometry in three steps, each used only if the one before settles
// nothing: largest vertical overlap, then equal rank from top to bottom, then the nearest centre.
// The result is an index into knobFrames.
std::optional<std::size_t> LogicInspector::pairedSendKnobIndex(std::size_t groupIndex,
                                                               const std::vector<Rect>& groupFrames,
                                                               const std::vector<Rect>& knobFrames) {
    if (groupIndex >= groupFrames.size() || knobFrames.empty()) return std::nullopt;
    const Rect& group = groupFrames[groupIndex];
    std::optional<std::size_t> best;
    double bestOverlap = 0;
    for (std::size_t k = 0; k < knobFrames.size(); ++k) {
        // Length of the shared vertical span. A row from 100 to 120 and a knob from 110 to 135
        // give 120 - 110 = 10; frames that merely touch give 0 and do not count.
        double overlap =
            std::min(group.maxY(), knobFrames[k].maxY()) - std::max(group.minY(), knobFrames[k].minY());
        if (overlap > 0 && (!best || overlap > bestOverlap)) {
            best = k;
            bestOverlap = overlap;
        }
    }
    if (best) return best;
    // Rank is meaningful only when there are as many knobs as rows. With row tops 50 and 20 and
    // knob tops 300 and 200, row 0 is second from the top and so gets knob 0, also second.
    if (knobFrames.size() == groupFrames.size()) {
        auto byTop = [](const std::vector<Rect>& frames) {
            std::vector<std::size_t> order(frames.size());
            // Sorts indices instead of frames, so that a rank can be turned back into a position
            // in the caller's list.
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                return frames[a].minY() < frames[b].minY();
            });
            return order;
        };
        auto groupOrder = byTop(groupFrames);
        auto knobOrder = byTop(knobFrames);
        // The search cannot miss: groupIndex was range-checked at the top and the order holds each
        // index once.
        auto rank = std::find(groupOrder.begin(), groupOrder.end(), groupIndex) - groupOrder.begin();
        return knobOrder[static_cast<std::size_t>(rank)];
    }
    std::optional<std::size_t> nearest;
    double nearestDistance = 0;
    for (std::size_t k = 0; k < knobFrames.size(); ++k) {
        double distance = std::fabs(knobFrames[k].midY() - group.midY());
        if (!nearest || distance < nearestDistance) {
            nearest = k;
            nearestDistance = distance;
        }
    }
    // Centres more than 6 apart are not taken as a pair; no answer is better than the knob of
    // another send.
    if (nearest && nearestDistance <= 6) return nearest;
    return std::nullopt;
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kSendRow("^(B|Bus)\\s+\\d{1,3}$");
}  // namespace

// Lists each bus once, in walk order. "B 3" and "Bus 3" both become "Bus 3", and the set drops the
// second.
std::vector<std::string> LogicInspector::collectSendLabels(const AXElement& strip) const {
    std::vector<std::string> labels;
    std::set<std::string> seen;
    std::function<void(const AXElement&, int)> walk = [&](const AXElement& e, int depth) {
        // Stops at 24 labels and below depth 14, which bounds the number of reads on a deep strip.
        if (depth > 14 || labels.size() > 23) return;
        auto values = copyAttributes(e, {"AXRole", "AXDescription", "AXChildren"});
        std::string role = values[0] && values[0]->text() ? *values[0]->text() : "";
        std::string description = values[1] && values[1]->text() ? *values[1]->text() : "";
        if (role == "AXGroup" && RE2::FullMatch(description, kSendRow)) {
            auto number = sendRowBusNumber(description);
            std::string label = number ? "Bus " + std::to_string(*number) : description;
            if (seen.insert(label).second) labels.push_back(label);
            // A recognised row is not searched further, even when its label was a duplicate.
            return;
        }
        if (!values[2] || !values[2]->list()) return;
        for (const auto& v : *values[2]->list())
            if (auto* child = v.element()) walk(*child, depth + 1);
    };
    walk(strip, 0);
    return labels;
}

// Tells the wanted menu from other open menus by an item titled exactly like the marker. The
// windows are searched breadth first; if that fails, the focused element and its ancestors are
// tried.
std::optional<AXElement> LogicInspector::openRoutingMenu(const AXElement& axApp,
                                                         const std::string& marker) const {
    auto hasMarker = [&](const std::vector<AXElement>& items) {
        for (const auto& item : items)
            if (ax::string(s_.ax, item, "AXTitle") == marker) return true;
        return false;
    };
    auto windows = ax::elements(s_.ax, axApp, "AXWindows");
    // Without a window listed, no menu of Logic's is open: the focused element is not asked.
    if (windows.empty()) return std::nullopt;
    std::deque<std::pair<AXElement, int>> queue;
    for (const auto& w : windows) queue.emplace_back(w, 0);
    while (!queue.empty()) {
        // The front entry is copied out here, so removing it from the queue on the next line
        // leaves element and depth valid.
        auto [element, depth] = queue.front();
        queue.pop_front();
        auto values = copyAttributes(element, {"AXRole", "AXChildren"});
        if (!values[1] || !values[1]->list()) continue;
        std::vector<AXElement> children;
        for (const auto& v : *values[1]->list())
            if (auto* c = v.element()) children.push_back(*c);
        std::string role = values[0] && values[0]->text() ? *values[0]->text() : "";
        if (role == "AXMenu") {
            if (hasMarker(children)) return element;
            // A menu without the marker is not descended into, so a submenu holding it is not
            // found from this side.
            continue;
        }
        // Children are queued from depth 7 at the latest, so the deepest elements examined are at
        // depth 8.
        if (depth <= 7)
            for (const auto& c : children) queue.emplace_back(c, depth + 1);
    }
    auto current = ax::element(s_.ax, axApp, "AXFocusedUIElement");
    // Checks the focused element and at most three ancestors, which covers focus resting on an
    // item inside the menu.
    for (int i = 0; i < 4 && current; ++i) {
        if (ax::string(s_.ax, *current, "AXRole") == "AXMenu" && hasMarker(ax::children(s_.ax, *current)))
            return current;
        current = ax::element(s_.ax, *current, "AXParent");
    }
    return std::nullopt;
}

// Returns the menu still open, and the caller must cancel it or choose from it. An empty result
// means Logic was not found or the menu missed the wait.
std::optional<AXElement> LogicInspector::openSendMenu(const AXElement& emptySlot) {
    auto logic = logicApplication();
    if (!logic) return std::nullopt;
    // Pressed only after the application lookup succeeded; otherwise a menu could open with no way
    // here to find and close it.
    s_.ax.performAction(emptySlot, "AXPress");
    AXElement app = s_.ax.applicationElement(logic->pid);
    const auto start = s_.clock.now();
    auto menu = openRoutingMenu(app, "No Send");
    while (!menu && s_.clock.now() - start < Clock::seconds(kSendMenuWait)) {
        s_.clock.sleepSeconds(kMenuPoll);
        menu = openRoutingMenu(app, "No Send");
    }
    if (menu) return menu;
    // The press may still open the menu after the wait; one that does must not stay on screen.
    const auto graceEnd = s_.clock.now() + Clock::seconds(kLateMenuGrace);
    while (s_.clock.now() < graceEnd) {
        s_.clock.sleepSeconds(kMenuPoll);
        if (auto late = openRoutingMenu(app, "No Send")) {
            s_.ax.performAction(*late, "AXCancel");
            logTagged("SendRouting", "closed a send menu that opened after the wait");
            break;
        }
    }
    // Empty even when a late menu was caught, since that one has already been cancelled.
    return std::nullopt;
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kBusMenuItem("^Bus (\\d{1,3})(?:\\s+\u2192\\s+(.+))?$");
}  // namespace

// Reads only what the tree exposes now and presses nothing. "Bus 5 → Reverb" gives number 5 with
// target "Reverb"; a plain "Bus 6" gives an entry with no target. Items that are not buses are
// still descended into, because buses may sit in their submenus.
std::vector<BusMenuEntry> LogicInspector::readBusMenu(const AXElement& menu) const {
    std::vector<BusMenuEntry> entries;
    std::set<int> taken;
    std::function<void(const AXElement&, int)> visit = [&](const AXElement& element, int depth) {
        if (depth > 5) return;
        for (const auto& child : ax::children(s_.ax, element)) {
            auto values = copyAttributes(child, {"AXRole", "AXTitle"});
            std::string role = values[0] && values[0]->text() ? *values[0]->text() : "";
            if (role == "AXMenuItem") {
                std::string title = values[1] && values[1]->text() ? *values[1]->text() : "";
                if (RE2::FullMatch(title, kBusMenuItem)) {
                    // The title is split at the arrow before the digits are read. Otherwise the 2
                    // in "Bus 5 → Verb 2" would join the number and make it 52.
                    auto parts = text::split(title, "\u2192");
                    int number = busDigits(parts.front()).value_or(0);
                    std::optional<std::string> target;
                    if (parts.size() >= 2) target = text::trimSpaces(parts[1]);
                    // The first item for a number is kept; later ones with the same number are
                    // dropped.
                    if (taken.insert(number).second)
                        entries.push_back(
                            BusMenuEntry{"Bus " + std::to_string(number), number, target, child});
                }
                visit(child, depth + 1);
            } else if (role == "AXMenu") {
                visit(child, depth + 1);
            }
        }
    };
    visit(menu, 0);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const BusMenuEntry& a, const BusMenuEntry& b) { return a.number < b.number; });
    return entries;
}

// Climbs from the item towards the menu, noting the menu items passed on the way and skipping the
// menus between them. The item itself is not pressed. The climb ends at the given menu, at a
// missing parent or after 12 steps.
void LogicInspector::revealMenuPath(const AXElement& item, const AXElement& menu) {
    std::vector<AXElement> path;
    auto current = ax::element(s_.ax, item, "AXParent");
    for (int i = 0; i < 12 && current && !(*current == menu); ++i) {
        if (ax::string(s_.ax, *current, "AXRole") == "AXMenuItem") path.push_back(*current);
        current = ax::element(s_.ax, *current, "AXParent");
    }
    // The path was gathered from the inside out, so it is pressed in reverse. For menu, A, B, item
    // it holds B, A, and A has to open before B can be reached.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        s_.ax.performAction(*it, "AXPress");
        // Gives each submenu time to open before the next press, which lands inside it.
        s_.clock.sleepSeconds(0.15);
    }
}

}  // namespace velmora
