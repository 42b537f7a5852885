/*
 * Brings a solo or mute button in a track header to a wanted state, using the accessibility tree
 * and key presses. The button is found among the header's children and read; if it already stands
 * right nothing is pressed. Otherwise the button of the same name on the first Inspector strip is
 * tried, provided that strip bears the track's name, and after that the key command, at most
 * twice. Each press is judged by the header button's own value. The key commands act on the
 * selected track, so the header's track must be selected before the call.
 */
#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

struct KeyCommand {
    const char* hint;
    const char* letter;
    std::uint16_t virtualKey;
};

// Logic's key commands for the selected track, by lower-cased button hint.
constexpr KeyCommand kKeyCommands[] = {{"solo", "S", keycode::S}, {"mute", "M", keycode::M}};

// Compares the whole hint, which must already be lower-cased. The pointer leads into the static
// table, so nobody frees it; null means that no key command exists.
const KeyCommand* keyCommandFor(const std::string& hint) {
    for (const auto& k : kKeyCommands)
        if (hint == k.hint) return &k;
    return nullptr;
}

std::string onOff(bool state) {
    return state ? "ON" : "OFF";
}

void logLineTagged(const std::string& message) {
    logLine("clickTrackHeaderButton: " + message);
}

}  // namespace

// Gives nothing only when the read itself fails. A number is on at exactly 1, so 2 reads as off;
// text is on as "1" or as "on" in any case; a value of another type reads as off.
std::optional<bool> LogicInspector::toggleState(const AXElement& button) const {
    auto read = s_.ax.copyAttributeValue(button, "AXValue");
    if (!read.ok()) return std::nullopt;
    if (const double* n = read.value.number()) return *n == 1.0;
    if (const bool* b = read.value.boolean()) return *b;
    if (const std::string* t = read.value.text()) return *t == "1" || text::lowercase(*t) == "on";
    return false;
}

LogicInspector::HeaderButtonResult LogicInspector::clickTrackHeaderButton(const TrackHeader& header,
                                                                          const std::string& buttonHint,
                                                                          bool desiredState,
                                                                          const AXElement& window) {
    const std::string hint = text::lowercase(buttonHint);
    logLineTagged(
        fmt::format("'{}' on track '{}' (desired={})", buttonHint, header.name, onOff(desiredState)));

    auto children = s_.ax.copyAttributeValue(header.element, "AXChildren");
    if (!children.ok() || !children.value.list()) {
        logLineTagged(fmt::format("no children found for header '{}'", header.name));
        return {HeaderButtonOutcome::buttonNotFound, std::nullopt};
    }
    std::optional<AXElement> button;
    for (const auto& v : *children.value.list()) {
        const AXElement* child = v.element();
        if (!child) continue;
        const auto role = ax::string(s_.ax, *child, "AXRole");
        if (role != "AXCheckBox" && role != "AXButton") continue;
        // The description need only contain the hint, so "mute" finds "Mute Track". The strip
        // search further down asks for equality instead.
        if (text::contains(text::lowercase(ax::string(s_.ax, *child, "AXDescription")), hint)) {
            button = *child;
            break;
        }
    }
    if (!button) {
        logLineTagged(fmt::format("button '{}' not found on track '{}'", buttonHint, header.name));
        return {HeaderButtonOutcome::buttonNotFound, std::nullopt};
    }

    // The header button's state; a value that cannot be read counts as off.
    auto headerState = [&] { return toggleState(*button).value_or(false); };
    const bool current = headerState();
    logLineTagged(fmt::format("current={} desired={}", onOff(current), onOff(desiredState)));
    // The presses below toggle the button, so pressing one that already stands right would turn it
    // the wrong way.
    if (current == desiredState) {
        logLineTagged("state already matches, no action needed");
        return {HeaderButtonOutcome::alreadySet, current};
    }
    // Looked up before the strip is tried: a hint outside the table, such as "record", ends here
    // with nothing pressed.
    const KeyCommand* key = keyCommandFor(hint);
    if (!key) {
        logLineTagged(fmt::format("no keyboard shortcut for '{}'", buttonHint));
        return {HeaderButtonOutcome::noKeyCommand, current};
    }

    // The header button is read, never the strip's: the wait ends at 0.8 s with one last read.
    auto waitForState = [&] {
        // Reads once before sleeping, so a change that already shows costs no wait, then again
        // after each 0.05 s.
        const auto deadline = s_.clock.now() + Clock::seconds(0.8);
        bool state = headerState();
        while (state != desiredState && s_.clock.now() < deadline) {
            s_.clock.sleepSeconds(0.05);
            state = headerState();
        }
        return state;
    };

    // Only the first strip is considered, and its name is checked so that another track's button
    // is not pressed. If any of these lookups fails, control drops through to the key command.
    if (auto area = inspectorMixerArea(window)) {
        auto strips = ax::children(s_.ax, *area);
        if (!strips.empty() &&
            sameTrackName(text::trim(ax::string(s_.ax, strips.front(), "AXDescription")), header.name)) {
            std::optional<AXElement> stripButton;
            for (const auto& child : ax::children(s_.ax, strips.front()))
                if (ax::string(s_.ax, child, "AXRole") == "AXButton" &&
                    text::lowercase(ax::string(s_.ax, child, "AXDescription")) == hint) {
                    stripButton = child;
                    break;
                }
            if (stripButton) {
                // The result of the press is not looked at; the header button decides whether it
                // worked.
                s_.ax.performAction(*stripButton, "AXPress");
                auto state = waitForState();
                if (state == desiredState) {
                    logLineTagged(fmt::format("Inspector strip button landed '{}' on track '{}'", buttonHint,
                                              header.name));
                    return {HeaderButtonOutcome::reached, state};
                }
                logLineTagged(fmt::format(
                    "Inspector strip button did not change '{}' on '{}' \u2014 falling back to {}",
                    buttonHint, header.name, key->letter));
            }
        }
    }

    pressKey(key->virtualKey);
    auto state = waitForState();
    if (state == desiredState) {
        logLineTagged(fmt::format("{} landed for '{}' on track '{}'", key->letter, buttonHint, header.name));
        return {HeaderButtonOutcome::reached, state};
    }
    logLineTagged(fmt::format("{} did not change '{}' on track '{}' \u2014 pressing once more", key->letter,
                              buttonHint, header.name));
    // The key toggles, so it is pressed again only after a full wait has ended in the wrong state.
    // No third press follows: the last state read goes back to the caller with the outcome.
    pressKey(key->virtualKey);
    state = waitForState();
    logLineTagged(fmt::format("after retry '{}' on '{}' is {} (wanted {})", buttonHint, header.name,
                              onOff(state), onOff(desiredState)));
    return {state == desiredState ? HeaderButtonOutcome::reached : HeaderButtonOutcome::notReached, state};
}

}  // namespace velmora
