/*
 * Changes one mapped plug-in parameter by acting on its control in the editor window, then reports
 * success or failure together with the value shown beforehand. A write first finds the control,
 * reads what it shows, presses a prerequisite option if the map names one, and then branches by
 * parameter type. Continuous values are turned into a raw guess and handed to a converger, while
 * toggles, options and momentary buttons are pressed. Controls of continuous parameters can be
 * kept in a caller-owned table between writes, and each is checked against its target before it is
 * used again. The pure helpers that parse numbers, booleans and units and invert the display law
 * touch no window.
 */
#include "plugins/MappedPluginWriter.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <re2/re2.h>

#include "base/Text.hpp"
#include "kernel/AXElementIndex.hpp"
#include "kernel/AXLocator.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/NumberText.hpp"
#include "kernel/PostedKeys.hpp"
#include "kernel/RawValue.hpp"
#include "kernel/ValueConverger.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/EventPoster.hpp"
#include "platform/Events.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Workspace.hpp"
#include "plugins/MappedPluginReader.hpp"
#include "plugins/PixelProbe.hpp"

namespace velmora::MappedPluginWriter {

namespace {

// Shared by the live search, the index build and the title collection, so that all three look
// equally deep. A control nested deeper than this counts as not found.
constexpr int kDepthLimit = 15;

// Entries must be lower case, because titles are lowercased before the lookup. Only a whole title
// matches: "Copy" is skipped, "Copy A" is not.
const std::set<std::string> kSkippedTitles = {"close", "minimize", "zoom", "open",   "bypass",  "compare",
                                              "copy",  "paste",    "view", "preset", "settings"};

// Without an error the caller has only the message to go by; `before` is carried in failures too,
// so that the user can be told what the parameter showed.
PluginWriteResult outcome(bool success, std::string message, const std::optional<std::string>& before,
                          std::optional<LogicAXError> error = std::nullopt) {
    return PluginWriteResult{success, std::move(message), before, std::move(error)};
}

// A parameter without a target gives the same empty result as a failed search, so callers handle
// both as "not found".
std::optional<AXElement> findControl(LogicInspector& logic, const std::optional<AXTarget>& target,
                                     const AXElement& window) {
    if (!target) return std::nullopt;
    return AXLocator::find(logic.services().ax, *target, window, kDepthLimit);
}

// Whether a control still fits the target, by the search's own rule, from its role, identifier,
// title, description and help as read (from the third value on).
bool answersTo(const AXElement& control, const std::vector<std::optional<AXValue>>& values,
               const AXTarget& target) {
    // Positions 2 to 6 must stay in step with the attribute list requested in write(). An
    // attribute that could not be read becomes an empty string, and at() throws if the list is
    // shorter than expected.
    auto text = [&](std::size_t i) { return ax::textOf(values.at(i)).value_or(std::string()); };
    // An index holding this single node lets find() apply the matching rule, so the rule is not
    // written out a second time here.
    AXElementIndex::Node node;
    node.element = control;
    node.role = text(2);
    node.identifier = text(3);
    node.title = AXLocator::normalizedLabel(text(4));
    node.description = AXLocator::normalizedLabel(text(5));
    node.help = text::lowercase(text(6));
    AXElementIndex one;
    one.nodes.push_back(std::move(node));
    return one.find(target).has_value();
}

// With neither snapshot nor index, the control is located afresh and pixels are captured now, so
// the result reflects the window after a press.
std::optional<std::string> readDisplay(LogicInspector& logic, const ParameterDef& def,
                                       const AXElement& window) {
    return MappedPluginReader::read(logic, def, window, nullptr, nullptr).display;
}

// "AXValue" as an integer, or a decimal rounded (halves away from zero); nothing otherwise.
std::optional<raw::Raw> startingRaw(AXBackend& ax, const AXElement& control) {
    auto v = ax.copyAttributeValue(control, "AXValue");
    if (!v.ok()) return std::nullopt;
    if (const double* n = v.value.number()) return raw::rounded(*n);
    return std::nullopt;
}

// A boolean maps to 1 or 0, so checkboxes that report either kind of value compare alike. An empty
// result means the state is not exposed, which writeToggle treats differently from "off".
std::optional<raw::Raw> integralValue(AXBackend& ax, const AXElement& control) {
    auto v = ax.copyAttributeValue(control, "AXValue");
    if (!v.ok()) return std::nullopt;
    if (const bool* b = v.value.boolean()) return *b ? 1 : 0;
    return raw::fromValue(v.value);
}

// Shortest decimal text that still shows a fraction ("20.0", "0.1").
std::string boundText(double d) {
    // A whole number such as 20 gets ".0" appended. Text with a point, an exponent, or the "n" of
    // "inf" and "nan" is left alone, since a suffix would garble it.
    std::string s = text::formatNumber(d);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

// Picks the most helpful explanation in order: an unmet-configuration message if the map lists
// dependencies, then the editor's button titles for parameters that are worked by pressing, then a
// plain sentence. Only the second carries a structured error, and an editor without usable titles
// falls through to the third.
PluginWriteResult notFoundError(LogicInspector& logic, const ParameterDef& def, const PluginMap& map,
                                const AXElement& window, const std::optional<std::string>& before) {
    if (auto dependency = dependencyErrorMessage(def, map)) return outcome(false, *dependency, before);
    const bool buttons = def.type == ParameterType::toggle || def.type == ParameterType::momentary ||
                         def.type == ParameterType::radio || def.type == ParameterType::selector;
    if (buttons) {
        auto titles = collectEditorButtonTitles(logic, window, 60);
        if (!titles.empty())
            return outcome(
                false,
                "Parameter '" + def.label + "' not found in " + map.name +
                    ". Available parameters: " + LogicAXError::list(titles) + "." +
                    " (Searched editor view \u2014 the available list is the editor's buttons/popups.)",
                before, LogicAXError::parameterNotFound(def.label, map.name, titles));
    }
    return outcome(false, "Could not find " + def.label + " in editor view.", before);
}

// Best effort: an unknown parameter, option or control simply ends the step. The caller goes on to
// search for its own control, and reports the failure there if it did not appear.
void ensureWritePrereq(LogicInspector& logic, const ParameterDef& def, const PluginMap& map,
                       const AXElement& window) {
    if (!def.writePrereq) return;
    const ParameterDef* other = nullptr;
    for (const auto& p : map.parameters)
        if (p.id == def.writePrereq->parameterId) {
            other = &p;
            break;
        }
    if (!other || !other->options) return;
    const ParameterOption* option = nullptr;
    for (const auto& o : *other->options)
        if (o.id == def.writePrereq->option) {
            option = &o;
            break;
        }
    if (!option) return;
    auto control = findControl(logic, option->editorAX, window);
    if (!control) return;
    logic.services().ax.performAction(*control, "AXPress");
    // Gives the editor time to redraw, because the caller searches the window again straight after
    // this returns.
    logic.services().clock.sleepSeconds(0.15);
}

// A continuous control as read in one request: the raw value it starts from and its description.
struct ContinuousStart {
    // Empty when the value was not a number; a failed write then skips the raw put-back and goes
    // by the displayed text instead.
    std::optional<raw::Raw> start;
    std::string description;
};

// Rounds as startingRaw does, but from values already fetched, so no further request is made to
// the control.
ContinuousStart continuousStart(const std::optional<AXValue>& value,
                                const std::optional<AXValue>& description) {
    ContinuousStart s;
    if (value)
        if (const double* n = value->number()) s.start = raw::rounded(*n);
    if (description) s.description = ax::textOf(description).value_or("");
    return s;
}

// All checks on the text and the map come before the first change, so those refusals leave the
// control untouched. After that the converger moves the control, and if it does not land the old
// position is restored as far as possible.
PluginWriteResult writeContinuous(LogicInspector& logic, const ParameterDef& def, const std::string& value,
                                  const AXElement& window, const PluginMap& map,
                                  const std::optional<std::string>& before,
                                  const std::optional<AXElement>& control,
                                  const std::optional<ContinuousStart>& alreadyRead) {
    AXBackend& ax = logic.services().ax;
    Clock& clock = logic.services().clock;
    if (!control) return notFoundError(logic, def, map, window, before);
    // Any unit suffix is accepted here because no unit is passed in. The number serves only as a
    // check that the text is numeric and for the test below; the converger receives the original
    // text.
    auto number = parseLeadingNumber(value, std::nullopt);
    if (!number) return outcome(false, "Could not parse numeric value from '" + value + "'", before);
    // A logarithmic scale has no position for zero or less. With bounds 20 to 20000, "0" is
    // refused, while "5" passes and is predicted at the lowest raw value.
    if (def.curve == ParameterCurve::logarithmic && def.displayMin && def.displayMax && *def.displayMin > 0 &&
        *def.displayMax > 0 && *number <= 0)
        return outcome(false,
                       def.label + " cannot be " + value + ": it runs from " + boundText(*def.displayMin) +
                           " to " + boundText(*def.displayMax) + (def.unit ? " " + *def.unit : "") +
                           ". Nothing was changed.",
                       before);
    if (!def.rawMin && !def.rawMax && !def.curveTable)
        return outcome(false, def.label + " map lacks range \u2014 can't convert display value", before);

    // Without a prerequisite the value fetched in write() is reused. With one, nothing was fetched
    // together, so the raw value is read now, after the prerequisite press.
    const std::optional<raw::Raw> start = alreadyRead ? alreadyRead->start : startingRaw(ax, *control);
    const raw::Raw low = def.rawMin.value_or(0);
    // Keeps the range at least one step wide: rawMin 5 with rawMax 5 gives 5 to 6, and rawMin 2000
    // without a maximum gives 2000 to 2001 rather than ending at 1100.
    const raw::Raw high = std::max<raw::Raw>(def.rawMax.value_or(1100), raw::add(low, 1));
    const raw::Range range{low, high};
    // Only a first guess for the converger. When the map has neither a usable table nor complete
    // bounds, the guess is the bottom of the range.
    auto predict = [&def, low](double display) -> raw::Raw {
        return rawFromDisplay(display, def).value_or(low);
    };
    // The display is read from the control found once. A control whose own value description shows
    // the value in the map's unit is read with its raw value in one round trip.
    const AXElement found = *control;
    auto reader = [&logic, &def, &window, found] {
        return MappedPluginReader::readControl(logic, def, found, window, nullptr).display;
    };
    const std::string description =
        alreadyRead ? alreadyRead->description : ax::string(ax, found, "AXValueDescription");
    const bool onControl = def.unit && !description.empty() &&
                           MappedPluginReader::axDescUnitMatches(text::trimSpaces(description), *def.unit);
    // Otherwise the display is worked out from the same read of the control that gives its raw
    // value, so one round trip serves both.
    auto reading = [&ax, &def, found]() -> ValueConverger::Reading {
        // The order of the names fixes the indices below: value first, description second.
        const auto values = ax::copyAttributes(ax, found, {"AXValue", "AXValueDescription"});
        return {values[0], MappedPluginReader::continuousReading(def, values[0], values[1]).display};
    };
    const auto display = onControl ? ValueConverger::DisplaySource::ofAttribute("AXValueDescription")
                                   : ValueConverger::DisplaySource::ofReading(reading);
    // Used for the requested text and again for the old text when restoring, so both attempts
    // share the same range, prediction and display source.
    auto converge = [&](const std::string& target) {
        return ValueConverger::converge(ax, clock, found, def.label, target, def.unit, range, predict,
                                        display);
    };
    const auto result = converge(value);
    if (result.landed)
        return outcome(
            true, def.label + ": " + before.value_or("?") + " \u2192 " + result.afterDisplay.value_or(value),
            before);

    // Put the control back to where it was.
    std::string putBack;
    // An unreadable display after the attempt counts as moved, since the control may have changed.
    // Without a value from before there is nothing to compare with or return to, so no restore is
    // tried.
    const bool moved = before && (!result.afterDisplay || *result.afterDisplay != *before);
    if (start && moved) {
        // The raw value is tried first because it names the exact position, whereas displayed text
        // may be rounded and fit several raw steps. If the converger does not report landing, a
        // fresh reading equal to the old text is accepted as well.
        const auto back = ValueConverger::convergeRaw(ax, clock, found, def.label, *start);
        if (back.landed || reader() == before)
            putBack = " " + def.label + " was put back to " + *before + ".";
    }
    // Second attempt, by displayed text, for when there was no raw start or the raw restore
    // failed. If this fails too, the message has to say so, because the parameter is now left at a
    // value nobody asked for.
    if (putBack.empty() && moved) {
        const auto back = converge(*before);
        putBack = back.landed
                      ? " " + def.label + " was put back to " + *before + "."
                      : " " + def.label + " could NOT be put back (now " + back.afterDisplay.value_or("?") +
                            ", was " + *before + "); tell the user.";
    }
    LogicAXError error = result.error
                             ? *result.error
                             : LogicAXError::writeDidNotConverge(def.label, value, result.afterDisplay);
    // The restore note goes into the message only; the structured error describes just the failed
    // write.
    return outcome(false, error.message() + putBack, before, error);
}

// A press flips the control rather than setting it, so the present state has to be known first.
// The pixel probe is asked before the control's own value, and either one can end the write early
// when the wanted state already shows.
PluginWriteResult writeToggle(LogicInspector& logic, const ParameterDef& def, const std::string& value,
                              const AXElement& window, const PluginMap& map,
                              const std::optional<std::string>& before,
                              const std::optional<AXElement>& control) {
    AXBackend& ax = logic.services().ax;
    if (!control) return notFoundError(logic, def, map, window, before);
    auto want = parseBoolean(value);
    if (!want)
        return outcome(false, "Invalid toggle value '" + value + "' for " + def.label + ". Use on/off.",
                       before);
    const std::string word = *want ? "on" : "off";
    if (def.stateProbe)
        if (auto image = MappedPluginReader::windowImage(logic, window))
            if (auto pixel = PixelProbe::sample(*image, def.stateProbe->x, def.stateProbe->y)) {
                // An unknown result, like a failed capture or sample, decides nothing and falls
                // through to the control's own value.
                const auto state = PixelProbe::evaluate(*pixel, *def.stateProbe);
                if ((state == StateProbeResult::lit && *want) || (state == StateProbeResult::dark && !*want))
                    return outcome(true, def.label + " already " + word, before);
            }
    bool verify = false;
    if (auto v = integralValue(ax, *control)) {
        // Only 1 counts as on; any other integer is taken as off.
        if ((*v == 1) == *want) return outcome(true, def.label + " already " + word, before);
        verify = true;
    } else if (!def.stateProbe) {
        // With neither a readable value nor a probe, a press could just as well turn the parameter
        // the wrong way, so none is made.
        return outcome(false,
                       def.label +
                           "'s editor control doesn't expose its on/off state \u2014 cannot toggle safely in "
                           "editor view.",
                       before);
    }
    const AXError e = ax.performAction(*control, "AXPress");
    if (e != AXError::Success)
        return outcome(
            false,
            "AXPress failed for " + def.label + " (AX error " + std::to_string(static_cast<int>(e)) + ")",
            before);
    // A press counts as done unless the control reads back the other state afterwards.
    std::optional<bool> now;
    // The check afterwards uses the control's value when it was readable before the press, and
    // pixels otherwise. The pixel branch may dereference the probe because a parameter lacking
    // both has already returned.
    if (verify) {
        logic.services().clock.sleepSeconds(0.05);
        if (auto v = integralValue(ax, *control)) now = *v == 1;
    } else {
        logic.services().clock.sleepSeconds(0.05);
        if (auto image = MappedPluginReader::windowImage(logic, window))
            if (auto pixel = PixelProbe::sample(*image, def.stateProbe->x, def.stateProbe->y)) {
                const auto state = PixelProbe::evaluate(*pixel, *def.stateProbe);
                // An unknown pixel leaves `now` empty, and the write is then reported as done.
                if (state != StateProbeResult::unknown) now = state == StateProbeResult::lit;
            }
    }
    if (now && *now != *want)
        return outcome(false,
                       def.label + ": pressed but state reads " + (*now ? "on" : "off") + ", wanted " + word,
                       before);
    return outcome(true, def.label + " \u2192 " + word, before);
}

// Opens the pop-up and presses the item titled `title`; closes the menu with Escape when it has none.
bool pressPopupMenuItem(LogicInspector& logic, const AXElement& popup, const std::string& title) {
    AXBackend& ax = logic.services().ax;
    Clock& clock = logic.services().clock;
    if (ax.performAction(popup, "AXPress") != AXError::Success) return false;
    // The menu needs time to open before its items can be found among the pop-up's children.
    clock.sleepSeconds(0.5);
    for (const auto& child : ax::children(ax, popup)) {
        std::optional<AXElement> item;
        AXLocator::walkInternal(ax, child, 0, 5, [&](const AXElement& e) {
            if (ax::string(ax, e, "AXRole") == "AXMenuItem" &&
                text::equalsIgnoringCase(ax::string(ax, e, "AXTitle"), title)) {
                item = e;
                return false;
            }
            return true;
        });
        if (item) {
            // The result of this press is not examined; true means only that an item was found and
            // pressed. The caller reads the pop-up afterwards to learn whether the choice took
            // effect.
            ax.performAction(*item, "AXPress");
            clock.sleepSeconds(0.3);
            return true;
        }
    }
    // Escape goes to the running Logic's own process (whatever its bundle identifier), marked as the
    // application's own so that the raised input shield lets it close the menu.
    if (auto app = logic.logicApplication(); app && app->pid > 0)
        PostedKeys::press(logic.services().events, logic.services().clock, app->pid, keycode::Escape, 0, 0);
    return false;
}

// Resolves the text to an option, then works in one of two ways. A pop-up or menu button is given
// the option's label, while for any other control, or none, the option's own button is found and
// pressed.
PluginWriteResult writeSelector(LogicInspector& logic, const ParameterDef& def, const std::string& value,
                                const AXElement& window, const PluginMap& map,
                                const std::optional<std::string>& before,
                                const std::optional<AXElement>& control) {
    AXBackend& ax = logic.services().ax;
    if (!def.options || def.options->empty())
        return outcome(false, def.label + " has no options defined in map", before);
    const std::string wanted = text::lowercase(value);
    const ParameterOption* option = nullptr;
    // Ids are searched completely before labels, so an id wins over another option's label. If
    // option "a" is labelled "B" and option "b" is labelled "A", the text "B" selects option "b".
    for (const auto& o : *def.options)
        if (text::lowercase(o.id) == wanted) {
            option = &o;
            break;
        }
    if (!option)
        for (const auto& o : *def.options)
            if (text::lowercase(o.label) == wanted) {
                option = &o;
                break;
            }
    if (!option) {
        std::vector<std::string> all;
        // Lists both forms because either is accepted as input.
        for (const auto& o : *def.options) all.push_back(o.id + " (" + o.label + ")");
        return outcome(false,
                       def.label + ": unknown option '" + value + "'. Available: " + text::join(all, ", "),
                       before);
    }
    const std::string success = def.label + " \u2192 " + option->label;
    // The label must come back as text; a pop-up that reports a number or nothing does not confirm
    // the choice.
    auto shows = [&](const AXElement& control) {
        auto v = ax.copyAttributeValue(control, "AXValue");
        return v.ok() && v.value.text() && text::equalsIgnoringCase(*v.value.text(), option->label);
    };
    if (control) {
        const std::string role = ax::string(ax, *control, "AXRole");
        if (role == "AXPopUpButton" || role == "AXMenuButton") {
            // Setting the value directly avoids opening a menu. A successful return does not prove
            // the pop-up changed, so it is read back, and the menu is tried if the label does not
            // show.
            if (ax.setAttributeValue(*control, "AXValue", AXValue(option->label)) == AXError::Success) {
                logic.services().clock.sleepSeconds(0.1);
                if (shows(*control)) return outcome(true, success, before);
            }
            if (pressPopupMenuItem(logic, *control, option->label) && shows(*control))
                return outcome(true, success, before);
            // A pop-up ends here and never goes on to the per-option buttons below.
            return outcome(false, def.label + ": popup didn't accept value '" + option->label + "'", before);
        }
    }
    auto button = findControl(logic, option->editorAX, window);
    if (!button) return notFoundError(logic, def, map, window, before);
    if (ax.performAction(*button, "AXPress") != AXError::Success)
        return outcome(false, "AXPress failed for " + def.label + " \u2192 " + option->label, before);
    logic.services().clock.sleepSeconds(0.05);
    const auto now = readDisplay(logic, def, window);
    // Only a reading that contradicts the option is a failure; an unreadable display leaves the
    // successful press as the answer. The comparison is with the label, not the id.
    if (now && !text::equalsIgnoringCase(*now, option->label))
        return outcome(false, def.label + ": pressed " + option->label + " but it reads " + *now, before);
    return outcome(true, success, before);
}

}  // namespace

// Matches prefixes so that trailing text does no harm: what follows the number in "4.0:1" is ":1",
// which gives "ratio". A bare "s" must match whole, otherwise "st" would be taken for time. An
// unlisted unit forms a group of its own and matches only itself, ignoring case.
std::string unitGroup(const std::string& unit) {
    const std::string u = text::lowercase(unit);
    auto starts = [&](const char* p) { return text::startsWith(u, p); };
    if (starts("khz") || starts("hz")) return "freq";
    if (starts("ms") || starts("sec") || u == "s") return "time";
    if (starts("db")) return "db";
    if (starts("%")) return "pct";
    if (starts(":") || starts("x")) return "ratio";
    if (starts("st")) return "semitones";
    return u;
}

// Surrounding spaces and case are ignored, so " ON " gives true. An empty result means the word is
// not recognised and must not be read as "off".
std::optional<bool> parseBoolean(const std::string& raw) {
    const std::string t = text::lowercase(text::trimSpaces(raw));
    static const std::set<std::string> on = {"on", "1", "true", "yes", "enable", "enabled"};
    static const std::set<std::string> off = {"off", "0", "false", "no", "disable", "disabled"};
    if (on.count(t)) return true;
    if (off.count(t)) return false;
    return std::nullopt;
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kLeadingValue(R"(^\s*([-+]?\d+(?:\.\d+)?))");
}  // namespace

// Returns frequencies in Hz and times in ms: "1.5 kHz" gives 1500 and "2 s" gives 2000. The `unit`
// argument only decides whether the text is accepted: "3 dB" is rejected for "Hz", while a bare
// "3" passes.
std::optional<double> parseLeadingNumber(const std::string& raw, const std::optional<std::string>& unit) {
    const std::string normalized = NumberText::normalized(raw);
    re2::StringPiece input(normalized);
    std::string digits;
    // Consume moves `input` past the number, so what remains is the unit text examined below.
    if (!RE2::Consume(&input, kLeadingValue, &digits)) return std::nullopt;
    auto number = text::parseDouble(digits);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    const std::string rest = text::lowercase(text::trimSpaces(std::string(input)));
    if (unit && !rest.empty() && unitGroup(*unit) != unitGroup(rest)) return std::nullopt;
    if (text::startsWith(rest, "khz") || text::startsWith(rest, "sec") || rest == "s") return *number * 1000;
    return *number;
}

// Finds the pair of neighbouring points around the display value and interpolates between them.
// With displays -60, -20 and 0 at raw 0, 100 and 200, a display of -10 lies halfway along the
// second pair and gives 150. Values beyond either end give that end's raw value.
std::int64_t invertTable(double display, const std::vector<CurvePoint>& table) {
    if (table.empty()) return 0;
    // The two ends decide the direction, so tables whose display falls as raw rises work too; the
    // comparisons below are mirrored for them.
    const bool upward = table.front().display <= table.back().display;
    auto atOrBefore = [upward](double a, double b) { return upward ? a <= b : a >= b; };
    if (atOrBefore(display, table.front().display)) return table.front().raw;
    if (table.size() == 1 || atOrBefore(table.back().display, display)) return table.back().raw;
    for (std::size_t k = 1; k < table.size(); ++k) {
        const CurvePoint& a = table[k - 1];
        const CurvePoint& b = table[k];
        const bool encloses = upward ? (a.display <= display && display <= b.display)
                                     : (a.display >= display && display >= b.display);
        if (!encloses) continue;
        // Two points with practically the same display would mean dividing by almost zero, so the
        // earlier point is taken.
        if (std::fabs(b.display - a.display) < 1e-9) return a.raw;
        const double r =
            static_cast<double>(a.raw) + (display - a.display) / (b.display - a.display) *
                                             (static_cast<double>(b.raw) - static_cast<double>(a.raw));
        return raw::rounded(r).value_or(a.raw);
    }
    // With finite numbers a pair is found above, because the value lies strictly between the two
    // ends. A NaN compares false everywhere and ends here.
    return table.back().raw;
}

// A table of two or more points takes precedence over the bounds; a shorter one is ignored. An
// empty result means the map cannot describe the conversion.
std::optional<std::int64_t> rawFromDisplay(double display, const ParameterDef& def) {
    if (def.curveTable && def.curveTable->size() >= 2) return invertTable(display, *def.curveTable);
    // Raw bounds must rise, but display bounds may run either way. They only have to differ, since
    // their difference is the divisor below.
    if (!def.rawMin || !def.rawMax || !def.displayMin || !def.displayMax || !(*def.rawMin < *def.rawMax) ||
        *def.displayMax == *def.displayMin)
        return std::nullopt;
    const double dMin = *def.displayMin, dMax = *def.displayMax;
    // Position along the display range. For displays -60 to 0 over raw 0 to 1000, a display of -15
    // gives 0.75 and so raw 750.
    double t = (display - dMin) / (dMax - dMin);
    const ParameterCurve curve = def.curve.value_or(ParameterCurve::linear);
    // On a logarithmic scale equal ratios take equal distances: 200 within 20 to 20000 is one
    // third of the way, which is 300 on raw 0 to 900. If either bound is not positive the linear
    // position stands.
    if (curve == ParameterCurve::logarithmic && dMin > 0 && dMax > 0)
        t = std::log(display / dMin) / std::log(dMax / dMin);
    else if (curve == ParameterCurve::exponential)
        t = std::log2(t + 1);
    // The logarithm of zero or a negative number is not finite, and clamping cannot repair a NaN,
    // so an end is chosen before the clamp. A display of 0 on a scale from 20 to 20000 gives
    // rawMin.
    if (!std::isfinite(t)) return display <= dMin ? *def.rawMin : *def.rawMax;
    t = std::clamp(t, 0.0, 1.0);
    const double lo = static_cast<double>(*def.rawMin), hi = static_cast<double>(*def.rawMax);
    return raw::rounded(lo + t * (hi - lo));
}

// Does not test whether the dependencies are met; it words a message whenever the map lists some.
// It is therefore meant for use once a control has failed to turn up.
std::optional<std::string> dependencyErrorMessage(const ParameterDef& def, const PluginMap& map) {
    if (!def.dependsOn || def.dependsOn->empty()) return std::nullopt;
    std::vector<std::string> clauses;
    for (const auto& dependency : *def.dependsOn) {
        const ParameterDef* other = nullptr;
        for (const auto& p : map.parameters)
            if (p.id == dependency.parameterId) {
                other = &p;
                break;
            }
        std::vector<std::string> values;
        for (const auto& v : dependency.values) {
            // Ids stand in wherever the map offers no label, both for the values and for the
            // parameter they belong to.
            std::string shown = v;
            if (other && other->options)
                for (const auto& o : *other->options)
                    if (o.id == v) {
                        shown = o.label;
                        break;
                    }
            values.push_back(shown);
        }
        clauses.push_back((other ? other->label : dependency.parameterId) +
                          " must be one of: " + text::join(values, ", "));
    }
    return def.label + " isn't available in the current configuration. " + text::join(clauses, "; ") + ".";
}

// Gathers titles in the order the walk meets them, using the description when a button has no
// title. Duplicates are dropped by exact spelling, so "Fast" and "fast" would both be listed.
std::vector<std::string> collectEditorButtonTitles(LogicInspector& logic, const AXElement& window,
                                                   std::size_t cap) {
    AXBackend& ax = logic.services().ax;
    std::vector<std::string> titles;
    AXLocator::walkInternal(ax, window, 0, kDepthLimit, [&](const AXElement& e) {
        // Checked before the attributes are read, so a full list costs no further requests for
        // this element.
        if (titles.size() >= cap) return false;
        const std::string role = ax::string(ax, e, "AXRole");
        if (role == "AXButton" || role == "AXPopUpButton" || role == "AXMenuButton") {
            std::string title = ax::string(ax, e, "AXTitle");
            if (title.empty()) title = ax::string(ax, e, "AXDescription");
            title = text::trim(AXLocator::normalizedLabel(title));
            if (!title.empty() && !kSkippedTitles.count(text::lowercase(title)) &&
                std::find(titles.begin(), titles.end(), title) == titles.end())
                titles.push_back(title);
        }
        return true;
    });
    return titles;
}

// `known` may be null; otherwise it belongs to the caller and is both used and filled here. Only
// continuous and discrete parameters without a prerequisite enter it.
PluginWriteResult write(LogicInspector& logic, const ParameterDef& def, const std::string& value,
                        const AXElement& window, const PluginMap& map, KnownControls* known) {
    AXBackend& ax = logic.services().ax;
    const bool continuous = def.type == ParameterType::continuous || def.type == ParameterType::discrete;
    // A continuous control without a prerequisite is read once, raw value and description together,
    // for the value before and the value to put back.
    const bool readTogether = continuous && !def.writePrereq;
    std::optional<AXElement> control;
    std::optional<std::string> before;
    std::optional<ContinuousStart> alreadyRead;
    // The return value tells whether a remembered control can still be used. It is false when the
    // control no longer fits its target or its value cannot be read.
    auto readFound = [&](bool remembered) {
        if (readTogether) {
            // A control remembered from an earlier write is taken only while it still answers to the
            // map's target: a plug-in may give a knob another name or meaning on another page or mode.
            static const std::vector<std::string> kWithTarget{
                "AXValue", "AXValueDescription", "AXRole", "AXIdentifier",
                "AXTitle", "AXDescription",      "AXHelp"};
            // Both lists begin with value and description, so the lines below can use indices 0
            // and 1 for either. Dereferencing the target is valid since only parameters that have
            // one are remembered.
            auto values = remembered ? ax::copyAttributes(ax, *control, kWithTarget)
                                     : ax::copyAttributes(ax, *control, {"AXValue", "AXValueDescription"});
            if (remembered && !answersTo(*control, values, *def.editorAX)) return false;
            before = MappedPluginReader::continuousReading(def, values[0], values[1]).display;
            alreadyRead = continuousStart(values[0], values[1]);
            return values[0].has_value();
        }
        before = MappedPluginReader::readControl(logic, def, *control, window, nullptr).display;
        return true;
    };
    // The control is found once (or taken from the earlier writes while it still answers to the
    // map's target); a prerequisite press may change the window, so it is found again after one.
    const bool memoised = known && def.editorAX && known->count(def.id) && readTogether;
    if (memoised) {
        control = known->at(def.id);
        if (!readFound(true)) {
            // Forgetting the entry makes the search below run again, and the control found there
            // replaces it.
            known->erase(def.id);
            control.reset();
        }
    }
    if (!control) {
        if (known && readTogether && def.editorAX) {
            // One reading of the window finds this control and every other one later writes may
            // take again (each still checked against its target before it is used), so that the
            // window is not searched from the top for each parameter in turn.
            const AXElementIndex index = AXElementIndex::build(ax, window, kDepthLimit);
            control = index.find(*def.editorAX);
            for (const auto& other : map.parameters) {
                const bool otherTogether =
                    (other.type == ParameterType::continuous || other.type == ParameterType::discrete) &&
                    !other.writePrereq;
                // Entries already held are kept as they are; each is checked when its own
                // parameter is next written.
                if (!otherTogether || !other.editorAX || known->count(other.id)) continue;
                if (auto found = index.find(*other.editorAX)) (*known)[other.id] = *found;
            }
        } else {
            control = findControl(logic, def.editorAX, window);
        }
        if (control) {
            // The result is ignored here: a control just found is used even if its value cannot be
            // read, and the write then works without a starting point.
            readFound(false);
            if (known && readTogether) (*known)[def.id] = *control;
        }
    }
    // `before` was taken ahead of this press, so it tells what the parameter showed before
    // anything was touched. The new search replaces the control even when it finds none, and the
    // write then reports it as not found.
    if (def.writePrereq) {
        ensureWritePrereq(logic, def, map, window);
        control = findControl(logic, def.editorAX, window);
    }
    switch (def.type) {
        case ParameterType::continuous:
        case ParameterType::discrete:
            return writeContinuous(logic, def, value, window, map, before, control, alreadyRead);
        case ParameterType::toggle:
            return writeToggle(logic, def, value, window, map, before, control);
        case ParameterType::radio:
        case ParameterType::selector:
            return writeSelector(logic, def, value, window, map, before, control);
        // A momentary button has no lasting state to read back, so a successful press is the whole
        // result.
        case ParameterType::momentary: {
            if (!control) return notFoundError(logic, def, map, window, before);
            if (logic.services().ax.performAction(*control, "AXPress") != AXError::Success)
                return outcome(false, "AXPress failed for " + def.label, before);
            return outcome(true, "Pressed " + def.label, before);
        }
        case ParameterType::text:
            return outcome(false, "Cannot write read-only text parameter " + def.label, before);
    }
    return outcome(false, "Cannot write " + def.label, before);
}

}  // namespace velmora::MappedPluginWriter
