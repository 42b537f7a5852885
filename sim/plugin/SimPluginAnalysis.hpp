#pragma once

#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::sim {

// What a simulated companion plug-in measures in one block of mono audio: levels, band shares,
// centroid and tilt, written under the plug-in's own analysis keys. Silence reads as -100 dB.
struct SimPluginAnalysis {
    double peakDbfs = -100;
    double rmsDbfs = -100;
    double crestDb = 0;
    double momentaryLufs = -100;
    double subBandRatio = 0, bassBandRatio = 0, lowMidBandRatio = 0, highMidBandRatio = 0, airBandRatio = 0;
    double lowBandRatio = 0, highBandRatio = 0;
    double spectralCentroidHz = 0;
    double spectralTiltDb = 0;

    static SimPluginAnalysis measure(const std::vector<float>& samples, int sampleRate);
};

}  // namespace velmora::sim
