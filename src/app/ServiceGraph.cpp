#include "app/ServiceGraph.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "app/WindowLayout.hpp"
#include "base/SemanticVersion.hpp"

#include "base/Json.hpp"
#include "chat/ChatAttachmentLoader.hpp"
#include "chat/ChatOrchestrator.hpp"
#include "chat/ToolLogger.hpp"
#include "speech/AnalyzerDictationEngine.hpp"
#include "speech/LegacyDictationEngine.hpp"
#include "support/AppPaths.hpp"
#include "support/AppVersion.hpp"
#include "ui/TurnLogUploader.hpp"

namespace velmora {

namespace {

constexpr const char* kLogicBundleIdentifier = "com.apple.logic10";
constexpr const char* kLogicName = "Logic Pro";

// The shield and the window are made later, by the application's delegate: the inspector reaches
// them through the relay and the chat hooks, which are filled before the first tool runs.
LogicServices logicServicesOf(const ServiceGraph::Ports& p, MouseBlockingRelay& shield,
                              const ChatLogicHooks& hooks) {
    LogicServices services{p.ax, p.workspace, p.windowServer, p.events, p.clock};
    services.defaults = &p.defaults;
    services.operatingSystem = p.operatingSystem;
    services.shield = &shield;
    services.activateApplication = [&hooks] {
        if (hooks.activateApplication) hooks.activateApplication();
    };
    return services;
}

// Without a recogniser every text is of no known language, so the chat keeps English.
class NoLanguageRecognizer final : public LanguageRecognizer {
  public:
    std::vector<LanguageHypothesis> hypotheses(std::string_view, std::size_t) const override { return {}; }
};

DidadiradController::Options linkOptions(const ServiceGraph::Ports& p) {
    DidadiradController::Options options;
    options.port = p.serverPort;
    options.listener = &p.listener;
    return options;
}

// The user's locale as the environment names it ("en_US.UTF-8"); US English when it names none.
std::string environmentLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value && std::string_view(value) != "C" && std::string_view(value) != "POSIX")
            return value;
    }
    return "en_US";
}

}  // namespace

const std::string& ServiceGraph::appVersion() {
    return velmora::appVersion();
}

ServiceGraph::ServiceGraph(Ports ports)
    : ports_(std::move(ports)),
      logicInspector_(logicServicesOf(ports_, mouseBlocking_, chatHooks)),
      conversationStore_(ports_.clock),
      projectDataStore_(ports_.clock),
      memoryStore_(ports_.clock),
      backendChatService_(ports_.endpoints.chatURL, ports_.endpoints.audioURL, ports_.http),
      audioSnapshotStore_(ports_.clock),
      activityMapStore_(ports_.clock),
      link_(ports_.clock, linkOptions(ports_)),
      memoryWatch_(ports_.listener.timers(), link_.analysisIngestQueue()),
      uploadHttp_(ports_.http),
      uploadBackend_(ports_.endpoints.chatURL, ports_.endpoints.audioURL, uploadHttp_) {
    link_.setHealthSources(&ports_.ax, &ports_.screenCapture, [this](bool includeAccessibilityData) {
        return logicInspector_.snapshot(includeAccessibilityData);
    });
    link_.setNameResolver(
        [this](const std::string& instanceID) { return instanceIdentityService().resolvedName(instanceID); });
    if (ports_.pluginFolders)
        pluginInventoryService_ = std::make_unique<PluginInventoryService>(*ports_.pluginFolders);
}

ServiceGraph::~ServiceGraph() {
    // Uploads in flight are given up, not waited for.
    uploadHttp_.abandon();
    uploadLane_.stop();
    stop();
    // First the producers that call into the graph from their own threads: the plug-in link's
    // request handlers and ingest jobs reach the ingest targets, the passive capture tracker, the
    // identity service and the view model's update handler, all of which go below.
    link_.shutdown();
    // The chat's jobs end before the model they report to and the services they use.
    chatLane_.stop();
    attachmentLane_.stop();
    if (turnEndWaiter_.joinable()) turnEndWaiter_.join();
    chatViewModel_.reset();
    chatOrchestrator_.reset();
    cleanupLane_.stop();
    // The version check and the updater post to the main thread and run lanes of their own.
    pluginUpdateService_.reset();
    versionCheckService_.reset();
}

InstanceIdentityService& ServiceGraph::instanceIdentityService() {
    std::call_once(identityOnce_, [this] {
        identityAccess_ = std::make_unique<LogicIdentityAccess>(logicInspector_, &chatHooks);
        instanceIdentityService_ = std::make_unique<InstanceIdentityService>(
            ports_.clock, *identityAccess_, [this] { return link_.trackAnalysisList(); });
    });
    return *instanceIdentityService_;
}

