#pragma once

#include <string>
#include <vector>

#include "sim/logic/Scenario.hpp"
#include "sim/plugin/SimCompanionPlugin.hpp"

namespace velmora::sim {

// The song the application opens on when it runs on the simulated workstation: a small band
// arrangement with a drum folder, plug-ins on the channels, and companion plug-in instances on
// the main tracks and on the Stereo Out that post while the song plays. Logic is a version on which
// every feature works; the song has a compressor, an equaliser, a reverb whose controls only its
// drawn face shows (on the vocals' bus, which both vocals send to) and the companion on the Stereo Out.
namespace DemoSong {

inline constexpr const char* kProjectName = "Midnight Drive";
// A Logic on which Velmora adds plug-ins and listens by itself.
inline constexpr const char* kLogicVersion = "12.1";
// How Logic labels the companion plug-in in an insert slot.
inline constexpr const char* kCompanion = "Velmora Plugin";
// The vocals' shared reverb: the aux on this bus.
inline constexpr int kReverbBus = 1;
inline constexpr const char* kReverbName = "Vocal Verb";

Scenario scenario();

// One companion instance of the song, with the signal it hears.
struct CompanionInstance {
    SimPluginConfig config;
    SimPluginSignal signal;
};
std::vector<CompanionInstance> companionInstances();

}  // namespace DemoSong

}  // namespace velmora::sim
