#pragma once

// The turn driver brings the agent's headers, which use `slots` as a member name; Qt's keyword macro
// of that name must not rewrite them, whichever Qt header came first.
#pragma push_macro("slots")
#undef slots
#include "ui/ChatTurnDriver.hpp"
#pragma pop_macro("slots")

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/PassiveCaptureSegment.hpp"
#include "chat/AgentEvent.hpp"
#include "conversation/ChatLanguage.hpp"
#include "conversation/ConversationEntry.hpp"
#include "conversation/ConversationStateResponse.hpp"
#include "conversation/ConversationStore.hpp"
#include "conversation/ProjectDataStore.hpp"
#include "conversation/StoredProjectData.hpp"
#include "logic/LogicInspector.hpp"
#include "networking/BackendChatService.hpp"
#include "platform/AXBackend.hpp"
#include "platform/Clock.hpp"
#include "platform/Defaults.hpp"
#include "platform/LanguageRecognizer.hpp"
#include "platform/Log.hpp"
#include "platform/MainExecutor.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Subscription.hpp"
#include "platform/Workspace.hpp"
#include "ui/ComposerAttachments.hpp"
#include "ui/NavigationState.hpp"
#include "ui/ProblemReportSender.hpp"
#include "ui/StreamedReveal.hpp"
#include "ui/ThreadListModel.hpp"
#include "ui/TrackAnalysisState.hpp"
#include "ui/TranscriptFollowing.hpp"
#include "ui/TranscriptModel.hpp"

