/*
 * Keeps the simulated plug-ins' parameter lists and the raw integer position of each control,
 * keyed by track and slot. A built-in list is loaded at construction; an instance's values are
 * filled in from it the first time that track and slot are asked for. Reads and writes both go
 * through instance(), and the value arrays run parallel to the type's parameter list, so an index
 * means the same in both. setRaw() and write() store first and then tell the change handler.
 * Conversion from a raw position to a shown number or text is separate and needs no instance.
 */
#include "sim/logic/plugins/SimPluginParameters.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace velmora::sim {

namespace {

// The raw range starts at the struct's default of 0, so `rawMax` is also the number of steps. With
// 600 steps from -60 to 0 dB a step is 0.1 dB, and an initial 400 reads "-20.0 dB".
SimParameterSpec slider(std::string name, std::string id, int rawMax, double low, double high,
                        std::string unit, int initial, SimLaw law = SimLaw::linear) {
    SimParameterSpec s;
    s.name = std::move(name);
    s.id = std::move(id);
    s.rawMax = rawMax;
    s.low = low;
    s.high = high;
    s.unit = std::move(unit);
    s.initial = initial;
    s.law = law;
    return s;
}

// Builds a switch, pop-up or word slider whose raw value counts choices from 0. Kinds other than a
// checkbox need at least one choice, or the upper bound would fall below the lower one that
// clamping relies on.
SimParameterSpec choice(std::string name, std::string id, SimControlKind kind,
                        std::vector<std::string> choices, int initial,
                        SimEditorStyle style = SimEditorStyle::standard) {
    SimParameterSpec s;
    s.name = std::move(name);
    s.id = std::move(id);
    s.kind = kind;
    // Read the size before `choices` is moved from below. Four choices give raw values 0 to 3; a
    // checkbox has an empty list and is fixed at 0 to 1.
    s.rawMax = kind == SimControlKind::checkbox ? 1 : static_cast<int>(choices.size()) - 1;
    s.choices = std::move(choices);
    s.initial = initial;
    s.editorStyle = style;
    return s;
}

// The value with `decimals` digits after a point, then `unit`, whatever the process's locale (the
// plug-in draws its own text).
std::string printed(double value, int decimals, std::string_view unit = {}) {
    // Room for any finite double in fixed notation: up to 309 digits before the point, a sign, the
    // point and the few decimals asked for here.
    char buffer[400];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr;
    return std::string(buffer, end) + std::string(unit);
}

// The order of parameters within a type is part of the data: values, table rows and editor cells
// are all addressed by it. Inserting one in the middle shifts the index of those after it.
std::vector<SimPluginType> catalogue() {
    using K = SimControlKind;
    std::vector<SimPluginType> out;

    SimPluginType compressor{"Compressor", {}, true, false};
    // Initial values are raw steps, not units. Ratio starts at 408 of 1000 on a logarithmic law
    // from 1 to 30, which is 30 to the power 0.408, shown as "4.0:1".
    compressor.parameters = {
        slider("Threshold", "threshold", 600, -60, 0, "dB", 400),
        slider("Ratio", "ratio", 1000, 1, 30, ":1", 408, SimLaw::logarithmic),
        slider("Attack", "attack", 1000, 0.1, 200, "ms", 700, SimLaw::logarithmic),
        slider("Release", "release", 1000, 5, 5000, "ms", 400, SimLaw::logarithmic),
        slider("Make Up", "makeup", 480, 0, 24, "dB", 60),
        slider("Knee", "knee", 100, 0, 1, "", 20),
        choice("Circuit Type", "circuit", K::popup, {"Platinum", "VCA", "FET", "Opto"}, 1,
               SimEditorStyle::valueless),
        choice("Limiter", "limiter", K::checkbox, {}, 0, SimEditorStyle::valueless),
        choice("Auto Gain", "autogain", K::popup, {"Off", "0 dB", "-12 dB"}, 1),
        slider("Mix", "mix", 100, 0, 100, "%", 100),
    };
    out.push_back(compressor);

    SimPluginType eq{"Channel EQ", {}, true, false};
    eq.parameters = {
        slider("Gain", "gain", 480, -24, 24, "dB", 240),
        slider("Low Cut Frequency", "lowcut", 1000, 20, 20000, "Hz", 0, SimLaw::logarithmic),
        slider("High Cut Frequency", "highcut", 1000, 20, 20000, "Hz", 1000, SimLaw::logarithmic),
    };
    // Each band appends four parameters after the three shared ones, so band n starts at index 3 +
    // 4 * (n - 1): band 2 at 7, band 3 at 11.
    for (int band = 1; band <= 3; ++band) {
        const std::string b = "Band " + std::to_string(band);
        const std::string id = "band" + std::to_string(band);
        // Band 2 starts as "Unused" (raw 0), the other two as "Used" (raw 1).
        eq.parameters.push_back(
            choice(b + " Used", id + "used", K::popup, {"Unused", "Used"}, band == 2 ? 0 : 1));
        // The bands start at raw 500, 700 and 900, so they are spread upwards. Raw 500 is the
        // middle of the logarithmic range, about 632 Hz.
        eq.parameters.push_back(slider(b + " Frequency", id + "freq", 1000, 20, 20000, "Hz", 300 + 200 * band,
                                       SimLaw::logarithmic));
        eq.parameters.push_back(slider(b + " Gain", id + "gain", 480, -24, 24, "dB", 240));
        eq.parameters.push_back(slider(b + " Q", id + "q", 1000, 0.1, 100, "", 300, SimLaw::logarithmic));
    }
    out.push_back(eq);

    SimPluginType gate{"Noise Gate", {}, true, false};
    gate.parameters = {
        slider("Threshold", "threshold", 1000, -100, 0, "dB", 500),
        slider("Reduction", "reduction", 1000, -100, 0, "dB", 0),
        slider("Attack", "attack", 200, 0, 200, "ms", 20),
        slider("Hold", "hold", 500, 0, 500, "ms", 50),
        slider("Release", "release", 1000, 2, 2000, "ms", 500, SimLaw::logarithmic),
        choice("Mode", "mode", K::words, {"Gate", "Ducker"}, 0),
        choice("Side Chain Filter", "scfilter", K::checkbox, {}, 0),
    };
    out.push_back(gate);

    // A third-party reverb: Logic's Controls view shows only knob positions; its face shows values.
    SimPluginType verb{"SpaceVerb", {}, false, true};
    // With only 100 steps the positions are coarse: one step of PreDelay is 5 ms, so its initial
    // raw 4 is 20 ms, while the Controls view shows "0.04" for it.
    verb.parameters = {
        slider("Decay", "decay", 100, 0.2, 20, "s", 50, SimLaw::logarithmic),
        slider("PreDelay", "predelay", 100, 0, 500, "ms", 4),
        slider("Size", "size", 100, 0, 100, "%", 60),
        slider("HighCut", "highcut", 100, 1000, 20000, "Hz", 77, SimLaw::logarithmic),
        slider("Mix", "mix", 100, 0, 100, "%", 25),
    };
    out.push_back(verb);

    SimPluginType delay{"Stereo Delay", {}, true, false};
    // Note and Sync Time offer the same choices through different controls, a pop-up and a word
    // slider. Both start at raw 1, "1/8".
    delay.parameters = {
        choice("Sync", "sync", K::checkbox, {}, 1),
        choice("Note", "note", K::popup, {"1/4", "1/8", "1/16", "1/32"}, 1),
        choice("Sync Time", "synctime", K::words, {"1/4", "1/8", "1/16", "1/32"}, 1),
        slider("Feedback", "feedback", 100, 0, 100, "%", 35),
        slider("Mix", "mix", 100, 0, 100, "%", 20),
    };
    out.push_back(delay);

    SimPluginType companion{"Velmora Plugin", {}, true, false};
    companion.parameters = {
        choice("Analysis", "analysis", K::checkbox, {}, 1),
        choice("Meter Mode", "metermode", K::popup, {"Peak", "RMS", "LUFS"}, 2),
        slider("Input Trim", "trim", 240, -12, 12, "dB", 120),
    };
    out.push_back(companion);
    return out;
}

}  // namespace

