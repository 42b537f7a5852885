#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.hpp"
#include "sim/logic/SimComponent.hpp"

namespace velmora::sim {

class SimLogic;

// Logic's Track menu in the menu bar and its "Rename Track" command: the selected track's name
// field takes the keyboard focus a moment after the command, typed text replaces the name, Return
// commits it and Escape leaves it. With `focusStolen` the field never takes the focus (the element
// keyed `focusHolder` keeps it), and typed text reaches Logic as stray key commands instead.
class SimTrackMenu final : public SimComponent {
  public:
    explicit SimTrackMenu(SimLogic& logic) : logic_(logic) {}

    bool focusStolen = false;
    std::string focusHolder = "main/tracks/contents";
    // The output channel's item: "Show Output Track" (and "Hide Output Track" while it is shown),
    // or, on versions that have it, one "Master Track" item that toggles.
    bool masterTrackTitle = false;
    // A version whose Track menu has no item for the output channel at all.
    bool withoutOutputItem = false;
    // Further items after "Rename Track", by title (the same title may be listed twice).
    std::vector<std::string> extraTitles;
    Clock::Duration outputTrackDelay = std::chrono::milliseconds(150);
    // How long the next presses of the output channel's item take to act, used up in order; a press
    // beyond them takes `outputTrackDelay`.
    std::deque<Clock::Duration> nextOutputPressDelays;
    Clock::Duration focusDelay = std::chrono::milliseconds(120);

    // What typing did outside the name field, and whether a rename is under way.
    int strayKeys() const { return strayKeys_; }
    bool renaming() const { return renaming_.has_value(); }

    bool owns(const std::string& nodeKey) const override;
    void decorateMenuBar(NodeSpec& bar) const override;
    std::optional<AXResult<AXValue>> readAttribute(SimNode& node, const std::string& attribute) override;
    std::optional<AXError> performAction(SimNode& node, const std::string& action) override;
    bool handleEvent(const InputEvent& event) override;
    void processEnded() override;

  private:
    struct Rename {
        int trackId = 0;
        Clock::TimePoint focusAt{};
        std::string typed;
        bool fresh = true;  // the whole name is selected: the first text replaces it
    };
    bool fieldFocused() const;
    std::string outputItemTitle() const;
    void toggleOutputTrack();

    SimLogic& logic_;
    std::optional<Rename> renaming_;
    int strayKeys_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora::sim
