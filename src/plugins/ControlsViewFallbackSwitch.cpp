/*
 * Writes a control of a plug-in's Controls view when the request is a word, an on/off state or a
 * press. The three word writers read the raw position, move the control with `convergeRaw`, and
 * let `settledText` tell them what the readout shows, because the raw number alone does not say
 * which word it stands for. A move that leads nowhere is undone by going back to the raw position
 * read at the start. Checkboxes and buttons are pressed through accessibility instead and need no
 * readout.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "base/Text.hpp"
#include "kernel/RawValue.hpp"
#include "kernel/SettleWaiter.hpp"
#include "kernel/ValueConverger.hpp"
#include "plugins/ControlsViewFallback.hpp"
#include "plugins/MappedPluginWriter.hpp"

namespace velmora::ControlsViewFallback {

namespace {

// Entries must be lower case without surrounding spaces, since lookups go through `stateWord`
// first.
const std::set<std::string> kOnState = {"on", "true", "yes", "enable", "enabled", "in", "active", "1"};
const std::set<std::string> kOffState = {"off", "false", "no", "disable", "disabled", "out", "inactive", "0"};

std::string stateWord(const std::string& s) {
    return text::lowercase(text::trimSpaces(s));
}

// The readout's text, or the empty text when there is none.
std::string readoutNow(AXBackend& ax, const std::optional<AXElement>& readout) {
    if (!readout) return "";
    return readoutText(ax, *readout).value_or("");
}

// Prefers a non-empty "AXValueDescription", then "AXValue" stringified, then "". (The word-search
// polls read both attributes themselves.)
std::string pollText(AXBackend& ax, const std::optional<AXElement>& readout) {
    if (!readout) return "";
    auto d = ax.copyAttributeValue(*readout, "AXValueDescription");
    if (d.ok() && d.value.text() && !d.value.text()->empty()) return *d.value.text();
    auto v = ax.copyAttributeValue(*readout, "AXValue");
    if (v.ok() && v.value.text()) return *v.value.text();
    return "";
}

// The readout after a move: read once, then again every 0.03 s while it still shows `previous`.
std::string settledText(WriteServices& s, const std::optional<AXElement>& readout,
                        const std::string& previous, double limit) {
    std::string t = readoutNow(s.ax, readout);
    const auto until = s.clock.now() + Clock::seconds(limit);
    // Any text other than `previous` ends the wait, an empty one included. A move that leaves the
    // text unchanged costs the full `limit`: about ten polls at 0.3 s.
    while (t == previous && s.clock.now() < until) {
        s.clock.sleepSeconds(0.03);
        t = pollText(s.ax, readout);
    }
    return t;
}

PluginWriteResult outcome(bool success, std::string message, const std::optional<std::string>& before) {
    return PluginWriteResult{success, std::move(message), before, std::nullopt};
}

}  // namespace

// Finds out which end is "on" by moving to the other end and seeing which of the two readouts
// occurs in the label. With label "Mono" and readouts "Stereo" and "Mono", the end showing "Mono"
// is on. An empty result means the words did not decide it.
std::optional<PluginWriteResult> writeTwoWordSwitch(WriteServices& s, const AXElement& main,
                                                    const std::optional<AXElement>& readout,
                                                    const std::string& label, bool wantOn, RawRange range,
                                                    const std::string& beforeDisplay) {
    const auto start = ValueConverger::readRaw(s.ax, main);
    // Leaves before anything has moved, and ensures that the later returns to `*start` stay inside
    // the range.
    if (!start || *start < range.minimum || *start > range.maximum) return std::nullopt;
    // In a range of 0 to 1, 0 goes to 1 and 1 goes to 0; a start strictly between the ends goes to
    // the minimum.
    ValueConverger::convergeRaw(s.ax, s.clock, main, label,
                                *start == range.minimum ? range.maximum : range.minimum);
    const std::string now = settledText(s, readout, beforeDisplay, 0.3);
    const std::string lowerLabel = text::lowercase(label);
    // An empty readout names nothing, so a missing text cannot pass for the "on" word.
    auto named = [&](const std::string& w) {
        const std::string t = stateWord(w);
        return !t.empty() && text::contains(lowerLabel, t);
    };
    const bool beforeNamed = named(beforeDisplay), nowNamed = named(now);
    // Exactly one of the two words must be in the label; with both or neither there is no telling
    // which end is on.
    if (beforeNamed == nowNamed || now == beforeDisplay) {
        ValueConverger::convergeRaw(s.ax, s.clock, main, label, *start);
        return std::nullopt;
    }
    // Exactly one end is named, so if the new end is the wrong one, the starting end was the
    // wanted one: go back and report no change.
    if (nowNamed != wantOn) {
        ValueConverger::convergeRaw(s.ax, s.clock, main, label, *start);
        return outcome(true, label + " already " + beforeDisplay, beforeDisplay);
    }
    return outcome(true, "Set " + label + " to " + now + " (was " + beforeDisplay + ")", beforeDisplay);
}

// Tries each raw position from the minimum up and stops at the first whose readout equals `word`,
// ignoring case. Each step may wait 0.3 s, so the time grows with the range: 0 to 5 means up to
// six moves.
PluginWriteResult writeSteppedWord(WriteServices& s, const AXElement& main,
                                   const std::optional<AXElement>& readout, const std::string& label,
                                   const std::string& word, RawRange range,
                                   const std::string& beforeDisplay) {
    const auto start = ValueConverger::readRaw(s.ax, main);
    std::vector<std::string> seen;
    std::string previous = beforeDisplay;
    for (std::int64_t position = range.minimum; position <= range.maximum; ++position) {
        ValueConverger::convergeRaw(s.ax, s.clock, main, label, position);
        // A control already at the minimum does not move on the first step, so waiting for a new
        // text would only use up the time limit.
        const std::string t = position == range.minimum && start && *start == range.minimum
                                  ? previous
                                  : settledText(s, readout, previous, 0.3);
        if (text::equalsIgnoringCase(word, t))
            return outcome(true, "Set " + label + " to " + t + " (was " + beforeDisplay + ")", beforeDisplay);
        if (!t.empty() && std::find(seen.begin(), seen.end(), t) == seen.end()) seen.push_back(t);
        // The next wait must compare with this position's text, not with the text from before the
        // walk.
        previous = t;
    }
    // A failed walk ends at the maximum, so the control has to be moved back.
    if (start) ValueConverger::convergeRaw(s.ax, s.clock, main, label, *start);
    return outcome(false,
                   label + " has no setting called '" + word + "', so it was left at " + beforeDisplay +
                       ". Its settings are: " + text::join(seen, ", ") + ".",
                   beforeDisplay);
}

// Samples 17 evenly spaced positions instead of walking them all. A word shown only between two
// samples is missed, so the failure message lists the settings found, not a complete set.
PluginWriteResult writeWideWord(WriteServices& s, const AXElement& main,
                                const std::optional<AXElement>& readout, const std::string& label,
                                const std::string& word, RawRange range, const std::string& beforeDisplay) {
    const auto start = ValueConverger::readRaw(s.ax, main);
    // Starts with the current text, which may lie between two samples.
    std::vector<std::string> found{beforeDisplay};
    std::string previous = beforeDisplay;
    // Subtracted as doubles because the integer difference of two far-apart limits could overflow.
    const double span = static_cast<double>(range.maximum) - static_cast<double>(range.minimum);
    for (int i = 0; i <= 16; ++i) {
        // For a range of 0 to 100, step 1 gives 6.25 and so position 6, and step 16 gives 100.
        const std::int64_t position =
            raw::rounded(static_cast<double>(range.minimum) + span * i / 16.0).value_or(range.minimum);
        ValueConverger::convergeRaw(s.ax, s.clock, main, label, position);
        // The shorter limit keeps the waiting for 17 samples to about 3.4 s.
        const std::string t = settledText(s, readout, previous, 0.2);
        if (text::equalsIgnoringCase(word, t))
            return outcome(true, "Set " + label + " to " + t + " (was " + beforeDisplay + ")", beforeDisplay);
        if (!t.empty() && std::find(found.begin(), found.end(), t) == found.end()) found.push_back(t);
        previous = t;
    }
    if (start) ValueConverger::convergeRaw(s.ax, s.clock, main, label, *start);
    return outcome(false,
                   label + " has no setting called '" + word + "', so it was left at " + beforeDisplay +
                       ". Settings found: " + text::join(found, ", ") + ".",
                   beforeDisplay);
}

PluginWriteResult writeCheckbox(WriteServices& s, const AXElement& element, const std::string& label,
                                const std::string& value) {
    auto v = ValueConverger::readRaw(s.ax, element);
    const bool on = v && *v == 1;
    const std::string was = on ? "on" : "off";
    // An unparsable value is refused before the press, so the checkbox keeps its state.
    auto want = MappedPluginWriter::parseBoolean(value);
    if (!want) return outcome(false, "Invalid value '" + value + "' for " + label + ". Use on/off.", was);
    // A press toggles, so pressing a checkbox already in the wanted state would turn it the wrong
    // way.
    if (*want == on) return outcome(true, label + " already " + was, was);
    if (s.ax.performAction(element, "AXPress") != AXError::Success)
        return outcome(false, "AXPress failed for " + label, was);
    // A press that Logic took counts as carried out; whether the plug-in kept the state is told by the
    // inspector's own check after the write.
    const std::string wanted = *want ? "on" : "off";
    return outcome(true, label + ": " + was + " \u2192 " + wanted, was);
}

// A button has no earlier state to report, and every call presses it again.
PluginWriteResult writeButton(WriteServices& s, const AXElement& element, const std::string& label) {
    const AXError e = s.ax.performAction(element, "AXPress");
    if (e != AXError::Success)
        return outcome(false,
                       "AXPress failed for " + label + " (error " + std::to_string(static_cast<int>(e)) + ")",
                       std::nullopt);
    return outcome(true, "Pressed " + label, std::nullopt);
}

// "Yes" and "1" match, "on" and "off" do not. Words in neither set give false even when identical,
// so "auto" against "auto" needs a plain comparison by the caller.
bool sameSwitchState(const std::string& a, const std::string& b) {
    const std::string x = stateWord(a), y = stateWord(b);
    if (kOnState.count(x) && kOnState.count(y)) return true;
    if (kOffState.count(x)) return kOffState.count(y) > 0;
    return false;
}

}  // namespace velmora::ControlsViewFallback
