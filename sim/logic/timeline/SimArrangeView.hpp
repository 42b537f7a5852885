#pragma once

#include "platform/Geometry.hpp"
#include "sim/logic/SimComponent.hpp"

namespace velmora::sim {

class SimLogic;
struct SimTimeline;

// The arrangement in the project main window's Tracks area: the "Tracks time ruler" with its Start
// and End Markers, cycle region and playhead thumb (which answers bars for screen points); one lane
// per shown track with its regions; the "Horizontal Zoom" slider and the timeline's horizontal
// scroll bar. Bars map to screen x through the zoom and the scroll, so the same regions sit at other
// pixels in another view.
class SimArrangeView final : public SimComponent {
  public:
    static constexpr double kRulerHeight = 20;

    explicit SimArrangeView(SimLogic& logic) : logic_(logic) {}

    bool owns(const std::string& nodeKey) const override;
    void decorateWindow(int windowId, NodeSpec& window) const override;
    std::optional<AXResult<AXValue>> readAttribute(SimNode& node, const std::string& attribute) override;
    std::optional<AXError> writeAttribute(SimNode& node, const std::string& attribute,
                                          const AXValue& value) override;
    std::optional<AXResult<AXValue>> parameterizedAttribute(SimNode& node, const std::string& attribute,
                                                            const AXValue& parameter) override;

    static std::string rulerKey() { return "arrange/ruler"; }
    static std::string thumbKey() { return "arrange/ruler/playhead"; }
    static std::string zoomKey() { return "arrange/zoom"; }
    static std::string scrollBarKey() { return "arrange/scrollbar"; }
    static std::string laneKey(int trackId) { return "arrange/lane/" + std::to_string(trackId); }

    // Screen x of a bar position (bar 1 begins at 1.0) in the current view, and the bar at a screen x.
    double barX(double bar) const;
    double barAt(double x) const;
    Rect rulerFrame() const;

  private:
    SimTimeline& timeline() const;
    double scrollPixels() const;

    SimLogic& logic_;
};

}  // namespace velmora::sim
