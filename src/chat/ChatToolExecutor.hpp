#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio/AskMeasure.hpp"
#include "base/Json.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/AudioAnalysisToolResult.hpp"
#include "chat/ChatLogicHooks.hpp"
#include "chat/ListenServices.hpp"
#include "chat/ListenToolState.hpp"
#include "chat/TurnCancellation.hpp"
#include "conversation/AgentToolOutputPayload.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/LogicModels.hpp"
#include "platform/AXTypes.hpp"
#include "platform/Clock.hpp"

namespace velmora {

class ActivityMapStore;
struct AgentToolCall;
class AudioSnapshotStore;
class BackendChatService;
struct ChatRequest;
struct ChatToolExecutorState;
class ConversationStore;
struct InstalledPluginInventory;
struct Memory;
class MemoryStore;
class PluginInspector;
class PluginInventoryService;
struct PluginReadResult;
struct ToolExecution;
class ToolLogger;
struct TreatmentPlan;
struct UnheardChanges;

// Executes the model's tool calls. Calls from one reply run sequentially behind the dispatch
// guards, each routed by name, and each executed call yields an output. Every call is wrapped with
// memory attachment, logging, failure reporting, write accounting and error enrichment. State about
// reads, writes and listens is kept at turn, thread, project and process scope. Single instance
// touched only from the active turn's thread, so unlocked. Static helpers format outputs and
// parse argument text.
class ChatToolExecutor {
  public:
    struct Services {
        ConversationStore& conversationStore;
        MemoryStore& memoryStore;
        LogicInspector& logicInspector;
        Clock& clock;
        ToolLogger& toolLogger;
        ChatLogicHooks hooks;
    };
    using FailureReporter =
        std::function<void(const std::string& threadID, const std::string& toolName,
                           const std::string& toolInputJSON, const std::string& toolOutput)>;

    explicit ChatToolExecutor(Services services);
    ~ChatToolExecutor();
    ChatToolExecutor(const ChatToolExecutor&) = delete;
    ChatToolExecutor& operator=(const ChatToolExecutor&) = delete;

    // Sends a failed call to the maker; runs on a thread of its own, never waited for.
    FailureReporter reportToolFailure;
    std::function<void(const std::string& trackName, const std::string& description)>
        onUpdateTrackDescription;
    std::function<void(const std::string& brief)> onUpdateSongBrief;

    // What the read and study tools use besides Logic; the service graph sets each one. A tool whose
    // collaborator is missing says so in its output instead of reading.
    struct ReadToolServices {
        ActivityMapStore* activityMap = nullptr;
        BackendChatService* backend = nullptr;
        AudioSnapshotStore* audioSnapshots = nullptr;
        // Reads the parameters of insert plug-ins (it carries the plug-in maps it reads by).
        PluginInspector* pluginInspector = nullptr;
        // The plug-ins installed on the machine, for the names add_plugin offers when Logic lacks one.
        const PluginInventoryService* pluginInventory = nullptr;
        // The track names the companion plug-in's instances are tied to, in the analysis table's order.
        std::function<std::vector<std::string>()> streamingTrackNames;
        // The companion plug-in instance confirmed for a track number whose name other tracks share.
        std::function<std::optional<std::string>(std::int64_t trackNumber, const std::string& sharedName)>
            instanceForTrack;
    };
    ReadToolServices readTools;

    // The start of a turn: resets the per-turn state (and the per-thread state when the thread
    // changed) and counts the turn. Runs with the first batch of a turn the agent loop announced.
    void beginTurn(const std::string& threadID, const std::string& userMessage);
    // A turn is under way: its start (above) runs with the turn's first batch, whatever its round,
    // so a turn that ends without a tool call leaves the per-turn and per-thread state as it was.
    void announceTurn(const std::string& threadID, const std::string& userMessage);

    // When Logic's open project is another than the one last seen, forgets what belongs to the
    // project before: the per-project state, the activity map, the listen captures, the kept Mixer
    // picture and bus map. Runs at every batch's start, and at a turn's start before the turn reads
    // any of it.
    void checkProjectChange();

    // Runs one reply's calls in order; the outputs of the calls that ran, in call order. Stops
    // before the next call once `cancellation` is set. Never fails: failures are outputs.
    std::vector<AgentToolOutputPayload> executeToolCalls(const std::vector<AgentToolCall>& calls,
                                                         const ChatRequest& request,
                                                         const std::string& threadID, std::int64_t roundIndex,
                                                         const std::optional<std::string>& currentProjectName,
                                                         std::vector<ToolExecution>& toolsUsed,
                                                         const TurnCancellation& cancellation = {});

    // The six tool classes.
    static const std::set<std::string>& writeToolNames();
    static const std::set<std::string>& logicBlockingTools();
    static const std::set<std::string>& pluginWindowTools();
    static const std::set<std::string>& logicWriteTools();
    static const std::set<std::string>& soundShapingTools();
    static const std::set<std::string>& mixerOnlyTools();