PassiveCaptureTracker& ServiceGraph::passiveCaptureTracker() {
    std::call_once(trackerOnce_, [this] {
        passiveCaptureTracker_ = std::make_unique<PassiveCaptureTracker>(
            ports_.clock, audioSnapshotStore_, PluginTransportWitness::shared(),
            [this] { return instanceIdentityService().audibilityReport(link_.trackAnalysisList()); });
    });
    return *passiveCaptureTracker_;
}

VersionCheckService& ServiceGraph::versionCheckService() {
    if (!versionCheckService_) {
        versionCheckService_ = std::make_unique<VersionCheckService>(
            appVersion(), [this] { return link_.trackAnalysisList(); },
            VersionCheckService::Services{ports_.http, ports_.main, ports_.clock,
                                          ports_.endpoints.versionsURL, ports_.pluginInstalledOnDisk});
    }
    return *versionCheckService_;
}

PluginUpdateService& ServiceGraph::pluginUpdateService() {
    if (!pluginUpdateService_) {
        auto& versions = versionCheckService();
        auto folder = ports_.updatesDirectory.empty() ? AppPaths::appSupportDirectory("updates")
                                                      : ports_.updatesDirectory;
        pluginUpdateService_ = std::make_unique<PluginUpdateService>(
            versions,
            PluginUpdateService::Services{ports_.http, ports_.main, ports_.workspace, folder,
                                          ports_.allowLoopbackPackages, ports_.pluginPackagePublicKeyBase64});
    }
    return *pluginUpdateService_;
}

DictationController* ServiceGraph::dictationController() {
    if (dictationController_) return dictationController_.get();
    if (!ports_.speechRecognizer || !ports_.makeMicrophone || !ports_.mediaAuthorization) return nullptr;
    // Both gatherers run on the vocabulary's own thread; the controller, and with it the provider,
    // goes before the inspector and the inventory they read.
    auto vocabulary = std::make_shared<SpeechVocabularyProvider>(
        [this] {
            std::vector<std::string> names;
            if (auto window = logicInspector_.findMainWindow())
                for (const auto& header : logicInspector_.findTrackHeaders(*window))
                    names.push_back(header.name);
            return names;
        },
        [this] {
            std::vector<std::string> names;
            if (pluginInventoryService_)
                for (const auto& plugin : pluginInventoryService_->scanInstalledPlugins().plugins)
                    names.push_back(plugin.name);
            return names;
        });
    SpeechRecognizer& recognizer = *ports_.speechRecognizer;
    MainExecutor& main = ports_.main;
    const std::string locale = ports_.speechLocale.empty() ? environmentLocale() : ports_.speechLocale;
    // The speech analyzer came with system 26; earlier systems have only the recogniser, which also
    // needs the speech-recognition permission. The system is the one every other reader asks (the
    // telemetry's description of the machine among them), so what is reported is what is used.
    const OperatingSystem* system = ports_.operatingSystem;
    const auto systemVersion = system ? system->version() : std::nullopt;
    const bool analyzerAvailable = !systemVersion || *systemVersion >= OperatingSystemVersion{26, 0, 0};
    DictationController::Environment environment{
        main,
        ports_.workspace,
        *ports_.mediaAuthorization,
        analyzerAvailable,
        [&main, &recognizer, locale, makeMicrophone = ports_.makeMicrophone](
            DictationController::EngineKind kind) -> std::shared_ptr<DictationEngine> {
            auto microphone = makeMicrophone();
            if (!microphone) return nullptr;
            if (kind == DictationController::EngineKind::Recognizer)
                return std::make_shared<LegacyDictationEngine>(main, recognizer, std::move(microphone),
                                                               locale);
            return std::make_shared<AnalyzerDictationEngine>(main, recognizer, std::move(microphone), locale);
        },
        [&recognizer, locale] { AnalyzerDictationEngine::warmUpAssets(recognizer, locale); }};
    dictationController_ =
        std::make_unique<DictationController>(std::move(environment), std::move(vocabulary));
    return dictationController_.get();
}

