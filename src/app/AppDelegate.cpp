#include "app/AppDelegate.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/OnboardingTelemetry.hpp"
#include "app/OutdatedVersionBanner.hpp"
#include "app/WindowLayout.hpp"
#include "base/ReadOnlyFolders.hpp"
#include "base/ScopeExit.hpp"
#include "base/SemanticVersion.hpp"
#include "conversation/ArtifactStore.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "platform/Events.hpp"
#include "platform/Log.hpp"
#include "plugins/InstalledVelmoraPlugin.hpp"
#include "support/AppPaths.hpp"
#include "support/AppVersion.hpp"
#include "support/Preferences.hpp"
#include "ui/QuickViews.hpp"
#include "velmora/BuildInfo.hpp"

namespace velmora {

namespace {

constexpr std::uint16_t kKeyCodeL = 37;

std::optional<OnboardingEvent> onboardingEventNamed(const std::string& name) {
    for (auto event : {OnboardingEvent::didadiradAppOpened, OnboardingEvent::appLaunch,
                       OnboardingEvent::appAuth, OnboardingEvent::didadiradFirstLaunch,
                       OnboardingEvent::setupStepCompleted, OnboardingEvent::setupCompleted,
                       OnboardingEvent::setupAbandoned, OnboardingEvent::setupListenTestFailed})
        if (name == wireName(event)) return event;
    return std::nullopt;
}

QQuickWidget* quickWidget(const QString& view, const QVariantMap& properties, QWidget* parent) {
    auto* widget = new QQuickWidget(parent);
    QuickViews::prepareEngine(*widget->engine());
    widget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    widget->setClearColor(QColor(18, 18, 22));
    // The views take their models as required properties, so the root is made here with them.
    auto url = QuickViews::viewUrl(view);
    auto* component = new QQmlComponent(widget->engine(), url, widget);
    QObject* root = component->createWithInitialProperties(properties);
    if (!root) {
        logLine("[ui] " + view.toStdString() + " did not load: " + component->errorString().toStdString(),
                LogLevel::Error);
        return widget;
    }
    widget->setContent(url, component, root);
    return widget;
}

// Sends a standard editing key to whatever has the keyboard focus (the first responder).
void sendToFocus(QKeySequence::StandardKey key) {
    QObject* target = QApplication::focusWidget();
    if (!target) target = QGuiApplication::focusObject();
    const auto bindings = QKeySequence::keyBindings(key);
    if (!target || bindings.isEmpty()) return;
    const QKeyCombination combination = bindings.first()[0];
    QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
    QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers());
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

QString percentEncoded(const QString& text) {
    return QString::fromUtf8(QUrl::toPercentEncoding(text));
}

}  // namespace

AppDelegate::AppDelegate(Services services, QObject* parent)
    : QObject(parent), s_(std::move(services)), telemetryHttp_(s_.controller.ports().http) {
    model_ =
        new MainWindowModel(QString::fromStdString(ServiceGraph::appVersion()), &serverBindBanner_, this);
    connect(model_, &MainWindowModel::checkForUpdatesRequested, this, &AppDelegate::checkForUpdatesFromAbout);
    connect(model_, &MainWindowModel::bannerActionRequested, this,
            [this](int) { s_.controller.pluginUpdateService().installNow(); });
    connect(model_, &MainWindowModel::bannerDismissed, this, [this](int kind) {
        auto& versions = s_.controller.versionCheckService();
        switch (static_cast<OutdatedVersionBanner::Kind>(kind)) {
            case OutdatedVersionBanner::Kind::application:
                versions.dismissedDidadiradBanner = true;
                break;
            case OutdatedVersionBanner::Kind::plugin:
                versions.dismissedPluginBanner = true;
                break;
            case OutdatedVersionBanner::Kind::missingPlugin:
                versions.dismissedMissingPluginBanner = true;
                break;
        }
        refreshVersionBanners();
    });
}

AppDelegate::~AppDelegate() {
    // A tool thread waiting for the consent answer is let go before the window goes.
    if (consent_) consent_->close();
    applicationWillTerminate();
    // Product events that have not gone out are given up: quitting never waits for them.
    telemetryHttp_.abandon();
    telemetryLane_.stop();
    // The wizard's checks reach the controller: they end before it does.
    setupLane_.stop();
    background_.stop();
    alive_.reset();
    delete updateAlert_.data();
    delete aboutPanel_.data();
    delete mainWindow_.data();
}

void AppDelegate::applicationDidFinishLaunching(const QStringList& arguments) {
    installMainMenu();
    s_.controller.start();
    createMainWindow();
    installGlobalHotkey();
    if (arguments.contains(QStringLiteral("--print-health"))) {
        // A health print only prints: it is no launch, so nothing of the launch that follows runs
        // (no launch events, no clean-up, no update check, no Accessibility prompt); quitting still
        // goes through the termination.
        auto text = s_.controller.healthText();
        if (s_.writeOutput) s_.writeOutput(text);
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
        return;
    }
    launchTelemetry();

    // Images of threads that no longer exist go, without holding up the launch (never in a profile
    // that another running Velmora holds).
    if (auto live = writableAt(AppPaths::supportDirectoryPath())
                        ? s_.controller.conversationStore().allThreadIDs()
                        : std::nullopt) {
        background_.post([ids = *live] { ArtifactStore::pruneOrphanedArtifacts(ids); });
    }

    std::weak_ptr<bool> alive = alive_;
    // The updater answers on its own thread, possibly after this object is gone: only the main
    // executor (a port that outlives it) is reached from there.
    MainExecutor& mainExecutor = s_.controller.ports().main;
    s_.updater.checkForUpdatesInBackground(
        [this, alive, &mainExecutor](const SoftwareUpdater::Result& result) {
            mainExecutor.post([this, alive, result] {
                if (!alive.lock() || result.outcome != SoftwareUpdater::Result::Outcome::UpdateAvailable)
                    return;
                model_->setUpdateStatus(
                    QStringLiteral("Velmora %1 is available.").arg(QString::fromStdString(result.version)));
            });
        });

    if (!s_.controller.ports().ax.isProcessTrusted(false)) s_.controller.ports().ax.isProcessTrusted(true);
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    if (consent_) consent_->close();
    if (mainWindow_) saveFrame();
    if (refreshTimer_) refreshTimer_->stop();
    if (sideBySideTask_) sideBySideTask_->cancel();
    hotKey_.cancel();
    versionSubscription_.cancel();
    s_.controller.setServerBindStateHandler({});
    // A sign-in exchange under way (the refresh of the launch, the launch event's token) is given up.
    if (authService_) authService_->abandonExchanges();
    // A running turn is stopped, and what its tools wait for on this thread is answered until it
    // has ended, so that tearing the graph down never waits on a turn that waits on us.
    if (!s_.controller.endChatTurns([] { QCoreApplication::processEvents(); }, std::chrono::seconds(5)))
        logTagged("App", "a chat turn was still running at quit");
    s_.controller.stop();
}

void AppDelegate::installMainMenu() {
    // The menu bar belongs to the main window on this platform; it is built before the window
    // exists and handed to it.
    auto* bar = new QMenuBar();
    bar->setObjectName("mainMenu");
    // What an item does is contained where the toolkit calls it: a throw (memory ran out) ends that
    // choice only, and never leaves into the menu's trigger.
    auto add = [](QMenu* menu, const QString& title, const QKeySequence& key, auto&& action) {
        auto* item = menu->addAction(title);
        if (!key.isEmpty()) item->setShortcut(key);
        QObject::connect(item, &QAction::triggered, item,
                         [action] { runContained("App", "a menu item failed", action); });
        return item;
    };
    QMenu* app = bar->addMenu(QStringLiteral("Velmora"));
    add(app, "About Velmora", {}, [this] { showCustomAboutPanel(); });
    app->addSeparator();
    add(app, "Check for Updates…", {}, [this] { checkForUpdates(); })->setObjectName("checkForUpdatesItem");
    auto* settings =
        add(app, "Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { openSettings(); });
    app->addSeparator();
    auto* quit =
        add(app, "Quit Velmora", QKeySequence(Qt::CTRL | Qt::Key_Q), [] { QCoreApplication::quit(); });
    // The menu bar sits on the main window, but these two answer from every window of the
    // application (the About panel in front included).
    for (QAction* item : {settings, quit}) item->setShortcutContext(Qt::ApplicationShortcut);
    settings->setObjectName("settingsItem");
    quit->setObjectName("quitItem");

    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    add(edit, "Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), [] { sendToFocus(QKeySequence::Undo); });
    add(edit, "Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
        [] { sendToFocus(QKeySequence::Redo); });
    edit->addSeparator();
    add(edit, "Cut", QKeySequence(Qt::CTRL | Qt::Key_X), [] { sendToFocus(QKeySequence::Cut); });
    add(edit, "Copy", QKeySequence(Qt::CTRL | Qt::Key_C), [] { sendToFocus(QKeySequence::Copy); });
    add(edit, "Paste", QKeySequence(Qt::CTRL | Qt::Key_V), [] { sendToFocus(QKeySequence::Paste); });
    add(edit, "Select All", QKeySequence(Qt::CTRL | Qt::Key_A), [] { sendToFocus(QKeySequence::SelectAll); });
    // Editing keys typed into a text field reach the field itself, not these items.
    for (QAction* item : edit->actions()) item->setShortcutContext(Qt::WidgetShortcut);

    QMenu* window = bar->addMenu(QStringLiteral("Window"));
    add(window, "Minimize", QKeySequence(Qt::CTRL | Qt::Key_M), [this] {
        if (mainWindow_) mainWindow_->showMinimized();
    });
    add(window, "Zoom", {}, [this] {
        if (!mainWindow_) return;
        mainWindow_->isMaximized() ? mainWindow_->showNormal() : mainWindow_->showMaximized();
    });
    window->addSeparator();
    add(window, "Arrange Logic and Velmora Side by Side", {}, [this] { arrangeSideBySide(); });
    add(window, "Bring All to Front", {}, [this] { bringMainWindowForward(); });

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    add(help, "How Velmora Works", {}, [this] { openHowItWorks(); });
    const QString site = kSiteURL;
    auto link = [&](const QString& title, const QString& address) {
        auto* item = add(help, title, {}, [] {});
        item->setData(address);
        QObject::disconnect(item, &QAction::triggered, nullptr, nullptr);
        connect(item, &QAction::triggered, this, [this, item] {
            runContained("App", "a menu item failed", [&] { openRepresentedURL(item->data().toString()); });
        });
    };
    link("Velmora Help", site);
    link("Report a Bug",
         QStringLiteral("mailto:%1?subject=%2").arg(kSupportMail, percentEncoded("Velmora bug report")));
    help->addSeparator();
    link("Privacy Policy", site + "/privacy");
    link("Terms of Service", site + "/terms");

    if (!mainWindow_) {
        mainWindow_ = new QMainWindow();
        mainWindow_->setWindowTitle("Velmora");
    }
    mainWindow_->setMenuBar(bar);
}

void AppDelegate::createMainWindow() {
    auto& graph = s_.controller;
    authService_ = std::make_unique<AuthService>(graph.ports().http, graph.ports().clock, graph.ports().main,
                                                 s_.authConfig);
    auto state = authService_->state();
    model_->setSignIn(state.isAuthenticated, QString::fromStdString(state.userEmail.value_or("")));
    createWindowModels();
    authService_->setOnChange([this](const AuthState& s) {
        // The login screen hears of the change even when the window's own copy cannot be made.
        runContained("SignIn", "Showing the account in the window failed", [&] {
            model_->setSignIn(s.isAuthenticated, QString::fromStdString(s.userEmail.value_or("")));
        });
        signIn_->applyAuthState(s);
    });

    // The backend client reaches the sign-in state and the version headers through providers that
    // end with their owners.
    std::weak_ptr<bool> alive = alive_;
    AuthService* auth = authService_.get();
    graph.backendChatService().setProviders(
        {[auth, alive]() -> std::optional<std::string> {
             return alive.lock() ? auth->getValidToken() : std::nullopt;
         },
         [auth, alive]() -> std::optional<std::string> {
             return alive.lock() ? auth->refreshTokenIfNeeded() : std::nullopt;
         },
         [this, alive]() -> std::map<std::string, std::string> {
             return alive.lock() ? versionHeaders() : std::map<std::string, std::string>{};
         }});

    auto& main = graph.ports().main;
    installChatHooks();
    auto& chat = graph.createChatViewModel(
        s_.notifications,
        [this, alive] {
            if (alive.lock()) activateApplication();
        },
        inputShield_.get());
    navigationLink_ = std::make_unique<ChatNavigationLink>(chat, *sidebar_, projectPage_);
    chat.confirmDelete = [this](const std::string& message, const std::string& informative) {
        QMessageBox alert(QMessageBox::Warning, QString::fromStdString(message),
                          QString::fromStdString(message), QMessageBox::NoButton, mainWindow_);
        alert.setInformativeText(QString::fromStdString(informative));
        auto* remove = alert.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        alert.exec();
        return alert.clickedButton() == static_cast<QAbstractButton*>(remove);
    };
    // Every plug-in post ends on the main thread with the whole live table, then a project check.
    graph.setAnalysisUpdateHandler([this, alive, &main](const std::string&) {
        main.post([this, alive] {
            if (!alive.lock()) return;
            model_->setLivePluginCount(static_cast<int>(s_.controller.liveStates().size()));
            if (auto* chatModel = s_.controller.chatViewModel()) {
                chatModel->updateTrackAnalysis(s_.controller.link().trackAnalysis());
                chatModel->detectLogicProject();
            }
        });
    });
    // A tool's new track description or song brief reaches the window on the main thread.
    graph.onTrackDescriptionUpdate = [this, alive, &main](const std::string& track, const std::string& text) {
        main.post([this, alive, track, text] {
            if (!alive.lock()) return;
            if (auto* chatModel = s_.controller.chatViewModel())
                chatModel->updateTrackDescription(track, text);
        });
    };
    graph.onSongBriefUpdate = [this, alive, &main](const std::string&) {
        main.post([this, alive] {
            if (!alive.lock()) return;
            if (auto* chatModel = s_.controller.chatViewModel())
                chatModel->applyState(
                    s_.controller.conversationStore().conversationState(chatModel->currentThreadID()));
        });
    };
    graph.onPassiveCaptureSegment = [this, alive, &main](const PassiveCaptureSegment& segment) {
        main.post([this, alive, segment] {
            if (!alive.lock()) return;
            if (auto* chatModel = s_.controller.chatViewModel()) chatModel->applyPassiveCapture(segment);
        });
    };
    graph.onPassiveCaptureLive = [this, alive, &main](const std::optional<PassiveCaptureLiveState>& live) {
        main.post([this, alive, live] {
            if (!alive.lock()) return;
            if (auto* chatModel = s_.controller.chatViewModel()) chatModel->setPassiveCaptureLive(live);
        });
    };
    graph.setServerBindStateHandler([this](bool bound, const std::string& detail) {
        serverBindBanner_.set(!bound, QString::fromStdString(detail));
    });
    versionSubscription_ = graph.versionCheckService().subscribe(
        [this](const auto&) { QTimer::singleShot(0, this, [this] { refreshVersionBanners(); }); });
    graph.pluginUpdateService().setOnStateChange([this](const auto&) { refreshVersionBanners(); });
    // Whether the missing plug-in's row may show depends on setup being done: the rows are worked out
    // again as the gates change (before the views react), so the main body comes on screen with them.
    connect(&gates_, &WindowGates::changed, this, &AppDelegate::refreshVersionBanners);

    if (!mainWindow_) mainWindow_ = new QMainWindow();
    QMainWindow* window = mainWindow_;
    window->setWindowTitle("Velmora");
    window->setObjectName("VelmoraMainWindow");
    WindowLayout::setMinimumFrameSize(*window, QSize(520, 400));
    window->setMaximumSize(5000, 5000);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(18, 18, 22));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
    palette.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->setCentralWidget(windowContent(window));
    window->installEventFilter(this);

    if (!restoreFrame()) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            WindowLayout::setFrame(*window, screen->availableGeometry());
        } else {
            window->resize(1200, 800);
        }
    }
    window->show();
    bringMainWindowForward();
    // The main body reads the threads and the open song and considers the layout offer each time it
    // comes on screen (DidadiradRootView).

