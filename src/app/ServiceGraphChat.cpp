/*
 * Assembles the chat out of the graph's services and shuts its turns down. The first successful
 * request for the chat builds it once, wiring in the plug-in inspector, a set of listening
 * callbacks, and providers that read the graph's state when they are called. Track descriptions
 * and song sections reach those providers through copies guarded by one mutex. The finished chat
 * is published through an atomic pointer as the last step of assembly, and the shutdown path reads
 * that pointer, so ending the turns never builds a chat. The callbacks capture the graph itself,
 * so it must outlive whatever holds them.
 */
#include <thread>

#include "app/ServiceGraph.hpp"
#include "base/ThreadStart.hpp"
#include "chat/ChatAttachmentLoader.hpp"
#include "chat/ChatOrchestrator.hpp"
#include "chat/ListenServices.hpp"
#include "chat/ToolLogger.hpp"
#include "platform/Log.hpp"
#include "support/AppPaths.hpp"
#include "support/CompanionPluginNames.hpp"

namespace velmora {

namespace {

// The capture as the model's input describes it: the distinct track names, first spelling kept, and
// how many tracks it holds.
PlaybackCaptureInput playbackInput(const PassiveCaptureSegment& segment, const Clock& clock) {
    PlaybackCaptureInput input;
    // A segment without bar positions leaves the input's own bar fields as they were constructed.
    if (segment.startBar) input.startBar = *segment.startBar;
    if (segment.endBar) input.endBar = *segment.endBar;
    input.durationSeconds = segment.durationSeconds;
    // The segment keeps steady time; the model is told wall time.
    input.endedAt = clock.wallNow() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                          clock.now() - segment.endedAt);
    input.trackNames = segment.trackNames();
    // This counts tracks, not names: two tracks both called "Gtr" give one entry in trackNames and
    // a count of 2.
    input.trackCount = segment.tracks.size();
    input.notes = segment.notes;
    return input;
}

}  // namespace

// If loading the maps or building the inspector throws, the once flag stays unset and the next
// call tries again.
PluginInspector& ServiceGraph::pluginInspector() {
    std::call_once(inspectorOnce_, [this] {
        // The shipped plug-in maps are read once, before the first plug-in is read or written.
        pluginMapStore_.reload();
        pluginInspector_ =
            std::make_unique<PluginInspector>(logicInspector_, pluginMapStore_, ports_.editorFace);
    });
    return *pluginInspector_;
}

// Replaces the whole map rather than merging into it, so a track missing from the new map loses
// its description.
void ServiceGraph::setTrackDescriptions(std::map<std::string, std::string> descriptions) {
    std::lock_guard lock(mirrorsMutex_);
    trackDescriptions_ = std::move(descriptions);
}

void ServiceGraph::setSongSections(std::vector<SongSection> sections) {
    std::lock_guard lock(mirrorsMutex_);
    songSections_ = std::move(sections);
}

// The copy is made while the lock is held, so the caller can walk it freely while another thread
// sets a new map.
std::map<std::string, std::string> ServiceGraph::trackDescriptions() const {
    std::lock_guard lock(mirrorsMutex_);
    return trackDescriptions_;
}

std::vector<SongSection> ServiceGraph::songSections() const {
    std::lock_guard lock(mirrorsMutex_);
    return songSections_;
}