namespace velmora {

class InputShield;

// The chat window's state on the GUI thread: what the main pane shows, the threads of the open
// Logic project and the current thread's entries, the status line, the live analysis of the
// companion plug-in instances, the passive capture chip, the song data of the project, and the
// banners and offers around the chat. One instance lives as long as the application; the views bind
// to its properties and list models and call its invokable actions. Events from other threads reach
// it queued through the main executor; blocking work (the Stereo Out install, the title request)
// runs on the background runner and comes back the same way.
//
// The parts of the chat turn are classes of their own, set up in setUpTurnParts(): the turn driver
// (which sees this model as its ChatTurnHost), the transcript rows, the streamed reveal and the
// composer's attachments.
class ChatViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString navigationKind READ navigationKind NOTIFY navigationChanged)
    Q_PROPERTY(QString navigationProjectName READ navigationProjectName NOTIFY navigationChanged)
    Q_PROPERTY(QString navigationThreadID READ navigationThreadID NOTIFY navigationChanged)
    Q_PROPERTY(QString detectedProjectName READ detectedProjectNameText NOTIFY detectedProjectNameChanged)
    Q_PROPERTY(QString currentProjectName READ currentProjectNameText NOTIFY currentProjectNameChanged)
    Q_PROPERTY(QStringList projectNames READ projectNamesList NOTIFY projectNamesChanged)
    Q_PROPERTY(QString currentThreadID READ currentThreadIDText NOTIFY currentThreadIDChanged)
    Q_PROPERTY(QString currentThreadTitle READ currentThreadTitleText NOTIFY currentThreadTitleChanged)
    Q_PROPERTY(QObject* threads READ threadList CONSTANT)
    Q_PROPERTY(QObject* transcript READ transcriptObject CONSTANT)
    Q_PROPERTY(QObject* reveal READ revealObject CONSTANT)
    // The report and feedback sheets' sending (ProblemReportSender).
    Q_PROPERTY(QObject* problemReports READ problemReportsObject CONSTANT)
    // What the transcript view binds to: the rows, and the reply being revealed.
    Q_PROPERTY(QObject* transcriptItems READ transcriptObject CONSTANT)
    // The main thread's timers, on which the views' delayed actions run (ViewTimers).
    Q_PROPERTY(QObject* viewTimers READ viewTimersObject CONSTANT)
    Q_PROPERTY(QString streamingText READ streamingText NOTIFY streamingTextChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY streamingTextChanged)
    Q_PROPERTY(QString chatLanguage READ chatLanguageCode NOTIFY chatLanguageChanged)
    Q_PROPERTY(QString songBrief READ songBriefText NOTIFY songBriefChanged)
    Q_PROPERTY(int pendingCaptureCount READ pendingCaptureCountValue NOTIFY pendingCaptureCountChanged)
    Q_PROPERTY(QString statusMessage READ statusMessageText NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool isStopping READ isStopping NOTIFY isStoppingChanged)
    Q_PROPERTY(int sentMessageCount READ sentMessageCountValue NOTIFY sentMessageCountChanged)
    Q_PROPERTY(int liveInstanceCount READ liveInstanceCount NOTIFY trackAnalysisChanged)
    Q_PROPERTY(bool pluginDetected READ pluginDetected NOTIFY pluginDetectedChanged)
    Q_PROPERTY(
        bool showPluginMissingBanner READ showPluginMissingBanner NOTIFY showPluginMissingBannerChanged)
    Q_PROPERTY(bool logicRunning READ logicRunning NOTIFY logicRunningChanged)
    Q_PROPERTY(bool accessibilityTrusted READ accessibilityTrusted NOTIFY accessibilityTrustedChanged)
    Q_PROPERTY(bool needsOnboarding READ needsOnboarding NOTIFY needsOnboardingChanged)
    Q_PROPERTY(bool launchedNeedingOnboarding READ launchedNeedingOnboarding CONSTANT)
    Q_PROPERTY(bool showLayoutOffer READ showLayoutOffer NOTIFY showLayoutOfferChanged)
    Q_PROPERTY(
        bool pluginInstallInProgress READ pluginInstallInProgress NOTIFY pluginInstallInProgressChanged)
    Q_PROPERTY(QString pluginInstallMessage READ pluginInstallMessageText NOTIFY pluginInstallMessageChanged)
    Q_PROPERTY(bool showHowItWorks READ showHowItWorks NOTIFY showHowItWorksChanged)
    Q_PROPERTY(bool howItWorksPaced READ howItWorksPaced NOTIFY howItWorksPacedChanged)
    // Null, or a map of "tracks" (maps of "instanceID", "name", "envelope"), "durationSeconds" and
    // "barRangeLabel".
    Q_PROPERTY(QVariant passiveCapture READ passiveCaptureValue NOTIFY passiveCaptureChanged)
    // Null, or a map of "startBar" and "currentBar" (absent bars left out).
    Q_PROPERTY(QVariant passiveCaptureLive READ passiveCaptureLiveValue NOTIFY passiveCaptureLiveChanged)
    Q_PROPERTY(bool passiveCaptureExpanded READ passiveCaptureExpanded WRITE setPassiveCaptureExpanded NOTIFY
                   passiveCaptureExpandedChanged)
    // Rows of the capture chip, each a map: "track" (a map of "instanceID", "name", "envelope") and
    // "indent".
    Q_PROPERTY(QVariantList passiveCaptureRows READ passiveCaptureRowList NOTIFY passiveCaptureRowsChanged)
    Q_PROPERTY(bool isLoadingProjectData READ isLoadingProjectData NOTIFY isLoadingProjectDataChanged)
    // The quick replies under the transcript: maps of "label", "detail", "url" (empty for none).
    Q_PROPERTY(QVariantList latestOptions READ latestOptionList NOTIFY latestOptionsChanged)
    // The composer's mode picker: "full" or "read_only", kept in the user defaults.
    Q_PROPERTY(QString chatMode READ chatModeValue WRITE setChatModeValue NOTIFY chatModeChanged)

  public:
    // What the model works with: the ports, the services of the graph it reads and writes, and the
    // hooks through which it reaches the rest of the graph without holding it.
    struct Services {
        MainExecutor& main;
        Clock& clock;
        Workspace& workspace;
        AXBackend& ax;
        Defaults& defaults;
        LogicInspector& logicInspector;
        ConversationStore& conversationStore;
        ProjectDataStore& projectDataStore;
        BackendChatService& backendChatService;
        const LanguageRecognizer& languageRecognizer;
        // Where the stop request ("VelmoraCancelTurn") is heard; none: stop is not observed.
        NotificationCenter* notifications = nullptr;
        // Raised while the model drives Logic itself; none: nothing is shielded.
        InputShield* inputShield = nullptr;
        // Runs a blocking job off the GUI thread.
        std::function<void(std::function<void()>)> runInBackground{};
        // Runs the dropped images' jobs off the GUI thread, one after another in the order they were
        // handed over; none: an image is saved and queued on the GUI thread as it is dropped.
        std::function<void(std::function<void()>)> runAttachmentJob{};
        // The graph's copies of the song data that the agent reads.
        std::function<void(const std::vector<SongSection>&)> setSongSectionsStore{};
        std::function<void(const std::map<std::string, std::string>&)> setTrackDescriptionsStore{};
        // Drops the graph's current passive segment and, later, its audio.
        std::function<void()> dismissPassiveCapture{};
        // When set, used instead of the inspector's installVelmoraOnStereoOut(). Blocking; it is
        // called on a worker, not the GUI thread.
        std::function<LogicInspector::InstallOnMasterResult()> installOnStereoOut{};
        // Once, when a read of the memories found notes this version cannot read: the words that
        // tell the user; none: nothing is told.
        std::function<std::optional<std::string>()> takeMemoriesNotice{};
        // Places Logic's main window and this application's side by side.
        std::function<void()> arrangeSideBySide{};
        // Brings this application to the front.
        std::function<void()> activateApplication{};
        // What the turn driver reaches beyond this model: the orchestrator, the version facts, the
        // turn log's sending.
        ChatTurnDriver::Providers turnProviders{};
    };

    // One row of the capture chip.
    struct PassiveCaptureRow {
        PassiveCaptureSegment::Track track;
        int indent = 0;
        bool operator==(const PassiveCaptureRow&) const = default;
    };
    // Where a track sits in Logic's track list.
    struct TrackLayoutInfo {
        std::int64_t trackNumber = 0;
        int indent = 0;
        bool operator==(const TrackLayoutInfo&) const = default;
    };

    static constexpr const char* kLogTag = "ChatViewModel";
    static constexpr const char* kLogicBundleIdentifier = "com.apple.logic10";
    static constexpr const char* kLogicName = "Logic Pro";
    static constexpr const char* kCancelNotification = "VelmoraCancelTurn";
    static constexpr const char* kOfferShownKey = "Velmora.layout.offerShown";
    static constexpr const char* kSideBySideOnLaunchKey = "Velmora.layout.sideBySideOnLaunch";
    static constexpr const char* kHowItWorksPendingKey = "Velmora.Onboarding.howItWorksPending";
    static constexpr const char* kReady = "Ready.";
    // The status while the conversation store cannot write its file, followed by the reason.
    static constexpr const char* kCannotSave = "Chats cannot be saved: ";
    static constexpr Clock::Duration kPluginCheckDelay = std::chrono::milliseconds(8000);
    static constexpr Clock::Duration kProjectDetectionThrottle = std::chrono::seconds(3);
    static constexpr Clock::Duration kInstallBannerCloseDelay = std::chrono::milliseconds(4000);

    explicit ChatViewModel(Services services, QObject* parent = nullptr);
    ~ChatViewModel() override;
    ChatViewModel(const ChatViewModel&) = delete;
    ChatViewModel& operator=(const ChatViewModel&) = delete;

    // The window kinds whose title names a project ("My Song - Tracks").
    static const std::vector<std::string>& projectWindowSuffixes();
    // The project named by a focused-window title, or none for a title of no project window.
    // `notProjectWindow` is set when the title has a " - " but names another kind of window.
    static std::optional<std::string> projectNameFromWindowTitle(const std::string& title,
                                                                 bool* notProjectWindow = nullptr);

    // --- state (the model's fields) ----------------------------------------------------------
    const NavigationState& navigation() const { return navigation_; }
    void setNavigation(NavigationState navigation);
    const std::optional<std::string>& detectedProjectName() const { return detectedProjectName_; }
    const std::string& currentThreadID() const { return currentThreadID_; }
    const std::string& currentThreadTitle() const { return currentThreadTitle_; }
    const std::vector<ConversationSummary>& threads() const { return threadList_->threads(); }
    const std::vector<ConversationEntry>& entries() const { return transcript_->entries(); }
    ChatLanguage chatLanguage() const { return chatLanguage_; }
    void setChatLanguage(ChatLanguage language);
    const std::string& songBrief() const { return songBrief_; }
    std::int64_t pendingCaptureCount() const { return pendingCaptureCount_; }
    void setPendingCaptureCount(std::int64_t count);
    const std::string& statusMessage() const { return statusMessage_; }
    void setStatusMessage(const std::string& message);
    bool isBusy() const { return isBusy_; }
    // Every assignment of false also clears `isStopping`.
    void setIsBusy(bool busy);
    bool isStopping() const { return isStopping_; }
    std::int64_t sentMessageCount() const { return sentMessageCount_; }
    void setSentMessageCount(std::int64_t count);
    const std::optional<std::string>& dismissedOptionsFor() const { return dismissedOptionsFor_; }
    AgentPhase agentPhase() const { return agentPhase_; }
    void setAgentPhase(AgentPhase phase);

    // The turn's parts.
    TranscriptModel& transcript() { return *transcript_; }
    const TranscriptModel& transcript() const { return *transcript_; }
    StreamedReveal& reveal() { return *reveal_; }
    const StreamedReveal& reveal() const { return *reveal_; }
    ChatTurnDriver& turnDriver() { return *driver_; }
    ComposerAttachments& attachments() { return *attachments_; }
    ProblemReportSender& problemReports() { return *problemReports_; }
    // A turn runs from its send until its reply arrives (the reveal that follows drives nothing).
    // Meanwhile a stored state applied from outside brings only the song brief.
    bool isTurnRunning() const { return isBusy_ && !reveal_->revealing(); }

    const std::map<std::string, TrackAnalysisState>& trackAnalysisMap() const { return trackAnalysisMap_; }
    int liveInstanceCount() const { return static_cast<int>(trackAnalysisMap_.size()); }
    bool pluginDetected() const { return pluginDetected_; }
    bool showPluginMissingBanner() const { return showPluginMissingBanner_; }
    bool pluginBannerDismissed() const { return pluginBannerDismissed_; }
    bool logicRunning() const { return logicRunning_; }
    bool accessibilityTrusted() const { return accessibilityTrusted_; }
    bool needsOnboarding() const { return needsOnboarding_; }
    bool launchedNeedingOnboarding() const { return launchedNeedingOnboarding_; }
    bool showLayoutOffer() const { return showLayoutOffer_; }
    bool pluginInstallInProgress() const { return pluginInstallInProgress_; }
    const std::optional<std::string>& pluginInstallMessage() const { return pluginInstallMessage_; }
    bool showHowItWorks() const { return showHowItWorks_; }
    bool howItWorksPaced() const { return howItWorksPaced_; }
    bool isLoadingProjectData() const { return isLoadingProjectData_; }

    const std::optional<PassiveCaptureSegment>& passiveCapture() const { return passiveCapture_; }
    const std::optional<PassiveCaptureLiveState>& passiveCaptureLive() const { return passiveCaptureLive_; }
    // The application shell hands over every live capture state, none included.
    void setPassiveCaptureLive(std::optional<PassiveCaptureLiveState> live);
    bool passiveCaptureExpanded() const { return passiveCaptureExpanded_; }
    void setPassiveCaptureExpanded(bool expanded);
    const std::vector<PassiveCaptureRow>& passiveCaptureRows() const { return passiveCaptureRows_; }
    const std::map<std::string, TrackLayoutInfo>& trackLayoutCache() const { return trackLayoutCache_; }

    // Song data of the detected project; every assignment (an equal one too) saves it.
    const std::vector<SongSection>& songSections() const { return songSections_; }
    void setSongSections(std::vector<SongSection> sections);
    const std::optional<std::int64_t>& songStartBar() const { return songStartBar_; }
    void setSongStartBar(std::optional<std::int64_t> bar);
    const std::optional<std::int64_t>& songEndBar() const { return songEndBar_; }
    void setSongEndBar(std::optional<std::int64_t> bar);
    const std::map<std::string, std::string>& trackDescriptions() const { return trackDescriptions_; }
    void setTrackDescriptions(std::map<std::string, std::string> descriptions);
    // A tool's description of one track: stored in the map, copied to the graph and saved.
    void updateTrackDescription(const std::string& trackName, const std::string& description);

    // --- state and quick replies -------------------------------------------------------------
    void refreshAccessibilityTrust();
    std::vector<ResponseOption> latestOptions() const;
    bool isAwaitingPlanAnswer(const ConversationEntry& entry) const;
    Q_INVOKABLE void dismissLatestOptions();
    // Skips the rest of the reply animation and clears busy.
    void finishStreaming();

    // The composer's send.
    Q_INVOKABLE void sendMessage(const QString& text);
    // The composer's images: one saved and queued on the current thread per call, with its status
    // line; the queue emptied again (the files stay).
    void acceptDroppedImage(std::string_view data, std::string_view fileExtension);
    Q_INVOKABLE void acceptDroppedImage(const QVariant& data, const QString& fileExtension);
    Q_INVOKABLE void clearPendingCaptures();
    // Dropped images handed over to be saved whose outcome the window has not shown yet.
    std::size_t imagesOnTheirWay() const { return imagesOnTheirWay_.size(); }
    // A dropped or picked image the composer refused before reading it: the status line says why.
    Q_INVOKABLE void reportDropFailure(const QString& reason);
    // The stop button: posts the turn-cancel notification, which this model, the orchestrator and
    // the composer observe. Without a notification centre the model only marks itself stopping.
    Q_INVOKABLE void postCancelTurn();
    QString chatModeValue() const;
    void setChatModeValue(const QString& mode);
    QVariantList latestOptionList() const;
    // A web address the chat offers (a quick reply's, a link in a reply): only http and https open.
    Q_INVOKABLE bool openWebAddress(const QString& address);
    // The transcript view's questions about one row (by its row identity) and its report button.
    Q_INVOKABLE QVariant planFor(const QString& itemId) const;
    Q_INVOKABLE bool isAwaitingPlanAnswer(const QString& itemId) const;
    Q_INVOKABLE void reportMessage(const QString& itemId);
    QString streamingText() const;
    bool isStreaming() const;

    // --- live analysis and project detection -------------------------------------------------
    void updateTrackAnalysis(const std::map<std::string, TrackAnalysisState>& analysis);
    void detectLogicProject();
    std::optional<std::string> currentProjectName() const;
    std::vector<std::string> projectNames() const;
    std::vector<ConversationSummary> threadsForProject(const std::optional<std::string>& name) const;
    // The same for the views: rows as maps with the thread list's role names.
    Q_INVOKABLE QVariantList threadsForProjectName(const QString& name, bool noProject = false) const;

    // --- passive capture ---------------------------------------------------------------------
    void applyPassiveCapture(const PassiveCaptureSegment& segment);
    Q_INVOKABLE void dismissPassiveCapture();

    // --- per-project data --------------------------------------------------------------------
    void loadProjectData();

    // --- threads and titles ------------------------------------------------------------------
    Q_INVOKABLE void loadConversations();
    Q_INVOKABLE void switchConversation(const QString& threadID);
    void switchConversation(const std::string& threadID);
    // A stored state from outside the turn (a tool's new song brief); while a turn runs only its
    // song brief is taken.
    void applyState(const ConversationStateResponse& state);
    Q_INVOKABLE void clearConversation();
    // The song brief sheet's save: the text as typed (only blanks clear the brief), with a status line.
    Q_INVOKABLE void saveSongBrief(const QString& text);
    // Asks the user through `confirmDelete` (message, informative text; true to delete).
    Q_INVOKABLE void requestDeleteThread(const QString& threadID);
    void deleteThread(const std::string& threadID);
    // Asks the backend for a thread's title off the GUI thread; the result comes back queued.
    void generateTitle(const std::string& threadID, const std::string& userMessage,
                       const std::string& assistantReply);
    // The confirmation of a thread's deletion; the window sets a modal alert here. Without one the
    // deletion is not confirmed.
    std::function<bool(const std::string& message, const std::string& informative)> confirmDelete;
    static std::string deleteConfirmationMessage(const std::string& title);

    // --- banners, layout offer, Stereo Out install, tutorial -----------------------------------
    Q_INVOKABLE void considerLayoutOffer();
    Q_INVOKABLE void acceptLayoutOffer();
    Q_INVOKABLE void declineLayoutOffer();
    Q_INVOKABLE void dismissPluginMissingBanner();
    Q_INVOKABLE void installPluginOnStereoOut();
    Q_INVOKABLE void onboardingDidFinish();
    Q_INVOKABLE void reopenHowItWorks();
    Q_INVOKABLE void howItWorksDidFinish();

    // QML views of the fields.
    QString navigationKind() const;
    QString navigationProjectName() const;
    QString navigationThreadID() const;
    Q_INVOKABLE void showProjectPage(const QString& name);
    Q_INVOKABLE void showChat(const QString& threadID);
    QString detectedProjectNameText() const;
    QString currentProjectNameText() const;
    QStringList projectNamesList() const;
    QStringList makeProjectNamesList() const;
    QString currentThreadIDText() const { return QString::fromStdString(currentThreadID_); }
    QString currentThreadTitleText() const { return QString::fromStdString(currentThreadTitle_); }
    ThreadListModel* threadList() const { return threadList_; }
    QObject* transcriptObject() const { return transcript_; }
    QObject* viewTimersObject() const { return viewTimers_; }
    QObject* revealObject() const { return reveal_; }
    QObject* problemReportsObject() const { return problemReports_; }
    QString chatLanguageCode() const { return QString::fromLatin1(rawValue(chatLanguage_)); }
    QString songBriefText() const { return QString::fromStdString(songBrief_); }
    int pendingCaptureCountValue() const { return static_cast<int>(pendingCaptureCount_); }
    QString statusMessageText() const { return QString::fromStdString(statusMessage_); }
    int sentMessageCountValue() const { return static_cast<int>(sentMessageCount_); }
    QString pluginInstallMessageText() const {
        return QString::fromStdString(pluginInstallMessage_.value_or(""));
    }
    QVariant passiveCaptureValue() const;
    QVariant passiveCaptureLiveValue() const;
    QVariantList passiveCaptureRowList() const;

  signals:
    void streamingTextChanged();
    // The user asked to report the reply of this row; `problemReports` holds it while its sheet is open.
    void reportRequested(const QString& itemId);
    void navigationChanged();
    void detectedProjectNameChanged();
    void currentProjectNameChanged();
    void projectNamesChanged();
    void currentThreadIDChanged();
    void currentThreadTitleChanged();
    void chatLanguageChanged();
    void songBriefChanged();
    void pendingCaptureCountChanged();
    void statusMessageChanged();
    void isBusyChanged();
    void isStoppingChanged();
    void sentMessageCountChanged();
    void dismissedOptionsForChanged();
    void agentPhaseChanged();
    void trackAnalysisChanged();
    void pluginDetectedChanged();
    void showPluginMissingBannerChanged();
    void logicRunningChanged();
    void accessibilityTrustedChanged();
    void needsOnboardingChanged();
    void showLayoutOfferChanged();
    void pluginInstallInProgressChanged();
    void pluginInstallMessageChanged();
    void showHowItWorksChanged();
    void howItWorksPacedChanged();
    void passiveCaptureChanged();
    void passiveCaptureLiveChanged();
    void passiveCaptureExpandedChanged();
    void passiveCaptureRowsChanged();
    void songSectionsChanged();
    void songStartBarChanged();
    void songEndBarChanged();
    void trackDescriptionsChanged();
    void isLoadingProjectDataChanged();
    void latestOptionsChanged();
    void chatModeChanged();

  private:
    class TurnHost;
    void setUpTurnParts();
    // A press that applies a stored state, run so that nothing it throws goes on into the toolkit:
    // when it throws midway, the store's state of the current thread is shown again, whole.
    template <class Work>
    void runStatePress(std::string_view failed, Work&& work) noexcept {
        runOrFail(kLogTag, failed, std::forward<Work>(work),
                  [this](std::exception_ptr) { showStoredState(); });
    }
    void showStoredState();
    // Applies what a store operation answered, whole; when memory ran out answering (the operation
    // may have landed or not), the stored state is read and shown again instead.
    void applyAnswer(const ConversationStateResponse& state);
    // Ends an install that could not start or finish as a thrown install does: no longer in
    // progress, the error's text in the banner.
    void endInstallAsFailed(std::exception_ptr error);
    // The Stereo Out install's work off the main thread, and its start once a running turn ended.
    void startStereoOutInstall();
    void startWaitingStereoOutInstall();
    void handOverStereoOutInstall();
    // Applies a state whole: the thread, the thread list, the transcript, the brief, the language;
    // a running reveal ends.
    void applyWholeState(const ConversationStateResponse& state);
    // Shows what a store read has to tell about its file. One read of the profile can find several
    // files to tell about (the launch reads them all): a notice still on the status line is kept,
    // the new one after it.
    void tellStoreNotice(const std::string& notice);
    void refreshLogicRunning();
    void installWorkspaceObservers();
    void schedulePluginMissingCheck();
    void handleCancel();
    // Re-reads the quick replies and tells the view when they changed.
    void refreshLatestOptions();
    std::vector<PassiveCaptureRow> buildPassiveCaptureRows(const PassiveCaptureSegment& segment);
    void persistProjectData();
    // The composer's images on their way: `then` runs on the GUI thread once every image handed
    // over before it has landed (at once when none is on its way).
    void afterImagesLand(std::function<void()> then);
    std::int64_t imagesOnTheirWayTo(const std::string& threadID) const;
    void imageLanded(const ComposerAttachments::DropOutcome& outcome);
    struct WaitingImages;
    // An attachment job: saves and queues the images that wait, in order, and hands each outcome to
    // `model` on the window's thread while `alive` says it is there.
    static void saveWaitingImages(WaitingImages& waiting, ComposerAttachments& attachments,
                                  MainExecutor& main, ChatViewModel* model, const std::weak_ptr<bool>& alive);
    // The count of images to show for a thread's state: those the store holds, less those on their
    // way there, which count when they land.
    std::int64_t capturesToShow(const ConversationStateResponse& state);
    // Keeps a tool's description of a track in the stored data of `song`, which is not the song the
    // window shows; the window's fields stay as they are.
    void storeDescriptionForSong(const std::string& song, const std::string& trackName,
                                 const std::string& description);
    // Empties the song data (a project switch); saving must be suspended.
    void emptyProjectData();
    // Puts the detected project's stored song data in the fields with saving suspended, after
    // emptying them first when asked (a switch to the project that has not emptied them yet).
    void settleProjectData(bool emptyFirst);
    void setDetectedProjectName(std::optional<std::string> name);
    void setThreads(const std::vector<ConversationSummary>& threads);
    void setCurrentThread(const std::string& id, const std::string& title);
    void setSongBrief(const std::string& brief);
    void setShowPluginMissingBanner(bool show);
    void setShowLayoutOffer(bool show);
    void setPluginInstallMessage(std::optional<std::string> message);
    void setPluginInstallInProgress(bool inProgress);
    void setShowHowItWorks(bool show);
    void setHowItWorksPaced(bool paced);
    void setIsLoadingProjectData(bool loading);
    void setPassiveCaptureRows(std::vector<PassiveCaptureRow> rows);
    // Emits the derived-property signals after the threads, the navigation or the project changed.
    void projectViewsMayHaveChanged();
    std::shared_ptr<bool> aliveToken() const { return alive_; }

    Services s_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    NavigationState navigation_;
    std::optional<std::string> detectedProjectName_;
    std::string currentThreadID_;
    std::string currentThreadTitle_;
    ThreadListModel* threadList_;  // a child of this object
    ViewTimers* viewTimers_;       // a child of this object
    ChatLanguage chatLanguage_ = ChatLanguage::en;
    std::string songBrief_;
    std::int64_t pendingCaptureCount_ = 0;
    std::string statusMessage_ = kReady;
    std::string noticeShown_;  // the store notices last shown on the status line
    bool isBusy_ = false;
    // The song detected when the latest turn started (none inside: no song was); none before the first.
    std::optional<std::optional<std::string>> turnSong_;
    bool isStopping_ = false;
    Subscription cancelObserver_;
    std::optional<std::string> dismissedOptionsFor_;
    std::int64_t sentMessageCount_ = 0;
    std::optional<Clock::TimePoint> lastProjectDetection_;  // none: the distant past
    bool pluginDetected_ = false;
    bool showPluginMissingBanner_ = false;
    bool pluginBannerDismissed_ = false;
    bool logicRunning_ = false;
    std::shared_ptr<ScheduledTask> pluginCheckTimer_;
    bool accessibilityTrusted_ = false;
    bool needsOnboarding_ = false;
    bool launchedNeedingOnboarding_ = false;
    AgentPhase agentPhase_ = AgentPhase::idle;
    TranscriptModel* transcript_;  // children of this object
    StreamedReveal* reveal_;
    ProblemReportSender* problemReports_;
    std::optional<PassiveCaptureSegment> passiveCapture_;
    std::optional<PassiveCaptureLiveState> passiveCaptureLive_;
    bool passiveCaptureExpanded_ = false;
    std::vector<PassiveCaptureRow> passiveCaptureRows_;
    std::map<std::string, TrackLayoutInfo> trackLayoutCache_;
    std::map<std::string, TrackAnalysisState> trackAnalysisMap_;
    std::vector<SongSection> songSections_;
    std::optional<std::int64_t> songStartBar_;
    std::optional<std::int64_t> songEndBar_;
    std::map<std::string, std::string> trackDescriptions_;
    bool showLayoutOffer_ = false;
    bool pluginInstallInProgress_ = false;
    std::optional<std::string> pluginInstallMessage_;
    bool installWaitsForTurn_ = false;  // pressed while a turn ran: starts when it ends
    bool showHowItWorks_ = false;
    bool howItWorksPaced_ = true;
    bool isLoadingProjectData_ = false;
    // The detected project's song data is not in place yet (a switch that has not finished
    // emptying and loading it): saving stays suspended.
    bool projectDataUnsettled_ = false;
    std::vector<Subscription> workspaceObservers_;
    std::vector<std::shared_ptr<ScheduledTask>> installBannerCloses_;
    QString lastCurrentProjectName_;
    QStringList lastProjectNames_;
    // What the three reads below last answered: a read that fails (memory ran out inside a binding)
    // answers it again, since a throw breaks the binding and a neutral value would show another state.
    mutable QString chatModeAnswered_;
    mutable QStringList projectNamesAnswered_;
    mutable QVariant passiveCaptureLiveAnswered_;
    QVariantList lastOptions_;
    std::unique_ptr<TurnHost> turnHost_;
    std::unique_ptr<ComposerAttachments> attachments_;
    // Dropped images handed over to the attachment jobs, oldest first: the thread each was dropped
    // on and its file's name. Each leaves as its outcome lands (the jobs run in order).
    struct ImageOnItsWay {
        std::string threadID;
        std::string fileName;
    };
    std::deque<ImageOnItsWay> imagesOnTheirWay_;
    // The images handed over and not yet taken by an attachment job. A job takes all that wait, so
    // that the images of one thread that came together go to the store in one write.
    struct WaitingImage {
        std::string bytes;
        std::string fileName;
        std::string threadID;
        bool readAccessibility = false;
    };
    struct WaitingImages {
        std::mutex mutex;
        std::vector<WaitingImage> images;  // a vector: taking it over allocates nothing
    };
    std::shared_ptr<WaitingImages> waitingImages_ = std::make_shared<WaitingImages>();
    std::unique_ptr<ChatTurnDriver> driver_;  // last: goes first
};

}  // namespace velmora
