/*
 * Turns the value a user asks for into a slider position and reports what the control shows
 * afterwards. writeSlider sorts the request into stages: already set, on or off, a named setting,
 * a number matched to the readout, a share of the travel, and a raw position. The order matters,
 * as a later stage relies on the earlier ones having returned. Stages that know the raw target go
 * through writeSliderRaw, while numbers in the readout's scale are converged on by display text.
 * When a move does not land, both paths try to bring the slider back to where it was.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include <re2/re2.h>

#include "base/Text.hpp"
#include "kernel/DisplayValue.hpp"
#include "kernel/NumberText.hpp"
#include "kernel/RawValue.hpp"
#include "kernel/ValueConverger.hpp"
#include "plugins/ControlsViewFallback.hpp"
#include "plugins/LearnedRanges.hpp"

namespace velmora::ControlsViewFallback {

namespace {

// Words that ask for a state. kSwitchWords is wider because it is matched against what the control
// shows, where "in" or "active" also mark a switch.
const std::set<std::string> kOnWords = {"on", "true", "yes", "enable", "enabled"};
const std::set<std::string> kOffWords = {"off", "false", "no", "disable", "disabled"};
const std::set<std::string> kSwitchWords = {"on",      "off",      "true", "false", "yes",    "no",
                                            "enabled", "disabled", "in",   "out",   "active", "inactive"};

std::string word(const std::string& s) {
    return text::lowercase(text::trimSpaces(s));
}

std::string fixed2(double d) {
    return text::formatFixed(d, 2);
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kSliderWholeNumber(R"(^[+-]?\d+$)");
}  // namespace

// A whole decimal number (optional sign) that a 64-bit integer holds; nothing otherwise.
std::optional<std::int64_t> wholeNumber(const std::string& s) {
    if (!RE2::FullMatch(s, kSliderWholeNumber)) return std::nullopt;
    auto n = text::parseInteger(s);
    if (!n) return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

// An empty text is treated like no readout, so that writeSlider can fall back to the slider's own
// number.
std::optional<std::string> readoutOf(AXBackend& ax, const std::optional<AXElement>& readout) {
    if (!readout) return std::nullopt;
    auto t = readoutText(ax, *readout);
    if (!t || t->empty()) return std::nullopt;
    return t;
}

// Display text that is just a number in [0, 1].
bool plainFraction(const std::string& display) {
    auto n = text::parseDouble(text::trimSpaces(NumberText::normalized(display)));
    return n && *n >= 0 && *n <= 1;
}

// Puts the display from before the write into the result, on success and on failure alike.
PluginWriteResult result(bool success, std::string message, const std::optional<std::string>& before,
                         std::optional<LogicAXError> error = std::nullopt) {
    return PluginWriteResult{success, std::move(message), before, std::move(error)};
}

}  // namespace

// The value comes back as a whole number with its fraction dropped. Nothing is returned when the
// read fails, when the value is not a number, or when raw::truncated has no result for it.
std::optional<std::int64_t> axNumber(AXBackend& ax, const AXElement& element, const std::string& attribute) {
    auto v = ax.copyAttributeValue(element, attribute);
    if (!v.ok()) return std::nullopt;
    const double* n = v.value.number();
    if (!n) return std::nullopt;
    return raw::truncated(*n);
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kSliderValueUnit(R"((-?\d+\.?\d*)\s*([a-zA-Z%]+|:1)?)");
}  // namespace

std::optional<ValueAndUnit> parseValueAndUnit(const std::string& t) {
    const std::string normalized = NumberText::normalized(t);
    std::string number, unit;
    if (!RE2::PartialMatch(normalized, kSliderValueUnit, &number, &unit)) return std::nullopt;
    // The pattern lets a number end in a point, as in "12.", so the point is taken off before
    // parsing.
    if (!number.empty() && number.back() == '.') number.pop_back();
    auto value = text::parseDouble(number);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return ValueAndUnit{*value, unit};
}

// Groups units that measure the same thing, so "200 ms" may be written to a control that reads in
// "s" while "200 Hz" may not. An unknown unit gives nothing, and the caller then does not refuse
// the value.
std::optional<std::string> unitKind(const std::string& unit) {
    const std::string u = text::lowercase(unit);
    if (u == "ms" || u == "s" || u == "sec") return "time";
    if (u == "hz" || u == "khz") return "frequency";
    if (u == "db") return "level";
    if (u == "%") return "percent";
    if (u == ":1") return "ratio";
    return std::nullopt;
}

// Decides whether a bare number above 1 may be read as a percentage on a control that shows 0 to
// 1. The excluding words are tested first, so "Mix" passes but "Mix Ratio" does not. A label with
// none of the words gives false, which leaves the number as it was written.
bool readsAsFraction(const std::string& label) {
    const std::string l = text::lowercase(label);
    if (text::contains(l, " q") || text::endsWith(l, "q")) return false;
    for (const char* no : {"ratio", "freq", "gain", "time", "rate", "threshold", "attack", "release"})
        if (text::contains(l, no)) return false;
    for (const char* yes :
         {"mix", "amount", "depth", "wet", "dry", "width", "blend", "level", "drive", "feedback"})
        if (text::contains(l, yes)) return true;
    return false;
}

// Returns a sentence with a leading space, or empty text when neither end can be read, so callers
// can append it to a message as it is.
std::string sliderRangeHint(AXBackend& ax, const AXElement& main) {
    auto lo = axNumber(ax, main, "AXMinValue");
    auto hi = axNumber(ax, main, "AXMaxValue");
    if (lo && hi)
        return " Slider raw range is " + std::to_string(*lo) + "\u2013" + std::to_string(*hi) +
               "; try a value within that.";
    if (lo) return " Slider raw min is " + std::to_string(*lo) + "; try a value at or above that.";
    if (hi) return " Slider raw max is " + std::to_string(*hi) + "; try a value at or below that.";
    return "";
}

// Moves the slider to a raw position and judges the outcome by the readout where there is one.
// `beforeDisplay` must have been read before the call, since it is what the new readout is
// compared with. `travelNote` appears only in the message for a control without a readable value.
PluginWriteResult writeSliderRaw(WriteServices& s, const AXElement& main,
                                 const std::optional<AXElement>& readout, const std::string& label,
                                 std::int64_t target, const std::optional<std::string>& beforeDisplay,
                                 const std::optional<std::string>& travelNote) {
    const auto start = ValueConverger::readRaw(s.ax, main);
    // Nothing is moved when the slider already stands at the target.
    if (start && *start == target)
        return result(true, label + " already " + beforeDisplay.value_or("set"), beforeDisplay);
    const auto moved = ValueConverger::convergeRaw(s.ax, s.clock, main, label, target);
    if (!moved.landed) {
        std::string note;
        if (start) {
            // The failed attempt may have left the slider partway, so it is sent back to its
            // starting position. If the start could not be read there is nowhere to return to, and
            // the message carries no note about it.
            const auto back = ValueConverger::convergeRaw(s.ax, s.clock, main, label, *start);
            note = back.landed ? " " + label + " was put back to " +
                                     beforeDisplay.value_or(std::to_string(*start)) + "."
                               : " " + label + " could NOT be put back; tell the user.";
        }
        const std::string head = moved.afterRaw
                                     ? label + " stuck at " + std::to_string(*moved.afterRaw) + "; target " +
                                           std::to_string(target) + " is likely out of range."
                                     : "Could not reach " + std::to_string(target) + " for " + label + ".";
        return result(false, head + sliderRangeHint(s.ax, main) + note, beforeDisplay);
    }
    // The position reported is the one read after the move; the target stands in only when there
    // was no such reading.
    const std::int64_t reached = moved.afterRaw.value_or(target);
    if (readout) {
        auto differs = [&](const std::optional<std::string>& t) {
            // A failed read is not a change. With no earlier display to compare with, any text
            // that can be read counts as one.
            return t && (!beforeDisplay || *t != *beforeDisplay);
        };
        auto shown = readoutText(s.ax, *readout);
        if (!differs(shown)) {
            // The readout can lag behind the slider, so an unchanged text is read again for up to
            // 0.6 seconds before it is believed.
            const auto until = s.clock.now() + Clock::seconds(0.6);
            while (!differs(shown) && s.clock.now() < until) {
                s.clock.sleepSeconds(0.05);
                shown = readoutText(s.ax, *readout);
            }
        }
        if (differs(shown))
            return result(true,
                          "Set " + label + " to " + *shown + " (was " + beforeDisplay.value_or("?") + ")",
                          beforeDisplay);
        // The readout outweighs the slider here: a text that is readable but still the same makes
        // the write a failure, even though the slider landed. A readout that cannot be read goes
        // on to the position message below.
        if (shown)
            return result(
                false,
                label + " still reads " + beforeDisplay.value_or("") + " after its slider was moved to " +
                    std::to_string(reached) +
                    " \u2014 the plugin did not take the change, so nothing changed. Tell the user to set it "
                    "on the plugin.",
                beforeDisplay);
    }
    // The rest serves controls whose setting cannot be read. It gives the raw position and its
    // scale, and tells the reader of the message not to invent a unit for them.
    auto lo = axNumber(s.ax, main, "AXMinValue");
    auto hi = axNumber(s.ax, main, "AXMaxValue");
    const std::string scale =
        lo && hi ? " on a " + std::to_string(*lo) + "\u2013" + std::to_string(*hi) + " scale" : std::string();
    const std::string about = travelNote ? " (about " + *travelNote + ")" : std::string();
    const std::string was = start ? "raw " + std::to_string(*start) : std::string("?");
    return result(
        true,
        "Moved " + label + " to raw slider position " + std::to_string(reached) + scale + about + " (was " +
            was +
            "). This control shows no readable value, so the dB / % / Hz it now sits at is UNKNOWN: tell "
            "the user \"" +
            label + " was moved, check it on the plugin\", and never state a unit or percent for it.",
        beforeDisplay);
}

// `label` is the name used in messages, while `rangeLabel` is the one looked up among the learned
// ranges and tested by readsAsFraction. The range, the display and the parsed request are read
// once here and shared by the stages below.
PluginWriteResult writeSlider(WriteServices& s, const AXElement& main,
                              const std::optional<AXElement>& readout, const std::string& label,
                              const std::string& rangeLabel, const std::string& value) {
    std::optional<std::string> display = readoutOf(s.ax, readout);
    // The raw number stands in for a missing display. On a slider without a readout, a plain "64"
    // then skips the fraction stage and is taken as raw position 64.
    if (!display)
        if (auto n = axNumber(s.ax, main, "AXValue")) display = std::to_string(*n);
    const std::string trimmed = text::trimSpaces(value);
    const std::string w = word(value);
    const bool onWord = kOnWords.count(w) > 0, offWord = kOffWords.count(w) > 0;
    // True only for text with no number in it, such as "Triangle"; "24 dB/Oct" counts as numeric.
    const bool wordDisplay = display && !parseValueAndUnit(*display);
    const bool switchDisplay = display && kSwitchWords.count(word(*display)) > 0;
    auto lo = axNumber(s.ax, main, "AXMinValue");
    auto hi = axNumber(s.ax, main, "AXMaxValue");
    // An empty or reversed range counts as unknown, so the stages below can divide up the travel
    // without checking it again.
    const bool rangeKnown = lo && hi && *lo < *hi;
    const bool twoPositions = rangeKnown && *hi - *lo == 1;
    const auto number = parseValueAndUnit(value);

    // Stage 1: already there.
    if (display && text::equalsIgnoringCase(trimmed, *display))
        return result(true, label + " already " + *display, display);

    // Stage 2: on and off.
    if ((onWord || offWord) && !(wordDisplay && !switchDisplay && !twoPositions)) {
        // Two positions with names of their own, such as "Pre" and "Post", do not say which one is
        // on, so writeTwoWordSwitch is asked first. If it gives no result, the ends of the range
        // are used. A word control with more positions never gets here: there "on" may be one of
        // its settings, and stage 3 looks for it.
        if (wordDisplay && !switchDisplay && twoPositions) {
            auto min = axNumber(s.ax, main, "AXMinValue");
            auto max = axNumber(s.ax, main, "AXMaxValue");
            if (min && max)
                if (auto r =
                        writeTwoWordSwitch(s, main, readout, label, onWord, RawRange{*min, *max}, *display))
                    return *r;
        }
        // On is the top of the range and off the bottom; 1 and 0 serve when that end cannot be
        // read.
        auto end = axNumber(s.ax, main, onWord ? "AXMaxValue" : "AXMinValue");
        return writeSliderRaw(s, main, readout, label, end.value_or(onWord ? 1 : 0), display, std::nullopt);
    }

    // Stage 3: settings shown as words.
    if (wordDisplay) {
        // On a short range a whole number is a position, not a name. With positions 0 to 5, "3"
        // moves to raw 3 and "7" is refused before anything moves. Other text is looked for among
        // the settings.
        if (rangeKnown && *hi - *lo <= 32) {
            if (auto n = wholeNumber(trimmed)) {
                if (*n < *lo || *n > *hi)
                    return result(false,
                                  label + " has positions " + std::to_string(*lo) + " to " +
                                      std::to_string(*hi) + "; " + std::to_string(*n) +
                                      " is outside that, so nothing was changed. It currently reads '" +
                                      *display + "'.",
                                  display);
                return writeSliderRaw(s, main, readout, label, *n, display, std::nullopt);
            }
            return writeSteppedWord(s, main, readout, label, trimmed, RawRange{*lo, *hi}, *display);
        }
        // A wide slider may show a word at one point of its travel and numbers elsewhere. A
        // request with a number, such as "-6 dB" while it shows "Off", is therefore left for stage
        // 4.
        if ((!number || onWord || offWord) && lo && hi && *hi - *lo > 32)
            return writeWideWord(s, main, readout, label, trimmed, RawRange{*lo, *hi}, *display);
    }

    // Stage 4: a number written against the readout.
    const std::string shown = display ? text::trimSpaces(*display) : std::string();
    if (number && readout && !shown.empty()) {
        // Refused only when both units are of a known kind and the kinds differ. A bare number
        // passes and is taken in the control's own unit.
        if (auto d = parseValueAndUnit(*display); d && !d->unit.empty()) {
            auto dk = unitKind(d->unit), vk = unitKind(number->unit);
            if (dk && vk && *dk != *vk)
                return result(false,
                              label + " on this plugin reads in " + d->unit + " (now " + *display +
                                  "), not " + number->unit + ", so nothing was changed. Pass the value in " +
                                  d->unit + ".",
                              display);
        }
        // What is converged on can differ from what was asked, so the original text is kept for
        // the messages.
        std::string targetText = value;
        auto learned = LearnedRanges::range(LearnedRanges::currentPlugin(), rangeLabel);
        std::optional<double> learnedMin, learnedMax;
        if (learned) {
            learnedMin = learned->minNumber();
            learnedMax = learned->maxNumber();
        }
        // Both ends are needed; a learned range with one end that is not a number is treated as
        // not learned.
        const bool withLearned = learnedMin && learnedMax;
        if (withLearned) {
            double target = number->value;
            if (auto parsed = DisplayValue::parse(value); parsed && std::isfinite(parsed->number))
                target = parsed->number;
            // On a control learned to run within 0 to 1, "35%" and "35" both become 0.35, while a
            // bare "0.5" or "1" is already in its scale and stays.
            if (*learnedMax <= 1 && *learnedMin >= 0 &&
                (number->unit == "%" || (number->unit.empty() && target > 1)) && target <= 100) {
                target /= 100;
                targetText = fixed2(target);
            }
            // The small tolerance keeps a request for the exact end from being refused over
            // floating-point rounding. The check comes before any movement, so a refusal leaves
            // the control alone.
            if (target < *learnedMin - 1e-9 || target > *learnedMax + 1e-9)
                return result(false,
                              label + " on this plugin runs " + learned->minDisplay + " to " +
                                  learned->maxDisplay + "; " + value +
                                  " is outside that, so nothing was changed. Current: " +
                                  display.value_or("?") + ". Pick a value inside the range.",
                              display);
        } else if (plainFraction(*display) &&
                   (number->unit == "%" ||
                    (number->unit.empty() && number->value > 1 && readsAsFraction(rangeLabel))) &&
                   number->value <= 100) {
            // Without a learned range the display is the only clue. If it shows "0.40", then "60%"
            // becomes "0.60", but a bare "60" does so only when the label reads as a fraction.
            targetText = fixed2(number->value / 100);
        }
        // Needed for the way back, so it is read before the first converge moves the slider.
        const auto before = ValueConverger::readRaw(s.ax, main);
        std::optional<raw::Range> range;
        if (rangeKnown) range = raw::Range{*lo, *hi};
        auto reader = [&]() { return readoutText(s.ax, *readout); };
        auto converge = [&](const std::string& t) {
            return ValueConverger::converge(s.ax, s.clock, main, label, t, std::nullopt, range, nullptr,
                                            reader);
        };
        const ValueConverger::Result moved = converge(targetText);
        if (moved.landed) {
            std::optional<std::string> after = moved.afterDisplay;
            if (withLearned) {
                auto t = DisplayValue::parse(targetText);
                auto a = after ? DisplayValue::parse(*after) : std::nullopt;
                auto position = ValueConverger::readRaw(s.ax, main);
                // The converger may accept a reading close to the target. When the target is an
                // end of the learned range and the display is not quite there, the slider is
                // pushed to its raw end.
                if (t && a && t->number != a->number &&
                    (std::fabs(t->number - *learnedMin) <= 1e-9 ||
                     std::fabs(t->number - *learnedMax) <= 1e-9) &&
                    position && range) {
                    // The end is chosen by where the slider stands, not by which learned end was
                    // asked for, so it also holds where the raw scale runs against the display. At
                    // 990 on a scale of 0 to 1000 the distances are 990 and 10, and the upper end
                    // is taken.
                    const raw::Raw end =
                        raw::distance(*position, range->lower) < raw::distance(*position, range->upper)
                            ? range->lower
                            : range->upper;
                    ValueConverger::convergeRaw(s.ax, s.clock, main, label, end);
                    if (auto now = reader()) after = now;
                }
            }
            std::string message =
                "Set " + label + " to " + after.value_or(targetText) + " (was " + display.value_or("?") + ")";
            // Tells the user when the request was rescaled, so that "35%" answered with 0.35 does
            // not look like a mistake.
            if (targetText != value)
                message += " (" + value + " read as " + targetText + " on this 0\u20131 control)";
            return result(true, message, display);
        }
        std::string note;
        if (before) {
            // Going back by raw position comes first because it does not depend on parsing the
            // display. A readout that matches the old text also counts as restored, even if the
            // raw position is not exact.
            const auto back = ValueConverger::convergeRaw(s.ax, s.clock, main, label, *before);
            if (back.landed || reader() == display)
                note = " " + label + " was put back to " + display.value_or(std::to_string(*before)) + ".";
        }
        if (note.empty() && display) {
            // If the raw way failed, a numeric display can still be converged on as text. A word
            // gives no number to aim at, so that case is only reported.
            if (parseValueAndUnit(*display)) {
                const auto back = converge(*display);
                note = back.landed
                           ? " " + label + " was put back to " + *display + "."
                           : " " + label + " could NOT be put back (now " + back.afterDisplay.value_or("?") +
                                 ", was " + *display + "); tell the user.";
            } else {
                note = " " + label + " could NOT be put back (now " + reader().value_or("?") + ", was " +
                       *display + "); tell the user.";
            }
        }
        const std::string head =
            moved.error ? moved.error->message() : "Could not reach " + value + " for " + label + ".";
        return result(false, head + sliderRangeHint(s.ax, main) + note, display, moved.error);
    }

    // Stage 5: a number without a readable display.
    if (number && (!readout || shown.empty()) &&
        (!number->unit.empty() || (shown.empty() && number->value >= 0 && number->value <= 1))) {
        // Only a percentage or a bare number says how far along the travel to go. Units such as dB
        // leave this empty and end in the refusal below.
        std::optional<double> fraction;
        if (number->unit == "%") fraction = number->value / 100;
        if (number->unit.empty()) fraction = number->value;
        if (fraction && rangeKnown && *fraction >= 0 && *fraction <= 1) {
            // For example, 25% of a range from 0 to 127 is 31.75, which rounds to 32. No readout
            // is passed on, so the message speaks of a position and not of a value.
            auto target = raw::rounded(static_cast<double>(*lo) + *fraction * static_cast<double>(*hi - *lo));
            if (target)
                return writeSliderRaw(
                    s, main, std::nullopt, label, *target, display,
                    value + " of its travel (this control shows no readout, so it was set by position)");
        }
        const std::string extra = lo && hi ? " Its raw travel is " + std::to_string(*lo) + "\u2013" +
                                                 std::to_string(*hi) + ", and what those numbers mean in " +
                                                 number->unit + " is unknown."
                                           : std::string();
        // Nothing has been moved at this point, and the message asks for the control to be handed
        // over because no raw number can be derived from the unit.
        return result(
            false,
            label + " shows no readable value in this plugin, so '" + value + "' cannot be set as " +
                number->unit + " and nothing was changed." + extra +
                " Do NOT guess a raw number for it. Hand this control to the user: tell them the exact value "
                "to set on the plugin, and continue with the rest.",
            display);
    }

    // Stage 6: raw positions and invalid values. A number no raw position holds is invalid.
    if (number)
        if (auto target = raw::truncated(number->value))
            return writeSliderRaw(s, main, readout, label, *target, display, std::nullopt);
    // Reached when the request holds no number, or one too large for a raw position.
    std::string message = "Invalid value '" + value + "' for " + label + ".";
    // The hint about stepping is added only when the control shows a word, where a raw whole
    // number is a way forward.
    if (display && !text::parseDouble(text::trim(NumberText::normalized(*display))) &&
        !parseValueAndUnit(*display))
        message += " This is a stepped control currently showing '" + *display +
                   "' \u2014 write a raw integer to step it" + sliderRangeHint(s.ax, main) +
                   " and re-read to see which setting each step lands on.";
    return result(false, message, display);
}

}  // namespace velmora::ControlsViewFallback