ListenServices ServiceGraph::listenServices() {
    // Static, so the lambdas below can use it without capturing it and after this function has
    // returned; reading and storing share the one key.
    static constexpr const char* kConsentKey = "Velmora.privacy.audioAnalysisConsent";
    ListenServices s;
    s.trackAnalysisProvider = [this] {
        std::vector<CompanionInstanceState> list;
        for (const auto& state : link_.trackAnalysisList())
            list.push_back({state.id, state.trackName, state.reportedName, state.analysis,
                            state.lastUpdateTime, state.isMaster});
        return list;
    };
    // The same report the passive capture uses: muted tracks by their confirmed ties, and the note
    // on names several instances share.
    s.audibilityReportProvider = [this](const std::vector<CompanionInstanceState>& states) {
        std::vector<TrackAnalysisState> among;
        for (const auto& state : states)
            among.push_back(TrackAnalysisState{state.id, state.trackName, state.reportedName, std::nullopt,
                                               state.analysis, state.lastUpdateTime, state.isMaster,
                                               std::nullopt});
        return instanceIdentityService().audibilityReport(among);
    };
    s.trackAmbiguityNote = [this](const std::string& trackName) {
        return instanceIdentityService().ambiguityNote(trackName);
    };
    // The version record lives on the main thread.
    s.versionSnapshotProvider = [this]() -> std::optional<CompanionVersionSnapshot> {
        // The closure writes to this local by reference, so the call must not return before the
        // closure has run. With no snapshot recorded, it stays empty.
        std::optional<CompanionVersionSnapshot> out;
        ports_.main.runSync([&] {
            const auto& snapshot = versionCheckService().snapshot();
            if (snapshot)
                out = CompanionVersionSnapshot{snapshot->pluginRunning, snapshot->pluginMinimumSupported};
        });
        return out;
    };
    s.addCompanionPlugin = [this](const AXElement& window) {
        // Inserted by its one-word name at the end of the chain, as every other insert of it is.
        auto added = logicInspector_.addPlugin(window, CompanionPluginNames::kOneWordName, -1, false, false);
        return std::make_pair(added.success, added.message);
    };
    s.installCompanionOnOutput = [this] {
        auto installed = logicInspector_.installVelmoraOnStereoOut();
        return ListenServices::OutputInstall{installed.ok, installed.message, installed.alreadyInstalled};
    };
    // Anything stored other than the two known words, including nothing at all, reads as notAsked.
    s.readConsent = [this] {
        auto stored = ports_.defaults.string(kConsentKey);
        if (stored == "granted") return AudioAnalysisConsent::granted;
        if (stored == "denied") return AudioAnalysisConsent::denied;
        return AudioAnalysisConsent::notAsked;
    };
    s.storeConsent = [this](AudioAnalysisConsent consent) {
        // Without this return, notAsked would fall into the second branch below and be stored as
        // "denied". An earlier answer is left in place.
        if (consent == AudioAnalysisConsent::notAsked) return;
        ports_.defaults.set(kConsentKey, consent == AudioAnalysisConsent::granted ? "granted" : "denied");
    };
    // With no dialog installed this gives false. The member is looked up at each call, so it may
    // be installed after the services are made.
    s.presentConsentDialog = [this] { return presentAudioAnalysisConsent && presentAudioAnalysisConsent(); };
    // A failure gives an empty response with the error's text; a success gives the response with
    // an empty text.
    s.analyzeAudio = [this](const AudioAnalysisRequest& request)
        -> std::pair<std::optional<AudioAnalysisResponse>, std::string> {
        auto reply = backendChatService_.analyzeAudio(request);
        if (!reply.ok()) return {std::nullopt, reply.error().errorDescription()};
        return {reply.value(), ""};
    };
    return s;
}