    // The argument object written back compactly with sorted keys; the text itself otherwise.
    static std::string listenSignature(std::string_view argumentsJSON);
    // The single-entry "params" form of a "set_plugin_parameter" call aimed at a compressor's
    // target reduction; nothing when the call is not one.
    static std::optional<std::string> reshapedTargetReductionArguments(std::string_view argumentsJSON);

    // Logic's main project window, or a text for the model saying why it cannot be used now.
    std::pair<std::optional<AXElement>, std::optional<std::string>> mainWindowOrFailure();
    // The open project's key: the main window's title before the last " - Tracks", trimmed.
    std::optional<std::string> liveProjectKey();

    // The respond tool: the final prose and an optional visual.
    AgentToolOutputPayload executeRespond(const std::string& callID, const std::string& args,
                                          const std::string& threadID, std::vector<ToolExecution>& toolsUsed);

    // list_tracks: every track header of the Tracks area, in header order.
    AgentToolOutputPayload executeListTracks(const std::string& callID,
                                             std::vector<ToolExecution>& toolsUsed);
    // get_transport: playhead bar, tempo, time signature, cycle, play/record and global solo state.
    AgentToolOutputPayload executeGetTransport(const std::string& callID,
                                               std::vector<ToolExecution>& toolsUsed);
    // control_transport: play, stop or go to the beginning, each verified.
    AgentToolOutputPayload executeControlTransport(const std::string& callID, std::string_view argumentsJSON,
                                                   std::vector<ToolExecution>& toolsUsed);
    // remember: a note kept for everything, the song, a plug-in or a track of the song.
    AgentToolOutputPayload executeRemember(const std::string& callID, std::string_view argumentsJSON,
                                           const std::optional<std::string>& currentProjectName,
                                           std::vector<ToolExecution>& toolsUsed);
    // forget: drops one remembered note by its id.
    AgentToolOutputPayload executeForget(const std::string& callID, std::string_view argumentsJSON,
                                         std::vector<ToolExecution>& toolsUsed);
    // set_folder_expanded / expand_folder / collapse_folder: folder track disclosure.
    AgentToolOutputPayload executeSetFolderExpanded(const std::string& callID, std::string_view argumentsJSON,
                                                    const std::string& toolName,
                                                    std::vector<ToolExecution>& toolsUsed);
    // The capture stores, the plug-in link and the ear that the listen and analyze tools use.
    void setListenServices(ListenServices services) { listen_ = std::move(services); }
    // listen_to_playback: prepares the requested tracks, plays a section and lets the companion
    // instances record it; keeps a capture for each instance that delivered audio and lists them.
    AgentToolOutputPayload executeListenToPlayback(const std::string& callID, std::string_view argumentsJSON,
                                                   const std::string& threadID,
                                                   const std::optional<std::string>& currentProjectName,
                                                   std::vector<ToolExecution>& toolsUsed);
    // analyze_audio: sends each named track's newest capture to the backend's ear with its measured
    // features and a spectrogram, after the consent and version gates.
    AgentToolOutputPayload executeAnalyzeAudio(const std::string& callID, std::string_view argumentsJSON,
                                               const ChatRequest& request, const std::string& threadID,
                                               const std::optional<std::string>& relistenNote,
                                               std::vector<ToolExecution>& toolsUsed);
    // What the listen and analyze tools remember across calls.
    const ListenToolState& listenState() const { return listenState_; }
    // The volume tool's record of where a write left a track's fader.
    // `sharedName`: other tracks have this one's name.
    void noteFaderLeftAt(const std::string& threadID, const std::string& trackName, double db,
                         bool sharedName = false);
    // Notes a successful write to Logic as the dispatch does after a write tool's call: the write
    // time, the sound change and the tracks not heard since.
    void noteLogicWrite(const std::string& toolName, const std::string& argumentsJSON,
                        const std::string& output);
    // rename_track: renames and verifies via the track header.
    AgentToolOutputPayload executeRenameTrack(const std::string& callID, std::string_view argumentsJSON,
                                              std::vector<ToolExecution>& toolsUsed);
    // ensure_master_track: makes the output channel visible in the Arrange area.
    AgentToolOutputPayload executeEnsureMasterTrack(const std::string& callID,
                                                    std::vector<ToolExecution>& toolsUsed);
    // set_send_level: moves one send of one track by a relative or to an absolute level, creating
    // the send first when asked.
    AgentToolOutputPayload executeSetSendLevel(const std::string& callID, std::string_view argumentsJSON,
                                               std::vector<ToolExecution>& toolsUsed);
    // ensure_bus_track: makes the aux a track feeds an Arrange track and names it.
    AgentToolOutputPayload executeEnsureBusTrack(const std::string& callID, std::string_view argumentsJSON,
                                                 std::vector<ToolExecution>& toolsUsed);
    // set_track_output: routes tracks' Output slot to a bus, aux, fresh bus or the main out.
    AgentToolOutputPayload executeSetTrackOutput(const std::string& callID, std::string_view argumentsJSON,
                                                 std::vector<ToolExecution>& toolsUsed);
    // set_plugin_bypass: toggles bypass on a track's plug-ins and verifies each.
    AgentToolOutputPayload executeSetPluginBypass(const std::string& callID, std::string_view argumentsJSON,
                                                  std::vector<ToolExecution>& toolsUsed);
    // set_plugin_sidechain: picks a plug-in's side-chain input.
    AgentToolOutputPayload executeSetPluginSidechain(const std::string& callID,
                                                     std::string_view argumentsJSON,
                                                     std::vector<ToolExecution>& toolsUsed);
    // set_plugin_parameter: single guarded control write with a one-sentence reply
    // (ChatToolExecutorPluginWrite.cpp).
    AgentToolOutputPayload executeSetPluginParameter(const std::string& callID,
                                                     std::string_view argumentsJSON,
                                                     const std::string& threadID,
                                                     std::vector<ToolExecution>& toolsUsed);
    // set_plugin_parameters: batch write on one plug-in. Converts a compressor target reduction to
    // a threshold, reverts partially applied EQ bands, reports values the plug-in snapped back and
    // appends an UNDO line (ChatToolExecutorPluginBatch.cpp).
    AgentToolOutputPayload executeSetPluginParameters(const std::string& callID,
                                                      std::string_view argumentsJSON,
                                                      const std::string& threadID,
                                                      std::vector<ToolExecution>& toolsUsed);
    // The (name, earlier value) pairs that success lines report, for an UNDO line or a rollback.
    static std::vector<std::pair<std::string, std::string>> undoParameters(
        const std::vector<std::string>& successLines, const std::vector<std::string>& names);
    // The batch's UNDO line; every name and value is written as an escaped JSON string, so a quote
    // or a backslash in a label cannot break the line the model runs later.
    static std::string undoLine(const std::string& trackName, const std::string& pluginName,
                                std::size_t pluginIndex,
                                const std::vector<std::pair<std::string, std::string>>& restore);
    // "Compressor on Bass — set Threshold to -18 dB and Ratio to 4:1 (1 failed)".
    static std::string makeBatchParameterSummary(
        const std::string& plugin, const std::string& track,
        const std::vector<std::pair<std::string, std::string>>& written, std::size_t failures);
    // The EQ bands whose retune a write must refuse (they hold a move of their own), with the refusal
    // texts; reads the plug-in once, and only for Channel EQ and Linear Phase EQ. An offer is kept
    // under the track as the model named it (`trackArgument`), the slot and the band.
    std::map<std::string, std::string> eqBandRetargetRefusals(
        const PluginSlot& slot, const AXElement& mainWindow, const std::string& trackName,
        const std::string& trackArgument, const std::vector<std::pair<std::string, std::string>>& entries);
    // " [slot 2, the 2nd of 2 Compressor plugins on this track (slots 1, 2); say which one you changed]".
    static std::string twinNote(const PluginSlot& slot, const std::vector<PluginSlot>& chain);
    // The BYPASSED note of a bypassed slot; empty otherwise.
    static std::string bypassedNote(const PluginSlot& slot);
    // A note when a dB write moved the other way than its sign asked (a lift asked as a cut).
    static std::string directionNote(const std::string& parameter, const std::string& requested,
                                     const std::string& message);
    // add_plugin: inserts at the given slot or appends (companion stays last) and reports the
    // verified slot.
    AgentToolOutputPayload executeAddPlugin(const std::string& callID, std::string_view argumentsJSON,
                                            std::vector<ToolExecution>& toolsUsed);
    // remove_plugin: takes one plug-in out of a chain on the user's yes given in a later turn; never
    // the companion plug-in.
    AgentToolOutputPayload executeRemovePlugin(const std::string& callID, std::string_view argumentsJSON,
                                               std::vector<ToolExecution>& toolsUsed);
    // reorder_plugin: drags one insert to another slot; the companion plug-in stays last.
    AgentToolOutputPayload executeReorderPlugin(const std::string& callID, std::string_view argumentsJSON,
                                                std::vector<ToolExecution>& toolsUsed);