// The fallback stays outside `types_`, so a lookup of an unknown name never adds an entry to the
// catalogue.
SimPluginParameters::SimPluginParameters() {
    for (auto& t : catalogue()) add(std::move(t));
    fallback_.name = "";
    fallback_.parameters = {slider("Mix", "mix", 100, 0, 100, "%", 100)};
}

void SimPluginParameters::add(SimPluginType type) {
    std::string name = type.name;
    types_[name] = std::move(type);
    // Drops the values of all instances, not just those of this type, because a replaced type may
    // have other parameters at the same indices. The change handler is not called for this.
    values_.clear();
}

// The reference points into `types_` or at `fallback_`; adding a type of the same name overwrites
// what it refers to.
const SimPluginType& SimPluginParameters::type(const std::string& plugin) const {
    auto it = types_.find(plugin);
    return it == types_.end() ? fallback_ : it->second;
}

// Creates or resets the entry on demand, even from a const read, which is why `values_` is
// mutable. Asking for the same track and slot under another plug-in name discards the earlier
// values. The reference does not survive add().
SimPluginParameters::Instance& SimPluginParameters::instance(int trackId, std::size_t slot,
                                                             const std::string& plugin) const {
    auto& entry = values_[{trackId, slot}];
    // The empty check also catches a newly made entry when the plug-in's name is itself empty and
    // so equals the default.
    if (entry.plugin != plugin || entry.values.empty()) {
        entry.plugin = plugin;
        entry.values.clear();
        for (const auto& p : type(plugin).parameters) entry.values.push_back(p.initial);
        // Keeps `motion` as long as `values`, so an index checked against one is good for the
        // other. Old lags and pending writes are dropped with it.
        entry.motion.assign(entry.values.size(), Motion{});
    }
    return entry;
}