// The notification check stands outside the once block, so a call that returns null does not use
// up the single assembly. The graph keeps ownership of the returned chat.
ChatOrchestrator* ServiceGraph::chatOrchestrator() {
    if (!ports_.notifications) {
        logTagged("ServiceGraph", "no notification centre: the chat cannot be assembled");
        return nullptr;
    }
    // Made once, even when two threads ask for it at the same moment.
    std::call_once(chatOnce_, [this] {
        auto& inspector = pluginInspector();
        // The logger must exist before the orchestrator is built, because it is dereferenced for
        // the services below.
        toolLogger_ = std::make_unique<ToolLogger>(AppPaths::appSupportDirectory("tool-logs"), ports_.clock);
        attachmentLoader_ = std::make_unique<ChatAttachmentLoader>(
            conversationStore_, ports_.main,
            std::vector<std::filesystem::path>{AppPaths::appSupportDirectory("Captures")});

        // A copy taken at assembly: hooks set on the graph afterwards do not reach this chat. The
        // default reset is filled in only where none was given.
        ChatLogicHooks hooks = chatHooks;
        if (!hooks.resetActivityMap) hooks.resetActivityMap = [this] { activityMapStore_.resetAll(); };

        ChatOrchestrator::Providers providers;
        providers.healthSnapshot = [this] { return link_.healthDocument(); };
        providers.monitoredTrackNames = [this] {
            std::vector<std::string> names;
            for (const auto& state : link_.trackAnalysisList()) names.push_back(state.trackName);
            return names;
        };
        providers.trackDescriptions = [this] { return trackDescriptions(); };
        providers.songSections = [this] { return songSections(); };
        providers.passiveCapture = [this]() -> std::optional<PlaybackCaptureInput> {
            auto segment = currentPassiveSegment();
            if (!segment) return std::nullopt;
            return playbackInput(*segment, ports_.clock);
        };
        providers.inFlightCapture = [this]() -> std::optional<PlaybackCaptureInput> {
            auto segment = passiveCaptureTracker().snapshotInFlight();
            if (!segment) return std::nullopt;
            // Asking for the capture in flight is more than a read: the snapshot is also handed to
            // the graph as its passive segment.
            setPassiveSegment(*segment);
            return playbackInput(*segment, ports_.clock);
        };
        providers.attachedCaptures = [this](const std::string& threadID, bool includePending) {
            auto loaded = attachmentLoader_->loadAttachedCaptureInput(threadID, includePending);
            return QueuedCaptures{std::move(loaded.input), std::move(loaded.queued)};
        };

        chatOrchestrator_ = std::make_unique<ChatOrchestrator>(
            ChatOrchestrator::Services{backendChatService_, conversationStore_, memoryStore_, logicInspector_,
                                       *ports_.notifications, ports_.defaults, ports_.clock, *toolLogger_,
                                       hooks},
            std::move(providers));

        auto& executor = chatOrchestrator_->toolExecutor();
        executor.readTools.activityMap = &activityMapStore_;
        executor.readTools.backend = &backendChatService_;
        executor.readTools.audioSnapshots = &audioSnapshotStore_;
        executor.readTools.pluginInspector = &inspector;
        // The pointer is read once here, so an inventory service created or replaced after
        // assembly would not be seen.
        executor.readTools.pluginInventory = pluginInventoryService_.get();
        executor.readTools.streamingTrackNames = [this] {
            std::vector<std::string> names;
            for (const auto& state : link_.trackAnalysisList()) names.push_back(state.trackName);
            return names;
        };
        executor.readTools.instanceForTrack = [this](std::int64_t trackNumber,
                                                     const std::string& sharedName) {
            return instanceIdentityService().instanceID(trackNumber, sharedName);
        };
        executor.setListenServices(listenServices());
        // The callbacks are looked up when called, so the window may install them at any time.
        executor.onUpdateTrackDescription = [this](const std::string& track, const std::string& description) {
            if (onTrackDescriptionUpdate) onTrackDescriptionUpdate(track, description);
        };
        executor.onUpdateSongBrief = [this](const std::string& brief) {
            if (onSongBriefUpdate) onSongBriefUpdate(brief);
        };
        executor.reportToolFailure = [this](const std::string& threadID, const std::string& tool,
                                            const std::string& inputJSON, const std::string& output) {
            backendChatService_.submitToolFailureReport(threadID, tool, inputJSON, output);
        };
        // Stored last, so a thread that loads this pointer finds either null or a chat whose
        // executor is fully wired.
        assembledChat_.store(chatOrchestrator_.get());
    });
    return chatOrchestrator_.get();
}

// True means the turns have ended or no chat was ever assembled; false means the budget ran out or
// no waiter could start. After a timeout the waiter thread keeps going, and a later call resumes
// waiting on it.
bool ServiceGraph::endChatTurns(const std::function<void()>& pumpMainThread, Clock::Duration budget) {
    ChatOrchestrator* chat = assembledChat_.load();
    if (!chat) return true;
    chat->cancelCurrentTurn();
    // One waiter at a time: a finished one is joined, one still waiting is waited on again.
    if (turnEndWaiter_.joinable() &&
        turnsEnded_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        turnEndWaiter_.join();
    if (!turnEndWaiter_.joinable()) {
        std::promise<void> ended;
        // Shared, so the result can be polled repeatedly and by later calls.
        auto turnsEnded = ended.get_future().share();
        // Without a thread to wait on, the turns are answered as when the budget runs out.
        if (!runContained("ServiceGraph", "waiting for the chat's turns did not start", [&] {
                // The waiter holds a plain pointer to the chat, so the chat must stay alive until
                // this thread finishes.
                turnEndWaiter_ = startThread([chat, ended = std::move(ended)]() mutable {
                    chat->waitForTurns();
                    ended.set_value();
                });
            }))
            return false;
        // Set only once the thread has started, so a joinable waiter always has a valid future.
        // The check above relies on this by testing joinable first.
        turnsEnded_ = std::move(turnsEnded);
    }
    // The wait ends the moment the turns do; between slices the main thread is answered, since a
    // tool may wait there.
    constexpr auto kMainThreadSlice = std::chrono::milliseconds(5);
    const auto giveUpAt = ports_.clock.now() + budget;
    for (;;) {
        // Readiness is tested before the deadline, so even a zero budget waits up to one slice.
        // With a budget of 12 ms, slices end at about 5, 10 and 15 ms: the main thread is pumped
        // after the first two and the third gives up. Time spent pumping counts against the budget
        // but is not cut short by it.
        if (turnsEnded_.wait_for(kMainThreadSlice) == std::future_status::ready) return true;
        if (ports_.clock.now() >= giveUpAt) return false;
        if (pumpMainThread) pumpMainThread();
    }
}

}  // namespace velmora
