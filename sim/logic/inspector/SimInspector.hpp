#pragma once

#include "sim/logic/SimComponent.hpp"

namespace velmora::sim {

class SimLogic;
struct SimTrack;

// Logic's Inspector in the project main window, while it is shown: its channel-strip area (a "Mixer"
// layout area) with the selected track's strip and, beside it, the output channel's strip with its
// "bounce" button. Above the strips, the Inspector's boxes (Region, Track) with header buttons that
// fold them. Built from the project model on every refresh, so it follows the selection.
class SimInspector final : public SimComponent {
  public:
    static constexpr double kStripWidth = 140;

    explicit SimInspector(const SimLogic& logic) : logic_(logic) {}

    bool owns(const std::string& nodeKey) const override;
    void decorateWindow(int windowId, NodeSpec& window) const override;
    // The header buttons of the Inspector's boxes fold and unfold them; the "open" button of an
    // insert slot on the selected track's strip opens the slot's plug-in.
    std::optional<AXError> performAction(SimNode& node, const std::string& action) override;

    static std::string areaKey() { return "inspector/area"; }
    static std::string stripKey(const std::string& which) { return "inspector/strip/" + which; }

    // The strip area's frame in the main window (accessibility coordinates).
    Rect areaFrame() const;

  private:
    // The "open" button of an insert slot on the selected track's strip; nothing for any other press.
    std::optional<AXError> pressInsertOpen(SimNode& node, const std::string& action);
    NodeSpec stripView(const std::string& which, const SimTrack* track, const std::string& name,
                       bool isOutput, Rect frame) const;

    const SimLogic& logic_;
};

}  // namespace velmora::sim