// Runs the handler synchronously, after the new value is stored, so the handler already reads the
// new state.
void SimPluginParameters::changed(int trackId, std::size_t slot, const std::string& plugin) {
    if (onChange_) onChange_(trackId, slot, plugin);
}

int SimPluginParameters::raw(int trackId, std::size_t slot, const std::string& plugin,
                             std::size_t index) const {
    const auto& values = instance(trackId, slot, plugin).values;
    return index < values.size() ? values[index] : 0;
}

std::vector<int> SimPluginParameters::raws(int trackId, std::size_t slot, const std::string& plugin) const {
    return instance(trackId, slot, plugin).values;
}

// Bypasses the parameter's `writes` rule, starts no display lag and moves no linked parameter. An
// index out of range is ignored, and setting the value it already has does not call the handler.
void SimPluginParameters::setRaw(int trackId, std::size_t slot, const std::string& plugin, std::size_t index,
                                 int raw) {
    auto& values = instance(trackId, slot, plugin).values;
    const auto& params = type(plugin).parameters;
    if (index >= values.size() || index >= params.size()) return;
    const int clamped = std::clamp(raw, params[index].rawMin, params[index].rawMax);
    if (clamped == values[index]) return;
    values[index] = clamped;
    changed(trackId, slot, plugin);
}

// Checks come in a fixed order: the index, then the number, then the parameter's own rule. Only a
// value that really changes reaches the motion record, the linked parameter and the handler.
AXError SimPluginParameters::write(int trackId, std::size_t slot, const std::string& plugin,
                                   std::size_t index, const AXValue& requested, Clock::TimePoint now) {
    Instance& inst = instance(trackId, slot, plugin);
    const auto& params = type(plugin).parameters;
    if (index >= inst.values.size() || index >= params.size()) return AXError::InvalidUIElement;
    const SimParameterSpec& param = params[index];
    const double* number = requested.number();
    // The bound on the size keeps the rounded number inside an int before the cast below.
    if (!number || !std::isfinite(*number) || std::fabs(*number) > 1e9) return AXError::IllegalArgument;
    const int target = std::clamp(static_cast<int>(std::lround(*number)), param.rawMin, param.rawMax);
    Motion& motion = inst.motion[index];
    switch (param.writes) {
        case SliderWrites::Refuse:
            return AXError::CannotComplete;
        case SliderWrites::Ignore:
            return AXError::Success;
        case SliderWrites::SecondWrite:
            // The first write is only remembered, though it answers Success; the same target must
            // come again to land. Another target replaces it, so writes of 10, 20, 20 move the
            // control on the third. Targets are compared after rounding and clamping.
            if (motion.pendingSecondWrite != target) {
                motion.pendingSecondWrite = target;
                return AXError::Success;
            }
            // Forgotten once it lands, so the next move needs two writes again.
            motion.pendingSecondWrite.reset();
            break;
        case SliderWrites::Accept:
            break;
    }
    if (target == inst.values[index]) return AXError::Success;
    // Taken before the value is overwritten, since the linked parameter moves by this difference.
    const int delta = target - inst.values[index];
    motion.shownBefore = inst.values[index];
    motion.movedAt = now;
    motion.moved = true;
    inst.values[index] = target;
    // The link is by name and goes one level deep: the moved parameter's own `drags` and `writes`
    // are not consulted. Going from 40 to 55 moves a linked value of 90 by 15, clamped to 100 if
    // that is its maximum. One handler call covers both.
    if (!param.drags.empty())
        for (std::size_t j = 0; j < params.size(); ++j)
            if (j != index && params[j].name == param.drags) {
                inst.motion[j].shownBefore = inst.values[j];
                inst.motion[j].movedAt = now;
                inst.motion[j].moved = true;
                inst.values[j] = std::clamp(inst.values[j] + delta, params[j].rawMin, params[j].rawMax);
            }
    changed(trackId, slot, plugin);
    return AXError::Success;
}

int SimPluginParameters::shownRaw(int trackId, std::size_t slot, const std::string& plugin, std::size_t index,
                                  Clock::TimePoint now) const {
    const Instance& inst = instance(trackId, slot, plugin);
    const auto& params = type(plugin).parameters;
    if (index >= inst.values.size() || index >= params.size()) return 0;
    const Motion& motion = inst.motion[index];
    // At exactly `movedAt` plus the lag the new value shows, so a lag of zero shows it at once.
    if (motion.moved && now < motion.movedAt + params[index].displayLag) return motion.shownBefore;
    return inst.values[index];
}

// Maps the raw value to a fraction t from 0 to 1 and then through the law. An empty raw range
// gives t = 0, hence `low`, instead of a division by zero.
double SimPluginParameters::displayValue(const SimParameterSpec& param, int raw) {
    const int span = param.rawMax - param.rawMin;
    const double t =
        span > 0 ? (std::clamp(raw, param.rawMin, param.rawMax) - param.rawMin) / double(span) : 0.0;
    // The logarithm of the ratio needs positive bounds; other bounds use the linear formula below.
    if (param.law == SimLaw::logarithmic && param.low > 0 && param.high > 0)
        return param.low * std::exp(t * std::log(param.high / param.low));
    return param.low + (param.high - param.low) * t;
}

std::string SimPluginParameters::displayText(const SimParameterSpec& param, int raw) {
    if (param.kind == SimControlKind::checkbox) return raw == 1 ? "On" : "Off";
    if (param.kind == SimControlKind::popup || param.kind == SimControlKind::words) {
        // A raw value outside the list gives an empty text rather than reading past the choices.
        const int index = raw - param.rawMin;
        return index >= 0 && index < static_cast<int>(param.choices.size()) ? param.choices[index] : "";
    }
    const double v = displayValue(param, raw);
    if (param.unit == "dB") return printed(v, 1, " dB");
    // Large values change unit: 1500 ms reads "1.50 s", and 12000 Hz below reads "12.00 kHz".
    if (param.unit == "ms") return v >= 1000 ? printed(v / 1000, 2, " s") : printed(v, 1, " ms");
    if (param.unit == "s") return printed(v, 2, " s");
    if (param.unit == "Hz") return v >= 1000 ? printed(v / 1000, 2, " kHz") : printed(v, 0, " Hz");
    if (param.unit == ":1") return printed(v, 1, ":1");
    if (param.unit == "%") return printed(v, 0, "%");
    return printed(v, 2);
}

// Shows the position along the raw range and ignores the law: raw 408 of 1000 gives "0.41"
// whatever value it stands for.
std::string SimPluginParameters::positionText(const SimParameterSpec& param, int raw) {
    const int span = param.rawMax - param.rawMin;
    return printed(span > 0 ? (raw - param.rawMin) / double(span) : 0.0, 2);
}

}  // namespace velmora::sim
