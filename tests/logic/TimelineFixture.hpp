#pragma once

#include <memory>

#include "logic/LogicInspector.hpp"
#include "logic/PluginTransportWitness.hpp"
#include "sim/SimWorld.hpp"
#include "testing/SimLogicServices.hpp"
#include "testing/TempDir.hpp"

namespace velmora::testing {

// A simulated Logic with its transport and arrangement, the inspector driving it, its own witness of
// the companion plug-ins and a support folder for the playhead trace.
struct TimelineFixture {
    explicit TimelineFixture(sim::Scenario scenario) : world(std::move(scenario)) {}

    ScopedSupportDir supportDir;
    sim::SimWorld world;
    PluginTransportWitness witness;
    LogicInspector inspector{servicesWithWitness()};

    sim::SimTimeline& timeline() { return world.logic.timeline(); }
    AXElement window() {
        return world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::mainWindowKey()));
    }
    // Applies a change to the simulated timeline and shows it.
    template <class F>
    void change(F&& f) {
        f(timeline());
        world.logic.refresh();
    }
    sim::SimBarPosition position() { return timeline().positionAt(world.clock.now()); }

    // Companion plug-ins that post the song position every 0.25 s of virtual time from now on,
    // moving while the simulated transport rolls.
    void pluginsPost() {
        auto alive = alive_;
        world.clock.scheduleAfter(Clock::seconds(0.25), [this, alive] {
            if (!*alive) return;
            const auto& t = timeline();
            witness.recordPost(world.clock.now(), t.playing && !t.parked);
            pluginsPost();
        });
    }
    ~TimelineFixture() { *alive_ = false; }

  private:
    LogicServices servicesWithWitness() {
        auto services = logicServices(world);
        services.transportWitness = &witness;
        return services;
    }
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora::testing