    refreshTimer_ = new QTimer(this);
    connect(refreshTimer_, &QTimer::timeout, this, [this] { refreshWorkstation(); });
    refreshTimer_->start(3000);
    refreshWorkstation();

    if (graph.ports().defaults.boolean(kSideBySideOnLaunchKey)) {
        sideBySideTask_ = main.schedule(std::chrono::milliseconds(1500), false, [this, alive] {
            if (alive.lock()) WindowLayout::arrangeSideBySide(s_.controller.logicInspector());
        });
    }
}

void AppDelegate::createWindowModels() {
    auto& graph = s_.controller;
    auto& ports = graph.ports();
    Defaults& defaults = ports.defaults;
    const bool setupDone = OnboardingFlags::setupCompletedAt(defaults).has_value();
    // The funnel's events go out anonymously: no token, no version headers.
    authFunnel_ =
        std::make_unique<OnboardingTelemetry>(ports.endpoints.trackEventURL, telemetryHttp_, telemetryLane_);
    authTelemetry_ =
        std::make_unique<AuthTelemetry>(*authFunnel_, defaults, ports.clock, ServiceGraph::appVersion());
    Workspace& workspace = ports.workspace;
    auto open = [&workspace](const std::string& url) { workspace.openURL(url); };

    SignInState::Hooks hooks;
    hooks.telemetry =
        [this](const std::string& action, const std::string& mode, const std::optional<std::string>& reason,
               const std::optional<std::string>& via) { authTelemetry_->log(action, mode, reason, via); };
    hooks.setupCompleted = [&defaults] { return OnboardingFlags::setupCompletedAt(defaults).has_value(); };
    hooks.openURL = open;
    signIn_ = std::make_unique<SignInState>(*authService_, std::move(hooks));

    gates_.setNeedsOnboarding(!setupDone);
    gates_.setAccessibilityTrusted(ports.ax.isProcessTrusted(false));
    connect(&gates_, &WindowGates::openURLRequested, this,
            [open](const QString& url) { open(url.toStdString()); });
    settingsNotification_ =
        s_.notifications.addObserver(kOpenSettingsNotification, [this](const std::string&, const auto&) {
            QTimer::singleShot(0, this, [this] { gates_.requestSettings(); });
        });
    howItWorksNotification_ =
        s_.notifications.addObserver(kOpenHowItWorksNotification, [this](const std::string&, const auto&) {
            QTimer::singleShot(0, this, [this] { gates_.requestHowItWorks(); });
        });
    wireHowItWorks(defaults, setupDone);

    // Each activation reads the Accessibility trust again (the gate goes once it is granted) and,
    // while the login screen waits for the confirmation, tries a quiet sign-in.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return;
        runContained("Activation", "Reading the Accessibility trust failed", [this] {
            gates_.setAccessibilityTrusted(s_.controller.ports().ax.isProcessTrusted(false));
        });
        runContained("Activation", "The quiet sign-in on activation failed",
                     [this] { signIn_->applicationBecameActive(); });
    });

    sidebar_ = std::make_unique<SongsSidebarModel>(graph.conversationStore());
    settings_ = std::make_unique<SettingsModel>(defaults);
    connect(settings_.get(), &SettingsModel::openURLRequested, this,
            [open](const QString& url) { open(url.toStdString()); });
    screenRecording_ = std::make_unique<ScreenRecordingBannerState>(
        ports.screenCapture,
        ScreenRecordingBannerState::Hooks{
            [&defaults] { return OnboardingFlags::setupCompletedAt(defaults).has_value(); }, open});
    // Setup completing (or re-run) changes whether the Screen Recording strip may show.
    connect(&gates_, &WindowGates::changed, screenRecording_.get(),
            &ScreenRecordingBannerState::setupStateChanged);
    whatsNew_ = std::make_unique<WhatsNewState>(
        defaults, s_.releaseNoteVersion.value_or(ServiceGraph::appVersion()), !setupDone);
    createOnboarding();
    connect(whatsNew_.get(), &WhatsNewState::openURLRequested, this,
            [open](const QString& url) { open(url.toStdString()); });
    // The song page's new chat, open and delete go to the chat view model (ChatNavigationLink).
}

