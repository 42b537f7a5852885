#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/AudioAnalysisSummary.hpp"
#include "capture/BarAnalysisEntry.hpp"

namespace velmora {

// The newest mono audio a plug-in instance heard, as carried by its post.
struct AudioChunkPayload {
    int sampleRate = 16000;
    bool hasSignal = false;
    std::vector<std::int16_t> samples;
    double headroomDb = 0;
    std::optional<double> truePeakDbfs;

    bool operator==(const AudioChunkPayload&) const = default;
};

// A companion instance's post after lenient decoding.
struct AnalysisUpdate {
    std::optional<std::string> instanceID;
    std::optional<std::string> trackName;
    std::optional<std::string> pluginVersion;
    std::optional<AudioAnalysisSummary> audioAnalysis;
    std::optional<std::vector<BarAnalysisEntry>> barAnalysisMap;
    std::optional<AudioChunkPayload> audioChunk;
    std::optional<bool> editorVisible;
    // False when the body was not a JSON object at all: such a post names no instance.
    bool bodyWasObject = false;
};

}  // namespace velmora
