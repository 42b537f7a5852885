#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"
#include "chat/AttachedCapture.hpp"
#include "chat/ModelTier.hpp"
#include "conversation/AgentToolOutputPayload.hpp"
#include "conversation/ConversationEntry.hpp"
#include "conversation/MemoryStore.hpp"
#include "conversation/StoredProjectData.hpp"
#include "conversation/TreatmentPlan.hpp"
#include "logic/HealthResponse.hpp"

namespace velmora {

struct MixerSnapshot;

// The Mixer's channel strips as the last full Mixer read left them, in Mixer order. The agent loop
// fills it from the workstation's Mixer snapshot.
struct ProjectStripsInput {
    struct Send {
        std::string bus;  // as the send shows it
        std::optional<std::string> levelDisplay;
        bool isBypassed = false;
    };
    struct Plugin {
        std::string name;  // Logic's truncated slot label
        bool isBypassed = false;
    };
    struct Strip {
        std::string name;
        std::optional<bool> stackExpanded;  // present only for a track stack
        bool isMuted = false;
        bool isSoloed = false;
        std::optional<std::string> volumeDisplay;
        std::optional<std::string> panDisplay;
        std::optional<std::string> output;
        std::vector<Send> sends;
        std::vector<Plugin> plugins;  // top slot first
    };

    std::vector<Strip> strips;
    std::chrono::system_clock::time_point takenAt;

    // The strips of a Mixer snapshot, as the request carries them.
    static ProjectStripsInput from(const MixerSnapshot& snapshot);
};

// The user's last playback that the companion plug-ins already captured.
struct PlaybackCaptureInput {
    std::optional<std::int64_t> startBar;
    std::optional<std::int64_t> endBar;
    double durationSeconds = 0;
    std::chrono::system_clock::time_point endedAt;
    std::vector<std::string> trackNames;  // distinct ignoring case, first spelling kept
    std::size_t trackCount = 0;           // every captured track, names alike or not
    std::vector<std::string> notes;       // identity caveats

    // "bar 5", "bars 5–8", or nothing without a start bar.
    std::optional<std::string> barRangeLabel() const;
};

// Assembles agent request bodies and model input from history, the new message and its notes,
// the live Logic project context, screenshots and size-capped tool outputs. Stateless: output
// depends on the arguments alone.
class BackendChatRequestBuilder {
  public:
    using Json = json::Json;
    using TimePoint = std::chrono::system_clock::time_point;

    // Track-list entry captured when the turn began.
    struct TrackListEntry {
        std::string name;
        std::int64_t trackNumber = 0;
        bool isFolder = false;
        bool isMuted = false;
        std::int64_t indentLevel = 0;
        bool isSelected = false;
        std::vector<std::string> selectedRegions;
    };

    // Everything the runtime context is written from.
    struct RuntimeContextInput {
        HealthResponse health;
        std::optional<std::string> projectName;
        std::vector<std::string> monitoredTrackNames;  // tracks carrying the companion plug-in
        std::vector<TrackListEntry> allTracks;
        std::map<std::string, std::string> trackDescriptions;
        std::vector<SongSection> songSections;
        std::vector<Memory> memories;
        std::optional<PlaybackCaptureInput> passiveCapture;
        bool passiveCaptureAlreadyOffered = false;
        std::optional<ProjectStripsInput> mixerSnapshot;
        std::map<std::string, std::string> busToTrack;
        TimePoint now = std::chrono::system_clock::now();
    };

    // A turn's first-round input and the text parts it needs besides the runtime context.
    static Json buildInitialAgentInput(const std::vector<ConversationEntry>& history,
                                       const std::string& currentUserMessage,
                                       const std::optional<std::string>& songBrief,
                                       const RuntimeContextInput& context,
                                       const std::optional<AttachedCaptureInput>& attachedCapture);
    static std::optional<Json> makeConversationItem(const ConversationEntry& entry, bool richAudioEvidence);
    static bool isBareAcknowledgement(std::string_view message);
    static std::string cappedForModel(std::string_view output);
    static Json buildContinuationInput(const std::vector<AgentToolOutputPayload>& toolOutputs,
                                       const std::optional<std::string>& followUpMessage);

    // Request bodies.
    static Json makeAgentBody(bool readOnly, const Json& input,
                              const std::optional<std::string>& previousResponseID);
    static Json makeUnderstandBody(const std::string& evidence);
    static Json makeTitleBody(const std::string& userMessage, const std::string& assistantReply);

    static std::string makeRuntimeContext(const RuntimeContextInput& input);
    static std::string formatMixerStrips(const ProjectStripsInput& snapshot,
                                         const std::map<std::string, std::string>& busToTrack,
                                         const std::vector<TrackListEntry>& allTracks, TimePoint now);

    // The changes made earlier in a thread, or nothing when the entries hold none.
    static std::optional<std::string> changeLedger(const std::vector<ConversationEntry>& entries,
                                                   std::size_t maxChanges);
    static std::string planReplay(const TreatmentPlan& plan);

    static constexpr std::size_t kToolOutputCap = 16000;
};

}  // namespace velmora