void AppDelegate::installChatHooks() {
    auto& graph = s_.controller;
    auto& ports = graph.ports();
    MainExecutor& main = ports.main;
    std::weak_ptr<bool> alive = alive_;
    if (s_.overlays && s_.eventTap) {
        inputShield_ = std::make_shared<InputShield>(InputShield::Services{main, ports.workspace, ports.ax,
                                                                           ports.windowServer, *s_.overlays,
                                                                           *s_.eventTap, s_.notifications});
        // The shield tells its changes on the main thread, where this object also goes.
        inputShield_->onRaisedChanged = [this, alive](bool raised) {
            if (alive.lock()) shieldIndicator_.setRaised(raised);
        };
    }
    // Logic's own mouse gestures let themselves through the shield.
    graph.setInputShield(inputShield_);
    // What the window shows of the shield; without a shield the hooks alone drive it.
    auto showShield = [this, alive, &main](bool raised) {
        main.post([this, alive, raised] {
            if (alive.lock()) shieldIndicator_.setRaised(raised);
        });
    };

    // The hooks outlive this object (the graph keeps them): they hold the shield, the graph and the
    // ports, and reach the window only through the main thread while it exists.
    ChatLogicHooks& hooks = graph.chatHooks;
    if (auto shield = inputShield_) {
        hooks.beginLogicOps = [shield] { shield->beginLogicOps(); };
        hooks.endLogicOps = [shield] { shield->endLogicOps(); };
    } else {
        hooks.beginLogicOps = [showShield] { showShield(true); };
        hooks.endLogicOps = [showShield] { showShield(false); };
    }
    LogicInspector& inspector = graph.logicInspector();
    hooks.closeOpenPluginAndRestoreEditorView = [&inspector] {
        inspector.closeOpenPluginAndRestoreEditorView();
    };
    hooks.clearPluginInspectorTurnState = [&graph] { graph.pluginInspector().clearTurnState(); };
    hooks.activateApplication = [this, alive, &main] {
        main.post([this, alive] {
            if (alive.lock()) activateApplication();
        });
    };
    hooks.selectedRegionsByTrack = [&inspector](const AXElement& window) {
        return inspector.selectedRegionsByTrack(window);
    };
    hooks.axStateDump = [&inspector](std::size_t maxChars) { return inspector.axStateDump(maxChars); };
    Defaults& defaults = ports.defaults;
    hooks.shareConversations = [&defaults] { return PrivacyPreferences::shareConversations(defaults); };

    consent_ = std::make_unique<AudioConsentPrompt>(main, [this, alive](AudioConsentPrompt::Answer answer) {
        if (alive.lock()) presentConsent(std::move(answer));
    });
    graph.presentAudioAnalysisConsent = consent_->asker();
}

