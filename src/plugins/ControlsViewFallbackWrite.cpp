/*
 * Finds the control a parameter name means in the Controls view and passes the value to the writer
 * for its kind. `write` splits off an index, matches the name against the list from
 * `writeCandidates`, and has `liveCandidate` scroll the row into view and read it again before
 * anything is changed. If the row no longer fits the list, the list is dropped and the whole
 * search runs once more. The list is kept in one static slot without a lock, so calls have to come
 * one at a time.
 */
#include <algorithm>
#include <cmath>

#include <re2/re2.h>

#include "base/Text.hpp"
#include "kernel/AXLocator.hpp"
#include "kernel/AXRead.hpp"
#include "plugins/ControlsViewFallback.hpp"

namespace velmora::ControlsViewFallback {

namespace {

// The window's candidates as last enumerated; one slot, replaced by every enumeration.
struct Enumeration {
    AXElement window;
    std::vector<ControlCandidate> candidates;
    // Taken once the listing is complete, so the time spent listing does not count towards its
    // age.
    Clock::TimePoint at;
};
std::optional<Enumeration>& lastEnumeration() {
    static std::optional<Enumeration> slot;
    return slot;
}

PluginWriteResult failure(std::string message) {
    return PluginWriteResult{false, std::move(message), std::nullopt, std::nullopt};
}

// The whole row must lie inside the area; a clipped row or one without height counts as not
// visible.
bool rowVisible(const Rect& row, const Rect& area) {
    return row.size.height > 0 && row.minY() >= area.minY() && row.maxY() <= area.maxY();
}

// Names at most 60 labels: with 75, the list ends in "+15 more".
PluginWriteResult notFound(WriteServices& s, const std::string& parameterName, const AXElement& window) {
    std::vector<std::string> labels;
    for (const auto& e : read(s.ax, s.clock, window))
        if (!e.def.label.empty()) labels.push_back(e.def.label);
    const std::string head = "Parameter '" + parameterName + "' not found in Controls view.";
    if (labels.empty())
        return failure(
            head +
            " The Controls view returned no labelable controls \u2014 the plugin may not expose its "
            "parameters via Accessibility at all.");
    std::vector<std::string> shown(labels.begin(), labels.begin() + std::min<std::size_t>(labels.size(), 60));
    std::string list = text::join(shown, ", ");
    if (labels.size() > 60) list += " (\u2026 +" + std::to_string(labels.size() - 60) + " more)";
    return failure(head + " Available labels: " + list + ".");
}

}  // namespace

// Makes the next `writeCandidates` list the window again, however recent the last listing is.
void forgetEnumeration() {
    lastEnumeration().reset();
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kIndexedLabel(R"(^(.*?)\s*\[(\d+)\]\s*$)");
}  // namespace

// "Gain [2]" gives "Gain" and 2. Only an index at the end counts, so "Band [1] Gain" stays whole
// and has none.
LabelIndex parseLabelIndex(const std::string& name) {
    std::string base, digits;
    if (!kIndexedLabel.ok() || !RE2::FullMatch(name, kIndexedLabel, &base, &digits))
        return {name, std::nullopt};
    auto n = text::parseInteger(digits);
    if (!n) return {name, std::nullopt};
    return {text::trimSpaces(base), static_cast<std::int64_t>(*n)};
}

// Case is not dealt with here: `write` lower-cases both sides before folding them.
std::string foldLabel(const std::string& t) {
    return text::alphanumerics(t);
}

std::string missingIndexMessage(const std::string& name, std::size_t available) {
    const std::string n = std::to_string(available);
    return "'" + name + "' index out of range. Only " + n + " control(s) match \u2014 use [1]..[" + n + "].";
}

// Reuses the last list only for the same window, within 20 seconds, when it is not empty and its
// first entry still answers. That probe covers one entry; the chosen row is checked by
// `liveCandidate`.
std::vector<ControlCandidate> writeCandidates(WriteServices& s, const AXElement& window) {
    auto& last = lastEnumeration();
    if (last && last->window == window && s.clock.now() - last->at < Clock::seconds(20) &&
        !last->candidates.empty()) {
        const ControlCandidate& first = last->candidates.front();
        auto role = s.ax.copyAttributeValue(first.row ? *first.row : first.element, "AXRole");
        if (role.ok() && role.value.text()) return last->candidates;
    }
    std::vector<ControlCandidate> list;
    if (auto table = controlsTable(s.ax, window))
        list = nameRepeatedLabels(rowCandidates(s.ax, s.clock, *table));
    else
        list = geometricCandidates(s.ax, window);
    // An empty list is stored too but never reused, so a window that showed nothing is listed
    // again on the next call.
    last = Enumeration{window, list, s.clock.now()};
    return list;
}

// Relies on the row's parent being the table and the table's parent being the scroll area. It
// reports nothing when it gives up; the caller learns the outcome by reading the row again.
void scrollIntoView(WriteServices& s, const AXElement& row) {
    auto table = ax::element(s.ax, row, "AXParent");
    if (!table) return;
    auto area = ax::element(s.ax, *table, "AXParent");
    if (!area) return;
    const Rect areaFrame = AXLocator::frame(s.ax, *area);
    const Rect rowFrame = AXLocator::frame(s.ax, row);
    if (rowVisible(rowFrame, areaFrame)) return;
    const Rect tableFrame = AXLocator::frame(s.ax, *table);
    // A table no taller than its area has nothing to scroll, and the division below would be by
    // zero or a negative height.
    if (!(tableFrame.size.height > areaFrame.size.height)) return;
    std::optional<AXElement> bar;
    for (const auto& child : children(s.ax, *area))
        if (ax::string(s.ax, child, "AXRole") == "AXScrollBar") {
            bar = child;
            break;
        }
    if (!bar) return;
    const double centre = rowFrame.minY() + rowFrame.size.height / 2;
    // Aims the row's centre at the middle of the area. With the table top at 100, heights of 1000
    // and 200 and the row centre at 600, this is (600 - 100 - 100) / 800 = 0.5. Rows near either
    // end fall outside 0 to 1 and are clamped.
    double position = (centre - tableFrame.minY() - 0.5 * areaFrame.size.height) /
                      (tableFrame.size.height - areaFrame.size.height);
    position = std::isfinite(position) ? std::clamp(position, 0.0, 1.0) : 0.0;
    s.ax.setAttributeValue(*bar, "AXValue", AXValue(position));
    const auto until = s.clock.now() + Clock::seconds(0.6);
    // The frames are read anew on each pass because scrolling moves the row; after 0.6 s the wait
    // ends regardless.
    while (!rowVisible(AXLocator::frame(s.ax, row), AXLocator::frame(s.ax, *area)) && s.clock.now() < until)
        s.clock.sleepSeconds(0.03);
}

// A listed row may by now show another control, so its label and kind must still match; otherwise
// the result is empty and nothing gets written. Candidates without a row are passed through
// unchecked.
std::optional<ControlCandidate> liveCandidate(WriteServices& s, const ControlCandidate& c) {
    if (!c.row) return c;
    scrollIntoView(s, *c.row);
    auto fresh = candidate(s.ax, *c.row);
    if (!fresh) return std::nullopt;
    if (c.rowLabel.has_value() != fresh->rowLabel.has_value()) return std::nullopt;
    if (c.rowLabel && *c.rowLabel != *fresh->rowLabel) return std::nullopt;
    if (fresh->kind != c.kind) return std::nullopt;
    // Starts from the listed candidate so that `label`, which the row is not asked for again,
    // stays as it was matched.
    ControlCandidate live = c;
    live.element = fresh->element;
    live.readout = fresh->readout;
    live.value = fresh->value;
    live.display = fresh->display;
    live.rowLabel = fresh->rowLabel;
    return live;
}

// An exact match on the folded label comes first, then a unique prefix. An index picks among exact
// matches only.
PluginWriteResult write(WriteServices& s, const std::string& parameterName, const std::string& value,
                        const AXElement& window, const AXElement& logicApp, bool retryOnStaleRows) {
    const LabelIndex parsed = parseLabelIndex(parameterName);
    const std::string target = text::lowercase(parsed.base);
    const std::string folded = foldLabel(target);
    // This is a copy, so the pointers collected below stay valid even when the slot is emptied.
    const auto candidates = writeCandidates(s, window);
    std::vector<const ControlCandidate*> exact;
    for (const auto& c : candidates)
        if (foldLabel(text::lowercase(c.label)) == folded) exact.push_back(&c);

    const ControlCandidate* chosen = nullptr;
    if (parsed.index) {
        const std::int64_t n = *parsed.index;
        // Indexes count from 1. The test for less than 1 comes first, so a negative number is
        // never cast to unsigned.
        if (n < 1 || static_cast<std::uint64_t>(n) > exact.size())
            return failure(missingIndexMessage(parameterName, exact.size()));
        chosen = exact[static_cast<std::size_t>(n - 1)];
    } else if (!exact.empty()) {
        // Without an index, the first of several equal labels is taken.
        chosen = exact.front();
    } else {
        std::vector<const ControlCandidate*> prefixed;
        // The added space demands a whole word: "gain" finds "Gain Left" but not "Gainer". Two or
        // more hits are refused rather than guessed at.
        for (const auto& c : candidates)
            if (text::startsWith(text::lowercase(c.label), target + " ")) prefixed.push_back(&c);
        if (prefixed.size() > 1) {
            std::vector<std::string> labels;
            for (const auto* c : prefixed) labels.push_back(c->label);
            return failure("'" + parsed.base + "' matches multiple controls: " + text::join(labels, ", ") +
                           ". Use the exact label.");
        }
        if (prefixed.empty()) return notFound(s, parameterName, window);
        chosen = prefixed.front();
    }

    auto live = liveCandidate(s, *chosen);
    if (!live) {
        // Nothing has been written yet, so starting over cannot apply the value twice. Passing
        // false limits this to one repeat.
        if (retryOnStaleRows) {
            forgetEnumeration();
            return write(s, parameterName, value, window, logicApp, false);
        }
        return failure("'" + parameterName +
                       "' could not be brought back into view in the plugin's Controls list, so nothing was "
                       "changed. Read the plugin again and retry once.");
    }
    switch (live->kind) {
        case CandidateKind::slider: {
            learnRange(s, *live, candidates);
            // Must be read before `writeSlider`, as the neighbours' earlier readouts cannot be had
            // after the move.
            auto before = neighbourReadouts(s, *live);
            auto result = writeSlider(s, live->element, live->readout, parameterName, live->label, value);
            return noting(s, *live, before, std::move(result));
        }
        case CandidateKind::checkbox:
            return writeCheckbox(s, live->element, parameterName, value);
        case CandidateKind::popup:
            return writePopup(s, live->element, parameterName, value, logicApp);
        case CandidateKind::button:
            return writeButton(s, live->element, parameterName);
    }
    return failure("'" + parameterName + "' has a control of an unknown kind.");
}

}  // namespace velmora::ControlsViewFallback
