#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AbandonableHttpClient.hpp"
#include "app/CaptureIngestTargets.hpp"
#include "app/DidadiradController.hpp"
#include "app/InstanceIdentityService.hpp"
#include "app/LogicIdentityAccess.hpp"
#include "app/MemoryWatch.hpp"
#include "app/PluginUpdateService.hpp"
#include "app/VersionCheckService.hpp"
#include "capture/ActivityMapStore.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "capture/PassiveCaptureTracker.hpp"
#include "chat/ChatLogicHooks.hpp"
#include "conversation/ConversationStore.hpp"
#include "conversation/MemoryStore.hpp"
#include "conversation/ProjectDataStore.hpp"
#include "conversation/StoredProjectData.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/MouseBlockingRelay.hpp"
#include "logic/PluginTransportWitness.hpp"
#include "networking/Backend.hpp"
#include "networking/BackendChatService.hpp"
#include "platform/AXBackend.hpp"
#include "platform/Clock.hpp"
#include "platform/Defaults.hpp"
#include "platform/EventPoster.hpp"
#include "platform/HttpClient.hpp"
#include "platform/LanguageRecognizer.hpp"
#include "platform/LoopbackListener.hpp"
#include "platform/MainExecutor.hpp"
#include "platform/MediaAuthorization.hpp"
#include "platform/Microphone.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/OperatingSystem.hpp"
#include "platform/PackageInstaller.hpp"
#include "platform/PluginFolders.hpp"
#include "platform/ScreenCapturePermission.hpp"
#include "platform/SpeechRecognizer.hpp"
#include "platform/Subscription.hpp"
#include "platform/WindowServer.hpp"
#include "platform/Workspace.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginInventoryService.hpp"
#include "plugins/PluginMapStore.hpp"
#include "speech/DictationController.hpp"
#include "ui/ChatViewModel.hpp"

namespace velmora {

struct ListenServices;

class ChatAttachmentLoader;
class ChatOrchestrator;
class ToolLogger;

// Composition root. Builds each long-lived service once, in a fixed order, owns it, and connects
// it to the supplied ports (simulator and stand-ins, or the real adapters). The constructor only
// wires; start() launches the background parts (plug-in loopback server, passive capture hooks,
// version check, plug-in updater) and stop() halts them, so that after destruction no thread,
// socket or file handle remains. The plug-in side (server, routes, live analysis table, ingest
// queue) lives in `DidadiradController`, exposed as `link()`.
//
// Services that are made on first use are made once even when two threads ask at the same time.
class ServiceGraph {
  public:
    struct Ports {
        Clock& clock;
        MainExecutor& main;
        AXBackend& ax;
        Workspace& workspace;
        WindowServer& windowServer;
        EventPoster& events;
        ScreenCapturePermission& screenCapture;
        HttpClient& http;
        LoopbackListener& listener;
        Defaults& defaults;
        Backend::Endpoints endpoints;
        std::uint16_t serverPort = DidadiradController::kServerPort;
        // Whether the companion plug-in's component is installed on this machine.
        std::function<bool()> pluginInstalledOnDisk;
        // Plug-in packages may come over plain http from this machine (the stand-in services).
        bool allowLoopbackPackages = false;
        std::filesystem::path updatesDirectory;  // empty: "updates" in the support folder
        // Where the chat's cancel notification is posted and observed; the chat needs one.
        NotificationCenter* notifications = nullptr;
        // The plug-in folders the installed-plug-in scans read; none: nothing counts as installed.
        PluginFolders* pluginFolders = nullptr;
        // Tells the chat's language; none: the chat stays in English.
        const LanguageRecognizer* languageRecognizer = nullptr;
        // Installs the companion plug-in's package for the setup wizard; none: the wizard can't.
        PackageInstaller* packageInstaller = nullptr;
        // The operating system the application runs on: named in diagnostics, described in the
        // telemetry, and its version picks the dictation engine. None: "unknown", "0.0.0" and the
        // speech analyzer's engine.
        OperatingSystem* operatingSystem = nullptr;
        // The maker's Ed25519 public key (standard base64) that signs the companion plug-in's
        // packages; empty: the plug-in updater can verify, and so keep, no package.
        std::string pluginPackagePublicKeyBase64{};
        // Reads plug-in faces that show only knob positions; none: such values stay unread.
        EditorFaceSource* editorFace = nullptr;
        // Dictation: the on-device speech recogniser, a fresh microphone for each dictation, the
        // desktop's microphone and speech permissions, and the user's locale ("en_US.UTF-8"; empty:
        // the environment's). Without the first three there is no dictation.
        SpeechRecognizer* speechRecognizer = nullptr;
        std::function<std::unique_ptr<Microphone>()> makeMicrophone = {};
        MediaAuthorization* mediaAuthorization = nullptr;
        std::string speechLocale = {};
    };

