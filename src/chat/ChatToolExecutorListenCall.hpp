#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chat/AudioAnalysisToolResult.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ListenPieces.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

// Everything one listen_to_playback call carries from phase to phase.
struct ChatToolExecutor::ListenCall {
    std::string callID;
    std::string threadID;
    std::optional<std::string> projectName;
    std::vector<ToolExecution>* toolsUsed = nullptr;

    // Arguments and readiness.
    double duration = 0;
    std::int64_t startBarArgument = 0;
    std::int64_t startBar = 1;
    bool playheadUnknown = false;
    std::optional<std::int64_t> playheadAtStart;
    AXElement mainWindow;
    std::string outputName;
    std::vector<std::string> references;
    std::map<std::string, std::string> displayNames;
    std::vector<std::string> referenceNotes;
    std::vector<std::pair<std::string, std::string>> refusals;
    std::vector<std::string> addFailures;
    std::optional<std::string> firstAddFailure;
    bool soloEngaged = false;
    bool soloSetByListen = false;
    std::int64_t soloTrackNumber = 0;
    std::optional<std::string> soloTrackName;
    std::optional<std::string> soloNote;

    // Window and cycle.
    double secondsPerBar = 2;
    double listenLength = 0;
    double uncutListenLength = 0;
    std::optional<std::pair<int, int>> cycle;
    bool cycleOnAtStart = false;
    std::optional<int> leftLocator;  // the left locator's bar as the readout before the listen gave it
    bool cycleSwitchedOff = false;
    bool keepBar = false;
    std::int64_t startBarBeforeChoice = 1;
    ListenPieces::SpansByTrack spansByTrack;
    std::optional<int> earliestSpanStart;
    std::optional<std::string> windowNote;
    bool movedByBarChoice = false;

    // Playback.
    std::optional<std::int64_t> playheadBefore;
    bool playheadMoved = false;
    bool leftProjectEnd = false;
    bool cyclePressedDuringPlayback = false;
    bool playStarted = false;
    std::vector<std::string> transportTrace;

    // Passes.
    std::int64_t passBar = 1;
    double passDuration = 0;
    bool firstPass = true;
    bool stopFailed = false;
    std::optional<std::string> autoRelistenNote;
    std::vector<std::string> capturedTrackNames;
    std::set<std::string> capturedInstanceIDs;
    std::set<std::string> heardSilentNames;
    // Tracks (and their instances) that sounded but whose audio the snapshot store dropped because its
    // memory was full: not captured, and not silent either.
    std::vector<std::string> memoryFullNames;
    std::set<std::string> memoryFullInstanceIDs;
    // Copies of a shared name dropped so while another copy of that name was kept, by their `#N` label.
    std::vector<std::string> memoryFullCopyLabels;
    std::vector<std::string> passNames;
    std::vector<std::pair<std::string, double>> leads;
    Clock::TimePoint passEnd{};
    Clock::TimePoint passStart{};
    std::vector<AudioAnalysisToolResult::TrackAnalysisInfo> passAnalyses;
    std::vector<std::string> identityNotes;
    std::vector<std::string> mutedLabelNames;
    std::string messageHead;
    std::vector<std::string> trackStatus;

    std::string displayName(const std::string& reference) const {
        auto it = displayNames.find(reference);
        return it == displayNames.end() ? reference : it->second;
    }
};

}  // namespace velmora
