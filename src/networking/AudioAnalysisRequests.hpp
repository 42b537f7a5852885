#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One clip for the backend's audio analysis.
struct AudioAnalysisItemRequest {
    std::string trackName;
    std::string audioBase64;  // the clip's audio file
    double durationSeconds = 0;
    std::int64_t bar = 0;  // the song bar the clip is tied to
    std::optional<std::string> focus;
    std::optional<std::string> dsp;  // signal measurements of the clip, as text
    std::optional<bool> isMix;
    double liftDb = 0;  // sent only when above 0
};

// The analysis of one clip.
struct AudioAnalysisItemResult {
    std::string trackName;
    std::string description;
    double durationSeconds = 0;
    std::optional<std::string> error;
};

// The merged analysis of all clips, in clip order, and what it cost.
struct AudioAnalysisResponse {
    std::vector<AudioAnalysisItemResult> results;
    double totalCostCents = 0;
};

// One analysis as the analyze_audio tool asks for it.
struct AudioAnalysisRequest {
    std::string tier = "standard";
    std::string threadID;
    std::vector<AudioAnalysisItemRequest> items;
    std::optional<std::string> songBrief;
    std::optional<std::string> userMessage;
    std::optional<std::string> globalFocus;
    // Once this answers true, requests on the wire are abandoned and none is sent again.
    std::function<bool()> cancelled;
};

// How the clips of one analysis are cut into requests: at most 3 clips and 3,200,000 Base64
// characters per request, a single larger clip alone. Returns the batches as index ranges.
std::vector<std::vector<std::size_t>> audioAnalysisBatches(
    const std::vector<AudioAnalysisItemRequest>& items);

}  // namespace velmora
