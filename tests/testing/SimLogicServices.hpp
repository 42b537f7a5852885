#pragma once

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"

namespace velmora::testing {

// The Logic services of a simulated desktop: its accessibility tree, workspace, window server and
// event poster, on its virtual clock.
inline LogicServices logicServices(sim::SimWorld& world) {
    return LogicServices{world.ax, world.desktop, world.desktop, world.desktop, world.clock};
}

}  // namespace velmora::testing
