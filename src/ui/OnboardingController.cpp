#include "ui/OnboardingController.hpp"

#include <fmt/format.h>

#include "base/Json.hpp"
#include "base/ScopeExit.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "logic/LogicLanguageProbe.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "platform/Log.hpp"
#include "support/CompanionPluginPage.hpp"

namespace velmora {

namespace {

constexpr const char* kLogTag = "Onboarding";

constexpr const char* kAccessibilityPassed = "Accessibility trust granted.";
constexpr const char* kAccessibilityProbing =
    "Flip the switch next to Velmora in System Settings. If it isn't listed, click + and choose Velmora from "
    "Applications.";
constexpr const char* kMoveToApplicationsHeadline = "Move Velmora to Applications first";
constexpr const char* kMoveToApplicationsDetail =
    "Velmora is running from the download, and macOS forgets Accessibility permission for apps that live "
    "there. Drag Velmora into your Applications folder, open it from there, and come back to this step.";
constexpr const char* kScreenRecordingPassed = "Screen recording enabled. Click Next.";
constexpr const char* kScreenRecordingProbing = "Waiting for the system prompt…";
constexpr const char* kScreenRecordingHeadline = "Screen recording isn't on yet";
constexpr const char* kScreenRecordingDetail =
    "If macOS just popped up a prompt, click Allow. Otherwise open System Settings → Privacy & Security → "
    "Screen & System Audio Recording and turn Velmora on; if it isn't listed, click + and choose Velmora "
    "from Applications. You can also skip this and click Next — Velmora will keep nudging you later.";
// From the listen test's second run on, every failure says the user may finish without it.
constexpr const char* kListenFinishAnyway =
    " If your project has no audio in it yet, you can click Finish and keep going.";
constexpr const char* kNotRestartedHeadline = "Logic hasn't been restarted yet";
constexpr const char* kLogicNotRunningHeadline = "Logic Pro isn't running";
constexpr const char* kLogicNotRunningDetail =
    "Open Logic Pro and load any project, then click the button again.";

constexpr const char* kAccessibilitySettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
constexpr const char* kScreenRecordingSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

constexpr const char* kLanguageSettingsURL =
    "x-apple.systempreferences:com.apple.Localization-Settings.extension";

// The download page as the texts name it: host and path, without the scheme.
std::string pluginDownloadPageText() {
    std::string page = kCompanionPluginDownloadPage;
    if (auto scheme = page.find("://"); scheme != std::string::npos) page.erase(0, scheme + 3);
    return page;
}

std::string pluginInstalledText(const std::string& version) {
    return "Velmora plugin " + version + " is installed. Click Next.";
}

bool reportsFailureHeadlines(OnboardingPage page) {
    return page == OnboardingPage::restartLogic || page == OnboardingPage::englishLogic ||
           page == OnboardingPage::verifyConnection;
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The detail of a check that failed by throwing: what went wrong, then what to do.
std::string checkFailureDetail(std::exception_ptr error) {
    return describeFailure(error) + " Click Run again.";
}

}  // namespace

OnboardingController::OnboardingController(OnboardingEnvironment env, QObject* parent)
    : QObject(parent), env_(std::move(env)) {
    for (auto page : kAllOnboardingPages) probeStates_[page] = PageProbeState::idle();
}

OnboardingController::~OnboardingController() {
    *alive_ = false;
    removeWorkspaceObservers();
    stopTimer(axPollTimer_);
    stopTimer(screenRecordingPollTimer_);
    stopTimer(pluginFilePollTimer_);
    stopTimer(listenTicker_);
}

// What a press may change, kept so that a press that throws leaves the wizard as it was.
struct OnboardingController::Before {
    OnboardingPage page;
    std::map<OnboardingPage, PageProbeState> probeStates;
    std::optional<int> detectedTrackCount;
    int listenTestRuns;
    std::map<OnboardingPage, Clock::TimePoint> pageEntryTimes;
    std::map<OnboardingPage, std::uint64_t> runTokens;
    std::uint64_t pluginInstallPresses;
    bool pluginInstallAnswered;
    bool accessibilityPoll;
    bool screenRecordingPoll;
    bool pluginFilePoll;
    bool listenTicker;
};

template <class Work>
void OnboardingController::pressContained(const char* failed, Work&& work) {
    runContained(kLogTag, failed, [&] {
        Before before{currentPage_,
                      probeStates_,
                      detectedTrackCount_,
                      listenTestRuns_,
                      pageEntryTimes_,
                      runTokens_,
                      pluginInstallPresses_,
                      pluginInstallAnswered_,
                      axPollTimer_ != nullptr,
                      screenRecordingPollTimer_ != nullptr,
                      pluginFilePollTimer_ != nullptr,
                      listenTicker_ != nullptr};
        if (runContained(kLogTag, failed, work)) return;
        restore(std::move(before));
    });
}

void OnboardingController::restore(Before&& before) {
    currentPage_ = before.page;
    probeStates_ = std::move(before.probeStates);
    detectedTrackCount_ = before.detectedTrackCount;
    listenTestRuns_ = before.listenTestRuns;
    pageEntryTimes_ = std::move(before.pageEntryTimes);
    runTokens_ = std::move(before.runTokens);
    pluginInstallPresses_ = before.pluginInstallPresses;
    pluginInstallAnswered_ = before.pluginInstallAnswered;
    // A timer the press started stops; one it stopped runs again.
    if (!before.listenTicker) stopTimer(listenTicker_);
    if (!before.accessibilityPoll) stopTimer(axPollTimer_);
    if (!before.screenRecordingPoll) stopTimer(screenRecordingPollTimer_);
    if (!before.pluginFilePoll) stopTimer(pluginFilePollTimer_);
    runContained(kLogTag, "Showing the setup wizard as it was failed", [&] {
        if (before.accessibilityPoll && !axPollTimer_) pollAccessibility();
        if (before.screenRecordingPoll && !screenRecordingPollTimer_) pollScreenRecording();
        if (before.pluginFilePoll && !pluginFilePollTimer_) startPluginFilePoll();
        emit currentPageChanged();
        emit probeStatesChanged();
        emit navigationChanged();
    });
}

PageProbeState OnboardingController::probeState(OnboardingPage page) const {
    auto it = probeStates_.find(page);
    return it == probeStates_.end() ? PageProbeState::idle() : it->second;
}

void OnboardingController::setProbeState(OnboardingPage page, PageProbeState state) {
    auto it = probeStates_.find(page);
    std::optional<PageProbeState> before;
    if (it != probeStates_.end()) before = it->second;
    const bool changed = !before || *before != state;
    // Whole or not at all: a copy that runs out of memory never leaves the page half changed.
    PageProbeState shown = state;
    probeStates_[page] = std::move(shown);
    if (reportsFailureHeadlines(page) && state.isFailed() &&
        !(before && before->isFailed() && before->headline == state.headline))
        recordPageFail(page, state.headline);
    if (changed) {
        emit probeStatesChanged();
        emit navigationChanged();
    }
}

void OnboardingController::setListenTestRuns(int runs) {
    if (runs == listenTestRuns_) return;
    listenTestRuns_ = runs;
    emit navigationChanged();
}

bool OnboardingController::canAdvance() const {
    auto it = probeStates_.find(currentPage_);
    if (currentPage_ == OnboardingPage::welcome || currentPage_ == OnboardingPage::done) return true;
    if (it == probeStates_.end()) return false;
    const auto& state = it->second;
    switch (currentPage_) {
        case OnboardingPage::screenRecording:
        case OnboardingPage::installPluginFile:
        case OnboardingPage::installPlugin:
            return state.isPassed() || state.isFailed();
        case OnboardingPage::listenTest:
            return state.isPassed() || (state.isFailed() && listenTestRuns_ > 1);
        default:
            return state.isPassed();
    }
}

bool OnboardingController::canGoBack() const {
    return currentPage_ != OnboardingPage::welcome && currentPage_ != OnboardingPage::done;
}

std::optional<std::string> OnboardingController::welcomeNotice() const {
    // The installed Logic, whether it runs or not.
    const auto logicPath = env_.workspace.applicationPath(kLogicBundleIdentifier);
    if (!logicPath) return std::nullopt;
    auto version = env_.workspace.bundleInfoString(*logicPath, "CFBundleShortVersionString");
    if (!version) return std::nullopt;
    const auto major = text::versionMajor(*version);
    if (!major || *major > 11) return std::nullopt;
    return "This Mac has Logic Pro " + *version +
           ". Velmora reads your mix, listens and adjusts your plugins on it, and you add new plugins by "
           "hand. On "
           "Logic Pro 12 or newer, a free update in the Mac App Store, it adds them for you.";
}

bool OnboardingController::isRunningFromDiskImageOrTranslocated() const {
    return env_.bundlePath.starts_with("/Volumes/") ||
           env_.bundlePath.find("/AppTranslocation/") != std::string::npos;
}

void OnboardingController::wizardDidAppear() {
    pressContained("Opening the setup wizard failed", [this] { appear(); });
}

void OnboardingController::appear() {
    logTagged(kLogTag, fmt::format("wizardDidAppear — current page: {}", caseName(currentPage_)));
    const auto now = env_.clock.wallNow();
    const bool neverCompleted = !OnboardingFlags::setupCompletedAt(env_.defaults).has_value();
    if (neverCompleted)
        if (auto started = OnboardingFlags::lastWizardSessionStartedAt(env_.defaults);
            started && now - *started > std::chrono::seconds(60))
            sendEvent("setup_abandoned", [&](nlohmann::json& metadata) {
                metadata["wizard_started_at"] = Timestamp::format(*started);
            });
    OnboardingFlags::setLastWizardSessionStartedAt(env_.defaults, now);
    sendEvent("didadirad_first_launch", [this](nlohmann::json& metadata) {
        if (env_.environmentSnapshot) metadata = env_.environmentSnapshot();
    });
    installWorkspaceObservers();
    pageEntryTimes_[currentPage_] = env_.clock.now();
    if (neverCompleted && currentPage_ == OnboardingPage::welcome)
        if (auto raw = OnboardingFlags::resumePageRaw(env_.defaults); raw && *raw >= 1 && *raw <= 8) {
            auto page = *onboardingPageFromRaw(*raw);
            logTagged(kLogTag, fmt::format("resuming at {}", caseName(page)));
            enter(page);
        }
}

void OnboardingController::wizardWillDisappear() {
    runContained(kLogTag, "Closing the setup wizard failed", [this] {
        removeWorkspaceObservers();
        stopTimer(axPollTimer_);
        stopTimer(screenRecordingPollTimer_);
        stopTimer(pluginFilePollTimer_);
    });
}

void OnboardingController::advance() {
    pressContained("Moving to the next setup page failed", [this] {
        if (!canAdvance()) return;
        const auto page = currentPage_;
        const auto state = probeState(page);
        if (state.isFailed()) {
            nlohmann::json extra = nlohmann::json::object();
            const json::DismantleOnExit extraGoes(extra);
            extra["advanced_past_failure"] = true;
            recordPageFail(page, state.headline, extra);
        } else {
            recordPagePass(page);
        }
        if (rawValue(page) <= 8) enter(*onboardingPageFromRaw(rawValue(page) + 1));
    });
}

void OnboardingController::goBack() {
    pressContained("Moving to the previous setup page failed", [this] { back(); });
}

void OnboardingController::back() {
    if (!canGoBack()) return;
    stopTimer(axPollTimer_);
    stopTimer(screenRecordingPollTimer_);
    stopTimer(pluginFilePollTimer_);
    enter(*onboardingPageFromRaw(rawValue(currentPage_) - 1));
}

void OnboardingController::enter(OnboardingPage page) {
    if (page != OnboardingPage::welcome && page != OnboardingPage::done)
        setProbeState(page, PageProbeState::idle());
    if (currentPage_ != page) {
        currentPage_ = page;
        emit currentPageChanged();
        // The probe texts and buttons the view shows are the current page's.
        emit probeStatesChanged();
        emit navigationChanged();
    }
    pageEntryTimes_[page] = env_.clock.now();
    ++runTokens_[page];  // a check still running from an earlier visit no longer reports here
    runEntryAction(page);
}

void OnboardingController::runEntryAction(OnboardingPage page) {
    switch (page) {
        case OnboardingPage::accessibility:
            startAccessibilityPoll();
            break;
        case OnboardingPage::screenRecording:
            if (env_.screenCapture.preflight())
                setProbeState(page, PageProbeState::passed(kScreenRecordingPassed));
            else
                checkScreenRecording();
            break;
        case OnboardingPage::installPluginFile:
            passIfPluginInstalled();
            break;
        case OnboardingPage::restartLogic:
            captureLogicPid();
            break;
        case OnboardingPage::done:
            finishWizard();
            break;
        default:
            break;
    }
}

long long OnboardingController::durationMs(OnboardingPage page) const {
    auto it = pageEntryTimes_.find(page);
    if (it == pageEntryTimes_.end()) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock.now() - it->second).count();
}

void OnboardingController::recordPagePass(OnboardingPage page) {
    if (page == OnboardingPage::welcome || page == OnboardingPage::done) return;
    env_.defaults.set(OnboardingFlags::kResumePageKey, rawValue(page) + 1);
    sendEvent("setup_step_completed", [&](nlohmann::json& metadata) {
        metadata["step"] = rawValue(page);
        metadata["step_name"] = caseName(page);
        metadata["duration_ms"] = durationMs(page);
        metadata["pass"] = true;
    });
}

void OnboardingController::recordPageFail(OnboardingPage page, const std::string& headline,
                                          const nlohmann::json& extra) {
    sendEvent("setup_step_completed", [&](nlohmann::json& metadata) {
        metadata["step"] = rawValue(page);
        metadata["step_name"] = caseName(page);
        metadata["duration_ms"] = durationMs(page);
        metadata["pass"] = false;
        metadata["failure"] = headline;
        if (extra.is_object())
            for (const auto& [key, value] : extra.items()) metadata[key] = value;
    });
}

void OnboardingController::finishWizard() {
    if (!OnboardingFlags::setupCompletedAt(env_.defaults))
        env_.defaults.set(OnboardingFlags::kHowItWorksPendingKey, true);
    OnboardingFlags::setSetupCompletedAt(env_.defaults, env_.clock.wallNow());
    OnboardingFlags::setLastWizardSessionStartedAt(env_.defaults, std::nullopt);
    env_.defaults.remove(OnboardingFlags::kResumePageKey);
    sendEvent("setup_completed", [](nlohmann::json&) {});
}

void OnboardingController::installWorkspaceObservers() {
    removeWorkspaceObservers();
    // Each application launch while the restart page is up checks for a new Logic; which application
    // it was is not looked at. An application quitting, or one merely coming to the front (as Logic
    // does when the user brings it forward to quit it), checks nothing.
    std::weak_ptr<bool> alive = alive_;
    launchObserver_.emplace(
        env_.workspace.observeLaunchAndTermination([this, alive](const RunningApplication& application) {
            auto living = alive.lock();
            if (!living || !*living || application.terminated) return;
            if (currentPage_ == OnboardingPage::restartLogic) checkLogicRestarted();  // contained
        }));
}

void OnboardingController::removeWorkspaceObservers() {
    launchObserver_.reset();
}

void OnboardingController::stopTimer(std::shared_ptr<ScheduledTask>& timer) {
    if (timer) std::exchange(timer, nullptr)->cancel();
}

std::shared_ptr<ScheduledTask> OnboardingController::startPoll(
    std::function<bool()> granted, OnboardingPage page,
    std::shared_ptr<ScheduledTask> OnboardingController::*field, const char* passedText) {
    std::weak_ptr<bool> alive = alive_;
    return env_.main.schedule(kPollInterval, true, [this, alive, granted, page, field, passedText] {
        auto living = alive.lock();
        if (!living || !*living) return;
        // A tick that throws is tried again at the next.
        runContained(kLogTag, "A permission poll failed", [&] {
            if (!granted()) return;
            setProbeState(page, PageProbeState::passed(passedText));
            stopTimer(this->*field);
        });
    });
}

void OnboardingController::startAccessibilityPoll() {
    const auto page = OnboardingPage::accessibility;
    if (env_.accessibility.isProcessTrusted(false)) {
        setProbeState(page, PageProbeState::passed(kAccessibilityPassed));
        return;
    }
    if (isRunningFromDiskImageOrTranslocated()) {
        setProbeState(page, PageProbeState::failed(kMoveToApplicationsHeadline, kMoveToApplicationsDetail));
        return;
    }
    env_.accessibility.isProcessTrusted(true);
    setProbeState(page, PageProbeState::probing(kAccessibilityProbing));
    pollAccessibility();
}

void OnboardingController::pollAccessibility() {
    stopTimer(axPollTimer_);
    axPollTimer_ =
        startPoll([this] { return env_.accessibility.isProcessTrusted(false); },
                  OnboardingPage::accessibility, &OnboardingController::axPollTimer_, kAccessibilityPassed);
}

void OnboardingController::pollScreenRecording() {
    stopTimer(screenRecordingPollTimer_);
    screenRecordingPollTimer_ =
        startPoll([this] { return env_.screenCapture.preflight(); }, OnboardingPage::screenRecording,
                  &OnboardingController::screenRecordingPollTimer_, kScreenRecordingPassed);
}

void OnboardingController::runScreenRecordingCheck() {
    pressContained("The Screen Recording check failed", [this] { checkScreenRecording(); });
}

void OnboardingController::checkScreenRecording() {
    const auto page = OnboardingPage::screenRecording;
    if (env_.screenCapture.preflight()) {
        setProbeState(page, PageProbeState::passed(kScreenRecordingPassed));
        return;
    }
    setProbeState(page, PageProbeState::probing(kScreenRecordingProbing));
    if (env_.screenCapture.request()) {
        setProbeState(page, PageProbeState::passed(kScreenRecordingPassed));
        return;
    }
    setProbeState(page, PageProbeState::failed(kScreenRecordingHeadline, kScreenRecordingDetail));
    pollScreenRecording();
}

void OnboardingController::captureLogicPid() {
    auto logic = env_.logicApplication ? env_.logicApplication() : std::nullopt;
    if (logic) {
        logicPidAtRestart_ = logic->pid;
        setProbeState(OnboardingPage::restartLogic, PageProbeState::idle());
        logTagged(kLogTag, fmt::format("restartLogic — captured Logic PID {}", logic->pid));
    } else {
        logicPidAtRestart_.reset();
        setProbeState(OnboardingPage::restartLogic, PageProbeState::idle());
        logTagged(kLogTag, "restartLogic — Logic not running yet");
    }
}

void OnboardingController::checkLogicRestarted() {
    pressContained("The restart check failed", [this] { checkRestart(); });
}

void OnboardingController::checkRestart() {
    const auto page = OnboardingPage::restartLogic;
    auto logic = env_.logicApplication ? env_.logicApplication() : std::nullopt;
    if (!logic) {
        setProbeState(page, PageProbeState::failed(kLogicNotRunningHeadline, kLogicNotRunningDetail));
        return;
    }
    if (!logicPidAtRestart_ || *logicPidAtRestart_ != logic->pid)
        setProbeState(page, PageProbeState::passed(
                                fmt::format("Logic Pro relaunched on PID {}. Click Next.", logic->pid)));
    else
        setProbeState(
            page, PageProbeState::failed(
                      kNotRestartedHeadline,
                      fmt::format("Logic is still on PID {}. Press Cmd+Q in Logic, reopen it, and come back.",
                                  logic->pid)));
}

void OnboardingController::runCheck(OnboardingPage page, const char* failureHeadline,
                                    std::function<std::function<void()>()> work) {
    const auto token = ++runTokens_[page];
    std::weak_ptr<bool> alive = alive_;
    MainExecutor* main = &env_.main;
    // A check that throws, here or as its result is shown, ends its page failed with the error.
    auto failedCheck = [this, page, failureHeadline](std::exception_ptr error) -> std::function<void()> {
        return [this, page, failureHeadline, detail = checkFailureDetail(error)]() mutable {
            if (page == OnboardingPage::listenTest) {
                stopTimer(listenTicker_);
                if (listenTestRuns_ >= 2) detail += kListenFinishAnyway;
            }
            setProbeState(page, PageProbeState::failed(failureHeadline, detail));
        };
    };
    auto job = [this, main, alive, page, token, failedCheck, work = std::move(work)] {
        std::function<void()> apply;
        runOrFail(
            "Onboarding", "A setup check failed", [&] { apply = work(); },
            [&](std::exception_ptr error) { apply = failedCheck(error); });
        if (!apply) return;
        main->post([this, alive, page, token, failedCheck, apply = std::move(apply)] {
            auto living = alive.lock();
            if (!living || !*living) return;
            if (runTokens_[page] != token) return;  // a newer run owns the page
            runOrFail("Onboarding", "Showing a setup check's result failed", apply,
                      [&](std::exception_ptr error) { failedCheck(error)(); });
        });
    };
    if (env_.runInBackground)
        env_.runInBackground(std::move(job));
    else
        job();
}

bool OnboardingController::passIfPluginInstalled() {
    auto version = env_.installedPluginVersion ? env_.installedPluginVersion() : std::nullopt;
    if (!version) return false;
    setProbeState(OnboardingPage::installPluginFile, PageProbeState::passed(pluginInstalledText(*version)));
    return true;
}

void OnboardingController::runPluginFileInstall() {
    pressContained("Installing the plugin failed", [this] { installPluginFile(); });
}

void OnboardingController::installPluginFile() {
    const auto page = OnboardingPage::installPluginFile;
    if (passIfPluginInstalled()) return;
    // Every press looks and downloads afresh; the installer itself turns down a second fetch of a
    // package it is fetching already, and then the fetch under way answers for this press.
    setProbeState(page, PageProbeState::probing("Downloading the plugin…"));
    const auto press = ++pluginInstallPresses_;
    pluginInstallAnswered_ = false;
    if (auto source = env_.pluginPackage ? env_.pluginPackage() : std::nullopt) {
        installPluginPackage(*source, press);
        return;
    }
    auto noPackage = [this, press] {
        // Every press that fails is recorded; a newer press owns the page.
        if (press != pluginInstallPresses_) {
            recordPageFail(OnboardingPage::installPluginFile, "no_pkg_url");
            return;
        }
        pluginInstallAnswered_ = true;
        failPluginFileInstall(
            "no_pkg_url", "Couldn't reach the download server",
            "Check your internet connection and click Try again. Or grab the plugin by hand from " +
                pluginDownloadPageText() + ", run the .pkg, then click Try again.");
    };
    if (!env_.refreshVersions) {
        noPackage();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    env_.refreshVersions([this, alive, press, noPackage] {
        auto living = alive.lock();
        if (!living || !*living) return;
        // A look-up that throws ends the press as a download that failed.
        runOrFail(
            kLogTag, "Finding the plugin package failed",
            [&] {
                if (auto source = env_.pluginPackage ? env_.pluginPackage() : std::nullopt)
                    installPluginPackage(*source, press);
                else
                    noPackage();
            },
            [&](std::exception_ptr error) {
                showPluginDownload(press, PackageInstaller::Result::failed(describeFailure(error)));
            });
    });
}

void OnboardingController::installPluginPackage(const PluginPackageSource& source, std::uint64_t press) {
    const auto page = OnboardingPage::installPluginFile;
    PackageInstaller* installer = env_.packageInstaller;
    std::weak_ptr<bool> alive = alive_;
    MainExecutor* main = &env_.main;
    auto job = [this, installer, source, alive, main, page, press] {
        // A download that throws fails like one that returns a failure, with the error's own text.
        std::optional<PackageInstaller::Result> outcome;
        runOrFail(
            "Onboarding", "The plugin download failed",
            [&] {
                outcome = installer ? installer->install(source.url, source.version)
                                    : PackageInstaller::Result::failed("No package installer is available.");
            },
            [&](std::exception_ptr error) {
                outcome = PackageInstaller::Result::failed(describeFailure(error));
            });
        if (!outcome) return;
        main->post([this, alive, press, result = std::move(*outcome)] {
            auto living = alive.lock();
            if (!living || !*living) return;
            // An outcome that cannot be shown ends the press as a download that failed.
            runOrFail(
                kLogTag, "Showing the plugin download's outcome failed",
                [&] { showPluginDownload(press, result); },
                [&](std::exception_ptr error) {
                    showPluginDownload(press, PackageInstaller::Result::failed(describeFailure(error)));
                });
        });
    };
    if (env_.runInBackground)
        env_.runInBackground(std::move(job));
    else
        job();
}

void OnboardingController::showPluginDownload(std::uint64_t press, const PackageInstaller::Result& result) {
    const auto page = OnboardingPage::installPluginFile;
    using Outcome = PackageInstaller::Result::Outcome;
    // Turned down because the same package is being fetched: that fetch reports.
    if (result.outcome == Outcome::AlreadyInProgress) return;
    // The newest press's own outcome always shows; an earlier press's shows while the newest
    // has had none yet (it was turned down, or is still on its way). Going back and coming
    // to the page again does not drop it.
    const bool stale = press != pluginInstallPresses_ && pluginInstallAnswered_;
    if (stale) {
        // Its failure is recorded all the same; it never shows over the newest outcome.
        if (result.outcome == Outcome::Failed) recordPageFail(page, "download_failed");
        return;
    }
    pluginInstallAnswered_ = true;
    if (result.outcome == Outcome::Failed) {
        failPluginFileInstall("download_failed", "The plugin download failed",
                              result.error +
                                  "\n\nClick Try again. If it keeps failing, download the "
                                  "plugin from " +
                                  pluginDownloadPageText() + ", run the .pkg, then click Try again.");
        return;
    }
    if (currentPage_ != page) return;
    setProbeState(page, PageProbeState::probing("Installer opened. Click through it, then come back here."));
    startPluginFilePoll();
}

void OnboardingController::failPluginFileInstall(const std::string& failure, const std::string& headline,
                                                 const std::string& detail) {
    recordPageFail(OnboardingPage::installPluginFile, failure);
    setProbeState(OnboardingPage::installPluginFile, PageProbeState::failed(headline, detail));
}

void OnboardingController::startPluginFilePoll() {
    stopTimer(pluginFilePollTimer_);
    std::weak_ptr<bool> alive = alive_;
    pluginFilePollTimer_ = env_.main.schedule(kPluginFilePollInterval, true, [this, alive] {
        auto living = alive.lock();
        if (!living || !*living) return;
        if (currentPage_ != OnboardingPage::installPluginFile) {
            stopTimer(pluginFilePollTimer_);
            return;
        }
        // A tick that throws is tried again at the next.
        runContained(kLogTag, "The plugin poll failed", [this] {
            auto version = env_.installedPluginVersion ? env_.installedPluginVersion() : std::nullopt;
            if (!version) return;
            setProbeState(OnboardingPage::installPluginFile,
                          PageProbeState::passed(pluginInstalledText(*version)));
            stopTimer(pluginFilePollTimer_);
        });
    });
}

void OnboardingController::runEnglishLogicCheck() {
    pressContained("The language check failed", [this] { checkEnglishLogic(); });
}

void OnboardingController::checkEnglishLogic() {
    const auto page = OnboardingPage::englishLogic;
    setProbeState(page, PageProbeState::probing("Reading Logic's menu bar…"));
    const LogicInspector* inspector = env_.inspector;
    runCheck(page, "Couldn't read Logic's menu bar", [this, page, inspector] {
        auto state = englishLogicOutcome(inspector);
        return [this, page, state] { setProbeState(page, state); };
    });
}

PageProbeState OnboardingController::englishLogicOutcome(const LogicInspector* inspector) {
    const auto notRunning = PageProbeState::failed(
        "Logic Pro isn't running", "Open Logic Pro, load any project, then click the check again.");
    if (!inspector || !inspector->logicApplication()) return notRunning;
    auto answer = LogicLanguageProbe(*inspector).detect();
    switch (answer.kind) {
        case LogicLanguage::Kind::english:
            return PageProbeState::passed("Logic is running in English. Click Next.");
        case LogicLanguage::Kind::notRunning:
            return notRunning;
        case LogicLanguage::Kind::unreadable:
            return PageProbeState::failed("Couldn't read Logic's menu bar",
                                          "Accessibility might still be cached from before you granted "
                                          "the permission. Quit Logic with "
                                          "Cmd+Q, reopen it, then click the check again.");
        case LogicLanguage::Kind::otherLanguage:
            break;
    }
    std::string joined;
    for (const auto& item : answer.evidence) joined += (joined.empty() ? "" : ", ") + item;
    return PageProbeState::failed(
        "Logic isn't in English",
        "Logic is running in another language (" + joined +
            "). Open System Settings → Language & Region → Apps → Logic Pro and switch "
            "it to English (US). Restart Logic, then click the check again.");
}

void OnboardingController::runConnectionCheck() {
    pressContained("The connection check failed", [this] { checkConnection(); });
}

void OnboardingController::checkConnection() {
    const auto page = OnboardingPage::verifyConnection;
    setProbeState(page, PageProbeState::probing("Reading Logic's track list via Accessibility…"));
    LogicInspector* inspector = env_.inspector;
    AXBackend* ax = &env_.accessibility;
    const char* const unreadable = "Couldn't find Logic's main window";
    runCheck(page, unreadable, [this, page, inspector, ax]() -> std::function<void()> {
        auto fail = [this, page](const char* headline, const char* detail) -> std::function<void()> {
            return [this, page, headline, detail] {
                setProbeState(page, PageProbeState::failed(headline, detail));
            };
        };
        if (!inspector || !inspector->logicApplication())
            return fail("Logic Pro isn't running",
                        "Open Logic Pro and load a project, then click Run again.");
        if (!ax->isProcessTrusted(false))
            return fail(
                "Accessibility trust was revoked",
                "macOS no longer trusts Velmora as an Accessibility client. Go back and re-enable it.");
        auto window = inspector->findMainWindow();
        if (!window)
            return fail(
                "Couldn't find Logic's main window",
                "Make sure Logic is open with a project loaded and the Tracks window (Cmd+1) is visible, "
                "then click Run again.");
        const auto count = static_cast<int>(inspector->findTrackHeaders(*window).size());
        if (count == 0)
            return fail(
                "Logic's track list came back empty",
                "Switch Logic to the Tracks view (Cmd+1) and open the Inspector (press I), then click Run "
                "again. Velmora needs Logic Pro 12 or later. If you're on an older Logic, update it first.");
        return [this, page, count] {
            detectedTrackCount_ = count;
            setProbeState(page, PageProbeState::passed(fmt::format("{} track{} detected. Click Next.", count,
                                                                   count == 1 ? "" : "s")));
        };
    });
}

namespace {

const char* const kSurfaceFailureDetail =
    "Something is tripping up the automatic install. Here's a manual fix:\n\n1. Show Stereo Out in the track "
    "list.\nOpen the mixer (press X), find the Stereo Out track, right click and select \"Show Output "
    "Track.\""
    "\n\n2. Add Velmora.\nIn the main arrange view, find the Stereo Out plugin chain, click an empty Insert "
    "slot "
    "at the end → Audio Units → Velmora → Velmora.\n\n3. Click Next.\n(Skip \"Run again.\" Next moves you "
    "forward "
    "since Velmora is on the chain.)";

std::vector<std::string> slotNames(const std::vector<PluginSlot>& chain) {
    std::vector<std::string> names;
    for (const auto& slot : chain) names.push_back(slot.name);
    return names;
}

const PluginSlot* companionSlot(const std::vector<PluginSlot>& chain) {
    for (const auto& slot : chain)
        if (LogicInspector::isVelmoraSlot(slot.name)) return &slot;
    return nullptr;
}

}  // namespace

void OnboardingController::runInstallPlugin() {
    pressContained("The Stereo Out install failed", [this] { installPlugin(); });
}

void OnboardingController::installPlugin() {
    const auto page = OnboardingPage::installPlugin;
    if (probeState(page).kind == PageProbeState::Kind::probing) return;
    setProbeState(page, PageProbeState::probing("Surfacing Stereo Out…"));
    const auto token = ++runTokens_[page];
    LogicInspector* inspector = env_.inspector;
    std::weak_ptr<bool> alive = alive_;
    MainExecutor* main = &env_.main;
    // The page's state from this run is applied on the main thread while the run still owns the page;
    // its failed steps and reports are kept whatever page is shown by then.
    // An outcome that cannot be shown leaves the page as it is before any run, claiming neither an
    // install nor a failure: Run looks at the strip afresh.
    auto post = [this, main, alive, page, token](std::function<void()> change) {
        main->post([this, alive, page, token, change = std::move(change)] {
            auto living = alive.lock();
            if (!living || !*living || runTokens_[page] != token) return;
            runOrFail(kLogTag, "Showing the Stereo Out install's outcome failed", change,
                      [this, page](std::exception_ptr) {
                          if (probeState(page).kind != PageProbeState::Kind::probing) return;
                          setProbeState(page, PageProbeState::idle());
                      });
        });
    };
    auto record = [main, alive](std::function<void()> change) {
        main->post([alive, change = std::move(change)] {
            auto living = alive.lock();
            if (!living || !*living) return;
            runContained(kLogTag, "Recording the Stereo Out install's failure failed", change);
        });
    };
    auto job = [this, inspector, post, record] {
        if (!inspector) {
            post([this] {
                setProbeState(
                    OnboardingPage::installPlugin,
                    PageProbeState::failed("Logic Pro isn't running",
                                           "Open Logic Pro and load a project, then click Run again."));
            });
            return;
        }
        // The shield goes down on every way out of the install.
        struct Shielded {
            const OnboardingEnvironment& env;
            explicit Shielded(const OnboardingEnvironment& e) : env(e) {
                if (env.beginLogicOps) env.beginLogicOps();
            }
            ~Shielded() {
                if (env.endLogicOps) env.endLogicOps();
            }
            Shielded(const Shielded&) = delete;
            Shielded& operator=(const Shielded&) = delete;
        } shielded(env_);
        InstallStage stage = InstallStage::surface;
        runOrFail(
            "Onboarding", "The Stereo Out install failed",
            [&] { installOnStereoOut(this, *inspector, post, record, stage); },
            [&](std::exception_ptr error) {
                post([this, headline = installFailureHeadline(stage, *inspector),
                      detail = checkFailureDetail(error)] {
                    setProbeState(OnboardingPage::installPlugin, PageProbeState::failed(headline, detail));
                });
            });
    };
    if (env_.runInBackground)
        env_.runInBackground(std::move(job));
    else
        job();
}

std::string OnboardingController::installFailureHeadline(InstallStage stage, LogicInspector& inspector) {
    switch (stage) {
        case InstallStage::surface: {
            std::string version = "unknown";
            runContained("Onboarding", "Reading Logic's version failed",
                         [&] { version = inspector.logicAppVersion().value_or("unknown"); });
            return "Auto-install couldn't run on Logic " + version;
        }
        case InstallStage::select:
            return "Couldn't select the Stereo Out track";
        case InstallStage::insert:
            return "Couldn't install Velmora automatically";
        case InstallStage::verify:
            return "Install reported success but the slot didn't show up";
    }
    return {};
}

void OnboardingController::installOnStereoOut(OnboardingController* self, LogicInspector& inspector,
                                              const std::function<void(std::function<void()>)>& post,
                                              const std::function<void(std::function<void()>)>& record,
                                              InstallStage& stage) {
    const auto page = OnboardingPage::installPlugin;
    auto setState = [self, page, &post](PageProbeState state) {
        post([self, page, state] {
            if (state.kind != PageProbeState::Kind::probing) return self->setProbeState(page, state);
            // A step's text that cannot be shown is skipped: the run goes on, the page stays under way
            // and its next state shows.
            runContained(kLogTag, "Showing the Stereo Out install's progress failed",
                         [&] { self->setProbeState(page, state); });
        });
    };
    auto fileReport = [self, &record](std::string headline, std::string detail, nlohmann::json context,
                                      std::string dump) {
        record([self, headline, detail, context, dump] {
            self->reportInstallPluginFailure(headline, detail, context, dump);
        });
    };

    auto surfaced = inspector.ensureMasterArrangeTrack();
    if (surfaced.is_object() && surfaced.contains("error") && surfaced["error"].is_string()) {
        std::string version;
        if (surfaced.contains("logicVersion") && surfaced["logicVersion"].is_string())
            version = surfaced["logicVersion"].get<std::string>();
        else
            version = inspector.logicAppVersion().value_or("unknown");
        auto dump = inspector.axStateDump(6000);
        const std::string headline = "Auto-install couldn't run on Logic " + version;
        setState(PageProbeState::failed(headline, kSurfaceFailureDetail));
        fileReport(headline, surfaced["error"].get<std::string>(), {{"stage", "surface_stereo_out"}}, dump);
        return;
    }
    setState(PageProbeState::probing("Selecting Stereo Out…"));
    stage = InstallStage::select;

    std::string trackName;
    if (surfaced.is_object() && surfaced.contains("arrange_track_name") &&
        surfaced["arrange_track_name"].is_string())
        trackName = surfaced["arrange_track_name"].get<std::string>();
    else if (auto window = inspector.findMainWindow())
        trackName = inspector.outputTrackName(*window);
    if (trackName.empty() && inspector.lastOutputName) trackName = inspector.lastOutputName->second;
    if (trackName.empty()) trackName = "Stereo Out";

    auto selected = inspector.selectTrack(trackName);
    if (!selected) {
        auto dump = inspector.axStateDump(6000);
        const std::string detail = "Click on the Stereo Out track header in Logic, then click Run again.";
        std::string surfaceMessage;
        if (surfaced.is_object() && surfaced.contains("message") && surfaced["message"].is_string())
            surfaceMessage = surfaced["message"].get<std::string>();
        setState(PageProbeState::failed("Couldn't select the Stereo Out track", detail));
        fileReport("Couldn't select the Stereo Out track", detail,
                   {{"stage", "select_stereo_out"}, {"surface", surfaceMessage}}, dump);
        return;
    }

    const auto before = inspector.findTrackPluginSlots(selected->mainWindow);
    if (companionSlot(before)) {
        setState(PageProbeState::passed("Velmora already on Stereo Out. Click Next."));
        return;
    }

    if (auto major = inspector.logicMajorVersion(); major && *major < 12) {
        const std::string version = inspector.logicAppVersion().value_or(std::to_string(*major));
        setState(
            PageProbeState::failed("Add Velmora to " + trackName + " by hand",
                                   "On Logic Pro " + version + " this one step is yours:\n\n1. " + trackName +
                                       " is selected in Logic now. In its channel strip on the left, click "
                                       "the empty Audio FX slot.\n2. "
                                       "Choose Audio Units, then Velmora, then Velmora.\n3. Click Run again "
                                       "and Velmora will find it.\n\n"
                                       "Velmora reads your mix, listens and adjusts your plugins on this "
                                       "version. Adding plugins for you "
                                       "needs Logic Pro 12 or newer, a free update in the Mac App Store."));
        record([self, page, version] {
            self->recordPageFail(page, "Velmora needs Logic Pro 12 or newer", {{"logic_version", version}});
        });
        return;
    }

    setState(PageProbeState::probing("Inserting Velmora…"));
    stage = InstallStage::insert;
    auto inserted = inspector.addPlugin(selected->mainWindow, "Velmora", -1, false, false);
    if (!inserted.success) {
        std::string dump;
        if (inspector.lastPickerDiagnostics) {
            dump = *std::exchange(inspector.lastPickerDiagnostics, std::nullopt);
        } else {
            dump = inspector.axStateDump(6000);
        }
        setState(PageProbeState::failed(
            "Couldn't install Velmora automatically",
            "Logic may not have loaded the Velmora plugin yet. Quit Logic completely, open it again with "
            "your "
            "project, and click Run again.\n\nOr add it by hand: in Logic's Mixer, click an empty insert "
            "slot on "
            "the Stereo Out channel strip, then Audio Units, Velmora, Velmora. Then click Run again."));
        fileReport("Couldn't install Velmora automatically", inserted.message,
                   {{"stage", "add_plugin"}, {"existing_slots", slotNames(before)}}, dump);
        return;
    }

    stage = InstallStage::verify;
    inspector.services().clock.sleep(std::chrono::milliseconds(500));
    const auto after = inspector.findTrackPluginSlots(selected->mainWindow);
    if (const auto* slot = companionSlot(after)) {
        setState(PageProbeState::passed("Velmora active on Stereo Out (" + slot->name + "). Click Next."));
        return;
    }
    auto dump = inspector.axStateDump(6000);
    setState(
        PageProbeState::failed("Install reported success but the slot didn't show up",
                               "Check Logic's Stereo Out chain manually. If Velmora isn't there, click Run "
                               "again. If it is, the AX scan missed it; click Run to rescan."));
    fileReport("Install reported success but the slot didn't show up", inserted.message,
               {{"stage", "verify_slot"}, {"slots_after", slotNames(after)}}, dump);
}

void OnboardingController::reportInstallPluginFailure(const std::string& headline, const std::string& detail,
                                                      nlohmann::json context, const std::string& axDump) {
    const json::DismantleOnExit contextGoes(context);
    const std::string version =
        env_.inspector ? env_.inspector->logicAppVersion().value_or("unknown") : std::string("unknown");
    {
        nlohmann::json extra = nlohmann::json::object();
        const json::DismantleOnExit extraGoes(extra);
        extra["detail"] = text::prefixCharacters(detail, 300);
        extra["logic_version"] = version;
        recordPageFail(OnboardingPage::installPlugin, headline, extra);
    }
    if (!context.is_object()) context = nlohmann::json::object();
    context["logic_version"] = version;
    context["headline"] = headline;
    std::string input = context.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string output = headline + "\n" + detail + "\n\nAX_DIAGNOSTICS:\n" + axDump;
    if (!env_.submitToolFailureReport) return;
    auto submit = env_.submitToolFailureReport;
    auto job = [submit, input = std::move(input), output = std::move(output)] {
        submit("setup", "setup_install_on_stereo_out", input, output);
    };
    if (env_.runInBackground)
        env_.runInBackground(std::move(job));
    else
        job();
}

void OnboardingController::runListenTest() {
    pressContained("The listen test failed", [this] { listen(); });
}

void OnboardingController::listen() {
    const auto page = OnboardingPage::listenTest;
    if (probeState(page).kind == PageProbeState::Kind::probing) return;
    setListenTestRuns(listenTestRuns_ + 1);
    setProbeState(page, PageProbeState::probing("Listening…"));
    const int expected = detectedTrackCount_.value_or(0);

    stopTimer(listenTicker_);
    auto seconds = std::make_shared<int>(0);
    std::weak_ptr<bool> alive = alive_;
    listenTicker_ = env_.main.schedule(std::chrono::seconds(1), true, [this, alive, page, seconds] {
        auto living = alive.lock();
        if (!living || !*living) return;
        const int n = ++*seconds;
        if (n > 14 || probeState(page).kind != PageProbeState::Kind::probing) {
            stopTimer(listenTicker_);
            return;
        }
        // A second that cannot be shown is skipped; the next shows.
        runContained(kLogTag, "Counting the listen test's seconds failed", [&] {
            setProbeState(
                page, PageProbeState::probing(
                          n <= 6 ? fmt::format("Listening… {} s", n)
                                 : fmt::format("Nothing yet, trying from the start of the song… {} s", n)));
        });
        if (n == 14) stopTimer(listenTicker_);
    });

    LogicInspector* inspector = env_.inspector;
    auto table = env_.trackAnalysis;
    const char* const unheard = "Couldn't listen to the project";
    runCheck(page, unheard, [this, inspector, table, expected]() -> std::function<void()> {
        ListenResult result;
        if (inspector && table) result = performListenProbe(*inspector, table);
        return [this, result, expected] {
            stopTimer(listenTicker_);
            applyListenResult(result, expected);
        };
    });
}

OnboardingController::ListenResult OnboardingController::performListenProbe(
    LogicInspector& inspector, const std::function<std::map<std::string, TrackAnalysisState>()>& table) {
    constexpr std::uint16_t kSpace = 49;
    Clock& clock = inspector.services().clock;
    ListenResult result;
    std::map<std::string, Clock::TimePoint> baseline;
    for (const auto& [id, state] : table()) baseline[id] = state.lastUpdateTime;

    // An update is a post made after the baseline; the sound is judged on every instance the table
    // holds, including one whose loud reading came before the run.
    auto listen = [&](double seconds) {
        const auto deadline = clock.now() + Clock::seconds(seconds);
        while (clock.now() < deadline) {
            for (const auto& [id, state] : table()) {
                auto before = baseline.find(id);
                if (before == baseline.end() || state.lastUpdateTime > before->second)
                    result.sawAnyUpdate = true;
                if (state.analysis && state.analysis->peakDbfs > -80) result.sawNonSilence = true;
            }
            if (result.sawNonSilence) return;
            clock.sleep(std::chrono::milliseconds(300));
        }
    };

    // Playback is stopped on every way out once a call that may have started it was made, a throw
    // included (contained, so the failure that ended the probe is the one reported). Space toggles
    // playback, so it is pressed only between such a call and the stop: a throw before any (while the
    // window is looked up, say) leaves the transport alone.
    auto stopPlayback = [&inspector]() -> std::optional<AXElement> {
        auto window = inspector.findMainWindow();
        if (!window || !inspector.setTransportPlaying(false, *window).ok) inspector.pressKey(kSpace);
        return window;
    };
    bool mayBePlaying = false;
    ScopeExit stopAfterThrow([&stopPlayback, &mayBePlaying] {
        if (!mayBePlaying) return;
        runContained(kLogTag, "Stopping playback after the listen test failed", [&] { stopPlayback(); });
    });

    bool startedByTransport = false;
    auto startWindow = inspector.findMainWindow();
    if (startWindow) mayBePlaying = true;
    if (startWindow && inspector.setTransportPlaying(true, *startWindow).ok) {
        startedByTransport = true;
    } else {
        inspector.activateLogic();
        clock.sleep(std::chrono::milliseconds(600));
        // Maybe playing only once the key-down may have gone out: a throw before leaves the
        // transport alone, Space being a toggle.
        inspector.pressKey(kSpace, &mayBePlaying);
    }
    listen(6);

    bool listenedTwice = false;
    if (result.sawAnyUpdate && !result.sawNonSilence) {
        if (auto window = inspector.findMainWindow()) {
            inspector.setTransportPlaying(false, *window);
            if (inspector.movePlayhead(1, 1, *window) && inspector.setTransportPlaying(true, *window).ok) {
                listen(6);
                listenedTwice = true;
            }
        }
    }

    const auto window = stopPlayback();
    stopAfterThrow.release();
    result.confirmedTracks = window ? static_cast<int>(inspector.findTrackHeaders(*window).size()) : 0;
    result.playbackStarted = listenedTwice || startedByTransport || result.sawNonSilence;
    return result;
}

void OnboardingController::applyListenResult(const ListenResult& result, int expectedCount) {
    const auto page = OnboardingPage::listenTest;
    // The product event goes out once the page shows the result; its failure changes nothing.
    auto event = [&](bool playbackStarted) {
        runContained(kLogTag, "Sending the listen test's event failed", [&] {
            // Member by member, and taken apart before it dies (see json::dismantle).
            nlohmann::json metadata = nlohmann::json::object();
            const json::DismantleOnExit metadataGoes(metadata);
            if (result.sawNonSilence) {
                metadata["passed_with_count_change"] = true;
            } else {
                metadata["runs"] = listenTestRuns_;
            }
            metadata["sawAnyUpdate"] = result.sawAnyUpdate;
            metadata["sawNonSilence"] = result.sawNonSilence;
            metadata["expectedTracks"] = expectedCount;
            metadata["confirmedTracks"] = result.confirmedTracks;
            if (!playbackStarted) metadata["playbackStarted"] = false;
            send("setup_listen_test_failed", metadata);
        });
    };
    if (result.sawNonSilence) {
        std::string text = "Live audio detected";
        if (result.confirmedTracks >= 1) text += fmt::format(" ({} tracks)", result.confirmedTracks);
        setProbeState(page, PageProbeState::passed(text + ". Click Finish."));
        if (result.confirmedTracks != expectedCount) event(true);
        return;
    }
    std::string headline;
    std::string detail;
    if (!result.playbackStarted) {
        headline = "Couldn't start playback in Logic";
        detail =
            "Velmora pressed play but Logic didn't start. Click into Logic's main window, press play "
            "yourself "
            "so the song is running, then click Run again.";
    } else if (result.sawAnyUpdate) {
        headline = "Didn't pick up any sound";
        detail =
            "Velmora is connected but the project played silence, even from the start of the song. Open a "
            "project with audio in it, park the playhead on it, then click Run again.";
    } else {
        headline = "Couldn't hear anything yet";
        detail =
            "Nothing reached Velmora from Logic. Quit and reopen Logic with your project, make sure Velmora "
            "is "
            "on the Stereo Out, then click Run again.";
    }
    if (listenTestRuns_ >= 2) detail += kListenFinishAnyway;
    setProbeState(page, PageProbeState::failed(headline, detail));
    event(result.playbackStarted);
}

void OnboardingController::send(const char* eventType, const nlohmann::json& metadata) {
    if (env_.sendEvent) env_.sendEvent(eventType, metadata);
}

template <class Fill>
void OnboardingController::sendEvent(const char* eventType, Fill&& fill) {
    // A product event that cannot be made or sent changes nothing. Its metadata is built member by
    // member and taken apart before it dies (see json::dismantle).
    runContained(kLogTag, "Sending a setup event failed", [&] {
        nlohmann::json metadata = nlohmann::json::object();
        const json::DismantleOnExit metadataGoes(metadata);
        fill(metadata);
        send(eventType, metadata);
    });
}

// A text the wizard view reads; an empty one when it cannot be made.
template <class Make>
QString OnboardingController::shownText(Make&& make) const {
    return answerContained<QString>(kLogTag, "Showing the setup page failed", QString(), make);
}

QString OnboardingController::pageName() const {
    return shownText([this]() -> QString { return QString::fromUtf8(caseName(currentPage_)); });
}
QString OnboardingController::pageTitleText() const {
    return shownText([this]() -> QString { return QString::fromUtf8(pageTitle(currentPage_)); });
}
QString OnboardingController::pageBodyText() const {
    return shownText([this]() -> QString { return QString::fromUtf8(pageBody(currentPage_)); });
}

QString OnboardingController::probeKind() const {
    return shownText([this]() -> QString {
        switch (probeState(currentPage_).kind) {
            case PageProbeState::Kind::probing:
                return QStringLiteral("probing");
            case PageProbeState::Kind::passed:
                return QStringLiteral("passed");
            case PageProbeState::Kind::failed:
                return QStringLiteral("failed");
            case PageProbeState::Kind::idle:
                break;
        }
        return QStringLiteral("idle");
    });
}

QString OnboardingController::probeText() const {
    return shownText([this]() -> QString { return qs(probeState(currentPage_).text); });
}
QString OnboardingController::probeHeadline() const {
    return shownText([this]() -> QString { return qs(probeState(currentPage_).headline); });
}
QString OnboardingController::probeDetail() const {
    return shownText([this]() -> QString { return qs(probeState(currentPage_).detail); });
}

QString OnboardingController::primaryButtonTitle() const {
    switch (currentPage_) {
        case OnboardingPage::welcome:
            return QStringLiteral("Let's get started");
        case OnboardingPage::listenTest:
            return QStringLiteral("Finish");
        case OnboardingPage::done:
            return QStringLiteral("Show me how");
        default:
            return QStringLiteral("Next");
    }
}

QString OnboardingController::welcomeNoticeText() const {
    return shownText([this]() -> QString {
        if (currentPage_ != OnboardingPage::welcome) return {};
        return qs(welcomeNotice().value_or(std::string()));
    });
}

// The badge is looked up in the translations, with the English text as the key.
QString OnboardingController::badgeText() const {
    return shownText([this]() -> QString {
        if (currentPage_ == OnboardingPage::welcome) return tr("WELCOME");
        if (currentPage_ == OnboardingPage::done) return tr("ALL SET");
        return tr("STEP %1 OF %2").arg(rawValue(currentPage_)).arg(8);
    });
}

QString OnboardingController::actionButtonTitle() const {
    return shownText([this]() -> QString {
        // A finished check (passed or failed) offers to run again; the Accessibility and restart pages'
        // labels never change.
        const auto state = probeState(currentPage_);
        const bool finished = state.isPassed() || state.isFailed();
        auto title = [finished](const char* idle, const char* retry) {
            return QString::fromUtf8(finished ? retry : idle);
        };
        switch (currentPage_) {
            case OnboardingPage::accessibility:
                return QStringLiteral("Open Accessibility Settings");
            case OnboardingPage::screenRecording:
                return title("Enable Screen Recording", "Open Settings");
            case OnboardingPage::installPluginFile:
                return title("Install the plugin", "Try again");
            case OnboardingPage::restartLogic:
                return QStringLiteral("I already restarted Logic");
            case OnboardingPage::englishLogic:
                return title("Check Logic's language", "Check again");
            case OnboardingPage::verifyConnection:
                return title("Run the check", "Run again");
            case OnboardingPage::installPlugin:
                return title("Install on Stereo Out", "Run again");
            case OnboardingPage::listenTest:
                return title("Run the listen test", "Run again");
            default:
                return {};
        }
    });
}

QString OnboardingController::secondaryButtonTitle() const {
    return shownText([this]() -> QString {
        if (!probeState(currentPage_).isFailed()) return {};
        if (currentPage_ == OnboardingPage::englishLogic) return QStringLiteral("Open Language & Region");
        if (currentPage_ == OnboardingPage::installPluginFile) return qs("Open " + pluginDownloadPageText());
        return {};
    });
}

void OnboardingController::runPageAction() {
    pressContained("The setup page's action failed", [this] { pageAction(); });
}

void OnboardingController::pageAction() {
    switch (currentPage_) {
        case OnboardingPage::accessibility:
            env_.workspace.openURL(kAccessibilitySettingsURL);
            break;
        case OnboardingPage::screenRecording:
            if (probeState(currentPage_).isFailed())
                env_.workspace.openURL(kScreenRecordingSettingsURL);
            else
                checkScreenRecording();
            break;
        case OnboardingPage::installPluginFile:
            installPluginFile();
            break;
        case OnboardingPage::restartLogic:
            checkRestart();
            break;
        case OnboardingPage::englishLogic:
            checkEnglishLogic();
            break;
        case OnboardingPage::verifyConnection:
            checkConnection();
            break;
        case OnboardingPage::installPlugin:
            installPlugin();
            break;
        case OnboardingPage::listenTest:
            listen();
            break;
        default:
            break;
    }
}

void OnboardingController::runSecondaryPageAction() {
    pressContained("The setup page's second action failed", [this] {
        if (!probeState(currentPage_).isFailed()) return;
        if (currentPage_ == OnboardingPage::englishLogic) env_.workspace.openURL(kLanguageSettingsURL);
        if (currentPage_ == OnboardingPage::installPluginFile)
            env_.workspace.openURL(kCompanionPluginDownloadPage);
    });
}

}  // namespace velmora
