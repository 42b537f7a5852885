/*
 * Reads and sets volume and pan on the strip that firstMixerStrip finds in the window. Two setters
 * hand a slider value on, while setTrackVolumeToDb steers by the level text shown with the fader:
 * a coarse write, one repeat if needed, then single raw steps. Its decisions rest on
 * settledLevelRead, since the text may trail behind the fader. No method here selects a track, so
 * the wanted strip must already be showing.
 */
#include <cmath>
#include <limits>

#include <re2/re2.h>

#include "base/Difference.hpp"
#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/NumberText.hpp"
#include "kernel/ValueConverger.hpp"
#include "logic/LogicInspector.hpp"

namespace velmora {

namespace {
constexpr int kStripDepth = 10;
constexpr double kBottomDb = -60;

// Two unreadable levels count as equal. Exact comparison works because both numbers are parsed
// from displayed text, and two levels of minus infinity are equal as well.
bool sameLevel(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}
}  // namespace

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kLevelTextNumber(R"(([-+]?\d+(\.\d+)?))");
}  // namespace

// "-6.0 dB" gives -6, a text with an infinity sign gives minus infinity, and a text without a
// number gives nothing. Callers can thus tell a silent fader from an unreadable one.
std::optional<double> LogicInspector::parseLevelText(const std::string& title) {
    const std::string normalized = text::trimSpaces(NumberText::normalized(title));
    if (text::contains(text::lowercase(normalized), "inf") || text::contains(normalized, "\u221E"))
        return -std::numeric_limits<double>::infinity();
    std::string match;
    if (!RE2::PartialMatch(normalized, kLevelTextNumber, &match)) return std::nullopt;
    auto value = text::parseDouble(match);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<double> LogicInspector::readCurrentVolumeDb(const AXElement& window) {
    auto strip = firstMixerStrip(window);
    if (!strip) return std::nullopt;
    auto readout = findDescendant(*strip, "volume fader level", std::string("AXTextField"), kStripDepth);
    if (!readout) return std::nullopt;
    return parseLevelText(ax::string(s_.ax, *readout, "AXTitle"));
}

// Waits until two reads in a row agree: -20, -12, -12 returns -12 after two pauses. After half a
// second the last read is returned even if it was still changing, and two unreadable reads in a
// row end the wait with nothing.
std::optional<double> LogicInspector::settledLevelRead(const AXElement& readout) {
    auto read = [&] { return parseLevelText(ax::string(s_.ax, readout, "AXTitle")); };
    const auto deadline = s_.clock.now() + Clock::seconds(0.5);
    auto last = read();
    while (s_.clock.now() < deadline) {
        s_.clock.sleepSeconds(0.08);
        auto now = read();
        if (sameLevel(now, last)) return now;
        last = now;
    }
    return last;
}

bool LogicInspector::setTrackPan(const AXElement& window, double value) {
    auto strip = firstMixerStrip(window);
    if (!strip) return false;
    return setSliderValue(*strip, "pan", value, kStripDepth);
}

bool LogicInspector::setTrackVolume(const AXElement& window, double value) {
    auto strip = firstMixerStrip(window);
    if (!strip) return false;
    if (setSliderValue(*strip, "volume fader", value, kStripDepth)) return true;
    // Two more tries with a growing pause, so three at most.
    for (double pause : {0.15, 0.35}) {
        s_.clock.sleepSeconds(pause);
        // The Inspector may have rebuilt its strip meanwhile: look it up afresh.
        auto fresh = firstMixerStrip(window);
        if (fresh && setSliderValue(*fresh, "volume fader", value, kStripDepth)) return true;
    }
    return false;
}

// The flag in the result is true when the readout came within 1 dB of the target, or to -58 or
// lower for a target at the bottom. The level beside it is the last one read; an empty result
// means nothing was written.
LogicInspector::VolumeDbResult LogicInspector::setTrackVolumeToDb(const AXElement& window, double targetDb) {
    auto strip = firstMixerStrip(window);
    // Minus infinity is the fader's bottom; no number, or plus infinity, is no level to drive to.
    if (!strip || std::isnan(targetDb) || targetDb == INFINITY) return {};
    auto fader = findDescendant(*strip, "volume fader", std::string("AXSlider"), kStripDepth);
    auto readout = findDescendant(*strip, "volume fader level", std::string("AXTextField"), kStripDepth);
    if (!fader || !readout) return {};

    // A target of -70 or minus infinity drives the raw value to 0 instead of asking for a level
    // text. Success needs -58 or lower, which includes minus infinity.
    if (targetDb <= kBottomDb) {
        auto atBottom = [](const std::optional<double>& level) { return level && *level <= -58; };
        ValueConverger::convergeRaw(s_.ax, s_.clock, *fader, "volume fader", 0);
        auto level = settledLevelRead(*readout);
        if (atBottom(level)) return {true, level};
        ValueConverger::convergeRaw(s_.ax, s_.clock, *fader, "volume fader", 0);
        level = settledLevelRead(*readout);
        if (atBottom(level)) return {true, level};
        return {false, settledLevelRead(*readout)};
    }

    const AXElement faderElement = *fader;
    // Asks for the level as text, so -6 is sent as "-6.0 dB", and lets the converger compare it
    // with the fader's own value description.
    auto displayWrite = [&] {
        ValueConverger::converge(s_.ax, s_.clock, faderElement, "volume fader",
                                 text::formatFixed(targetDb, 1) + " dB", std::nullopt, raw::Range{0, 255},
                                 nullptr, [&]() -> std::optional<std::string> {
                                     auto r = s_.ax.copyAttributeValue(faderElement, "AXValueDescription");
                                     if (!r.ok() || !r.value.text()) return std::nullopt;
                                     return *r.value.text();
                                 });
    };
    auto within = [&](const std::optional<double>& level, double tolerance) {
        return level && std::isfinite(*level) && difference::atMost(*level, targetDb, tolerance);
    };
    displayWrite();
    auto reading = settledLevelRead(*readout);
    // Past this block the reading is present and finite, which the steps below rely on when they
    // dereference it.
    if (!within(reading, 1.0)) {
        displayWrite();
        reading = settledLevelRead(*readout);
        if (!within(reading, 1.0)) return {false, reading};
    }

    // Fine steps of one raw unit while each brings the readout strictly closer.
    for (int pass = 0; pass < 6; ++pass) {
        if (within(reading, 0.1)) break;
        // The raw value comes from the interface: a value that does not read as an integer ends here; a
        // step that would leave the fader's range 0...255 ends the steps.
        const auto current = ValueConverger::readRaw(s_.ax, *fader);
        // The level is already within 1 dB here, so losing the raw value ends the refinement and
        // not the success.
        if (!current) return {true, reading};
        const raw::Raw next = *reading < targetDb ? raw::add(*current, 1) : raw::sub(*current, 1);
        if (next < 0 || next > 255) break;
        s_.ax.setAttributeValue(*fader, "AXValue", AXValue(static_cast<double>(next)));
        auto stepped = settledLevelRead(*readout);
        if (!stepped) break;
        // Example for a target of -6.0: raw 180 shows -6.5, raw 181 shows -6.2 and is kept, raw
        // 182 shows -5.7 and is farther off, so the fader returns to 181.
        if (std::fabs(*stepped - targetDb) < std::fabs(*reading - targetDb)) {
            reading = stepped;
            continue;
        }
        s_.ax.setAttributeValue(*fader, "AXValue", AXValue(static_cast<double>(*current)));
        // Read again so the reported level belongs to the restored position. If that fails, the
        // reading from before the step still describes it.
        if (auto back = settledLevelRead(*readout)) reading = back;
        break;
    }
    return {true, reading};
}

}  // namespace velmora
