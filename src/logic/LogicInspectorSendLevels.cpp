/*
 * Finds the knob of one send on a mixer strip, reads its level from the text it displays and turns
 * it to a wanted level in dB. A track is selected first, then its strip is searched for the send's
 * row and the knob paired with that row, with retries for a short while. Levels are read in dB but
 * written as raw accessibility values, so driveSendKnob steers by writing, pausing and reading
 * back. The outer methods differ in what they do with the knob: set it, report its attributes, or
 * nudge it and undo any drift.
 */
#include <cmath>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/Difference.hpp"
#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/NumberText.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr double kAssumedKnobMax = 2130706432.0;  // 0x7F000000
// At kSettle per write, 80 writes add up to about 0.64 seconds of pauses before switching off
// gives up.
constexpr int kOffWrites = 80;
// Halving a range of 2130706432 down to a gap below 2 takes about 30 rounds, so 40 leaves room for
// some writes that do not land.
constexpr int kBracketRounds = 40;
constexpr double kSettle = 0.008;
constexpr double kFineSettle = 0.015;
constexpr double kLandedWithinDb = 1.0;

std::string levelText(const std::optional<double>& db) {
    if (!db) return "?";
    if (std::isinf(*db)) return "-\u221E dB";
    return fmt::format("{:+.1f} dB", *db);
}

// Everything from -60 dB down counts as off, so a request for -72 takes the switch-off path in
// driveSendKnob instead of being searched for.
bool isOff(double db) {
    return db <= -60.0 || (std::isinf(db) && db < 0);
}

}  // namespace

// Locates the group's position among the strip's send rows, then lets pairedSendKnobIndex choose
// the knob from the frames of all rows and knobs. The group must come from the same strip, or no
// position is found and the result is empty.
std::optional<AXElement> LogicInspector::sendKnob(const AXElement& group, const AXElement& strip) const {
    std::vector<AXElement> groups, knobs;
    collectSendRowElements(strip, groups, knobs, 0, 15);
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < groups.size() && !index; ++i)
        if (groups[i] == group) index = i;
    // The same row may come back as an element that does not compare equal, so an identical frame
    // on screen is accepted as the second proof.
    if (!index) {
        const Rect frame = frameForElement(group);
        for (std::size_t i = 0; i < groups.size() && !index; ++i)
            if (frameForElement(groups[i]) == frame) index = i;
    }
    if (!index) return std::nullopt;
    std::vector<Rect> groupFrames, knobFrames;
    for (const auto& g : groups) groupFrames.push_back(frameForElement(g));
    for (const auto& k : knobs) knobFrames.push_back(frameForElement(k));
    auto paired = pairedSendKnobIndex(*index, groupFrames, knobFrames);
    if (!paired) return std::nullopt;
    return knobs[*paired];
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kKnobDbNumber("([-+]?\\d+(?:\\.\\d+)?)");
}  // namespace

// Takes the level from the displayed text, not from the raw value: "-6.5 dB" gives -6.5 and an
// infinity sign or "inf" gives minus infinity. Empty text, or text without a number, gives no
// value, which callers must keep apart from silence.
std::optional<double> LogicInspector::readKnobDb(const AXElement& knob) const {
    const std::string shown =
        text::trimSpaces(NumberText::normalized(ax::string(s_.ax, knob, "AXValueDescription")));
    if (shown.empty()) return std::nullopt;
    // Tested before the number pattern, which would find no digits here and report a silent send
    // as unreadable.
    if (text::contains(text::lowercase(shown), "inf") || text::contains(shown, "\u221E")) return -INFINITY;
    std::string match;
    if (!RE2::PartialMatch(shown, kKnobDbNumber, &match)) return std::nullopt;
    return text::parseDouble(match);
}

