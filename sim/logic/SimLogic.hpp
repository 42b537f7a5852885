#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/VirtualClock.hpp"
#include "sim/ax/SimAccessibility.hpp"
#include "sim/desktop/SimDesktop.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/SimComponent.hpp"
#include "sim/logic/timeline/SimTimeline.hpp"

namespace velmora::sim {

class SimPluginWindows;
class SimMixer;
class SimTrackMenu;

// The simulated Logic Pro: the project model, its accessibility view (built from the model with the
// roles, descriptions and titles Logic shows) and its behaviours (what it does when poked). Every
// change to the model goes through `refresh`, which rebuilds the view; nodes of model objects that
// stay keep their identity. What Logic does in answer to its own keys, to window moves and to
// activation takes the time that `state().timing` says, on the virtual clock.
//
// It is the whole simulated Logic: project window, Inspector, control bar, arrangement, plug-in
// windows and chain editing, the Mixer and the Track menu. Tests that need less use the same Logic
// and leave the rest alone; a test's own controls come in through `addComponent`.
//
// Like the real application it can be quit (Command-Q, or `quit`) and launched again: each launch
// is a new process with a new process id; the project reopens with the model as it was, the
// windows Logic had open are gone.
class SimLogic final : public SimApplication, public SimAppBehaviour {
  public:
    // The process id of the first launch; a relaunch gets a new one from the desktop.
    static constexpr Pid kPid = 4242;
    static constexpr const char* kBundleIdentifier = "com.apple.logic10";
    static constexpr const char* kName = "Logic Pro";
    static constexpr const char* kBundlePath = "/Applications/Logic Pro.app";

    SimLogic(SimAccessibility& ax, SimDesktop& desktop, VirtualClock& clock, Scenario scenario);
    ~SimLogic() override;

    // Starts the process (when the scenario says it runs) and makes it frontmost; a launch after a
    // quit is a new process with a new id.
    // A launch after the first loads the project for `timing.projectLoad` before its window shows;
    // the transport is stopped. Quitting ends the process and all it had open; Command-Q asks first
    // and is refused while a sheet or modal window (a save question) is up.
    void launch();
    void quit();
    // Whether the process runs but its project is still loading (no window yet).
    bool loading() const;
    bool isRunning() const { return running_; }
    // The id of the running process, or of the last one when Logic is not running.
    Pid pid() const { return pid_; }
    // How many times the process was started.
    int launches() const { return launches_; }

    SimProject& project() { return project_; }
    const SimProject& project() const { return project_; }
    SimLogicState& state() { return state_; }
    const SimLogicState& state() const { return state_; }
    // The transport, the regions and the view of the Tracks area.
    SimTimeline& timeline() { return timeline_; }
    const SimTimeline& timeline() const { return timeline_; }
    // Rebuilds the accessibility view and the window server's entries from the model.
    void refresh();

    // Layout of the project main window, in accessibility coordinates.
    Rect tracksAreaFrame() const;
    Rect inspectorFrame() const;  // the Inspector column at the window's left (when shown)
    Rect headerFrame(int trackNumber, int depth) const;
    Rect tracksContentsFrame() const;  // the lanes' column, right of the track headers
    // A track's header row as Logic draws it, wherever the header shape puts it.
    NodeSpec trackHeaderView(const SimTrack& track, int number) const;
    // Whether keys posted to Logic reach the project window (no sheet or modal window takes them).
    bool keyboardGoesToProject() const;

