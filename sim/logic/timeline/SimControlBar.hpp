#pragma once

#include "sim/logic/SimComponent.hpp"

namespace velmora::sim {

class SimLogic;
struct SimTimeline;

// Logic's control bar in the project main window: the transport buttons (Stop, Play, Record,
// Cycle, Solo), the LCD with the "Playhead Position" display, tempo, time signature and locators,
// and the view toggles (Library, Inspector, Mixer, Editors, automation lanes) with what each one
// shows in the window. Space and the keypad's Enter and 0 drive the transport. Presses and keys
// take effect a moment later, as in Logic; the playhead display reads the live position.
class SimControlBar final : public SimComponent {
  public:
    static constexpr double kButtonDelay = 0.02;
    static constexpr double kKeyDelay = 0.05;

    explicit SimControlBar(SimLogic& logic) : logic_(logic) {}

    bool owns(const std::string& nodeKey) const override;
    void decorateWindow(int windowId, NodeSpec& window) const override;
    std::optional<AXResult<AXValue>> readAttribute(SimNode& node, const std::string& attribute) override;
    std::optional<AXError> writeAttribute(SimNode& node, const std::string& attribute,
                                          const AXValue& value) override;
    std::optional<AXError> performAction(SimNode& node, const std::string& action) override;
    bool handleEvent(const InputEvent& event) override;

    static std::string playKey() { return "transport/play"; }
    static std::string nestedPlayKey() { return "transport/nest/play"; }
    static std::string stopKey() { return "transport/stop"; }
    static std::string lcdKey() { return "transport/lcd"; }
    static std::string toggleKey(const std::string& name) { return "transport/toggle/" + name; }

  private:
    enum class Command { Play, Stop, Toggle };
    // Applies a transport command after `delay`, unless a fault makes Logic ignore it.
    void transport(Command command, double delay);
    SimTimeline& timeline() const;

    SimLogic& logic_;
};

}  // namespace velmora::sim
