#pragma once

#include <string>
#include <vector>

#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/SimWorld.hpp"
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

}  // namespace velmora::testing