    // Adds a part with its own model, view and behaviour; SimLogic consults components first.
    void addComponent(std::shared_ptr<SimComponent> component);
    // Lets every component add its menus to the menu bar being built.
    void decorateMenuBar(NodeSpec& bar) const {
        for (const auto& c : components_) c->decorateMenuBar(bar);
    }
    // The first component of a type (the built-in ones: the Inspector, its sliders, the header
    // buttons, the plug-in windows), for fault switches; nothing when none was added.
    template <class T>
    T* component() const {
        for (const auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }
    Clock& clock() { return clock_; }
    VirtualClock& virtualClock() { return clock_; }
    // Runs a reaction of a component after the delay on the virtual clock (at once for none); it
    // does nothing once Logic's simulation is gone.
    void react(Clock::Duration delay, std::function<void()> reaction);
    // The plug-in windows opened from insert slots.
    SimPluginWindows& pluginWindows() { return *pluginWindows_; }
    // The Mixer window and the Track menu.
    SimMixer& mixer() { return *mixer_; }
    SimTrackMenu& trackMenu() { return *trackMenu_; }
    // A reaction that changes the model and then refreshes the view.
    void later(Clock::Duration delay, std::function<void()> change);
    SimAccessibility& accessibility() { return ax_; }

    // Every input event Logic received, in order; once a bound is set, at least the newest that many
    // and never more than twice that.
    const std::vector<InputEvent>& receivedEvents() const { return received_; }
    void keepNewestReceivedEvents(std::size_t count) { keptReceived_ = count; }

    // Keys of the nodes, for tests and fault switches.
    static std::string mainWindowKey() { return "window/main"; }
    static std::string windowKey(int id) { return "window/" + std::to_string(id); }
    static std::string headerKey(int trackId) { return "track/" + std::to_string(trackId) + "/header"; }

    // --- SimApplication ---
    void handleEvent(const InputEvent& event) override;
    [[nodiscard]] std::unique_lock<std::recursive_mutex> windowsLock() const override {
        return ax_.exclusive();
    }
    std::vector<WindowInfo> windowServerEntries() const override;
    // Plug-in windows are drawn (the number of a window is 5000 + its id, 5000 for the main window).
    std::optional<WindowImage> windowImage(std::int64_t windowNumber) override;
    Clock::Duration activationDelay() const override { return state_.timing.activation; }

    // --- SimAppBehaviour ---
    std::optional<AXResult<AXValue>> readAttribute(SimNode& node, const std::string& attribute) override;
    AXError writeAttribute(SimNode& node, const std::string& attribute, const AXValue& value) override;
    AXError performAction(SimNode& node, const std::string& action) override;
    std::optional<AXResult<AXValue>> parameterizedAttribute(SimNode& node, const std::string& attribute,
                                                            const AXValue& parameter) override;

  private:
    std::vector<NodeSpec> buildView() const;
    NodeSpec mainWindowView() const;
    NodeSpec windowView(const SimWindow& window) const;
    std::string mainWindowTitle() const {
        return state_.mainWindowTitle.empty() ? project_.name + " - Tracks" : state_.mainWindowTitle;
    }
    // Keys Logic acts on itself: arrows move the selection, I toggles the Inspector, Control-Command
    // arrows fold the selected folder. A sheet or modal window in front takes the keys instead.
    enum class KeyCommand { None, Fold, ToggleInspector, MoveSelection, GoToBeginning, ToggleCycle, Quit };
    static KeyCommand keyCommand(const InputEvent& event);
    Clock::Duration reactionTime(KeyCommand command) const;
    bool handleKey(const InputEvent& event);
    // Runs `reaction` after `delay` (at once for none), never before an earlier key's reaction.
    void reactToKey(Clock::Duration delay, std::function<void()> reaction);
    // A window's new position or size, applied once the window has moved.
    void moveWindow(int id, const std::string& attribute, const AXValue& value);
    SimWindow* window(int id);
    int windowIdOfKey(const std::string& key) const;  // 0 for the main window, -1 for none

    SimAccessibility& ax_;
    SimDesktop& desktop_;
    VirtualClock& clock_;
    SimProject project_;
    SimLogicState state_;
    SimTimeline timeline_;
    // Puts Logic's bundle among the desktop's installed applications (or takes it away), with the
    // version the state says.
    void installOnDesktop();

    bool running_ = false;
    Pid pid_ = kPid;
    int launches_ = 0;
    std::vector<InputEvent> received_;
    std::optional<std::size_t> keptReceived_;
    std::vector<std::shared_ptr<SimComponent>> components_;
    std::size_t builtIns_ = 0;  // the first components are Logic's own; a test adds the rest
    std::shared_ptr<SimPluginWindows> pluginWindows_;
    std::shared_ptr<SimMixer> mixer_;
    std::shared_ptr<SimTrackMenu> trackMenu_;
    Clock::TimePoint lastKeyReaction_{};
    // Which run of the process a reaction belongs to: one scheduled by an earlier process never
    // reaches the next.
    std::uint64_t process_ = 0;
    std::optional<Clock::TimePoint> loadedAt_;
    // Schedules `reaction` at `at` for this process only, under the accessibility lock.
    void scheduleForProcess(Clock::TimePoint at, std::function<void()> reaction);
    // Scheduled reactions do nothing once Logic's simulation is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora::sim