ChatViewModel& ServiceGraph::createChatViewModel(NotificationCenter& notifications,
                                                 std::function<void()> activateApplication,
                                                 InputShield* inputShield) {
    if (chatViewModel_) return *chatViewModel_;
    static const NoLanguageRecognizer noRecognizer;
    ChatViewModel::Services services{
        ports_.main,         ports_.clock,
        ports_.workspace,    ports_.ax,
        ports_.defaults,     logicInspector_,
        conversationStore_,  projectDataStore_,
        backendChatService_, ports_.languageRecognizer ? *ports_.languageRecognizer : noRecognizer,
        &notifications,      inputShield};
    services.runInBackground = [this](std::function<void()> job) { chatLane_.post(std::move(job)); };
    services.runAttachmentJob = [this](std::function<void()> job) { attachmentLane_.post(std::move(job)); };
    services.setSongSectionsStore = [this](const std::vector<SongSection>& s) { setSongSections(s); };
    services.setTrackDescriptionsStore = [this](const std::map<std::string, std::string>& d) {
        setTrackDescriptions(d);
    };
    services.turnProviders.orchestrator = [this] { return chatOrchestrator(); };
    services.dismissPassiveCapture = [this] { dismissPassiveCapture(); };
    services.arrangeSideBySide = [this] { WindowLayout::arrangeSideBySide(logicInspector_); };
    services.takeMemoriesNotice = [this] { return memoryStore_.takeUnreadableNotice(); };
    services.activateApplication = std::move(activateApplication);
    services.turnProviders.versionFacts = [this]() -> std::optional<ChatTurnDriver::VersionFacts> {
        const auto& snapshot = versionCheckService().snapshot();
        if (!snapshot) return std::nullopt;
        return ChatTurnDriver::VersionFacts{
            snapshot->didadiradRunning, snapshot->didadiradMinimumSupported, snapshot->didadiradLatest,
            compareSemver(snapshot->didadiradRunning, snapshot->didadiradMinimumSupported)};
    };
    // Each finished turn's log (and its images) goes out on the upload lane; neither the chat's other
    // jobs nor the quit wait for it.
    services.turnProviders.submitTurnLog = [this](TurnLog log) {
        uploadLane_.post([this, log = std::move(log)] {
            uploadBackend_.setProviders(backendChatService_.providers());
            TurnLogUploader(uploadBackend_, uploadHttp_).send(log);
        });
    };
    chatViewModel_ = std::make_unique<ChatViewModel>(std::move(services));
    return *chatViewModel_;
}

std::optional<PassiveCaptureSegment> ServiceGraph::currentPassiveSegment() const {
    std::lock_guard lock(passiveMutex_);
    return currentPassiveSegment_;
}

void ServiceGraph::setPassiveSegment(std::optional<PassiveCaptureSegment> segment) {
    std::lock_guard lock(passiveMutex_);
    currentPassiveSegment_ = std::move(segment);
}

void ServiceGraph::dismissPassiveCapture() {
    setPassiveSegment(std::nullopt);
    cleanupLane_.post([this] { audioSnapshotStore_.removePassiveSnapshots(); });
}

void ServiceGraph::start() {
    if (started_) return;
    started_ = true;
    memoryWatch_.start();

    // The passive capture hooks and the ingest targets are in place before the first post can come.
    auto& tracker = passiveCaptureTracker();
    tracker.setOnSegment([this](const PassiveCaptureSegment& segment) {
        setPassiveSegment(segment);
        if (onPassiveCaptureSegment) onPassiveCaptureSegment(segment);
    });
    tracker.setOnLiveUpdate([this](const std::optional<PassiveCaptureLiveState>& live) {
        if (onPassiveCaptureLive) onPassiveCaptureLive(live);
    });
    // Logic that quits posts nothing more: the playback it was making has ended with its last post.
    auto logicRunning = [this] {
        const auto apps = ports_.workspace.runningApplications();
        return std::any_of(apps.begin(), apps.end(), [](const RunningApplication& app) {
            return !app.terminated &&
                   (app.bundleIdentifier == kLogicBundleIdentifier || app.localizedName == kLogicName);
        });
    };
    // Watched before it is read, so that no launch or quit falls between the two. The tracker only
    // notes the change here, and a job on the ingest worker acts on it for when no post comes: the
    // main thread, which may be inside an accessibility read, never waits for the tracker.
    logicQuitWatch_ =
        ports_.workspace.observeLaunchAndTermination([this, logicRunning](const RunningApplication&) {
            passiveCaptureTracker().setLogicRunning(logicRunning());
            link_.analysisIngestQueue().enqueue([this] { passiveCaptureTracker().applyLogicRunning(); });
        });
    tracker.setLogicRunning(logicRunning());
    // Made once: a restart's ingest reaches the same targets.
    if (!ingestTargets_) {
        ingestTargets_ =
            std::make_unique<CaptureIngestTargets>(activityMapStore_, audioSnapshotStore_, tracker);
        link_.setIngestTargets(ingestTargets_.get());
    }

    link_.setOnBindStateChange([this](bool bound, const std::string& detail) {
        ports_.main.post([this, bound, detail] {
            lastBindReport_.emplace(bound, detail);
            if (onServerBindState_) onServerBindState_(bound, detail);
        });
    });
    link_.start();

    versionCheckService().start();
    pluginUpdateService();
}

void ServiceGraph::setServerBindStateHandler(
    std::function<void(bool bound, const std::string& detail)> handler) {
    onServerBindState_ = std::move(handler);
    if (onServerBindState_ && lastBindReport_)
        onServerBindState_(lastBindReport_->first, lastBindReport_->second);
}

void ServiceGraph::stop() {
    if (!started_) return;
    started_ = false;
    memoryWatch_.stop();
    link_.stop();
    if (versionCheckService_) versionCheckService_->stop();
}

std::string ServiceGraph::healthText() {
    return json::dumpPretty(link_.healthDocument().encode()) + "\n";
}

}  // namespace velmora
