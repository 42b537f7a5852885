#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace velmora {

// The first reading form of the audio-analysis visual (never written by a tool).
struct AudioAnalysisToolResult {
    // Latest metrics reported for a track by its companion instance, all unset if nothing has been
    // analysed yet. Listen results reuse this as their per-track entry.
    struct TrackAnalysisInfo {
        std::string trackName;
        bool isMaster = false;
        std::optional<double> shortTermLufs;
        std::optional<double> momentaryLufs;
        std::optional<double> peakDbfs;
        std::optional<double> rmsDbfs;
        std::optional<double> headroomDb;
        std::optional<double> crestDb;
        std::optional<double> spectralTiltDb;
        std::optional<double> subBandRatio;
        std::optional<double> bassBandRatio;
        std::optional<double> lowMidBandRatio;
        std::optional<double> highMidBandRatio;
        std::optional<double> airBandRatio;
        std::optional<double> stereoWidth;
        std::optional<double> phaseCorrelation;

        // The five band ratios from sub to air, an absent ratio as 0.
        std::array<double, 5> spectralBands() const;

        json::Json encode() const;
        static std::optional<TrackAnalysisInfo> decode(const json::Json& j, std::string* error = nullptr);
    };

    std::string status;
    std::vector<TrackAnalysisInfo> tracks;

    json::Json encode() const;
    static std::optional<AudioAnalysisToolResult> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