    // --- Plug-in placement (ChatToolExecutorPluginPlacement.cpp) ---------------------------------
    // Waits until a slot named like `expectedName` (from the bottom up) is laid out, then a fresh
    // read of the chain; nothing when `timeout` seconds pass first.
    std::optional<std::vector<PluginSlot>> waitForPluginAtEnd(const AXElement& window,
                                                              const std::string& expectedName,
                                                              double timeout);
    // Moves the companion plug-in at `velmoraIndex` to the end by removing it and adding it again.
    LogicInspector::ChainEditResult repositionVelmoraByReinsert(const AXElement& mainWindow,
                                                                const std::vector<PluginSlot>& slots,
                                                                int velmoraIndex);
    // Up to `limit` installed plug-in names close to `needle`, best first.
    std::vector<std::string> suggestClosestInstalledPlugins(const std::string& needle, std::size_t limit);
    // Remembers whether the companion plug-in is on the track's chain.
    void updateVelmoraCache(const std::string& trackName, const std::vector<PluginSlot>& slots);

    // get_arrangement: region spans per track merged with the activity map's heard bars.
    AgentToolOutputPayload executeGetArrangement(const std::string& callID, std::string_view argumentsJSON,
                                                 std::vector<ToolExecution>& toolsUsed);
    // get_track_details: volume, pan, routing, sends and inserts of named tracks or of every strip.
    AgentToolOutputPayload executeGetTrackDetails(const std::string& callID, std::string_view argumentsJSON,
                                                  std::vector<ToolExecution>& toolsUsed);
    // read_skill: a skill text the backend keeps.
    AgentToolOutputPayload executeReadSkill(const std::string& callID, std::string_view argumentsJSON,
                                            std::vector<ToolExecution>& toolsUsed);
    // get_plugin_parameters: one insert plug-in's parameters, or those of the whole chain in one call.
    AgentToolOutputPayload executeGetPluginParameters(const std::string& callID,
                                                      std::string_view argumentsJSON,
                                                      std::vector<ToolExecution>& toolsUsed);
    // A read as the model sees it: internal parts of each definition removed, parameters the current
    // mode does not offer marked, and for a compressor an estimate of its reduction on the track's last
    // capture; with the notes for the call's summary (nothing when there are none).
    std::pair<json::Json, std::optional<std::string>> enrichPluginRead(const PluginReadResult& read,
                                                                       const PluginSlot& slot,
                                                                       const std::string& trackName);

