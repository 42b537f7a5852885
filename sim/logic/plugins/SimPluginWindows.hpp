#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.hpp"
#include "platform/WindowServer.hpp"
#include "sim/logic/SimComponent.hpp"
#include "sim/logic/plugins/SimPluginParameters.hpp"

namespace velmora::sim {

class SimLogic;
struct SimTrack;

// How the simulated insert slots and plug-in windows behave; the defaults are a normal desktop.
struct SimPluginWindowsConfig {
    // After the selection changes, the Inspector strip's filled slots appear one by one, this long
    // apart (zero: all at once).
    Clock::Duration slotFillStep{};
    // An "open" press has shown the window; none: the scenario's plug-in window time.
    std::optional<Clock::Duration> openDelay;
    Clock::Duration closeDelay = std::chrono::milliseconds(80);  // a close press has removed it
    Clock::Duration menuDelay = std::chrono::milliseconds(60);   // a header menu has appeared
    bool linked = false;               // one window shows each opened plug-in in turn (Logic's Link)
    std::set<std::string> neverOpens;  // plug-ins whose window never appears
    std::set<std::string> opensLate;   // plug-ins whose window appears only after `lateOpenDelay`
    // Plug-ins whose window header names them otherwise than their insert slot does (a maker's own
    // product name): plug-in → the header's name.
    std::map<std::string, std::string> headerNames;
    Clock::Duration lateOpenDelay = std::chrono::milliseconds(1500);
    Rect firstFrame = makeRect(420, 180, 640, 420);  // where the first window opens; later ones cascade
    bool ignoresMoves = false;  // "AXPosition" writes succeed but move nothing (drag the title bar)
    bool sideChainTakesDirectWrites = false;  // the side-chain pop-up accepts an "AXValue" write
    bool sideChainIgnoresPicks = false;  // fault: a picked side-chain item closes the menu, changes nothing
    // The side-chain menu shows apart from the window (in the application's focused element), not
    // below its pop-up.
    bool sideChainMenuDetached = false;
    // Logic draws the window anew on every Editor/Controls switch: the window element that was there
    // goes (it answers "invalid element") and a new one with the same title takes its place.
    bool newWindowOnViewSwitch = false;
};

// The plug-ins in the Inspector strip's insert slots and their windows. Each filled slot shows its
// plug-in's name with an "open" button and a "bypass" check box; "open" shows the plug-in's window
// after a delay (or late, or never). A window is titled with the track's name and carries a header
// (the "plug-in" menu button naming the plug-in, "bypass", the "view" menu button with "Editor" and
// "Controls", a "Side Chain" pop-up for plug-ins that take one) above either the plug-in's own editor
// or Logic's Controls view, a table of the parameters (a row per parameter: its name, a slider with a
// readout, a pop-up or a switch; a scroll bar pages a table taller than the window). The editor
// exposes the plug-in's controls (some only as pixels) or, for a plug-in that exposes nothing, only
// its drawn face: labelled knobs with their values. Windows are separate, or one linked window
// that each open retargets; they close with their close button after a delay.
class SimPluginWindows final : public SimComponent {
  public:
    static constexpr int kFirstWindowId = 8000;

    using WindowHandler = std::function<void(const SimTrack& track, const std::string& plugin, bool open)>;

    explicit SimPluginWindows(SimLogic& logic, SimPluginWindowsConfig config = {})
        : logic_(logic), config_(std::move(config)) {}

    SimPluginWindowsConfig& config() { return config_; }
    // Whoever plays the plug-in behind a window (the simulated companion instances) hears of each
    // opening and closing.
    void setOnWindow(WindowHandler handler) { onWindow_ = std::move(handler); }
    // Opens the plug-in of the track's insert slot after the opening delay (raising its window when
    // it is open already); a plug-in that never opens shows nothing.
    void open(int trackId, std::size_t slot);
    void close(int windowId);
    // The track's insert rows were rearranged: row i now holds what was in row `originOfRow[i]`
    // (-1: new or empty). Bypass states, side chains and open windows follow their plug-ins; the
    // window of a plug-in that left the chain closes.
    void remapSlots(int trackId, const std::vector<int>& originOfRow);
    std::size_t openCount() const { return windows_.size(); }

