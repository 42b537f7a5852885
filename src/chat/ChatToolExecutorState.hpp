#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/AskMeasure.hpp"
#include "audio/AskTarget.hpp"
#include "audio/UnheardChanges.hpp"
#include "chat/AudioAnalysisToolResult.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// Memory of the tool dispatch across calls, scoped to turn, thread, Logic project or process
// lifetime. Belongs to the executor and is used only on the active turn's thread.
struct ChatToolExecutorState {
    using TimePoint = Clock::TimePoint;

    // Baseline readings of the qualities the user asked about, kept so a later analysis can show
    // what changed.
    struct RememberedAsk {
        std::vector<AskTarget> targets;
        AskMeasure::Reading reading;
        TimePoint at{};
    };
    struct ListenCount {
        int count = 0;
        TimePoint lastAt{};
    };

    // Per turn (reset by the turn start).
    std::map<std::string, std::map<std::string, std::vector<std::string>>> paramAdjustmentsThisTurn;
    int failureReportsThisTurn = 0;
    std::vector<std::string> foldersExpandedThisTurn;
    std::string currentTurnUserMessage;
    std::string currentThreadID;
    int removalsThisTurn = 0;
    std::map<std::string, std::vector<std::int64_t>> removedIndicesThisTurn;
    std::set<std::string> tracksWrittenThisTurn;
    std::set<std::string> soundToolsThisTurn;
    std::set<std::string> toneShapedThisTurn;
    int unresponsiveThisTurn = 0;
    int unresponsiveTotalThisTurn = 0;
    std::map<std::string, ListenCount> listensThisTurn;  // also emptied by a project change
    std::map<std::string, TimePoint> studyGateRefusedAt;
    std::int64_t turnCounter = 0;
    TimePoint turnStartedAt{};

    // Per thread (the plug-ins seen and the listen analyses are also emptied by a project change).
    UnheardChanges unheardChanges;  // also per project
    std::set<std::string> pluginsSeenThisThread;
    std::string pluginsSeenThreadID;
    std::map<std::string, std::vector<std::vector<AudioAnalysisToolResult::TrackAnalysisInfo>>>
        listenAnalysisByThread;  // newest pass first

    // Per project (reset when the open project changes).
    std::optional<std::string> lastProjectForActivityMap;
    std::map<std::string, bool> velmoraPresenceCache;
    std::map<std::string, std::map<std::string, RememberedAsk>> rememberedAsks;  // thread → track key
    std::map<std::string, int> silentListenCount;
    std::map<std::string, std::int64_t> sendOffers;
    std::set<int> busesCreatedThisSession;
    bool outputVelmoraConfirmed = false;
    std::map<std::string, std::string> sidechainKeys;  // "track|plug-in" (lower-cased) → key source
    std::optional<std::string> sidechainFallbackSource;

    // For the application's run.
    std::map<std::string, std::int64_t> chainFirstSeenTurn;
    std::optional<TimePoint> lastLogicWriteAt;
    std::optional<TimePoint> lastSoundChangeAt;
    bool reorderMovedOnlyVelmora = false;
    // These two are emptied by a project change too.
    std::set<std::string> pluginsAddedByUs;
    std::set<std::string> bandsPlacedByUs;                    // band keys of EQ bands the model set
    std::map<std::string, std::int64_t> userBandOffRefusals;  // band key → turn of the last refusal
    std::map<std::string, std::int64_t> eqBandOffers;
    // band offer key → turn of the last refusal
};

}  // namespace velmora
