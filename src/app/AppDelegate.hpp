#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/AbandonableHttpClient.hpp"
#include "app/AudioConsentPrompt.hpp"
#include "app/AuthTelemetry.hpp"
#include "app/OnboardingTelemetry.hpp"
#include "app/ServiceGraph.hpp"
#include "app/WorkerLane.hpp"
#include "networking/AuthService.hpp"
#include "platform/EventTap.hpp"
#include "platform/GlobalKeyMonitor.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/SoftwareUpdater.hpp"
#include "platform/Subscription.hpp"
#include "platform/WindowServer.hpp"
#include "ui/ChatNavigationLink.hpp"
#include "ui/DictationButtonModel.hpp"
#include "ui/InputShield.hpp"
#include "ui/InputShieldIndicator.hpp"
#include "ui/LogicVersionBannerState.hpp"
#include "ui/MainWindowModel.hpp"
#include "ui/OnboardingSession.hpp"
#include "ui/ProjectPageModel.hpp"
#include "ui/ScreenRecordingBannerState.hpp"
#include "ui/ServerBindBannerState.hpp"
#include "ui/SettingsModel.hpp"
#include "ui/SignInState.hpp"
#include "ui/SongsSidebarModel.hpp"
#include "ui/WhatsNewState.hpp"
#include "ui/WindowGates.hpp"

class QTimer;

namespace velmora {

// GUI-thread owner of the app's lifecycle. On launch it builds menus, starts services, shows the
// main window, registers the hot key, then either prints the health document and quits
// ("--print-health") or sends launch telemetry, cleans up, checks for updates and prompts for
// Accessibility. It handles menu commands and shuts the services down at quit.
class AppDelegate : public QObject {
    Q_OBJECT

  public:
    struct Services {
        ServiceGraph& controller;
        SoftwareUpdater& updater;
        GlobalKeyMonitor& keyMonitor;
        NotificationCenter& notifications;
        AuthServiceConfig authConfig;
        // Where "--print-health" writes (standard output unless a test says otherwise).
        std::function<void(const std::string&)> writeOutput;
        // Where the input shield puts its panels over Logic's windows and taps the keyboard; without
        // both the window still shows while the assistant drives Logic, but nothing is blocked.
        OverlayHost* overlays = nullptr;
        EventTap* eventTap = nullptr;
        // The running version the release note's rule is asked with; none: the built version.
        std::optional<std::string> releaseNoteVersion;
    };

    static constexpr const char* kSiteURL = "https://velmora.app";
    static constexpr const char* kSupportMail = "support@velmora.app";
    static constexpr const char* kOpenSettingsNotification = "VelmoraOpenSettings";
    static constexpr const char* kOpenHowItWorksNotification = "VelmoraOpenHowItWorks";
    static constexpr const char* kFrameKey = "VelmoraMainWindow";
    static constexpr const char* kSideBySideOnLaunchKey = "Velmora.layout.sideBySideOnLaunch";
    static constexpr const char* kAppOpenReportedKey = "Velmora.Onboarding.appOpenReported";
    // How many product events may be in flight at once; more wait for one of them to end.
    static constexpr std::size_t kTelemetryConcurrency = 4;