void AppDelegate::presentConsent(AudioConsentPrompt::Answer answer) {
    bringMainWindowForward();
    // Any answer but "Allow" is a no, closing the alert or losing it with the window included; an
    // alert that cannot be shown (memory ran out) goes without answering: the question was never put.
    auto answered = std::make_shared<bool>(false);
    auto* alert =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Velmora"),
                        QString::fromUtf8(AudioConsentPrompt::kMessage), QMessageBox::NoButton, mainWindow_);
    ScopeExit unshown([alert, answered] {
        *answered = true;
        delete alert;
    });
    alert->setObjectName("audioConsentAlert");
    alert->setInformativeText(QString::fromUtf8(AudioConsentPrompt::kInformative));
    auto* allow = alert->addButton(QString::fromUtf8(AudioConsentPrompt::kAllow), QMessageBox::AcceptRole);
    auto* notNow = alert->addButton(QString::fromUtf8(AudioConsentPrompt::kNotNow), QMessageBox::RejectRole);
    alert->setDefaultButton(allow);
    alert->setEscapeButton(notNow);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    auto reply = [answer, answered](bool allowed) {
        if (*answered) return;
        *answered = true;
        answer(allowed);
    };
    connect(alert, &QMessageBox::finished, alert,
            [alert, allow, reply] { reply(alert->clickedButton() == static_cast<QAbstractButton*>(allow)); });
    connect(alert, &QObject::destroyed, this, [reply] { reply(false); });
    alert->open();
    unshown.release();
}

