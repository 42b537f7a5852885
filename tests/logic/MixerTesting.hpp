#pragma once

#include <memory>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora::testing {

// A simulated desktop with Logic, its Mixer and an inspector driving them.
struct MixerWorld {
    explicit MixerWorld(sim::Scenario scenario = sim::Scenario::standard(), sim::SimMixerConfig config = {})
        : world(std::move(scenario)), mixer(&world.logic.mixer()), inspector(logicServices(world)) {
        mixer->config() = config;
        world.logic.refresh();
    }

    sim::SimTrack& track(int id) { return *world.logic.project().track(id); }
    AXElement element(const std::string& key) {
        auto node = world.ax.nodeByKey(sim::SimLogic::kPid, key);
        return node ? world.ax.elementFor(node) : AXElement();
    }
    AXElement pane() { return element(mixer->paneKey()); }
    AXElement strip(const std::string& id) { return element(sim::SimMixer::stripKey(id)); }
    // Opens the Mixer as the user would have it: at a frame of their own.
    void openMixer(Rect frame = makeRect(200, 150, 700, 500)) { mixer->openNow(frame); }

    sim::SimWorld world;
    sim::SimMixer* mixer;
    LogicInspector inspector;
};

inline sim::NodeSpec axNode(const std::string& key, const std::string& role,
                            const std::string& description = {}, Rect frame = {}) {
    sim::NodeSpec n(key, role);
    if (!description.empty()) n.set("AXDescription", description);
    if (!(frame == Rect{})) n.frame(frame);
    return n;
}

// A window of Logic holding `content`, and its element.
inline AXElement fixtureWindow(sim::SimWorld& w, std::vector<sim::NodeSpec> content,
                               const std::string& title = "Fixture") {
    sim::SimWindow window;
    window.id = 900 + static_cast<int>(w.logic.state().windows.size());
    window.title = title;
    window.content = std::move(content);
    w.logic.state().windows.push_back(window);
    w.logic.refresh();
    return w.ax.elementFor(w.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::windowKey(window.id)));
}

}  // namespace velmora::testing
