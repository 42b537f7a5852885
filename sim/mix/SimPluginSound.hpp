#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "sim/logic/plugins/SimPluginParameters.hpp"
#include "sim/mix/SimMix.hpp"

namespace velmora::sim {

struct SimProject;

// Lets the simulated mix hear the plug-ins of the simulated Logic: a Logic track bound to a track of
// the mix plays through inserts made from its chain's parameter values, and every change of a
// parameter that shapes the sound (a gain, an EQ band's gain, a compressor's threshold, ratio or
// make-up) is heard from the next question on. Other plug-ins pass the sound through unchanged.
class SimPluginSound {
  public:
    SimPluginSound(SimPluginParameters& parameters, SimProject& project, SimMix& mix);
    ~SimPluginSound();
    SimPluginSound(const SimPluginSound&) = delete;
    SimPluginSound& operator=(const SimPluginSound&) = delete;

    // The mix track `mixIndex` plays Logic track `trackId`'s chain from now on.
    void bind(int trackId, int mixIndex);
    // Rebuilds the inserts of every bound track (after a chain changed).
    void refresh();

    // The insert a plug-in makes of its raw parameter values.
    static SimMixInsert insertFor(const SimPluginType& type, const std::vector<int>& raws);

  private:
    void rebuild(int trackId);

    SimPluginParameters& parameters_;
    SimProject& project_;
    SimMix& mix_;
    std::map<int, int> bound_;  // Logic track id → mix track index
};

}  // namespace velmora::sim
