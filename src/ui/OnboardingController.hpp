#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "logic/LogicInspector.hpp"
#include "onboarding/OnboardingPage.hpp"
#include "platform/AXBackend.hpp"
#include "platform/Clock.hpp"
#include "platform/Defaults.hpp"
#include "platform/MainExecutor.hpp"
#include "platform/PackageInstaller.hpp"
#include "platform/ScreenCapturePermission.hpp"
#include "platform/Subscription.hpp"
#include "platform/Workspace.hpp"
#include "ui/TrackAnalysisState.hpp"

namespace velmora {

// Where the current companion plug-in package is published, as the version check last saw it.
struct PluginPackageSource {
    std::string url;
    std::string version;
};

// What the setup wizard reaches outside itself: the user defaults, time, the main thread's timers,
// the desktop's two permissions, the workspace (Logic's bundle, launches), where Logic runs and
// where this application runs from, and the product-event sender (by wire name, fire and forget).
struct OnboardingEnvironment {
    using EventSink = std::function<void(const std::string& eventType, const nlohmann::json& metadata)>;

    Defaults& defaults;
    Clock& clock;
    MainExecutor& main;
    AXBackend& accessibility;
    ScreenCapturePermission& screenCapture;
    Workspace& workspace;
    std::function<std::optional<RunningApplication>()> logicApplication;
    std::string bundlePath;
    EventSink sendEvent;
    // Logic as the checks reach it; none where no Logic can be reached.
    LogicInspector* inspector = nullptr;
    // Runs a blocking check off the main thread; the controller posts its outcome back to `main`.
    std::function<void(std::function<void()>)> runInBackground;
    // Files a tool-failure report with the backend (thread id, tool name, input JSON, output); runs
    // off the main thread, its answer is not read.
    std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)>
        submitToolFailureReport;
    // The companion plug-in instances' latest posts, by instance id (the listen test's evidence).
    std::function<std::map<std::string, TrackAnalysisState>()> trackAnalysis;
    // The metadata of the first-launch event (what is known of this machine and Logic).
    std::function<nlohmann::json()> environmentSnapshot;
    // The companion component as installed on this machine: its version text ("(unknown version)"
    // when the bundle states none), or none when it is not installed.
    std::function<std::optional<std::string>()> installedPluginVersion{};
    // The current plug-in package from the version check's snapshot; none while it names none.
    std::function<std::optional<PluginPackageSource>()> pluginPackage{};
    // Fetches the versions once more and then runs the callback on the main thread.
    std::function<void(std::function<void()>)> refreshVersions{};
    // Fetches and installs the package; called off the main thread.
    PackageInstaller* packageInstaller = nullptr;
    // Raise and lower the input shield around the Stereo Out install; called off the main thread.
    std::function<void()> beginLogicOps{};
    std::function<void()> endLogicOps{};
};