    // The region spans of the arrangement row of a track name, after the activity map has been
    // brought in line with them: bars of moved or deleted regions are forgotten.
    std::vector<std::vector<int>> pruneActivityMap(const std::string& trackName, const AXElement& mainWindow);
    // The [startBar, endBar] pairs of one track's regions, muted ones included.
    std::vector<std::vector<int>> regionSpans(std::int64_t trackNumber, const AXElement& mainWindow);
    // Spans of unmuted regions; a folder with none of its own inherits those of its unmuted
    // children.
    std::vector<std::vector<int>> regionSpansWithMembers(std::int64_t trackNumber,
                                                         const AXElement& mainWindow);

    // --- Bulk track writes (ChatToolExecutorBulkToggle.cpp, ChatToolExecutorBulkValueWrite.cpp) -
    // set_track_mute and set_track_solo: presses one header button per named track until it shows
    // the wanted state; every name is reported, as a success or with its reason.
    AgentToolOutputPayload executeBulkTrackToggle(const std::string& callID, std::string_view argumentsJSON,
                                                  std::vector<ToolExecution>& toolsUsed,
                                                  const std::string& toolName, const std::string& buttonHint,
                                                  const std::string& verbPast,
                                                  const std::string& verbPastNegated);
    // How one track control is reached: through the Inspector of the selected track (`window`) or
    // through the track's Mixer strip. The dB routines are absent for a control without a level.
    struct BulkValueAccess {
        using DbWrite = std::function<std::pair<bool, std::string>(const AXElement&, double db)>;
        std::function<bool(const AXElement& window, double raw)> write;
        std::function<std::optional<double>(const AXElement& window)> readCurrentValue;
        std::function<std::string(const AXElement& window)> readBeforeDisplay;
        std::function<bool(const AXElement& strip, double raw)> mixerWrite;
        std::function<std::optional<double>(const AXElement& strip)> mixerReadCurrentValue;
        std::function<std::string(const AXElement& strip)> mixerReadBeforeDisplay;
        DbWrite mixerDbWrite;  // (landed, the level reached as "-6.0 dB", "-∞ dB" or "unreadable")
        DbWrite dbWrite;
    };
    static BulkValueAccess volumeAccess(LogicInspector& logic);
    static BulkValueAccess panAccess(LogicInspector& logic);
    // set_track_volume and set_track_pan: one value per track, as a dB level (volume), a position
    // (pan), a relative move or a raw figure; every entry is reported.
    AgentToolOutputPayload executeBulkTrackValueWrite(
        const std::string& callID, std::string_view argumentsJSON, const std::string& threadID,
        std::vector<ToolExecution>& toolsUsed, const std::string& toolName, const std::string& writeLabel,
        double maxValue, const BulkValueAccess& access);
    // The note for a volume write on a fader that did not stay where an earlier write left it.
    std::string faderDriftNote(const std::string& threadID, const std::string& track, bool sharedName,
                               std::optional<double> nowDb);
    // Where this thread's last write left the fader of this track; nothing when there was none, or
    // when the name was on several tracks at that write or is now (`sharedName`): a reorder moves
    // tracks of one name without changing what their headers show, so that write may have been made
    // on another of them.
    const ListenToolState::FaderLeft* faderLeftFor(const std::string& threadID, const std::string& track,
                                                   bool sharedName) const;
    // "-8 dB", "-3,5dB", "-inf dB" as a level; nothing for a value without the unit.
    static std::optional<double> parseDbTarget(std::string_view value);
    // "c", "centre", "L30", "r 12.5" as a pan position; nothing for anything else.
    static std::optional<double> panPosition(std::string_view value);
    // Why a track could not be selected, ending with its " [error_kind: …]".
    std::string trackSelectionFailureReason(const std::string& reference);
    // "'Bass' — reason; 'Vox' — reason".
    static std::string bulkFailureList(const std::vector<std::pair<std::string, std::string>>& failures);

