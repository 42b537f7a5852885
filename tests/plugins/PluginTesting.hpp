#pragma once

#include <string>
#include <vector>

#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "plugins/EditorFaceSource.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/plugins/SimPluginFace.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "testing/SimLogicServices.hpp"
#include "testing/TempDir.hpp"

namespace velmora::testing {

// A project whose selected track "Vox" carries the given plug-ins, with the shipped plug-in maps
// loaded and the learned ranges kept in a fresh support folder.
struct PluginWorld {
    explicit PluginWorld(std::vector<std::string> chain)
        : world(sim::ScenarioBuilder().project("Song").track("Kick").track("Vox").selected().build()),
          logic(testing::logicServices(world)) {
        LearnedRanges::reset(support.path() / LearnedRanges::kFileName);
        world.logic.project().track(2)->plugins = std::move(chain);
        world.logic.refresh();
        maps.reload();
    }
    ~PluginWorld() { LearnedRanges::reset(); }

    ScopedSupportDir support;
    sim::SimWorld world;
    LogicInspector logic;
    PluginMapStore maps;

    AXElement main() { return *logic.findMainWindow(); }
    AXElement app() { return *logic.logicApplicationElement(); }
    sim::SimPluginWindows& plugins() { return world.logic.pluginWindows(); }
    PluginSlot slot(std::size_t index) { return logic.findTrackPluginSlots(main()).at(index); }
    // Opens a slot's window by its "open" control and waits for it; switches it to `view` when given.
    std::optional<AXElement> open(std::size_t index, const char* view = nullptr) {
        auto button = logic.findChildButton(slot(index).element, "open");
        world.ax.performAction(*button, "AXPress");
        std::optional<AXElement> found;
        SettleWaiter::wait(world.clock, 2.0, 0.05,
                           [&] { return (found = logic.findPluginWindow(app(), main())).has_value(); });
        if (found && view)
            logic.switchPluginWindowView(*found, std::string(view) == "Controls"
                                                     ? PluginViewPreference::controls
                                                     : PluginViewPreference::editor);
        world.clock.sleepSeconds(0.2);
        return found ? logic.findPluginWindow(app(), main()) : found;
    }
};

// Reads the simulated plug-in's own window without text recognition: each name and value its face
// draws, placed where it is drawn (what a recogniser finds on the image), values lagging as drawn.
struct SimFaceReader final : EditorFaceSource {
    explicit SimFaceReader(sim::SimWorld& w) : world(w) {}
    sim::SimWorld& world;
    int reads = 0;

    std::vector<EditorFace::Text> texts(const WindowImage&) override {
        ++reads;
        std::vector<EditorFace::Text> out;
        auto& plugins = world.logic.pluginWindows();
        if (plugins.windows().empty()) return out;
        const auto w = plugins.windows().front();
        Size size{1, 1};
        for (const auto& sw : world.logic.state().windows)
            if (sw.id == w.id) size = sw.frame.size;
        const auto& type = plugins.parameters().type(w.plugin);
        for (std::size_t i = 0; i < type.parameters.size(); ++i) {
            const auto& param = type.parameters[i];
            const Rect c = sim::SimPluginFace::cell(i);
            auto place = [&](double x, double y, double width, double height) {
                return makeRect(x / size.width, y / size.height, width / size.width, height / size.height);
            };
            out.push_back({param.name, place(c.minX() + 10, c.minY() + 2, c.size.width - 20, 16)});
            const int raw = plugins.parameters().shownRaw(w.trackId, w.slot, w.plugin, i, world.clock.now());
            out.push_back({sim::SimPluginParameters::displayText(param, raw),
                           place(c.minX() + 10, c.minY() + 84, c.size.width - 20, 18)});
        }
        return out;
    }
    std::vector<RecognisedParameter> recognise(const WindowImage& image) override {
        std::vector<RecognisedParameter> out;
        for (const auto& v : EditorFace::labelledLines(texts(image)))
            out.push_back({v.label, v.value, v.line});
        return out;
    }
};

}  // namespace velmora::testing