// Turns the knob in two phases, a bisection to get near the target and secant steps to refine it,
// or writes zero when the target counts as off. Success is judged from a last reading of the
// displayed level, not from the writes having been made.
LogicInspector::SendDriveResult LogicInspector::driveSendKnob(const AXElement& knob,
                                                              const std::string& trackName,
                                                              const std::string& busLabel, double targetDb) {
    SendDriveResult result;
    result.before = readKnobDb(knob);
    const double rawMax = ax::number(s_.ax, knob, "AXMaxValue").value_or(kAssumedKnobMax);
    // A missing or non-finite raw value is reported as no value, which ends the loops below
    // instead of entering their arithmetic.
    auto readRaw = [&]() -> std::optional<double> {
        auto v = ax::number(s_.ax, knob, "AXValue");
        if (!v || !std::isfinite(*v)) return std::nullopt;
        return std::floor(*v);
    };
    // Every write of the raw value in this method goes through here, so it is a whole number
    // within 0 and rawMax, and the pause gives the displayed level time to follow.
    auto write = [&](double raw, double settle) {
        s_.ax.setAttributeValue(knob, "AXValue", AXValue(std::clamp(std::floor(raw), 0.0, rawMax)));
        s_.clock.sleepSeconds(settle);
    };
    const std::string head = "Send " + trackName + " \u2192 " + busLabel + ": ";

    if (isOff(targetDb)) {
        // Zero is written again until the raw value reads back as 0, since one write may not bring
        // the knob all the way down.
        for (int i = 0; i < kOffWrites; ++i) {
            auto raw = readRaw();
            if (!raw || *raw == 0) break;
            write(0, kSettle);
        }
        result.after = readKnobDb(knob);
        result.success = result.after && isOff(*result.after);
        result.message = result.success ? head + "muted."
                                        : head + levelText(result.before) + " \u2192 " +
                                              levelText(result.after) + "; it could not be switched off.";
        return result;
    }

    // Coarse: halve the raw interval that brackets the target, so that the knob never swings to
    // either end of its travel on the way (a send at full level can blow up the bus).
    double lo = 0, hi = rawMax;
    // Example with rawMax 1000: a knob at raw 200 reads too low, so lo becomes 200 and 600 is
    // written; if that is too loud, hi becomes 600 and 400 follows. A silent knob reads as minus
    // infinity and so counts as too low.
    for (int round = 0; round < kBracketRounds; ++round) {
        auto level = readKnobDb(knob);
        auto raw = readRaw();
        if (!level || !raw || difference::below(*level, targetDb, kLandedWithinDb)) break;
        if (*level < targetDb) {
            lo = std::max(lo, *raw);
        } else {
            hi = std::min(hi, *raw);
        }
        // With lo 4 and hi 5 the midpoint rounds down to 4 again, so no untried raw value is left
        // between them.
        if (hi - lo < 2) break;
        write(std::floor((lo + hi) / 2), kSettle);
    }

    // Fine: a probe for the slope, then secant steps.
    auto level = readKnobDb(knob);
    auto raw = readRaw();
    // A silent reading is excluded because a slope cannot be computed from an infinite level.
    if (level && raw && std::isfinite(*level) && difference::above(*level, targetDb, 0.1)) {
        double currentRaw = *raw, currentDb = *level;
        double bestRaw = currentRaw, bestDb = currentDb, bestDistance = std::fabs(currentDb - targetDb);
        // The probe moves by 1/512 of the travel, but by at least one raw unit: a rawMax of 1000
        // gives 1, and 5120 gives 10.
        const double step = rawMax < 512 ? 1 : std::floor(rawMax / 512);
        // Starting guess in raw units per dB, as if the travel covered 90 dB evenly; it stays in
        // use when the probe yields no slope.
        double slope = rawMax / 90;
        write(std::min(currentRaw + step, rawMax), kFineSettle);
        // Both the level and the raw value must have moved, otherwise the division is by zero or
        // the slope comes out as zero. A knob already at rawMax cannot move up, so it keeps the
        // starting guess.
        if (auto probeDb = readKnobDb(knob); probeDb && std::isfinite(*probeDb) && *probeDb != currentDb) {
            if (auto probeRaw = readRaw(); probeRaw && *probeRaw != currentRaw) {
                slope = std::fabs((*probeRaw - currentRaw) / (*probeDb - currentDb));
                currentRaw = *probeRaw;
                currentDb = *probeDb;
                if (std::fabs(currentDb - targetDb) < bestDistance) {
                    bestDistance = std::fabs(currentDb - targetDb);
                    bestRaw = currentRaw;
                    bestDb = currentDb;
                }
            }
        }
        // The loop ends on the best level seen, not the latest one, so a step that overshoots does
        // not discard a good earlier position.
        for (int i = 0; i < 10 && difference::above(bestDb, targetDb, 0.1); ++i) {
            // With a slope of 10 raw units per dB, a level of -8 and a target of -6, the change is
            // +20, so raw 500 goes to 520.
            double change = slope * (targetDb - currentDb);
            if (!std::isfinite(change)) break;
            change = std::clamp(change, -rawMax, rawMax);
            const double next = std::clamp(currentRaw + std::trunc(change), 0.0, rawMax);
            write(next, kFineSettle);
            auto newDb = readKnobDb(knob);
            if (!newDb || !std::isfinite(*newDb)) break;
            auto newRaw = readRaw();
            if (!newRaw) break;
            // The absolute value keeps the slope positive, so a low level leads to an upward step
            // even after an odd pair of readings.
            if (*newDb != currentDb && *newRaw != currentRaw)
                slope = std::fabs((*newRaw - currentRaw) / (*newDb - currentDb));
            if (std::fabs(*newDb - targetDb) < bestDistance) {
                bestDistance = std::fabs(*newDb - targetDb);
                bestRaw = *newRaw;
                bestDb = *newDb;
            }
            // The knob did not move, for instance because the change was under one raw unit, so
            // repeating the step would gain nothing.
            if (*newRaw == currentRaw) break;
            currentRaw = *newRaw;
            currentDb = *newDb;
        }
        // The last step may have landed further away than an earlier one, so the knob goes back to
        // the best raw value, also when its position cannot be read.
        if (auto now = readRaw(); !now || *now != bestRaw) write(bestRaw, kFineSettle);
    }

    result.after = readKnobDb(knob);
    result.success = result.after && std::isfinite(*result.after) &&
                     difference::atMost(*result.after, targetDb, kLandedWithinDb);
    result.message = head + levelText(result.before) + " \u2192 " + levelText(result.after) + ".";
    if (!result.success) result.message += fmt::format(" It did not reach {:+.1f} dB.", targetDb);
    return result;
}