    // An open plug-in window as the model sees it.
    struct Window {
        int id = 0;
        int trackId = 0;
        std::size_t slot = 0;
        std::string plugin;
        std::string view = "Editor";  // "Editor" or "Controls"
        bool viewMenuOpen = false;
        bool sideChainMenuOpen = false;
        double scroll = 0;  // the Controls table's scroll bar, 0 (top) to 1 (bottom)
        // The parameter pop-up whose menu is open: "ctl/<i>" (Controls view) or "ed/<i>" (editor).
        std::optional<std::string> openPopup;
    };
    std::vector<Window> windows() const { return windows_; }
    std::optional<Window> windowOf(int trackId, std::size_t slot) const;
    // The one bypass state of an insert slot, whichever strip or window shows it.
    bool bypassed(int trackId, std::size_t slot) const { return bypassed_.count({trackId, slot}) > 0; }
    void setBypassed(int trackId, std::size_t slot, bool bypassed) {
        if (bypassed)
            bypassed_.insert({trackId, slot});
        else
            bypassed_.erase({trackId, slot});
    }
    std::string sideChain(int trackId, std::size_t slot) const;
    void setSideChain(int trackId, std::size_t slot, std::string source) {
        sideChains_[{trackId, slot}] = std::move(source);
    }
    // The plug-in types and every instance's parameter values.
    SimPluginParameters& parameters() { return parameters_; }
    const SimPluginParameters& parameters() const { return parameters_; }
    static bool takesSideChain(const std::string& plugin);
    // The entries of the side-chain menu: "Internal", the tracks that carry audio, "Bus 1" … "Bus 8".
    std::vector<std::string> sideChainSources() const;

    // The window's pixels as its layout shows them (Cairo and Pango): title bar, header with the
    // plug-in's name, bypass and view, then the editor or the Controls table. Nothing when `id` is
    // no plug-in window.
    std::optional<WindowImage> draw(int id, Rect frame) const;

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
    void decorateStrip(NodeSpec& node) const;
    NodeSpec windowContent(const Window& w, Rect frame) const;
    // The open side-chain menu of a window at `frame`.
    NodeSpec sideChainMenu(const Window& w, Rect frame) const;
    NodeSpec controlsContent(const Window& w, Rect body) const;
    NodeSpec editorContent(const Window& w, Rect frame, Rect body) const;
    // A write or press on a parameter's control; nothing when the node is no parameter control.
    std::optional<AXError> parameterWrite(Window& w, const std::string& rest, const AXValue* value);
    // Presses, picks and cancels on a parameter pop-up and its menu; nothing when the node is neither.
    std::optional<AXError> popupAction(Window& w, const std::string& rest, const std::string& action);
    // A readout or value description answered live (it lags behind a move); nothing for other nodes.
    std::optional<AXResult<AXValue>> liveReadout(const Window& w, const std::string& rest,
                                                 const std::string& attribute) const;
    // The open menu of a parameter pop-up, below it.
    NodeSpec popupMenu(const std::string& key, const SimParameterSpec& param, int raw, Rect below) const;
    // Drawing on a cairo_t (kept out of this header): the plug-in's face, or Logic's Controls table.
    void drawEditor(void* cairo, const Window& w, double width, double height) const;
    void drawControls(void* cairo, const Window& w, double width, double height) const;
    // The parameter that the editor control of parameter `index` stands for now (see the paged
    // editor of SimParameterSpec); nothing when that parameter has no editor control of its own.
    std::optional<std::size_t> editorParameter(const Window& w, std::size_t index) const;
    Window* window(int id);
    int windowIdOfKey(const std::string& key) const;
    void show(int trackId, std::size_t slot);
    // Gives an open window a new number, so that its elements are made anew.
    void renumber(Window& w);
    void closeMenus();
    std::size_t shownSlots(std::size_t filled) const;

    SimLogic& logic_;
    SimPluginWindowsConfig config_;
    SimPluginParameters parameters_;
    WindowHandler onWindow_;
    std::vector<Window> windows_;
    int nextWindowId_ = kFirstWindowId;
    std::set<std::pair<int, std::size_t>> bypassed_;
    std::map<std::pair<int, std::size_t>, std::string> sideChains_;
    // The slots fill again from the top after the selection changes.
    mutable int shownTrack_ = 0;
    mutable Clock::TimePoint selectionChangedAt_{};
    // A title-bar drag in progress: the window and the last pointer position.
    std::optional<std::pair<int, Point>> drag_;
};

}  // namespace velmora::sim