void AppDelegate::wireHowItWorks(Defaults& defaults, bool setupDone) {
    // A tutorial left unfinished after the first setup comes back, paced, at each launch; the first
    // completed setup opens it, paced, as the wizard hands over.
    auto pending = [&defaults] { return defaults.boolean(OnboardingFlags::kHowItWorksPendingKey); };
    if (setupDone && pending()) {
        gates_.setHowItWorksPaced(true);
        gates_.setShowHowItWorks(true);
    }
    auto wasInSetup = std::make_shared<bool>(gates_.needsOnboarding());
    connect(&gates_, &WindowGates::changed, this, [this, pending, wasInSetup] {
        const bool inSetup = gates_.needsOnboarding();
        if (std::exchange(*wasInSetup, inSetup) && !inSetup && pending()) {
            gates_.setHowItWorksPaced(true);
            gates_.setShowHowItWorks(true);
        }
    });
    connect(&gates_, &WindowGates::howItWorksFinished, this, [this, &defaults] {
        if (auto* chat = s_.controller.chatViewModel()) {
            chat->howItWorksDidFinish();
        } else {
            defaults.set(OnboardingFlags::kHowItWorksPendingKey, false);
            defaults.set(ChatViewModel::kOfferShownKey, true);
        }
        gates_.setShowHowItWorks(false);
    });
    connect(&gates_, &WindowGates::arrangeRequested, this, [this, &defaults] {
        if (auto* chat = s_.controller.chatViewModel()) {
            chat->acceptLayoutOffer();
            return;
        }
        defaults.set(ChatViewModel::kOfferShownKey, true);
        defaults.set(ChatViewModel::kSideBySideOnLaunchKey, true);
        arrangeSideBySide();
    });
}

void AppDelegate::createOnboarding() {
    onboarding_ = std::make_unique<OnboardingSession>([this] { return makeOnboardingController(); });
    connect(&gates_, &WindowGates::changed, onboarding_.get(),
            [this] { onboarding_->setGateOpen(gates_.needsOnboarding()); });
    onboarding_->setGateOpen(gates_.needsOnboarding());
}