// The setup wizard's state machine: the current page, each page's check state, navigation, the
// permission and restart checks, session bookkeeping (resume, abandon), step telemetry and the end
// of setup. Lives on the GUI thread; the wizard view draws its properties and calls its actions.
class OnboardingController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int currentPage READ currentPageRaw NOTIFY currentPageChanged)
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    Q_PROPERTY(QString pageName READ pageName NOTIFY currentPageChanged)
    Q_PROPERTY(QString pageTitle READ pageTitleText NOTIFY currentPageChanged)
    Q_PROPERTY(QString pageBody READ pageBodyText NOTIFY currentPageChanged)
    Q_PROPERTY(QString probeKind READ probeKind NOTIFY probeStatesChanged)
    Q_PROPERTY(QString probeText READ probeText NOTIFY probeStatesChanged)
    Q_PROPERTY(QString probeHeadline READ probeHeadline NOTIFY probeStatesChanged)
    Q_PROPERTY(QString probeDetail READ probeDetail NOTIFY probeStatesChanged)
    Q_PROPERTY(bool canAdvance READ canAdvance NOTIFY navigationChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY navigationChanged)
    Q_PROPERTY(QString primaryButtonTitle READ primaryButtonTitle NOTIFY currentPageChanged)
    Q_PROPERTY(QString welcomeNotice READ welcomeNoticeText NOTIFY currentPageChanged)
    Q_PROPERTY(int listenTestRuns READ listenTestRuns NOTIFY navigationChanged)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY currentPageChanged)
    Q_PROPERTY(QString actionButtonTitle READ actionButtonTitle NOTIFY probeStatesChanged)
    Q_PROPERTY(QString secondaryButtonTitle READ secondaryButtonTitle NOTIFY probeStatesChanged)

  public:
    static constexpr const char* kLogicBundleIdentifier = "com.apple.logic10";
    static constexpr Clock::Duration kPollInterval = std::chrono::milliseconds(500);
    static constexpr Clock::Duration kPluginFilePollInterval = std::chrono::seconds(1);

    explicit OnboardingController(OnboardingEnvironment env, QObject* parent = nullptr);
    ~OnboardingController() override;

    OnboardingPage currentPage() const { return currentPage_; }
    // A page without an entry reads as idle (and never allows Next).
    PageProbeState probeState(OnboardingPage page) const;
    const std::map<OnboardingPage, PageProbeState>& probeStates() const { return probeStates_; }
    // Every check writes its outcome here; a new failure headline on the restart, language and
    // connection pages is reported as a failed step.
    void setProbeState(OnboardingPage page, PageProbeState state);
    void recordPageFail(OnboardingPage page, const std::string& headline,
                        const nlohmann::json& extra = nlohmann::json::object());

    bool canAdvance() const;
    bool canGoBack() const;
    std::optional<std::string> welcomeNotice() const;
    int listenTestRuns() const { return listenTestRuns_; }
    void setListenTestRuns(int runs);
    std::optional<int> detectedTrackCount() const { return detectedTrackCount_; }
    void setDetectedTrackCount(std::optional<int> count) { detectedTrackCount_ = count; }
    std::optional<Pid> logicPidAtRestart() const { return logicPidAtRestart_; }
    bool isRunningFromDiskImageOrTranslocated() const;
    // Which poll timers run now (at most one each).
    bool accessibilityPollRunning() const { return axPollTimer_ != nullptr; }
    bool screenRecordingPollRunning() const { return screenRecordingPollTimer_ != nullptr; }
    bool pluginFilePollRunning() const { return pluginFilePollTimer_ != nullptr; }
    bool listenTickerRunning() const { return listenTicker_ != nullptr; }

    Q_INVOKABLE void wizardDidAppear();
    Q_INVOKABLE void wizardWillDisappear();
    Q_INVOKABLE void advance();
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void runScreenRecordingCheck();
    Q_INVOKABLE void checkLogicRestarted();
    // Installs the companion component unless it is there: the package named by the version check
    // is fetched and installed, then a poll waits for the component to appear.
    Q_INVOKABLE void runPluginFileInstall();
    void startPluginFilePoll();
    Q_INVOKABLE void runEnglishLogicCheck();
    Q_INVOKABLE void runConnectionCheck();
    Q_INVOKABLE void runInstallPlugin();
    Q_INVOKABLE void runListenTest();

    // What one listen test saw.
    struct ListenResult {
        bool sawAnyUpdate = false;   // an instance posted after the baseline
        bool sawNonSilence = false;  // such a post carried sound above -80 dBFS
        int confirmedTracks = 0;     // track headers shown once playback stopped
        bool playbackStarted = false;
    };
    // Plays the project, watches the instances' posts and stops again; blocks, off the main thread.
    static ListenResult performListenProbe(
        LogicInspector& inspector, const std::function<std::map<std::string, TrackAnalysisState>()>& table);
    void applyListenResult(const ListenResult& result, int expectedCount);
    // Records the Stereo Out install's failed step and files its report in the background.
    void reportInstallPluginFailure(const std::string& headline, const std::string& detail,
                                    nlohmann::json context, const std::string& axDump);
    // The page card's buttons: the first runs or retries the page's check (or opens its settings
    // pane), the second is present only after a failure.
    Q_INVOKABLE void runPageAction();
    Q_INVOKABLE void runSecondaryPageAction();

    int currentPageRaw() const { return rawValue(currentPage_); }
    int pageCount() const { return static_cast<int>(kAllOnboardingPages.size()); }
    QString pageName() const;
    QString pageTitleText() const;
    QString pageBodyText() const;
    QString probeKind() const;
    QString probeText() const;
    QString probeHeadline() const;
    QString probeDetail() const;
    QString primaryButtonTitle() const;
    QString welcomeNoticeText() const;
    QString badgeText() const;
    QString actionButtonTitle() const;
    QString secondaryButtonTitle() const;

  signals:
    void currentPageChanged();
    void probeStatesChanged();
    void navigationChanged();

  private:
    struct Before;
    // Runs a press so that nothing it throws goes further; a press that throws leaves the wizard as
    // it was (`restore`).
    template <class Work>
    void pressContained(const char* failed, Work&& work);
    void restore(Before&& before);
    // The presses' own work, which the presses and the page's action share.
    void appear();
    void back();
    void checkScreenRecording();
    void checkRestart();
    void installPluginFile();
    void checkEnglishLogic();
    void checkConnection();
    void installPlugin();
    void listen();
    void pageAction();
    void pollAccessibility();
    void pollScreenRecording();
    void showPluginDownload(std::uint64_t press, const PackageInstaller::Result& result);
    void enter(OnboardingPage page);
    void runEntryAction(OnboardingPage page);
    void recordPagePass(OnboardingPage page);
    void finishWizard();
    void installWorkspaceObservers();
    void removeWorkspaceObservers();
    void startAccessibilityPoll();
    bool passIfPluginInstalled();
    void installPluginPackage(const PluginPackageSource& source, std::uint64_t token);
    void failPluginFileInstall(const std::string& failure, const std::string& headline,
                               const std::string& detail);
    void captureLogicPid();
    void stopTimer(std::shared_ptr<ScheduledTask>& timer);
    std::shared_ptr<ScheduledTask> startPoll(std::function<bool()> granted, OnboardingPage page,
                                             std::shared_ptr<ScheduledTask> OnboardingController::*field,
                                             const char* passedText);
    long long durationMs(OnboardingPage page) const;
    // The stage of the Stereo Out install under way, which names the page's failure when the
    // install throws.
    enum class InstallStage { surface, select, insert, verify };
    // The Stereo Out install's Logic work, off the main thread. `post` sends a change of the page's
    // state to the main thread (dropped once a newer run owns the page); `record` sends a failed-step
    // event or a report, which every run that fails keeps. `stage` follows the install's stages.
    static void installOnStereoOut(OnboardingController* self, LogicInspector& inspector,
                                   const std::function<void(std::function<void()>)>& post,
                                   const std::function<void(std::function<void()>)>& record,
                                   InstallStage& stage);
    static std::string installFailureHeadline(InstallStage stage, LogicInspector& inspector);
    static PageProbeState englishLogicOutcome(const LogicInspector* inspector);
    // Runs `work` off the main thread and then, on the main thread, what it returns, unless a newer
    // run of the same page's check began (or the page was entered again) in the meantime. When
    // `work` throws, the page fails with `failureHeadline` and the error's text.
    void runCheck(OnboardingPage page, const char* failureHeadline,
                  std::function<std::function<void()>()> work);
    template <class Make>
    QString shownText(Make&& make) const;
    void send(const char* eventType, const nlohmann::json& metadata);
    // Sends a product event whose metadata `fill` writes, so that its failure changes nothing.
    template <class Fill>
    void sendEvent(const char* eventType, Fill&& fill);

    OnboardingEnvironment env_;
    OnboardingPage currentPage_ = OnboardingPage::welcome;
    std::map<OnboardingPage, PageProbeState> probeStates_;
    std::optional<int> detectedTrackCount_;
    int listenTestRuns_ = 0;
    std::map<OnboardingPage, Clock::TimePoint> pageEntryTimes_;
    std::optional<Pid> logicPidAtRestart_;
    std::map<OnboardingPage, std::uint64_t> runTokens_;
    std::uint64_t pluginInstallPresses_ = 0;  // the plug-in page's presses so far; the last is the newest
    bool pluginInstallAnswered_ = false;      // an outcome has shown since the newest press
    std::optional<Subscription> launchObserver_;
    std::shared_ptr<ScheduledTask> axPollTimer_;
    std::shared_ptr<ScheduledTask> pluginFilePollTimer_;
    std::shared_ptr<ScheduledTask> screenRecordingPollTimer_;
    std::shared_ptr<ScheduledTask> listenTicker_;
    // Lets a timer tick after the controller is gone see that it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora
