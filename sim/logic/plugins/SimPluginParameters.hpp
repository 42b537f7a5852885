#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmora::sim {

// What kind of control a plug-in parameter is in Logic's Controls view.
enum class SimControlKind {
    slider,    // a slider with a readout of the value in its unit
    popup,     // a pop-up menu of `choices`
    checkbox,  // an on/off switch
    words,     // a slider whose readout shows one of `choices` per raw step
};

// How the plug-in's own editor shows a parameter to the accessibility API.
enum class SimEditorStyle {
    standard,   // the control with its value (sliders, check boxes, pop-ups)
    valueless,  // only pixels tell the state: a check box becomes a lit button, a pop-up a row of lit buttons
};

// The display law of a slider between its raw bounds.
enum class SimLaw { linear, logarithmic };

// One parameter of a simulated plug-in type.
struct SimParameterSpec {
    std::string name;  // the label in the Controls view and on the face
    std::string id;    // the "AXIdentifier" of its control in the plug-in's own editor
    SimControlKind kind = SimControlKind::slider;
    int rawMin = 0;
    int rawMax = 100;
    int initial = 0;
    double low = 0;   // displayed value at rawMin
    double high = 1;  // displayed value at rawMax
    SimLaw law = SimLaw::linear;
    std::string unit;                  // "dB", "ms", "s", "Hz", ":1", "%" or empty
    std::vector<std::string> choices;  // pop-up items, or the words of a word slider (raw - rawMin)
    SimEditorStyle editorStyle = SimEditorStyle::standard;
};

// A plug-in as the simulated Logic knows it: its parameters and what its two views expose.
struct SimPluginType {
    std::string name;
    std::vector<SimParameterSpec> parameters;
    bool editorExposesControls = true;   // false: the editor is pixels only (read by its face)
    bool controlsShowPositions = false;  // the Controls view's readouts show bare 0 to 1 positions
};

// The catalogue of plug-in types and the current raw values of every plug-in instance, keyed by
// track and slot. The plug-in windows draw and expose these values; writes change them here.
class SimPluginParameters {
  public:
    SimPluginParameters();

    // Adds or replaces a type; every instance starts again from its initial values.
    void add(SimPluginType type);
    // The type of a plug-in name; an unknown plug-in has one "Mix" slider.
    const SimPluginType& type(const std::string& plugin) const;

    // The instance's raw value of parameter `index` (its initial value until written).
    int raw(int trackId, std::size_t slot, const std::string& plugin, std::size_t index) const;
    // Sets a raw value, clamped into the parameter's range.
    void setRaw(int trackId, std::size_t slot, const std::string& plugin, std::size_t index, int raw);

    // The displayed value of a slider at a raw value, by its law.
    static double displayValue(const SimParameterSpec& spec, int raw);
    // The text Logic and the plug-in's face show for a raw value.
    static std::string displayText(const SimParameterSpec& spec, int raw);
    // A bare knob position from 0 to 1 with two decimals ("0.35").
    static std::string positionText(const SimParameterSpec& spec, int raw);

  private:
    std::map<std::string, SimPluginType> types_;
    SimPluginType fallback_;
    // (track, slot) → (plug-in name, raw values); a different plug-in in the slot starts afresh.
    mutable std::map<std::pair<int, std::size_t>, std::pair<std::string, std::vector<int>>> values_;
    std::vector<int>& instance(int trackId, std::size_t slot, const std::string& plugin) const;
};

}  // namespace velmora::sim
