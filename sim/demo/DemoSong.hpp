#pragma once

#include <string>
#include <vector>

#include "sim/logic/Scenario.hpp"
#include "sim/plugin/SimCompanionPlugin.hpp"

namespace velmora::sim {

// The song the application opens on when it runs on the simulated workstation: a small band
// arrangement with a drum folder, plug-ins on the channels, and companion plug-in instances on
// the main tracks and on the Stereo Out that post while the song plays.
namespace DemoSong {

inline constexpr const char* kProjectName = "Midnight Drive";

Scenario scenario();

// One companion instance of the song, with the signal it hears.
struct CompanionInstance {
    SimPluginConfig config;
    SimPluginSignal signal;
};
std::vector<CompanionInstance> companionInstances();

}  // namespace DemoSong

}  // namespace velmora::sim