// Searches depth first and returns the first matching group. An attribute that cannot be read
// counts as empty, so one unreadable element does not stop the search of its siblings.
std::optional<AXElement> LogicInspector::findSendGroup(const AXElement& root, const std::string& busLabel,
                                                       int maxDepth, int depth) const {
    if (depth >= maxDepth) return std::nullopt;
    auto values = copyAttributes(root, {"AXRole", "AXDescription", "AXChildren"});
    const std::string role = ax::textOf(values[0]).value_or("");
    const std::string description = ax::textOf(values[1]).value_or("");
    // The row's own label, or the narrow strip's short form of it ("Bus 3" finds "B 3").
    if (role == "AXGroup" && (text::equalsIgnoringCase(description, busLabel) ||
                              text::equalsIgnoringCase(description, compactBusForm(busLabel))))
        return root;
    for (const auto& child : ax::elementsOf(values[2]).value_or(std::vector<AXElement>{}))
        if (auto found = findSendGroup(child, busLabel, maxDepth, depth + 1)) return found;
    return std::nullopt;
}

// Looks once at once, then about every 0.1 seconds for up to 1.2 seconds, because the strip may
// still be changing after the track was selected. The row and knob are looked up anew on every
// attempt, so the returned elements belong together.
std::optional<LogicInspector::FoundSend> LogicInspector::settleFindSendKnob(const AXElement& mainWindow,
                                                                            const std::string& busLabel) {
    auto attempt = [&](const std::optional<AXElement>& strip) -> std::optional<FoundSend> {
        if (!strip) return std::nullopt;
        auto group = findSendGroup(*strip, busLabel, 15);
        if (!group) return std::nullopt;
        auto knob = sendKnob(*group, *strip);
        if (!knob) return std::nullopt;
        return FoundSend{*strip, *group, *knob};
    };
    if (auto found = attempt(firstMixerStrip(mainWindow))) return found;
    const auto start = s_.clock.now();
    while (s_.clock.now() - start < Clock::seconds(1.2)) {
        s_.clock.sleepSeconds(0.1);
        auto area = inspectorMixerArea(mainWindow);
        if (!area) continue;
        auto children = ax::children(s_.ax, *area);
        if (children.empty()) continue;
        if (auto found = attempt(children.front())) return found;
    }
    return std::nullopt;
}