std::unique_ptr<OnboardingController> AppDelegate::makeOnboardingController() {
    auto& graph = s_.controller;
    auto& ports = graph.ports();
    Defaults& defaults = ports.defaults;
    Workspace& workspace = ports.workspace;
    const OperatingSystem* system = ports.operatingSystem;
    BackendChatService& chat = graph.backendChatService();
    // The wizard's events carry what every backend request carries: the signed-in user's token and
    // the version headers, through the backend client's providers.
    auto telemetry = std::make_shared<OnboardingTelemetry>(
        ports.endpoints.trackEventURL, telemetryHttp_, telemetryLane_,
        [&chat]() -> std::optional<std::string> {
            auto providers = chat.providers();
            return providers.authTokenProvider ? providers.authTokenProvider() : std::nullopt;
        },
        [&chat] {
            auto providers = chat.providers();
            return providers.versionHeadersProvider ? providers.versionHeadersProvider()
                                                    : std::map<std::string, std::string>{};
        });
    DidadiradController& link = graph.link();
    WorkerLane& lane = setupLane_;
    return std::make_unique<OnboardingController>(OnboardingEnvironment{
        defaults, ports.clock, ports.main, ports.ax, ports.screenCapture, workspace,
        [&workspace] { return LogicInspector::findLogic(workspace); },
        QCoreApplication::applicationFilePath().toStdString(),
        [telemetry](const std::string& eventType, const nlohmann::json& metadata) {
            // The wizard names its events by wire name; a name the sender does not know is dropped.
            if (auto event = onboardingEventNamed(eventType)) telemetry->send(*event, metadata);
        },
        &graph.logicInspector(), [&lane](std::function<void()> job) { lane.post(std::move(job)); },
        [&chat](const std::string& thread, const std::string& tool, const std::string& input,
                const std::string& output) { chat.submitToolFailureReport(thread, tool, input, output); },
        [&link] { return link.trackAnalysis(); },
        [&defaults, &workspace, system] {
            return OnboardingTelemetry::environmentSnapshot(defaults, workspace, system,
                                                            ServiceGraph::appVersion());
        },
        [folders = ports.pluginFolders]() -> std::optional<std::string> {
            if (!folders) return std::nullopt;
            auto located = InstalledVelmoraPlugin::locate(*folders);
            return located ? std::optional<std::string>(located->version) : std::nullopt;
        },
        [&graph]() -> std::optional<PluginPackageSource> {
            const auto& snapshot = graph.versionCheckService().snapshot();
            if (!snapshot || !snapshot->pluginPkgURL) return std::nullopt;
            return PluginPackageSource{*snapshot->pluginPkgURL, snapshot->pluginLatest};
        },
        [&graph](std::function<void()> done) { graph.versionCheckService().refresh(std::move(done)); },
        ports.packageInstaller,
        // The Stereo Out install drives Logic behind the shield, as the chat's tools do.
        [&graph] {
            if (graph.chatHooks.beginLogicOps) graph.chatHooks.beginLogicOps();
        },
        [&graph] {
            if (graph.chatHooks.endLogicOps) graph.chatHooks.endLogicOps();
        }});
}

QWidget* AppDelegate::windowContent(QWidget* parent) {
    auto object = [](QObject* o) { return QVariant::fromValue<QObject*>(o); };
    if (!dictationButton_)
        if (auto* dictation = s_.controller.dictationController())
            dictationButton_ = std::make_unique<DictationButtonModel>(*dictation);
    return quickWidget("AuthGateView",
                       {{"signIn", object(signIn_.get())},
                        {"model", object(model_)},
                        {"gates", object(&gates_)},
                        {"sidebar", object(sidebar_.get())},
                        {"settings", object(settings_.get())},
                        {"screenRecording", object(screenRecording_.get())},
                        {"logicVersion", object(&logicVersion_)},
                        {"projectPage", object(&projectPage_)},
                        {"whatsNew", object(whatsNew_.get())},
                        {"onboarding", object(onboarding_.get())},
                        {"chat", object(s_.controller.chatViewModel())},
                        {"shield", object(&shieldIndicator_)},
                        {"dictation", object(dictationButton_.get())}},
                       parent);
}

void AppDelegate::installGlobalHotkey() {
    std::weak_ptr<bool> alive = alive_;
    hotKey_ = s_.keyMonitor.addKeyDownMonitor([this, alive](const GlobalKeyMonitor::KeyDown& key) {
        if (!matchesHotKey(key)) return;
        s_.controller.ports().main.post([this, alive] {
            if (alive.lock()) bringMainWindowForward();
        });
    });
}

bool AppDelegate::matchesHotKey(const GlobalKeyMonitor::KeyDown& key) {
    const std::uint64_t required = EventFlags::Control | EventFlags::Option;
    return (key.flags & required) == required && key.keyCode == kKeyCodeL;
}

void AppDelegate::bringMainWindowForward() {
    if (mainWindow_) {
        if (mainWindow_->isMinimized()) mainWindow_->showNormal();
        mainWindow_->show();
        mainWindow_->raise();
        mainWindow_->activateWindow();
    }
}

void AppDelegate::activateApplication() {
    // Activating the application puts no window back on screen: a closed or minimised window stays
    // where the user put it.
    if (mainWindow_ && mainWindow_->isVisible() && !mainWindow_->isMinimized()) {
        mainWindow_->raise();
        mainWindow_->activateWindow();
    }
}

void AppDelegate::showCustomAboutPanel() {
    if (!aboutPanel_) {
        auto* panel = new QWidget(nullptr, Qt::Dialog);
        panel->setWindowTitle("About Velmora");
        panel->setFixedSize(320, 380);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(quickWidget("AboutView",
                                      {{"model", QVariant::fromValue<QObject*>(model_)},
                                       {"shortVersion", QString::fromUtf8(build::kAppVersion)},
                                       {"buildVersion", QString::fromUtf8(build::kBuildNumber)}},
                                      panel));
        aboutPanel_ = panel;
    }
    if (QScreen* screen = aboutPanel_->screen() ? aboutPanel_->screen() : QGuiApplication::primaryScreen()) {
        auto area = screen->availableGeometry();
        aboutPanel_->move(area.center() - QPoint(aboutPanel_->width() / 2, aboutPanel_->height() / 2));
    }
    aboutPanel_->show();
    aboutPanel_->raise();
    aboutPanel_->activateWindow();
}

void AppDelegate::openSettings() {
    bringMainWindowForward();
    s_.notifications.post(kOpenSettingsNotification);
}

void AppDelegate::openHowItWorks() {
    bringMainWindowForward();
    s_.notifications.post(kOpenHowItWorksNotification);
}

