#pragma once

#include <map>
#include <memory>
#include <string>

#include "sim/logic/SimComponent.hpp"
#include "sim/logic/controls/SimSlider.hpp"

namespace velmora::sim {

class SimLogic;

// How the Inspector strip's fader and pan knob answer writes; the defaults are a normal desktop.
struct SimInspectorSlidersConfig {
    SliderWrites faderWrites = SliderWrites::Accept;
    SliderWrites panWrites = SliderWrites::Accept;
    Clock::Duration faderDisplayLag{};  // the readout shows the old level this long after a move
};

// Inspector strip controls of the selected track: volume fader ("volume fader", raw 0–255 mapped by
// the fader law), its readout ("volume fader level") and pan ("pan", raw -64…63). Reads
// are answered live from slider models kept per track, so lag and ignored writes show exactly; a
// landed write changes the track's level or pan in the project, which the Mixer follows.
class SimInspectorSliders final : public SimComponent {
  public:
    explicit SimInspectorSliders(SimLogic& logic, SimInspectorSlidersConfig config = {})
        : logic_(logic), config_(config) {}

    SimInspectorSlidersConfig& config() { return config_; }
    // The models of a track's controls (created on first use from the track's level and pan).
    SimSlider& fader(int trackId);
    SimSlider& pan(int trackId);

    bool owns(const std::string& nodeKey) const override;
    std::optional<AXResult<AXValue>> readAttribute(SimNode& node, const std::string& attribute) override;
    std::optional<AXError> writeAttribute(SimNode& node, const std::string& attribute,
                                          const AXValue& value) override;

  private:
    std::string faderDisplay(int trackId);

    SimLogic& logic_;
    SimInspectorSlidersConfig config_;
    std::map<int, std::unique_ptr<SimSlider>> faders_;
    std::map<int, std::unique_ptr<SimSlider>> pans_;
    std::map<int, double> faderSyncedDb_;
    std::map<int, int> panSynced_;
};

}  // namespace velmora::sim
