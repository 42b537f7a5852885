#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "capture/AudioAnalysisSummary.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// Snapshot of a companion instance: identity, track, latest measurement and its timestamp.
// Immutable; updates swap in a complete new value.
struct TrackAnalysisState {
    std::string id;            // the instance id; "default" when the post named none
    std::string trackName;     // the confirmed track name, else the reported one
    std::string reportedName;  // what the plug-in reported; "Unknown" when nothing
    std::optional<std::string> pluginVersion;
    std::optional<AudioAnalysisSummary> analysis;
    Clock::TimePoint lastUpdateTime{};
    bool isMaster = false;
    std::optional<bool> editorVisible;

    bool operator==(const TrackAnalysisState&) const = default;
};

}  // namespace velmora