void AppDelegate::openRepresentedURL(const QString& address) {
    QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid()) return;
    const auto scheme = url.scheme();
    // Only the web and mail links the menu carries are opened.
    if (scheme != "https" && scheme != "http" && scheme != "mailto") return;
    s_.controller.ports().workspace.openURL(url.toString(QUrl::FullyEncoded).toStdString());
}

void AppDelegate::arrangeSideBySide() {
    WindowLayout::arrangeSideBySide(s_.controller.logicInspector());
}

void AppDelegate::checkForUpdates() {
    runContained("Updates", "Checking for updates failed", [this] { checkForUpdatesInAlert(); });
}

void AppDelegate::checkForUpdatesInAlert() {
    // Asked from the menu: the answer shows in an alert over the main window.
    logTagged("Updates", "checking for updates (menu)");
    if (!updateAlert_) {
        auto* alert = new QMessageBox(QMessageBox::Information, QStringLiteral("Software Update"), QString(),
                                      QMessageBox::Ok, mainWindow_);
        alert->setObjectName("updateCheckAlert");
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setModal(false);
        updateAlert_ = alert;
    }
    runUpdateCheck();
    updateAlert_->setText(model_->updateStatus());
    updateAlert_->show();
    updateAlert_->raise();
    updateAlert_->activateWindow();
}

void AppDelegate::checkForUpdatesFromAbout() {
    // Asked from the About panel: the same check as the menu's, answered in the same alert.
    logTagged("Updates", "checking for updates (About)");
    checkForUpdates();
}

void AppDelegate::runUpdateCheck() {
    // A check that cannot start, or whose answer cannot be shown, ends as a failed check: the status
    // never stays on "Checking".
    auto failed = [this](std::exception_ptr) { setUpdateStatus(QStringLiteral("The update check failed.")); };
    runOrFail(
        "Updates", "Starting the update check failed",
        [&] {
            setUpdateStatus(QStringLiteral("Checking for updates…"));
            std::weak_ptr<bool> alive = alive_;
            MainExecutor& mainExecutor = s_.controller.ports().main;
            s_.updater.checkForUpdates(
                [this, alive, &mainExecutor, failed](const SoftwareUpdater::Result& result) {
                    // On the updater's thread: an answer that cannot be handed to the window (memory
                    // ran out copying it) is handed back as a failed check, which carries nothing.
                    runOrFail(
                        "Updates", "Handing back the update check's answer failed",
                        [&] {
                            mainExecutor.post([this, alive, result, failed] {
                                if (!alive.lock()) return;
                                runOrFail(
                                    "Updates", "Showing the update check's answer failed",
                                    [&] { showUpdateCheckAnswer(result); }, failed);
                            });
                        },
                        [&](std::exception_ptr error) {
                            mainExecutor.post([alive, failed, error] {
                                if (alive.lock()) failed(error);
                            });
                        });
                });
        },
        failed);
}

void AppDelegate::showUpdateCheckAnswer(const SoftwareUpdater::Result& result) {
    using Outcome = SoftwareUpdater::Result::Outcome;
    QString version = QString::fromStdString(result.version);
    switch (result.outcome) {
        case Outcome::UpToDate:
            setUpdateStatus(QStringLiteral("Velmora is up to date."));
            break;
        case Outcome::UpdateAvailable:
            setUpdateStatus(QStringLiteral("Velmora %1 is available.").arg(version));
            break;
        case Outcome::Refused:
            setUpdateStatus(
                QStringLiteral("Velmora %1 was refused: its package failed verification.").arg(version));
            break;
        case Outcome::Failed:
            setUpdateStatus(QStringLiteral("The update check failed."));
            break;
    }
    if (!result.detail.empty()) logTaggedIfPossible("Updates", [&] { return "detail: " + result.detail; });
}

void AppDelegate::setUpdateStatus(const QString& status) {
    // A status whose log line cannot be made is still shown.
    logTaggedIfPossible("Updates", [&] { return status.toStdString(); });
    model_->setUpdateStatus(status);
    if (updateAlert_) updateAlert_->setText(status);
}

std::map<std::string, std::string> AppDelegate::versionHeaders() {
    std::map<std::string, std::string> headers;
    headers["X-Velmora-Version"] = ServiceGraph::appVersion();
    std::optional<std::string> lowest;
    for (const auto& state : s_.controller.liveStates()) {
        auto version = state.pluginVersion.value_or("0.0.0");
        if (!lowest || compareSemver(version, *lowest)) lowest = version;
    }
    if (lowest) headers["X-Velmora-Plugin-Version"] = *lowest;
    if (auto logic = s_.controller.logicInspector().logicAppVersion())
        headers["X-Velmora-Logic-Version"] = *logic;
    return headers;
}

void AppDelegate::launchTelemetry() {
    auto& graph = s_.controller;
    auto& defaults = graph.ports().defaults;
    const auto& endpoint = graph.ports().endpoints.trackEventURL;
    bool setupDone = OnboardingFlags::setupCompletedAt(defaults).has_value();
    if (!setupDone && !defaults.boolean(kAppOpenReportedKey)) {
        defaults.set(kAppOpenReportedKey, true);
        OnboardingTelemetry(endpoint, telemetryHttp_, telemetryLane_)
            .send(OnboardingEvent::didadiradAppOpened,
                  OnboardingTelemetry::environmentSnapshot(defaults, graph.ports().workspace,
                                                           graph.ports().operatingSystem,
                                                           ServiceGraph::appVersion()));
    }
    auto metadata = OnboardingTelemetry::environmentSnapshot(
        defaults, graph.ports().workspace, graph.ports().operatingSystem, ServiceGraph::appVersion());
    metadata["signed_in"] = authService_ && authService_->state().isAuthenticated;
    metadata["setup_done"] = setupDone;
    OnboardingTelemetry::TokenProvider token;
    if (authService_) {
        std::weak_ptr<bool> alive = alive_;
        AuthService* auth = authService_.get();
        token = [auth, alive]() -> std::optional<std::string> {
            return alive.lock() ? auth->getValidToken() : std::nullopt;
        };
    }
    OnboardingTelemetry(endpoint, telemetryHttp_, telemetryLane_, token)
        .send(OnboardingEvent::appLaunch, metadata);
}

