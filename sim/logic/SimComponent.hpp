#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/AXTypes.hpp"
#include "platform/Events.hpp"
#include "sim/ax/SimNode.hpp"

namespace velmora::sim {

// A part of the simulated Logic with its own model, view and behaviour (controls, menus, the Mixer,
// plug-in windows, …). SimLogic asks each component in turn, in the order they were added, before
// answering by itself; a component answers only for the nodes it built (`owns`).
class SimComponent {
  public:
    virtual ~SimComponent() = default;

    virtual bool owns(const std::string& nodeKey) const = 0;

    // View: add nodes to a window (0: the project main window, else a SimWindow id) or to the top
    // level of the application (windows and menus of its own).
    virtual void decorateWindow(int /*windowId*/, NodeSpec& /*window*/) const {}
    virtual void contributeTopLevel(std::vector<NodeSpec>& /*topLevel*/) const {}
    // Its items in the menus of the application's menu bar (SimMenuBar finds a menu by its title).
    virtual void decorateMenuBar(NodeSpec& /*bar*/) const {}
    // The process ended: what lived only in it (open windows, menus, a field being edited) is gone.
    virtual void processEnded() {}

    // Behaviour: nothing means "not mine".
    virtual std::optional<AXResult<AXValue>> readAttribute(SimNode&, const std::string&) {
        return std::nullopt;
    }
    virtual std::optional<AXError> writeAttribute(SimNode&, const std::string&, const AXValue&) {
        return std::nullopt;
    }
    virtual std::optional<AXError> performAction(SimNode&, const std::string&) { return std::nullopt; }
    virtual std::optional<AXResult<AXValue>> parameterizedAttribute(SimNode&, const std::string&,
                                                                    const AXValue&) {
        return std::nullopt;
    }
    // An input event Logic received; true when the component consumed it.
    virtual bool handleEvent(const InputEvent&) { return false; }
};

}  // namespace velmora::sim
