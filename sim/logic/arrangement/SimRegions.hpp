#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/logic/SimComponent.hpp"

namespace velmora::sim {

class SimLogic;

// One region on a track's lane.
struct SimRegion {
    std::string name;
    int startBar = 1;
    int endBar = 2;
    bool selected = false;
};

// The regions of the Tracks area: one lane per shown track inside "Tracks contents", described
// "Track N “Name”", holding the track's regions in order. A region's help text gives its bar span
// ("“Verse” from 5 bars to 9 bars"); "AXSelected" reads and writes its selection.
class SimRegions final : public SimComponent {
  public:
    explicit SimRegions(SimLogic& logic) : logic_(logic) {}

    void add(int trackId, SimRegion region) { regions_[trackId].push_back(std::move(region)); }
    std::vector<SimRegion>& regions(int trackId) { return regions_[trackId]; }

    bool owns(const std::string& nodeKey) const override;
    void decorateWindow(int windowId, NodeSpec& window) const override;
    std::optional<AXError> writeAttribute(SimNode& node, const std::string& attribute,
                                          const AXValue& value) override;

  private:
    SimLogic& logic_;
    std::map<int, std::vector<SimRegion>> regions_;
};

}  // namespace velmora::sim