    // Finds (revealing if needed) the Arrange track for the aux fed by a track's output. Returns its
    // name, or a model-facing explanation if no track could be produced. The new track is taken to
    // be the first one absent from the earlier listing, falling back to the one named like the aux.
    std::pair<std::optional<std::string>, std::optional<std::string>> arrangeTrackForOutputAux(
        const std::string& sourceName, const std::pair<std::string, std::string>& routed,
        const AXElement& mainWindow);

    // What to pick in a plug-in's side-chain menu for the model's source text (a track, "#N", a
    // bus, or an off word), an error text when it names nothing, and how the text was read.
    struct SidechainSource {
        std::optional<std::string> resolved;
        std::optional<std::string> error;
        std::optional<std::string> note;
    };
    // A track fed from a bus leaves that bus in the state's `sidechainFallbackSource`.
    SidechainSource resolveSidechainSource(const std::string& source);

    // --- The installed plug-ins (ChatToolExecutorPluginInventory.cpp) ---------------------------
    // list_installed_plugins: scans afresh into `installedPlugins`, filters by the "query" words and
    // answers with at most 200 rows and a message that is also kept in the thread. Never fails.
    AgentToolOutputPayload executePluginInventoryTool(
        const std::string& callID, std::string_view argumentsJSON, const ChatRequest& request,
        const std::string& threadID, std::optional<InstalledPluginInventory>& installedPlugins,
        std::vector<ToolExecution>& toolsUsed);
    static AgentToolOutputPayload makePluginInventoryToolOutput(
        const std::string& callID, const std::string& status,
        const std::optional<InstalledPluginInventory>& inventory, const std::string& message);

    // --- Track lookup for the tools (ChatToolExecutorTrackLookup.cpp) ---------------------------
    // Disambiguator "#N" among same-named tracks.
    struct SharedNameRef {
        std::int64_t number = 0;
        std::string name;
    };
    std::optional<SharedNameRef> sharedNameRef(const std::string& reference);
    // Whether the name is known to be on several tracks now: on more than one header, or on more than
    // one strip of a Mixer read made for this call (the Mixer is opened for it). False when neither the
    // track list nor the strips can be read.
    bool nameOnSeveralTracks(const std::string& name);
    // The name of the track a "#N" reference numbers; nothing for another reference or no such track.
    std::optional<std::string> trackNumberToName(const std::string& reference);
    // Selects the track; when it is plainly not listed but known to exist (the companion plug-in
    // streams from it, or the reference is "#N"), opens collapsed folders to find it.
    std::optional<LogicInspector::SelectedTrack> selectTrackHuntingFolders(const std::string& reference);
    // Expands closed, unmuted folders (up to four) until the track becomes selectable; collapses
    // again the ones that turned out unnecessary and leaves the needed ones for end-of-turn cleanup.
    std::optional<LogicInspector::SelectedTrack> huntCollapsedFolders(const std::string& reference);
    // Why a name could not be reached, for the model.
    std::string collapsedFolderHint(const std::string& name, const std::vector<std::string>& availableNames);
    // Reads the insert chain from the selected Arrange track, or from the Mixer strip when the name
    // has no Arrange track (in which case `openedMixerSession` tells the caller to close it).
    struct SlotsTarget {
        std::string trackName;
        AXElement mainWindow;
        std::vector<PluginSlot> slots;
        bool openedMixerSession = false;
    };
    std::optional<SlotsTarget> locateTrackSlots(const std::string& reference, bool mixerSession = false);
    // Full tool error (and failure record) for "track not selectable".
    AgentToolOutputPayload makeTrackSelectionError(const std::string& callID, const std::string& tool,
                                                   const std::string& trackName,
                                                   std::vector<ToolExecution>& toolsUsed);

    // study_track: the chain, the ear, measurements and the changes made, read by the backend's engineer.
    AgentToolOutputPayload executeStudyTrack(const std::string& callID, std::string_view argumentsJSON,
                                             const ChatRequest& request, const std::string& threadID,
                                             const std::optional<std::string>& currentProjectName,
                                             bool afterOwnListen, std::vector<ToolExecution>& toolsUsed);

