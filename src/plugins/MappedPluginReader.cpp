/*
 * Reads the current values of mapped plug-in parameters from their controls' accessibility values
 * or, for toggles and choices without one, from pixels of the window's picture. `readAll` prepares
 * the element index and any needed picture once, then sends each definition through `read`, which
 * finds the control, and `readControl`, which picks the method by parameter type. Raw numbers
 * become display text through `rawToDisplay` and `formatDisplay`, unless the control's own
 * description ends in the expected unit. A value that cannot be read gives an empty `Reading`.
 */
#include "plugins/MappedPluginReader.hpp"

#include <algorithm>
#include <cmath>

#include "base/Text.hpp"
#include "kernel/AXLocator.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Workspace.hpp"
#include "plugins/MappedPluginWriter.hpp"
#include "plugins/PixelProbe.hpp"

namespace velmora::MappedPluginReader {

namespace {

// Used for both the direct search and the index, so either way a control is sought to the same
// depth.
constexpr int kDepthLimit = 15;
// Raw values are integers well inside the range a double holds exactly.
constexpr double kLargestRaw = 9.0e15;

std::optional<std::int64_t> integralValue(const AXResult<AXValue>& read) {
    if (!read.ok()) return std::nullopt;
    const double* n = read.value.number();
    // Refuses fractions such as 0.5 as well as non-finite and oversized numbers, so the cast below
    // loses nothing.
    if (!n || !std::isfinite(*n) || std::fabs(*n) > kLargestRaw || std::trunc(*n) != *n) return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

std::optional<std::string> nonEmptyText(const AXResult<AXValue>& read) {
    if (!read.ok() || !read.value.text() || read.value.text()->empty()) return std::nullopt;
    return *read.value.text();
}

std::optional<AXElement> findControl(AXBackend& ax, const AXTarget& target, const AXElement& window,
                                     const AXElementIndex* index) {
    // With an index the window is not searched again; `read` called without one searches it for
    // that single control.
    return index ? index->find(target) : AXLocator::find(ax, target, window, kDepthLimit);
}

// Options can carry probes of their own, so they are checked too; `readAll` takes no picture when
// this is false.
bool hasAnyProbe(const PluginMap& map) {
    for (const auto& p : map.parameters) {
        if (p.stateProbe) return true;
        if (p.options)
            for (const auto& o : *p.options)
                if (o.stateProbe) return true;
    }
    return false;
}

std::optional<StateProbeResult> probeState(LogicInspector& logic, const StateProbe& probe,
                                           const AXElement& window, const PluginWindowImage* snapshot) {
    // Declared outside the branch because `snapshot` may point to it until the pixel has been
    // sampled.
    std::optional<PluginWindowImage> own;
    if (!snapshot) {
        own = windowImage(logic, window);
        if (!own) return std::nullopt;
        snapshot = &*own;
    }
    auto pixel = PixelProbe::sample(*snapshot, probe.x, probe.y);
    if (!pixel) return std::nullopt;
    return PixelProbe::evaluate(*pixel, probe);
}

}  // namespace

std::optional<PluginWindowImage> windowImage(LogicInspector& logic, const AXElement& window) {
    auto app = logic.logicApplication();
    if (!app) return std::nullopt;
    return PluginWindowImage::capture(logic.services().windowServer, app->pid,
                                      AXLocator::frame(logic.services().ax, window));
}

// Expects the points in ascending raw order. Values beyond either end get that end's display, and
// values between are on a straight line: with points 0 to 0 and 100 to 50, raw 25 gives 12.5.
double interpolateTable(std::int64_t raw, const std::vector<CurvePoint>& table) {
    if (table.empty()) return 0;
    if (raw <= table.front().raw) return table.front().display;
    if (raw >= table.back().raw) return table.back().display;
    for (std::size_t k = 1; k < table.size(); ++k) {
        // Stops at the first point not below `raw`, so `raw` lies between that point and the one
        // before it.
        if (table[k].raw < raw) continue;
        const CurvePoint& a = table[k - 1];
        const CurvePoint& b = table[k];
        const double span = static_cast<double>(b.raw) - static_cast<double>(a.raw);
        if (span < 1) return a.display;
        return a.display +
               (b.display - a.display) * (static_cast<double>(raw) - static_cast<double>(a.raw)) / span;
    }
    return table.back().display;
}

std::optional<double> rawToDisplay(std::int64_t raw, const ParameterDef& def) {
    // A table of two or more points takes precedence over the curve formula; the limits are then
    // not needed.
    if (def.curveTable && def.curveTable->size() >= 2) return interpolateTable(raw, *def.curveTable);
    if (!def.displayMin || !def.displayMax || !def.rawMin || !def.rawMax || !(*def.rawMin < *def.rawMax))
        return std::nullopt;
    const double lo = static_cast<double>(*def.rawMin), hi = static_cast<double>(*def.rawMax);
    const double r = std::clamp(static_cast<double>(raw), lo, hi);
    const double t = (r - lo) / (hi - lo);
    const double dMin = *def.displayMin, dMax = *def.displayMax;
    const ParameterCurve curve = def.curve.value_or(ParameterCurve::linear);
    // Equal steps of `t` multiply the value by equal factors: from 20 to 20000, halfway gives
    // about 632. A limit of zero or below has no such ratio, so the value then falls through to
    // the straight line.
    if (curve == ParameterCurve::logarithmic && dMin > 0 && dMax > 0) return dMin * std::pow(dMax / dMin, t);
    // The factor runs from 0 at `t` = 0 to 1 at `t` = 1, so both limits are met exactly; halfway
    // from 0 to 100 gives about 41.4.
    if (curve == ParameterCurve::exponential) return dMin + (dMax - dMin) * (std::pow(2.0, t) - 1);
    return dMin + (dMax - dMin) * t;
}

std::string formatDisplay(double value, const std::optional<std::string>& unit) {
    // Only the comparison ignores case; known units are written in a fixed spelling and others as
    // given. Milliseconds and hertz change unit from 1000 up, so 1500 ms reads "1.50 s".
    const std::string u = text::lowercase(unit.value_or(""));
    if (u == "db") return text::formatFixed(value, 1) + " dB";
    if (u == "ms")
        return std::fabs(value) >= 1000 ? text::formatFixed(value / 1000, 2) + " s"
                                        : text::formatFixed(value, 0) + " ms";
    if (u == "s" || u == "sec" || u == "seconds") return text::formatFixed(value, 2) + " s";
    if (u == "hz")
        return std::fabs(value) >= 1000 ? text::formatFixed(value / 1000, 2) + " kHz"
                                        : text::formatFixed(value, 0) + " Hz";
    if (u == "khz") return text::formatFixed(value, 2) + " kHz";
    if (u == ":1") return text::formatFixed(value, 1) + ":1";
    if (u == "%") return text::formatFixed(value, 0) + "%";
    if (u.empty()) return text::formatFixed(value, 2);
    std::string number = text::formatNumber(value);
    // Keeps a decimal in whole numbers, so "3" becomes "3.0". The letters leave exponents, "inf"
    // and "nan" alone.
    if (number.find_first_of(".en") == std::string::npos) number += ".0";
    return number + " " + *unit;
}

bool axDescUnitMatches(const std::string& axDesc, const std::string& expectedUnit) {
    const std::string d = text::trimSpaces(axDesc);
    std::size_t start = d.size();
    // Walks back from the end to a space, digit, point or sign, so "-6.0 dB" leaves "dB" and "4:1"
    // leaves ":1". A bare number leaves nothing and does not match.
    while (start > 0) {
        const unsigned char c = static_cast<unsigned char>(d[start - 1]);
        if (std::isspace(c) || std::isdigit(c) || c == '.' || c == '+' || c == '-') break;
        --start;
    }
    const std::string run = d.substr(start);
    if (run.empty()) return false;
    return MappedPluginWriter::unitGroup(text::lowercase(run)) ==
           MappedPluginWriter::unitGroup(text::lowercase(expectedUnit));
}

Reading read(LogicInspector& logic, const ParameterDef& def, const AXElement& window,
             const PluginWindowImage* snapshot, const AXElementIndex* index) {
    std::optional<AXElement> control;
    if (def.editorAX) control = findControl(logic.services().ax, *def.editorAX, window, index);
    if (!control) return {};
    return readControl(logic, def, *control, window, snapshot);
}

Reading readControl(LogicInspector& logic, const ParameterDef& def, const AXElement& found,
                    const AXElement& window, const PluginWindowImage* snapshot) {
    AXBackend& ax = logic.services().ax;
    const AXElement* control = &found;
    switch (def.type) {
        case ParameterType::continuous:
        case ParameterType::discrete: {
            // The raw value and its description at one moment, in one read.
            const auto values = ax::copyAttributes(ax, *control, {"AXValue", "AXValueDescription"});
            return continuousReading(def, values[0], values[1]);
        }
        case ParameterType::toggle: {
            // The pixel probe is tried only when the control gives no integer value.
            if (auto v = integralValue(ax.copyAttributeValue(*control, "AXValue")))
                return {std::to_string(*v), *v == 1 ? "on" : "off"};
            if (!def.stateProbe) return {};
            auto state = probeState(logic, *def.stateProbe, window, snapshot);
            // An undecided pixel gives an empty reading and is not taken for "off".
            if (!state || *state == StateProbeResult::unknown) return {};
            return *state == StateProbeResult::lit ? Reading{"1", "on"} : Reading{"0", "off"};
        }
        case ParameterType::radio:
        case ParameterType::selector: {
            // A text that matches an option's label or id, ignoring case, is reported as the map
            // spells it; other text is returned as both raw and display.
            if (auto s = nonEmptyText(ax.copyAttributeValue(*control, "AXValue"))) {
                if (def.options)
                    for (const auto& o : *def.options)
                        if (text::equalsIgnoringCase(o.label, *s) || text::equalsIgnoringCase(o.id, *s))
                            return {o.id, o.label};
                return {*s, *s};
            }
            if (!def.options) return {};
            // The first lit option in map order wins. Without a `snapshot`, each probe here takes
            // a window picture of its own.
            for (const auto& o : *def.options) {
                if (!o.stateProbe) continue;
                auto state = probeState(logic, *o.stateProbe, window, snapshot);
                if (state && *state == StateProbeResult::lit) return {o.id, o.label};
            }
            return {};
        }
        case ParameterType::momentary:
        case ParameterType::text:
            return {};
    }
    return {};
}

Reading continuousReading(const ParameterDef& def, const std::optional<AXValue>& value,
                          const std::optional<AXValue>& descriptionValue) {
    // Wrapped as a successful read so that the same checks apply as for a single attribute.
    auto v = value ? integralValue(AXResult<AXValue>{AXError::Success, *value}) : std::nullopt;
    if (!v) return {};
    const std::string description = text::trimSpaces(
        descriptionValue ? nonEmptyText(AXResult<AXValue>{AXError::Success, *descriptionValue}).value_or("")
                         : std::string());
    auto d = rawToDisplay(*v, def);
    // The control's own text is preferred to the computed one. Without it, a definition that lacks
    // usable limits still gives the raw value, with no display.
    if (!description.empty() && def.unit && axDescUnitMatches(description, *def.unit))
        return {std::to_string(*v), description};
    return {std::to_string(*v), d ? std::optional<std::string>(formatDisplay(*d, def.unit)) : std::nullopt};
}

std::vector<ParameterEntry> readAll(LogicInspector& logic, const PluginMap& map, const AXElement& window) {
    std::vector<ParameterEntry> out;
    if (map.parameters.empty()) return out;
    std::optional<PluginWindowImage> snapshot;
    // One picture serves all probes, so their states belong to the same moment. If it cannot be
    // taken, each probe tries for itself.
    if (hasAnyProbe(map)) snapshot = windowImage(logic, window);
    const AXElementIndex index = AXElementIndex::build(logic.services().ax, window, kDepthLimit);
    for (const auto& def : map.parameters) {
        Reading r = read(logic, def, window, snapshot ? &*snapshot : nullptr, &index);
        // Unreadable parameters get an entry too, so the result follows the map's parameters one
        // for one.
        out.push_back(ParameterEntry{def, std::move(r.raw), std::move(r.display), ParameterSource::map});
    }
    return out;
}

}  // namespace velmora::MappedPluginReader
