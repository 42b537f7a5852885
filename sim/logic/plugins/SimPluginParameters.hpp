#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/AXTypes.hpp"
#include "platform/Clock.hpp"
#include "sim/logic/controls/SimSlider.hpp"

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

// How a pop-up of the Controls view (or of the plug-in's own editor) answers.
enum class SimPopupBehaviour {
    menu,          // a press opens its menu of `choices`; pressing or picking an item sets it
    directWrites,  // also takes an "AXValue" write of a choice's text
    currentOnly,   // its menu lists only the current choice (the plug-in hides the list)
    ignoresPicks,  // its menu lists every choice, but pressing or picking one changes nothing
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
    // How writes of the raw value land (sliders, word sliders): as Logic's own sliders do.
    SliderWrites writes = SliderWrites::Accept;
    Clock::Duration displayLag{};  // readouts show the old value this long after a move
    SimPopupBehaviour popup = SimPopupBehaviour::menu;
    // Linked controls: the parameter of this name moves by as many raw steps whenever this one is
    // written (empty: none).
    std::string drags{};
    // A paged editor: while the parameter named `pagedBy` is on (raw 1), this parameter's editor knob
    // stands for the parameter named `pageTwin` (its identifier, name, value and writes), and the twin
    // has no editor control of its own. Empty: the knob is always this parameter's.
    std::string pagedBy{};
    std::string pageTwin{};
};

// A plug-in as the simulated Logic knows it: its parameters and what its two views expose.
struct SimPluginType {
    std::string name;
    std::vector<SimParameterSpec> parameters;
    bool editorExposesControls = true;   // false: the editor is pixels only (read by its face)
    bool controlsShowPositions = false;  // the Controls view's readouts show bare 0 to 1 positions
    bool controlsUnlabelled = false;     // the Controls view's rows show their controls but no names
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
    // Every raw value of the instance, in parameter order.
    std::vector<int> raws(int trackId, std::size_t slot, const std::string& plugin) const;
    // Sets a raw value, clamped into the parameter's range (a press of a switch or of a choice).
    void setRaw(int trackId, std::size_t slot, const std::string& plugin, std::size_t index, int raw);
    // A write of the control's "AXValue" at `now`, answered as the parameter's `writes` say: rounded
    // to a whole position and clamped into the range when it lands. The platform's error code.
    AXError write(int trackId, std::size_t slot, const std::string& plugin, std::size_t index,
                  const AXValue& requested, Clock::TimePoint now);
    // The raw value a readout shows at `now`: the one before the last move while the display lags.
    int shownRaw(int trackId, std::size_t slot, const std::string& plugin, std::size_t index,
                 Clock::TimePoint now) const;

    // Hears every change of an instance's values (whoever plays the plug-in's sound follows them).
    using ChangeHandler = std::function<void(int trackId, std::size_t slot, const std::string& plugin)>;
    void setOnChange(ChangeHandler handler) { onChange_ = std::move(handler); }

    // The displayed value of a slider at a raw value, by its law.
    static double displayValue(const SimParameterSpec& param, int raw);
    // The text Logic and the plug-in's face show for a raw value.
    static std::string displayText(const SimParameterSpec& param, int raw);
    // A bare knob position from 0 to 1 with two decimals ("0.35").
    static std::string positionText(const SimParameterSpec& param, int raw);

  private:
    std::map<std::string, SimPluginType> types_;
    SimPluginType fallback_;
    // What one parameter of an instance remembers of its last move (lag, a pending second write).
    struct Motion {
        int shownBefore = 0;
        Clock::TimePoint movedAt{};
        bool moved = false;
        std::optional<int> pendingSecondWrite;
    };
    struct Instance {
        std::string plugin;
        std::vector<int> values;
        std::vector<Motion> motion;
    };
    // (track, slot) → the instance; a different plug-in in the slot starts afresh.
    mutable std::map<std::pair<int, std::size_t>, Instance> values_;
    ChangeHandler onChange_;
    Instance& instance(int trackId, std::size_t slot, const std::string& plugin) const;
    void changed(int trackId, std::size_t slot, const std::string& plugin);
};

}  // namespace velmora::sim