// Selecting the track comes first because the strip is read from the window that selectTrack
// returns. When no knob is found, a second look at the strip tells a missing strip from a missing
// send and lists the sends that do exist.
LogicInspector::SendDriveResult LogicInspector::setSendKnobToDb(const std::string& trackName,
                                                                const std::string& busLabel,
                                                                double targetDb) {
    auto selected = selectTrack(trackName);
    if (!selected)
        return SendDriveResult{false, std::nullopt, std::nullopt, "Track '" + trackName + "' not found."};
    if (auto found = settleFindSendKnob(selected->mainWindow, busLabel))
        return driveSendKnob(found->knob, trackName, busLabel, targetDb);
    auto strip = firstMixerStrip(selected->mainWindow);
    if (!strip)
        return SendDriveResult{false, std::nullopt, std::nullopt,
                               "Mixer strip not found for " + trackName + "."};
    auto labels = collectSendLabels(*strip);
    std::string tail = labels.empty()
                           ? " This track has no sends configured."
                           : " Existing sends on " + trackName + ": " + text::join(labels, ", ") + ".";
    return SendDriveResult{false, std::nullopt, std::nullopt,
                           trackName + " has no send to " + busLabel + "." + tail};
}

// Leaves the knob alone but does select the track, so a call changes Logic's selection. A numeric
// attribute that cannot be read is passed on as NaN.
json::Json LogicInspector::readSendKnobValue(const std::string& trackName, const std::string& busLabel) {
    auto selected = selectTrack(trackName);
    if (!selected) return json::Json{{"error", "Track not found: " + trackName}};
    auto found = settleFindSendKnob(selected->mainWindow, busLabel);
    if (!found) return json::Json{{"error", "No send with label " + busLabel}};
    auto numberOrNan = [&](std::string_view attribute) {
        return ax::number(s_.ax, found->knob, attribute).value_or(NAN);
    };
    auto actions = s_.ax.copyActionNames(found->knob);
    return json::Json{{"bus", busLabel},
                      {"value", numberOrNan("AXValue")},
                      {"valueDescription", ax::string(s_.ax, found->knob, "AXValueDescription")},
                      {"minValue", numberOrNan("AXMinValue")},
                      {"maxValue", numberOrNan("AXMaxValue")},
                      {"supportedActions", actions.ok() ? actions.value : std::vector<std::string>{}}};
}

// Sends one increment and one decrement to the knob, which should cancel out, then compares the
// level with the one read beforehand. Without that first reading there is nothing to restore, so
// the check is skipped.
json::Json LogicInspector::clickSendByBusLabel(const std::string& trackName, const std::string& busLabel) {
    auto selected = selectTrack(trackName);
    if (!selected) return json::Json{{"error", "Track not found: " + trackName}};
    auto found = settleFindSendKnob(selected->mainWindow, busLabel);
    if (!found) {
        auto strip = firstMixerStrip(selected->mainWindow);
        if (!strip) return json::Json{{"error", "Mixer area not found for " + trackName}};
        auto labels = collectSendLabels(*strip);
        std::string tail = labels.empty()
                               ? " This track has no sends."
                               : " Existing sends on " + trackName + ": " + text::join(labels, ", ") + ".";
        return json::Json{{"error", "No send with label '" + busLabel + "' on " + trackName + "." + tail}};
    }
    s_.clock.sleepSeconds(0.15);
    auto before = readKnobDb(found->knob);
    s_.ax.performAction(found->knob, "AXIncrement");
    s_.clock.sleepSeconds(0.1);
    s_.ax.performAction(found->knob, "AXDecrement");
    s_.clock.sleepSeconds(0.3);
    if (before) {
        auto now = readKnobDb(found->knob);
        if (now && *now != *before) {
            // Infinity is handled apart because a difference from it is not a usable number: a
            // silent send that now has a finite level has drifted, and so has the reverse.
            // Otherwise -6.0 to -5.9 is tolerated, while -6.0 to -5.7 is put back.
            const bool drifted = std::isinf(*before)
                                     ? !std::isinf(*now)
                                     : (std::isinf(*now) || difference::above(*now, *before, 0.2));
            if (drifted) {
                auto restored = driveSendKnob(found->knob, trackName, busLabel, *before);
                logTagged("clickSendByBusLabel",
                          fmt::format(
                              "{} \u2192 {} drifted {:.1f} \u2192 {:.1f} while surfacing; restored to {:.1f}",
                              trackName, busLabel, *before, *now, restored.after.value_or(NAN)));
            }
        }
    }
    return json::Json{{"ok", true}, {"bus", busLabel}, {"track", trackName}};
}

}  // namespace velmora
