#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chat/AudioAnalysisToolResult.hpp"

namespace velmora {

// The successful output of `listen_to_playback`: what was heard and the report for the model.
struct ListenResult {
    std::string status = "ok";
    double durationSeconds = 0;
    std::optional<std::string> soloedTrack;
    std::vector<AudioAnalysisToolResult::TrackAnalysisInfo> tracks;
    std::string summary;

    json::Json encode() const;
    static std::optional<ListenResult> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
