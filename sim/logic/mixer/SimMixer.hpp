#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.hpp"
#include "sim/logic/SimComponent.hpp"
#include "sim/logic/controls/SimSlider.hpp"

namespace velmora::sim {

class SimLogic;
struct SimTrack;

// How the simulated Mixer looks and behaves; the defaults look like a normal desktop.
struct SimMixerConfig {
    double stripWidth = 80;       // narrower than 70 points shows sends in the short form "B 3"
    double paneMaxWidth = 0;      // 0: as wide as the window allows
    bool tallStrips = false;      // strips taller than the pane: their lower part shows only when scrolled
    bool showsPane = true;        // false: the window shows no strip pane
    bool windowOpens = true;      // false: "Open Mixer" does nothing
    bool providesMenuBar = true;  // the menu bar with Window → "Open Mixer"
    Clock::Duration openDelay = std::chrono::milliseconds(200);
    Clock::Duration closeDelay = std::chrono::milliseconds(120);
    Clock::Duration sendMenuDelay = std::chrono::milliseconds(60);
    bool busSubmenuLazy = false;  // the "Bus" submenu fills only once its item is pressed
    Clock::Duration busSubmenuDelay = std::chrono::milliseconds(100);
    int busCount = 16;
    // After the window opens or the pane scrolls, strips show only their first insert this long.
    Clock::Duration insertsLoadFor{};
    SliderWrites faderWrites = SliderWrites::Accept;
    Clock::Duration faderDisplayLag{};
};

// Logic's Mixer window: a strip for every track (in arrange order), the output and the master, each
// with name, stack triangle, input, inserts with bypass, sends with level knobs and bypass, the
// empty send slot, output, automation mode, pan, channel mode, volume fader (raw 0–255, mapped by
// the fader law), mute and solo. The strip pane has a fixed width and scrolls with the wheel; only
// controls that lie inside the pane vertically are exposed (tall strips need a vertical scroll). The
// window opens through Window → "Open Mixer" and closes with its close button, both after a delay;
// the empty send slot opens the send routing menu ("No Send", a "Bus" submenu) after a delay.
class SimMixer final : public SimComponent {
  public:
    static constexpr int kWindowId = 7000;

    SimMixer(SimLogic& logic, SimMixerConfig config = {});

    SimMixerConfig& config() { return config_; }
    // Shows the window at once (as when the user had it open).
    void openNow(Rect frame);
    // What is on screen now (delayed openings and closings that fell due included).
    bool isOpen();
    std::optional<Rect> windowFrame() const;
    // The pane's frame and scroll offsets, and the strips' names in order.
    Rect paneFrame() const;
    double scrollX() const { return scrollX_; }
    double scrollY() const { return scrollY_; }
    void setScrollX(double x);
    std::vector<std::string> stripNames() const;
    bool sendMenuOpen() {
        catchUp();
        return menu_.has_value();
    }
    // The fader of a track's strip (created on first use from the track's level).
    SimSlider& fader(int trackId);
    double sendLevelDb(int trackId, int bus) const;
    void setSendLevelDb(int trackId, int bus, double db);
    // The loudest level a send was written to since it was made (what a listener would have heard).
    double peakSendDb(int trackId, int bus) const {
        auto it = sendPeaks_.find({trackId, bus});
        return it == sendPeaks_.end() ? -INFINITY : it->second;
    }
    void setPluginBypassed(int trackId, std::size_t slot, bool bypassed);

    std::string paneKey() const { return "mixer/pane"; }
    static std::string stripKey(const std::string& stripId) { return "mixer/strip/" + stripId; }

    // --- SimComponent ---
    bool owns(const std::string& nodeKey) const override;
    void decorateWindow(int windowId, NodeSpec& window) const override;
    void contributeTopLevel(std::vector<NodeSpec>& topLevel) const override;
    std::optional<AXResult<AXValue>> readAttribute(SimNode& node, const std::string& attribute) override;
    std::optional<AXError> writeAttribute(SimNode& node, const std::string& attribute,
                                          const AXValue& value) override;
    std::optional<AXError> performAction(SimNode& node, const std::string& action) override;
    bool handleEvent(const InputEvent& event) override;
    void processEnded() override;

  private:
    NodeSpec menuBarView() const;
    struct Strip {
        std::string id;  // the track id, or "out" and "master"
        std::string name;
        SimTrack* track = nullptr;
    };
    struct SendMenu {
        std::string stripId;
        int generation = 0;
        Clock::TimePoint shownAt{};
        std::optional<Clock::TimePoint> busFilledAt;
    };

    std::vector<Strip> strips() const;
    bool hasWindow() const;
    double stripHeight() const;
    double slotHeight() const;
    NodeSpec stripView(const Strip& strip, std::size_t index) const;
    NodeSpec sendMenuView() const;
    std::string visibleState() const;
    void catchUp();
    void clampScroll();
    bool loadingInserts() const;
    void closeMenu();
    void pickBus(int bus);
    SimSlider* faderOfKey(const std::string& key);
    std::string auxOfBus(int bus) const;
    // Send knobs (SimMixerSends.cpp): a write of the raw value, a nudge by one step.
    std::optional<AXError> writeSendKnob(const std::string& key, const std::string& attribute,
                                         const AXValue& value);
    void nudgeSendKnob(const std::string& key, int steps);

    SimLogic& logic_;
    SimMixerConfig config_;
    double scrollX_ = 0;
    double scrollY_ = 0;
    std::optional<Clock::TimePoint> openAt_;
    Clock::TimePoint lastMotion_{};
    std::optional<Clock::TimePoint> closeAt_;
    std::optional<SendMenu> menu_;
    int menuGeneration_ = 0;
    std::map<std::string, Clock::TimePoint> menuOpenedAt_;  // menus of the bar, by English title
    // What the last drawn view showed; drawn from the turn's thread and from the demo's main thread.
    mutable std::mutex shownMutex_;
    mutable std::string shownState_;
    std::map<int, std::unique_ptr<SimSlider>> faders_;
    std::map<int, double> faderSyncedDb_;
    std::set<std::pair<int, int>> bypassedSends_;
    std::map<std::pair<int, int>, double> sendPeaks_;
};

}  // namespace velmora::sim