    explicit ServiceGraph(Ports ports);
    // Stops what runs; every service goes in the reverse order of its making.
    ~ServiceGraph();
    ServiceGraph(const ServiceGraph&) = delete;
    ServiceGraph& operator=(const ServiceGraph&) = delete;

    // Main thread. The server failing to bind is logged and reported through the bind-state
    // callback; start() never fails.
    void start();
    void stop();

    // The health document, pretty-printed with sorted keys, followed by one newline.
    std::string healthText();

    const Ports& ports() const { return ports_; }
    static const std::string& appVersion();

    // Eager services, in the order they are made.
    LogicInspector& logicInspector() { return logicInspector_; }
    ConversationStore& conversationStore() { return conversationStore_; }
    ProjectDataStore& projectDataStore() { return projectDataStore_; }
    MemoryStore& memoryStore() { return memoryStore_; }
    BackendChatService& backendChatService() { return backendChatService_; }
    AudioSnapshotStore& audioSnapshotStore() { return audioSnapshotStore_; }
    ActivityMapStore& activityMapStore() { return activityMapStore_; }
    DidadiradController& link() { return link_; }
    MemoryWatch& memoryWatch() { return memoryWatch_; }

    // Made on first use.
    InstanceIdentityService& instanceIdentityService();
    PassiveCaptureTracker& passiveCaptureTracker();
    // Main thread only (they live there).
    VersionCheckService& versionCheckService();
    PluginUpdateService& pluginUpdateService();
    // The window's one dictation controller, its vocabulary fed by the open project's track names
    // and the installed plug-ins' names; none when the ports carry no dictation. Main thread only.
    DictationController* dictationController();

    // The chat's agent loop with its tool executor, assembled on first use with every tool handler
    // wired to the graph's services; nothing when the ports carry no notification centre.
    ChatOrchestrator* chatOrchestrator();
    // Cancels the chat's running turn and waits for its end; meanwhile `pumpMainThread` answers what
    // its tools wait for on the main thread. Gives up once `budget` has passed on the graph's clock.
    // The main thread calls it before the graph goes, so a turn that waits there cannot hold the
    // quit. Whether no turn runs any more.
    bool endChatTurns(const std::function<void()>& pumpMainThread, Clock::Duration budget);
    // What the listen and analyze tools use of the graph: the plug-in link's instances, the
    // companion plug-in's insertion, the stored consent and the backend's ear.
    ListenServices listenServices();
    PluginInspector& pluginInspector();
    PluginInventoryService* pluginInventoryService() { return pluginInventoryService_.get(); }
    // The workstation hooks the chat calls around Logic operations (the input shield, the plug-in
    // windows); set before the first message. The graph fills the ones it can serve itself.
    ChatLogicHooks chatHooks;
    // The input shield whose mouse blocking Logic's synthetic mouse gestures suspend; set with the
    // hooks, before the first message.
    void setInputShield(std::shared_ptr<MouseBlockingControl> shield) {
        mouseBlocking_.setTarget(std::move(shield));
    }
    // Agent-readable copies of the current project's track notes and song sections.
    void setTrackDescriptions(std::map<std::string, std::string> descriptions);
    void setSongSections(std::vector<SongSection> sections);
    std::map<std::string, std::string> trackDescriptions() const;
    std::vector<SongSection> songSections() const;
    // Told when the agent's tools update a track description or the song brief (on the turn's thread).
    std::function<void(const std::string& trackName, const std::string& description)>
        onTrackDescriptionUpdate;
    std::function<void(const std::string& brief)> onSongBriefUpdate;
    // Shows the audio-analysis consent alert and answers true for "Allow"; the window installs it.
    // Without it the consent is never granted from a tool call, and the analyze tool says where the
    // switch is.
    std::function<bool()> presentAudioAnalysisConsent;

    // The live companion plug-in states (heard within 30 s).
    std::vector<TrackAnalysisState> liveStates() const { return link_.trackAnalysisList(); }