    explicit AppDelegate(Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching(const QStringList& arguments);
    void applicationWillTerminate();

    void installMainMenu();
    void installGlobalHotkey();
    void createMainWindow();

    // Menu actions.
    void showCustomAboutPanel();
    void openSettings();
    void openHowItWorks();
    void openRepresentedURL(const QString& address);
    void arrangeSideBySide();
    // "Check for Updates…" from the menu (the answer in an alert) or from the About panel (the
    // answer on the panel).
    void checkForUpdates();
    void checkForUpdatesFromAbout();
    // The alert of a check asked from the menu, while it is open.
    QWidget* updateCheckAlert() const { return updateAlert_; }
    // Brings the main window forward (the hot key, a second copy of the application).
    void bringMainWindowForward();
    // Brings the application to the front as a turn or an install does: the main window comes
    // forward only when it is on screen.
    void activateApplication();

    // Control and Option held (other modifiers allowed) with the L key.
    static bool matchesHotKey(const GlobalKeyMonitor::KeyDown& key);
    // The version headers of every backend request.
    std::map<std::string, std::string> versionHeaders();

    QMainWindow* mainWindow() const { return mainWindow_; }
    QWidget* aboutPanel() const { return aboutPanel_; }
    MainWindowModel* mainWindowModel() const { return model_; }
    AuthService* authService() const { return authService_.get(); }
    SignInState* signInState() const { return signIn_.get(); }
    WindowGates& windowGates() { return gates_; }
    // The setup wizard's controller while the setup gate is or was last open; none before.
    OnboardingController* onboarding() { return onboarding_ ? onboarding_->controller() : nullptr; }
    ServerBindBannerState& serverBindBanner() { return serverBindBanner_; }
    // The input shield over Logic's windows (none without the overlay and tap ports) and what the
    // window shows of it.
    InputShield* inputShield() const { return inputShield_.get(); }
    InputShieldIndicator& shieldIndicator() { return shieldIndicator_; }
    AudioConsentPrompt* audioConsentPrompt() const { return consent_.get(); }
    bool terminated() const { return terminated_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void checkForUpdatesInAlert();
    void runUpdateCheck();
    void showUpdateCheckAnswer(const SoftwareUpdater::Result& result);
    void setUpdateStatus(const QString& status);
    void launchTelemetry();
    void refreshVersionBanners();
    void showVersionBanners();
    void refreshWorkstation();
    void readWorkstation();
    void saveFrame();
    bool restoreFrame();
    // The sign-in state and the models of the window's views, over the services.
    void createWindowModels();
    // The setup wizard over the services: a fresh controller each time the setup gate opens.
    void wireHowItWorks(Defaults& defaults, bool setupDone);
    void createOnboarding();
    // The workstation hooks of the chat and the consent question, before the chat is assembled.
    void installChatHooks();
    // Shows the audio-analysis consent question over the window; answers through `answer`.
    void presentConsent(AudioConsentPrompt::Answer answer);
    std::unique_ptr<OnboardingController> makeOnboardingController();
    QWidget* windowContent(QWidget* parent);

    Services s_;
    // Product events go out each on its own (several at once, in no order), apart from the lane that
    // reads the workstation, through a client that quitting gives up.
    AbandonableHttpClient telemetryHttp_;
    WorkerLane telemetryLane_{kTelemetryConcurrency};
    ServerBindBannerState serverBindBanner_;
    MainWindowModel* model_ = nullptr;  // owned by this object
    std::unique_ptr<AuthService> authService_;
    std::unique_ptr<OnboardingTelemetry> authFunnel_;
    std::unique_ptr<AuthTelemetry> authTelemetry_;
    std::unique_ptr<SignInState> signIn_;
    WindowGates gates_;
    std::unique_ptr<SongsSidebarModel> sidebar_;
    std::unique_ptr<SettingsModel> settings_;
    std::unique_ptr<ScreenRecordingBannerState> screenRecording_;
    LogicVersionBannerState logicVersion_;
    ProjectPageModel projectPage_;
    std::unique_ptr<WhatsNewState> whatsNew_;
    std::unique_ptr<OnboardingSession> onboarding_;
    InputShieldIndicator shieldIndicator_;
    // Shared with the chat's hooks, which the service graph keeps after this object is gone.
    std::shared_ptr<InputShield> inputShield_;
    std::unique_ptr<AudioConsentPrompt> consent_;
    std::unique_ptr<ChatNavigationLink> navigationLink_;
    // The microphone of the composer and of the song page, over the graph's dictation controller.
    std::unique_ptr<DictationButtonModel> dictationButton_;
    Subscription settingsNotification_;
    Subscription howItWorksNotification_;
    QPointer<QMainWindow> mainWindow_;
    QPointer<QWidget> aboutPanel_;
    QPointer<QMessageBox> updateAlert_;
    QTimer* refreshTimer_ = nullptr;
    Subscription hotKey_;
    Subscription versionSubscription_;
    std::shared_ptr<ScheduledTask> sideBySideTask_;
    bool terminated_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    WorkerLane background_{1};  // clean-up, workstation reads
    // The setup wizard's blocking checks (a listen test plays for seconds); last: stopped first, while
    // the wizard its jobs report to still exists.
    WorkerLane setupLane_{1};
};

}  // namespace velmora