    // --- Level in the mix (ChatToolExecutorLevelInMix.cpp) -------------------------------------
    // Track used as the mix reference: the output strip if present, otherwise the first captured
    // track with a master-style name.
    std::string mixReferenceName();
    // A fader display ("-6.5 dB", "+3,5", "−12.0") in dB; nothing for the minus-infinity mark.
    static std::optional<double> faderDb(const std::optional<std::string>& display);
    // Fader gain, for unmuted tracks routed straight to the Stereo Out.
    struct FaderToOutput {
        double db = 0;
        std::string text;
    };
    std::optional<FaderToOutput> faderToOutputDb(const std::string& trackName,
                                                 std::optional<std::int64_t> trackNumber);
    // How far under the full mix a track arrives at the output while it plays, from the captures of
    // one pass: a sentence for the model and the difference in dB (positive: under the mix).
    struct LevelInMix {
        std::string line;
        double underDb = 0;
    };
    std::optional<LevelInMix> levelInMix(const std::string& trackName,
                                         const std::optional<std::string>& instanceID,
                                         std::optional<std::int64_t> trackNumber);

    // --- Ask measurements (ChatToolExecutorAskMeasure.cpp) -------------------------------------
    struct AskReading {
        AskMeasure::Reading reading;
        AudioSnapshotStore::Snapshot snapshot;
        std::optional<AudioSnapshotStore::Snapshot> mix;
    };
    // The track's level per frequency range against itself and under the mix, its crest, width and
    // phase, from its newest capture; nothing for a master track or a track without a capture.
    std::optional<AskReading> askReading(const std::string& trackName, const std::string& threadID,
                                         const std::optional<std::string>& instanceID,
                                         std::optional<std::int64_t> trackNumber);
    // The other tracks of the same pass that carry each range, and those silent, unplaced or unheard.
    AskMeasure::Neighbours askNeighbours(const AudioSnapshotStore::Snapshot& studied,
                                         const std::optional<AudioSnapshotStore::Snapshot>& mix);

    // The names, in order, of the arrangement rows whose "hasContent" is true and whose "name" is a
    // text that names no master bus; a row with either member missing or of another type is skipped.
    static std::vector<std::string> tracksWithContent(const std::vector<json::Json>& rows);
    // A tempo from 20 to 400 BPM on a transport readout; else the companion plug-in's (below).
    static std::optional<double> knownTempo(const json::Json& reading,
                                            const std::vector<CompanionInstanceState>& instances = {});
    // The tempo the most recently reporting companion instance gives, when it is from 20 to 400 BPM.
    static std::optional<double> pluginTempo(const std::vector<CompanionInstanceState>& instances);
    // The length of one bar; 120 BPM and 4/4 stand in for what is unknown, never under 0.5 s.
    static double secondsPerBar(double tempo, const std::optional<std::string>& timeSignature);
    static double secondsPerBar(const json::Json& reading,
                                const std::vector<CompanionInstanceState>& instances = {});
    // The companion instances as the plug-in link reports them now; none when it is not wired.
    std::vector<CompanionInstanceState> companionInstances() const {
        return listen_.trackAnalysisProvider ? listen_.trackAnalysisProvider()
                                             : std::vector<CompanionInstanceState>{};
    }

    // The plug-in and track names a call touches, by what each tool's arguments mean.
    struct MemoryKeys {
        std::vector<std::string> pluginKeys;
        std::vector<std::string> trackKeys;
    };
    static MemoryKeys memoryKeysFromArgs(const std::string& toolName, const json::Json& args);
    // Memories of the plug-ins and tracks a call names; each once, in the order found.
    std::vector<Memory> resolveMemoriesForToolCall(const std::string& toolName, std::string_view argsJSON,
                                                   const std::optional<std::string>& currentProjectName);
    static AgentToolOutputPayload augmentOutputWithMemories(const AgentToolOutputPayload& output,
                                                            const std::vector<Memory>& memories);

    // Turn-end and bookkeeping operations the agent loop and the tools call.
    std::vector<std::string> restoreFoldersExpandedThisTurn(const std::string& userMessage);
    void notePlanProposed(const TreatmentPlan& plan);
    void markPluginSeen(const std::string& threadID, const std::string& track, const std::string& plugin);
    std::optional<std::string> blindWriteRejection(const std::string& threadID, const std::string& track,
                                                   const std::string& plugin);
    void noteChainSeen(const std::string& track);
    // The model was just shown the track's chain with its current indices: removals earlier in the
    // turn no longer shift the indices it will use.
    void noteChainShown(const std::string& track);
    void recordParameterAdjustment(const std::string& threadID, const std::string& key,
                                   const std::string& value);
    void recordSendOffer(const std::string& track, const std::string& bus);
    static std::string sendOfferKey(const std::string& track, const std::string& bus);
    void noteFolderExpanded(const std::string& folder);
    void noteListenAnalysis(const std::string& threadID,
                            std::vector<AudioAnalysisToolResult::TrackAnalysisInfo> pass);

    const ChatToolExecutorState& state() const { return state_; }