    // Where the loopback server's bind reports go, on the main thread. The server starts before the
    // window exists: the last report is held, and a handler set later gets it at once, so a failure
    // at launch still reaches the banner.
    void setServerBindStateHandler(std::function<void(bool bound, const std::string& detail)> handler);
    // Callbacks for the user interface; set on the main thread before start().
    std::function<void(const PassiveCaptureSegment&)> onPassiveCaptureSegment;
    std::function<void(const std::optional<PassiveCaptureLiveState>&)> onPassiveCaptureLive;
    void setAnalysisUpdateHandler(DidadiradController::AnalysisUpdateHandler handler) {
        link_.setAnalysisUpdateHandler(std::move(handler));
    }

    // The chat window's state: made once, on the main thread, when the main window is made.
    // `activateApplication` brings the application's window to the front.
    ChatViewModel& createChatViewModel(NotificationCenter& notifications,
                                       std::function<void()> activateApplication,
                                       InputShield* inputShield = nullptr);
    ChatViewModel* chatViewModel() { return chatViewModel_.get(); }

    std::optional<PassiveCaptureSegment> currentPassiveSegment() const;
    void setPassiveSegment(std::optional<PassiveCaptureSegment> segment);
    // The user dismissed the passive-capture row: the segment goes at once, its audio after.
    void dismissPassiveCapture();

  private:
    Ports ports_;
    MouseBlockingRelay mouseBlocking_;
    LogicInspector logicInspector_;
    ConversationStore conversationStore_;
    ProjectDataStore projectDataStore_;
    MemoryStore memoryStore_;
    BackendChatService backendChatService_;
    AudioSnapshotStore audioSnapshotStore_;
    ActivityMapStore activityMapStore_;
    DidadiradController link_;
    MemoryWatch memoryWatch_;

    std::once_flag identityOnce_;
    std::unique_ptr<LogicIdentityAccess> identityAccess_;
    std::unique_ptr<InstanceIdentityService> instanceIdentityService_;
    std::once_flag trackerOnce_;
    std::unique_ptr<PassiveCaptureTracker> passiveCaptureTracker_;
    // Ends the playback segment under way when Logic quits; goes before the tracker it calls.
    Subscription logicQuitWatch_;
    std::unique_ptr<CaptureIngestTargets> ingestTargets_;
    std::function<void(bool bound, const std::string& detail)> onServerBindState_;
    std::optional<std::pair<bool, std::string>> lastBindReport_;  // main thread
    std::unique_ptr<VersionCheckService> versionCheckService_;
    std::unique_ptr<PluginUpdateService> pluginUpdateService_;
    WorkerLane cleanupLane_{1};

    WorkerLane chatLane_{2};  // the chat's blocking jobs: title requests, the Stereo Out install
    // The composer's dropped images, saved and queued one after another in the order they came.
    WorkerLane attachmentLane_{1};
    // The turn logs and their images go out one after another on a lane of their own, through a
    // client that gives up its exchanges when the graph goes: nothing waits for them.
    AbandonableHttpClient uploadHttp_;
    BackendChatService uploadBackend_;  // the chat's backend client's addresses, over `uploadHttp_`
    WorkerLane uploadLane_{1};
    // Tells when the chat's turns have ended; joined before the chat goes.
    std::thread turnEndWaiter_;
    std::shared_future<void> turnsEnded_;
    std::unique_ptr<ChatViewModel> chatViewModel_;

    mutable std::mutex passiveMutex_;
    std::optional<PassiveCaptureSegment> currentPassiveSegment_;
    bool started_ = false;

    // The chat side, declared last so that it goes first: no turn outlives a service it uses.
    PluginMapStore pluginMapStore_;
    std::unique_ptr<PluginInventoryService> pluginInventoryService_;
    std::once_flag inspectorOnce_;
    std::unique_ptr<PluginInspector> pluginInspector_;
    mutable std::mutex mirrorsMutex_;
    std::map<std::string, std::string> trackDescriptions_;
    std::vector<SongSection> songSections_;
    std::once_flag chatOnce_;
    std::unique_ptr<ToolLogger> toolLogger_;
    std::unique_ptr<ChatAttachmentLoader> attachmentLoader_;
    std::unique_ptr<ChatOrchestrator> chatOrchestrator_;
    std::atomic<ChatOrchestrator*> assembledChat_{nullptr};  // published once assembled
    // After the inspector and the inventory its vocabulary reads, so that it goes before them.
    std::unique_ptr<DictationController> dictationController_;
};

}  // namespace velmora
