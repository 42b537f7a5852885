#pragma once

#include <map>
#include <string>

#include "platform/Geometry.hpp"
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
    // Logic's channel strip holds at most this many insert slots.
    static constexpr std::size_t kInsertSlots = 15;

    explicit SimInspector(SimLogic& logic) : logic_(logic) {}

    // A window too short for the strip: Logic does not scroll it, so its top part lies above the
    // area's top edge, this many points while any of the Inspector's boxes is open and this many
    // once all are folded.
    double stripHiddenAboveWithBoxes = 0;
    double stripHiddenAbove = 0;
    // Plug-ins whose slot Logic draws this many points below its row (a slot still settling).
    std::map<std::string, double> slotOffsets;
    // Fault: choosing an item of the output menu closes the menu but the output stays as it was.
    bool outputPicksIgnored = false;

    bool owns(const std::string& nodeKey) const override;
    void decorateWindow(int windowId, NodeSpec& window) const override;
    // The header buttons of the Inspector's boxes fold and unfold them; the "open" button of an
    // insert slot on the selected track's strip opens the slot's plug-in.
    std::optional<AXError> performAction(SimNode& node, const std::string& action) override;
    bool handleEvent(const InputEvent& event) override;
    std::optional<AXError> writeAttribute(SimNode& node, const std::string& attribute,
                                          const AXValue& value) override;

    // Whether the selected strip's output menu is open.
    bool outputMenuOpen() const { return outputMenu_ > 0; }
    // Whether the selected strip's send menu is open.
    bool sendMenuOpen() const { return sendMenu_ > 0; }

    static std::string areaKey() { return "inspector/area"; }
    static std::string stripKey(const std::string& which) { return "inspector/strip/" + which; }

    // The strip area's frame in the main window (accessibility coordinates).
    Rect areaFrame() const;
    // The selected track's strip, the first of the area.
    Rect selectedStripFrame() const;
    // The frame of insert row `row` (a filled or an empty slot) of a track's strip.
    static Rect insertRowFrame(Rect stripFrame, std::size_t row);

  private:
    // The "open" button of an insert slot on the selected track's strip; nothing for any other press.
    std::optional<AXError> pressInsertOpen(SimNode& node, const std::string& action);
    NodeSpec stripView(const std::string& which, const SimTrack* track, const std::string& name,
                       bool isOutput, Rect frame) const;

    // The output menu of the selected strip (SimInspectorRouting.cpp): "No Output", an "Output"
    // submenu with "Stereo Output" and a "Bus" submenu whose items name each bus's aux.
    NodeSpec outputMenuView(Rect anchor) const;
    // The header buttons of the Inspector's boxes fold and unfold them; an insert slot's "open"
    // button opens its plug-in.
    std::optional<AXError> foldBox(SimNode& node, const std::string& action);
    void pickOutput(const std::vector<std::string>& itemPath);
    // The send menu of the selected strip's empty send slot: "No Send" and a "Bus" submenu whose
    // items name each bus's aux; picking a bus adds a send at -inf (and an aux when the bus had none).
    NodeSpec sendMenuView(Rect anchor) const;
    std::optional<AXError> pressSendMenu(SimNode& node, const std::string& action);
    // The strip's send knobs and automation power: the track a key of a shown strip belongs to.
    // The aux shown beside the selected strip: of a send just touched, else of the output bus.
    const SimTrack* besideAux() const;
    SimTrack* trackOfStripKey(const std::string& key, std::vector<std::string>& rest);

    SimLogic& logic_;
    int outputMenu_ = 0;  // the open menu's generation; 0: closed
    int sendMenu_ = 0;
    int menuGeneration_ = 0;
};

}  // namespace velmora::sim