    // A success record's JSON (`payload.encode()`), compact. A record that holds a number that is
    // not finite gives {"status":"ok"} instead.
    template <class Record>
    static AgentToolOutputPayload makeToolOutput(const std::string& callID, const Record& payload) {
        return makeToolOutputFromJson(callID, payload.encode());
    }
    static AgentToolOutputPayload makeToolOutputFromJson(const std::string& callID, const json::Json& record);

    // {"message":…,"status":"error"}.
    static AgentToolOutputPayload makeErrorToolOutput(const std::string& callID, const std::string& message);

    // Records the failed call in `toolsUsed` (with its call id) and answers with the error form,
    // with "guard" added when a guard refused the call.
    static AgentToolOutputPayload makeToolError(const std::string& callID, const std::string& tool,
                                                const std::string& message,
                                                const std::optional<std::string>& guardName,
                                                std::vector<ToolExecution>& toolsUsed);

    // An error output without "tool" gains "tool", "args_received" (the argument text, at most 600
    // characters and "…") and, unless it has one, "recovery". Anything else comes back unchanged.
    static AgentToolOutputPayload enrichedIfError(const AgentToolOutputPayload& payload,
                                                  const AgentToolCall& toolCall);
    static const char* const kRecoveryText;

    // The argument text as a JSON object; nothing for anything else.
    static std::optional<json::Json> parseArgs(std::string_view argumentsJSON);
    // Accepts a string array, a string containing a JSON array, or a comma list; trims items and
    // drops blanks. Null or missing (nullptr) yields an empty list.
    static std::vector<std::string> decodeStringList(const json::Json* value);
    // The first decibel figure in a display text ("-6.5 dB", "gain 2,5 dB", "−3"); nothing for
    // "-∞", for text without a number and for a figure that is not finite.
    static std::optional<double> parseDbNumber(std::string_view text);
    // A number argument: a JSON number or a text holding one (blanks and tabs around it ignored);
    // nothing when absent, not a number or not finite.
    static std::optional<double> numberArgument(const json::Json& args, const char* key);
    // true for JSON true or a case-insensitive "true" string.
    static bool flagArgument(const json::Json& args, const char* key);
    // A text argument; nothing when absent or not a text.
    static std::optional<std::string> textArgument(const json::Json& args, const char* key);
    // An index argument: a JSON number cut toward zero to a 64-bit integer; nothing for anything else,
    // a number that is not finite, or one outside the 64-bit range.
    static std::optional<std::int64_t> indexArgument(const json::Json& args, const char* key);
    // The tracks a write call names: "track_name", then the names in "tracks" (objects or texts).
    static std::vector<std::string> trackNames(const json::Json* writeArgs);

  private:
    struct AnnouncedTurn {
        std::string threadID;
        std::string userMessage;
    };
    std::optional<AnnouncedTurn> announcedTurn_;

    struct CallContext;
    // One routed call: exactly one output appended.
    void route(const AgentToolCall& call, const CallContext& context,
               std::vector<AgentToolOutputPayload>& outputs, std::vector<ToolExecution>& toolsUsed);
    AgentToolOutputPayload answerUpdateTrackDescription(const AgentToolCall& call,
                                                        std::vector<ToolExecution>& toolsUsed);
    AgentToolOutputPayload answerUpdateSongBrief(const AgentToolCall& call, const std::string& threadID,
                                                 std::vector<ToolExecution>& toolsUsed);
    AgentToolOutputPayload answerUnknownTool(const AgentToolCall& call, const std::string& threadID,
                                             std::vector<ToolExecution>& toolsUsed);

    // A refusal by a dispatch guard: a failed record and {"guard","message","status"}.
    static AgentToolOutputPayload guardRefusal(const AgentToolCall& call, const std::string& guard,
                                               const std::string& message,
                                               std::vector<ToolExecution>& toolsUsed);
    // The listen guards; a refusal's output, or nothing when the listen may run.
    std::optional<AgentToolOutputPayload> checkListenGuards(const AgentToolCall& call, bool& listenFlag,
                                                            std::vector<ToolExecution>& toolsUsed);
    // What a write handler tells the dispatch about the call it answered, beyond the call's record.
    struct CallWrites {
        // The targets, each as the arguments name it, that the handler never wrote to.
        std::vector<std::string> untouched;
    };
    // Set by the running call's handler; emptied before each call is routed.
    CallWrites callWrites_;
    // Lists as untouched every target the arguments name that the handler did not take as one of its
    // own (`taken`, each as the arguments give it), such as a `track_name` beside the list it reads.
    void leaveOutTargetsNotTaken(const json::Json& args, std::vector<std::string> taken);
    void stampLogicWrite(const std::string& toolName, const std::string& argumentsJSON,
                         const std::string& output, std::size_t toolsUsedCountBefore,
                         const std::vector<ToolExecution>& toolsUsed, const CallWrites& writes);
    void logStrayWindows(const std::vector<std::string>& titlesBefore, const std::string& toolName,
                         const std::string& argumentsJSON);
    void sendFailureReport(const AgentToolCall& call, const std::string& threadID,
                           const std::string& outputText);
    // Makes the report and starts its thread; throws when memory or a thread cannot be had.
    void startFailureReport(const AgentToolCall& call, const std::string& threadID,
                            const std::string& outputText);
    // The failed record and error output of a call from which an exception escaped.
    static AgentToolOutputPayload escapedFailureOutput(const AgentToolCall& call, std::exception_ptr escaped,
                                                       std::vector<ToolExecution>& toolsUsed);
    // The batch end for a batch that raised the shield: Logic's plug-in window closed, then the shield
    // lowered, each as far as it goes.
    void lowerShieldAfterBatch() noexcept;
    void resetPluginsSeenFor(const std::string& threadID);
    void runHook(const std::function<void()>& hook) const {
        if (hook) hook();
    }