void AppDelegate::refreshVersionBanners() {
    // Reached from queued jobs and from the screen's changes: a refresh that cannot be made keeps the
    // banners shown until the next one.
    runContained("Updates", "Showing the version banners failed", [this] { showVersionBanners(); });
}

void AppDelegate::showVersionBanners() {
    auto& versions = s_.controller.versionCheckService();
    auto& updater = s_.controller.pluginUpdateService();
    OutdatedVersionBanner::Flags flags{versions.dismissedDidadiradBanner, versions.dismissedPluginBanner,
                                       versions.dismissedMissingPluginBanner};
    bool setupDone = OnboardingFlags::setupCompletedAt(s_.controller.ports().defaults).has_value();
    QVariantList rows;
    for (const auto& row :
         OutdatedVersionBanner::rows(versions.snapshot(), flags, updater.state(), setupDone)) {
        rows.append(QVariantMap{{"kind", static_cast<int>(row.kind)},
                                {"blocking", row.severity == OutdatedVersionBanner::Severity::blocking},
                                {"text", QString::fromStdString(row.text)},
                                {"action", QString::fromStdString(row.actionLabel.value_or(""))},
                                {"dismissible", row.dismissible}});
    }
    model_->setVersionBanners(rows);
}

void AppDelegate::refreshWorkstation() {
    // Reached from the refresh timer on the window's thread: a refresh that cannot be made leaves the
    // window as it was until the next tick.
    runContained("Workstation", "Refreshing the workstation's state failed", [this] { readWorkstation(); });
}

void AppDelegate::readWorkstation() {
    model_->setLivePluginCount(static_cast<int>(s_.controller.liveStates().size()));
    // Reading Logic's tracks walks its accessibility tree: never on the GUI thread.
    std::weak_ptr<bool> alive = alive_;
    background_.post([this, alive] {
        auto& inspector = s_.controller.logicInspector();
        // Plain values cross to the main thread, which makes the Qt texts of them: no Qt container's
        // shared data is made on one thread and let go on the other.
        std::optional<std::string> title;
        std::vector<std::string> tracks;
        auto major = inspector.logicMajorVersion();
        auto version = inspector.logicAppVersion();
        if (auto window = inspector.findMainWindow()) {
            title = inspector.windowTitle(*window);
            for (auto& header : inspector.findTrackHeaders(*window)) tracks.push_back(std::move(header.name));
        }
        s_.controller.ports().main.post([this, alive, title = std::move(title), tracks = std::move(tracks),
                                         major, version] {
            if (!alive.lock()) return;
            const QString project = title ? QString::fromStdString(*title).section(" - ", 0, 0) : QString();
            QStringList names;
            names.reserve(static_cast<qsizetype>(tracks.size()));
            for (const auto& name : tracks) names << QString::fromStdString(name);
            model_->setProject(project, names);
            logicVersion_.setLogicVersion(major, version);
        });
    });
}

void AppDelegate::saveFrame() {
    // Only a window on screen has a frame: a closed or minimised one has given its title bar and borders
    // back to the window manager, and the frame stored while it was on screen stays (quitting closes the
    // window before the application ends).
    if (!mainWindow_->isVisible() || mainWindow_->isMinimized()) return;
    // The outer frame, title bar and borders included, as it is placed again.
    const QRect g = WindowLayout::frameOf(*mainWindow_);
    s_.controller.ports().defaults.set(kFrameKey,
                                       nlohmann::json::array({g.x(), g.y(), g.width(), g.height()}));
}

bool AppDelegate::restoreFrame() {
    auto saved = s_.controller.ports().defaults.object(kFrameKey);
    if (!saved || !saved->is_array() || saved->size() != 4) return false;
    // Whole numbers of the integer range only: a larger one is no frame this window had.
    int n[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& v = (*saved)[i];
        if (v.is_number_unsigned()) {
            if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
                return false;
        } else if (v.is_number_integer()) {
            const auto value = v.get<std::int64_t>();
            if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
                return false;
        } else {
            return false;
        }
        n[i] = v.get<int>();
    }
    if (n[2] < 520 || n[3] < 400 || n[2] > 5000 || n[3] > 5000) return false;
    // Kept where the user can reach it on the screens connected now.
    std::vector<QRect> areas;
    std::size_t primary = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen == QGuiApplication::primaryScreen()) primary = areas.size();
        areas.push_back(screen->availableGeometry());
    }
    const auto frame = WindowLayout::reachableFrame(n[0], n[1], n[2], n[3], areas, primary);
    if (!frame) return false;
    WindowLayout::setFrame(*mainWindow_, *frame);
    return true;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Events also reach the filter while the window is being destroyed and is no longer a QMainWindow:
    // only a whole window is compared with the one we keep.
    const auto* window = qobject_cast<QMainWindow*>(watched);
    if (window && window == mainWindow_) {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            saveFrame();
        } else if (event->type() == QEvent::Close) {
            // Closing only hides the window, which is kept with all it holds: the application runs on
            // until it is quit, and the hot key or a second launch shows the window again.
            saveFrame();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace velmora
