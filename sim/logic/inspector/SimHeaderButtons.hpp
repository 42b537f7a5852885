#pragma once

#include <chrono>
#include <set>
#include <string>

#include "platform/Clock.hpp"
#include "sim/logic/SimComponent.hpp"

namespace velmora::sim {

class SimLogic;

// How the simulated mute, solo and record buttons behave; the defaults are a normal desktop.
struct SimHeaderButtonsConfig {
    Clock::Duration keyDelay = std::chrono::milliseconds(60);    // M or S has toggled the selected track
    Clock::Duration pressDelay = std::chrono::milliseconds(40);  // an Inspector strip button has acted
    bool ignoresKeys = false;                                    // fault: M and S change nothing
    bool stripIgnoresPresses = false;                            // fault: the strip's buttons change nothing
    std::set<int> unreadableTracks;  // fault: these headers' buttons give no value
};

// The buttons of the track headers and of the Inspector strip that mute, solo and arm a track: the
// headers' "Mute", "Solo" and "Record" check boxes show the model; the strip's "mute" and "solo"
// buttons and Logic's key commands M and S (on the selected track) change it, after a delay.
class SimHeaderButtons final : public SimComponent {
  public:
    explicit SimHeaderButtons(SimLogic& logic, SimHeaderButtonsConfig config = {})
        : logic_(logic), config_(std::move(config)) {}

    SimHeaderButtonsConfig& config() { return config_; }
    bool recordArmed(int trackId) const { return armed_.count(trackId) > 0; }

    bool owns(const std::string& nodeKey) const override;
    void decorateWindow(int windowId, NodeSpec& window) const override;
    std::optional<AXResult<AXValue>> readAttribute(SimNode& node, const std::string& attribute) override;
    std::optional<AXError> performAction(SimNode& node, const std::string& action) override;
    bool handleEvent(const InputEvent& event) override;

  private:
    // The track id of a header button key ("track/3/mute"), or 0.
    static int trackOfKey(const std::string& key);
    void toggle(int trackId, const std::string& which);

    SimLogic& logic_;
    SimHeaderButtonsConfig config_;
    std::set<int> armed_;
};

}  // namespace velmora::sim