    // The state whose types this header only names; the references below point into it.
    struct Held;
    std::unique_ptr<Held> held_;
    Services s_;
    ChatToolExecutorState& state_;
    // The listen tool's phases (ChatToolExecutorListen*.cpp).
    struct ListenCall;
    std::optional<LogicInspector::SelectedTrack> lookupTrackForListen(const std::string& reference);
    std::optional<std::string> mutedAncestorFolder(std::int64_t trackNumber, const AXElement& mainWindow);
    std::vector<std::vector<int>> regionSpansForListen(const std::string& trackName,
                                                       const AXElement& mainWindow);
    void readyTracksForListen(ListenCall& call);
    void ensureVelmoraOnOutputForListen();
    void checkVelmoraPlacementOnOutput();
    void chooseListenWindow(ListenCall& call);
    std::optional<AgentToolOutputPayload> startListenPlayback(ListenCall& call, bool relisten);
    void restoreAfterListen(ListenCall& call);
    std::optional<AgentToolOutputPayload> endListenPass(ListenCall& call);
    AgentToolOutputPayload composeListenResult(ListenCall& call);
    // The status of one copy of a shared name after a pass: captured under its number, or why not.
    void copyStatus(ListenCall& call, const SharedNameRef& copy, const std::set<std::string>& capturedLower,
                    std::vector<std::string>& capturedByNumber);
    std::optional<std::string> fadersMovedDuringPlayback(const std::string& threadID);
    bool isCancelled() const { return cancellation_.isCancelled(); }
    // The analyze tool's lines after a change (ChatToolExecutorChangeLines.cpp).
    // How far the changed tracks and the full mix moved between a listen before the change and the
    // captures after it; `unheard` is the record of changes from earlier turns, when they count.
    std::vector<std::string> measuredChangeLines(const std::vector<AudioSnapshotStore::Snapshot>& touched,
                                                 const UnheardChanges* unheard);

  public:
    // What a capture heard after a change says about harm the change may have done: silence, a level
    // drop, a peak at full scale, each against the track's capture of the same bars from before it.
    std::string damageCheckLine(const std::string& trackName, const AudioSnapshotStore::Snapshot& snapshot,
                                std::optional<Clock::TimePoint> changedAt);
    // The note after the peak lines when a capture runs at or over full scale; empty otherwise.
    static std::string overFullScaleNote(const std::vector<AudioSnapshotStore::Snapshot>& captures);

  private:
    ListenServices listen_;
    ListenToolState& listenState_;
    // The running batch's cancel mark, for the handlers that poll it between Logic operations.
    TurnCancellation cancellation_;
    // Failure reports in flight with their end marks; joined once ended, and at destruction, so none
    // outlives the executor.
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> reports_;
    std::mutex reportsMutex_;
    // The last scan of the installed plug-ins, replaced by every list call.
    std::optional<InstalledPluginInventory>& installedPlugins_;

    // A study runs its ear beside its chain read. Whichever of the two drives Logic or touches this
    // executor's state holds `logicTurn_`; the ear lets go of it while its request is out and the
    // spectrograms are drawn, which is when the chain read takes its turn.
    std::mutex logicTurn_;
    struct EarBesideChain {
        std::unique_lock<std::mutex>* hold = nullptr;  // the ear thread's hold on `logicTurn_`
        std::function<void()> lettingGo;               // tells the study that the chain read may start
    };
    // Set only on the ear's own thread, for the analysis it runs there.
    std::optional<EarBesideChain> earBesideChain_;
    // Runs the study's ear (analyze_audio with `earArgs`) on a thread of its own beside the chain
    // read (get_plugin_parameters with `chainArgs`); gives both outputs, the ear's first.
    std::pair<AgentToolOutputPayload, AgentToolOutputPayload> readEarBesideChain(
        const std::function<AgentToolOutputPayload(const std::string&, const std::string&,
                                                   std::vector<ToolExecution>&)>& runChild,
        const std::string& earArgs, const std::string& chainArgs);
};

}  // namespace velmora
