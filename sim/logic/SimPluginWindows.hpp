#pragma once

#include <functional>
#include <map>
#include <string>

#include "sim/logic/SimComponent.hpp"

namespace velmora::sim {

class SimLogic;
struct SimTrack;

// Logic's plug-in windows: the "open" button of an insert slot on the Inspector's strip opens the
// slot's plug-in in a window titled with the track's name (a header with the View menu button and
// the close button, then the plug-in's body); the close button closes it. Whoever plays the plug-in
// behind the window (the simulated companion instances) hears of each opening and closing.
class SimPluginWindows final : public SimComponent {
  public:
    using WindowHandler = std::function<void(const SimTrack& track, const std::string& plugin, bool open)>;

    explicit SimPluginWindows(SimLogic& logic) : logic_(logic) {}

    void setOnWindow(WindowHandler handler) { onWindow_ = std::move(handler); }

    // Opens the plug-in of the track's insert slot after the scenario's plug-in window time
    // (raising its window when it is open already).
    void open(int trackId, std::size_t slot);
    void close(int windowId);
    std::size_t openCount() const { return windows_.size(); }

    bool owns(const std::string& nodeKey) const override;
    std::optional<AXResult<AXValue>> readAttribute(SimNode& node, const std::string& attribute) override;
    std::optional<AXError> performAction(SimNode& node, const std::string& action) override;

  private:
    void show(int trackId, std::size_t slot);

    struct Opened {
        int trackId = 0;
        std::string plugin;
    };
    static std::string closeKey(int windowId) {
        return "pluginwindow/" + std::to_string(windowId) + "/close";
    }

    SimLogic& logic_;
    WindowHandler onWindow_;
    std::map<int, Opened> windows_;  // by window id
    int nextId_ = 700;
};

}  // namespace velmora::sim
