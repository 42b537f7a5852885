#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/logic/SimComponent.hpp"
#include "sim/logic/controls/SimSlider.hpp"

namespace velmora::sim {

class SimLogic;

// A group of continuous controls shown in one of Logic's windows (0: the project main window, else
// a SimWindow id): the view puts a group described `groupDescription` holding one "AXSlider" per
// control; reads of "AXValue" and "AXValueDescription" are answered live from the models (so lag
// and refusals show exactly), writes of "AXValue" and the increment and decrement actions go to them.
class SimSliderPanel final : public SimComponent {
  public:
    SimSliderPanel(SimLogic& logic, std::string name, int windowId, std::string groupDescription, Rect frame);

    // Adds a control (shown after the next refresh of Logic); the reference stays valid.
    SimSlider& add(SimSlider slider);
    SimSlider* slider(const std::string& id);
    std::string keyOf(const std::string& id) const { return prefix_ + id; }
    std::string groupKey() const { return prefix_ + "group"; }
    // The control's element as a client sees it (empty when it is not shown).
    AXElement element(const std::string& id) const;

    bool owns(const std::string& nodeKey) const override;
    void decorateWindow(int windowId, NodeSpec& window) const override;
    std::optional<AXResult<AXValue>> readAttribute(SimNode& node, const std::string& attribute) override;
    std::optional<AXError> writeAttribute(SimNode& node, const std::string& attribute,
                                          const AXValue& value) override;
    std::optional<AXError> performAction(SimNode& node, const std::string& action) override;

  private:
    SimSlider* sliderOfKey(const std::string& key);

    SimLogic& logic_;
    std::string prefix_;
    int windowId_;
    std::string groupDescription_;
    Rect frame_;
    std::vector<std::unique_ptr<SimSlider>> sliders_;
};

}  // namespace velmora::sim
