#include "assembly/Application.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/Cld2LanguageRecognizer.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/EnvironmentPluginFolders.hpp"
#include "adapters/FileDefaults.hpp"
#include "adapters/LocalNotificationCenter.hpp"
#include "adapters/PocketsphinxRecognizer.hpp"
#include "adapters/PulseAudioMicrophone.hpp"
#include "adapters/QtMainExecutor.hpp"
#include "adapters/SignedFeedUpdater.hpp"
#include "adapters/SignedPackageInstaller.hpp"
#include "adapters/SystemWallClock.hpp"
#include "adapters/TesseractTextRecognizer.hpp"
#include "adapters/X11GlobalKeyMonitor.hpp"
#include "app/AppDelegate.hpp"
#include "app/ServiceGraph.hpp"
#include "app/SingleInstance.hpp"
#include "assembly/ProfileFolder.hpp"
#include "base/PluginPackageName.hpp"
#include "base/ThreadStart.hpp"
#include "base/XdgFolder.hpp"
#include "networking/Backend.hpp"
#include "platform/Log.hpp"
#include "plugins/InstalledVelmoraPlugin.hpp"
#include "plugins/RecognisedEditorFace.hpp"
#include "sim/demo/DemoSession.hpp"
#include "sim/desktop/SimMediaAuthorization.hpp"
#include "support/AppPaths.hpp"
#include "support/AppVersion.hpp"
#include "ui/ComposerFileReader.hpp"

namespace velmora {

namespace {

// The maker's update feed. The public half of the key its packages are signed with is a setting
// (VELMORA_UPDATE_FEED_KEY, base64); without it every hosted package is refused.
constexpr const char* kHostedFeedURL = "https://velmora.app/updates/appcast.json";
constexpr const char* kPluginHomeEnv = "VELMORA_PLUGIN_HOME";
// The macOS version the simulated Mac of the demo states (such as 15.5); unset: its own.
constexpr const char* kSystemVersionEnv = "VELMORA_SYSTEM_VERSION";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// While it lives, SIGTERM (a desktop session ending the run) and SIGINT (Ctrl+C in a terminal) quit
// the application as Quit does. The handler only writes the signal's number to a pipe, which is all
// a handler may safely do; the event loop reads the other end and quits. The first signal also puts
// the former handling back, so a second one ends the process at once as it did before. A signal the
// process was started to ignore stays ignored.
class QuitOnSignals {
  public:
    QuitOnSignals() {
        if (::pipe2(pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
            logTagged("App", "signals end the run without quitting: no pipe for them (" +
                                 std::string(std::strerror(errno)) + ")");
            pipe_ = {-1, -1};
            return;
        }
        writeEnd_.store(pipe_[1]);
        notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { received(); });
        struct sigaction action {};
        action.sa_handler = &QuitOnSignals::handle;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            struct sigaction current {};
            if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
            installed_[i] = ::sigaction(kSignals[i], &action, &previous_[i]) == 0;
        }
    }
    ~QuitOnSignals() {
        restore();
        writeEnd_.store(-1);
        notifier_.reset();
        for (const int fd : pipe_)
            if (fd >= 0) ::close(fd);
    }
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

  private:
    static constexpr std::array<int, 2> kSignals = {SIGTERM, SIGINT};

    static void handle(int signal) {
        const int saved = errno;
        const int fd = writeEnd_.load();
        if (fd >= 0) {
            const auto byte = static_cast<unsigned char>(signal);
            [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
        }
        errno = saved;
    }

    void received() {
        std::array<unsigned char, 16> bytes{};
        int signal = 0;
        for (ssize_t n; (n = ::read(pipe_[0], bytes.data(), bytes.size())) > 0;) signal = bytes[n - 1];
        if (signal == 0 || quitting_) return;
        quitting_ = true;
        restore();
        logTagged("App", std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") + " received: quitting");
        QCoreApplication::quit();
    }

    void restore() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
        installed_ = {};
    }

    // Lock-free, so the handler may read it.
    static inline std::atomic<int> writeEnd_{-1};
    static_assert(std::atomic<int>::is_always_lock_free);
    std::array<int, 2> pipe_{-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::array<struct sigaction, 2> previous_{};
    std::array<bool, 2> installed_{};
    bool quitting_ = false;
};

// Where the companion plug-in's bundle is installed.
std::filesystem::path componentsFolderOf(const EnvironmentPluginFolders& folders) {
    return std::filesystem::path(folders.homeDirectory()) / "Library/Audio/Plug-Ins/Components";
}

// The plug-in folders: the environment's, except that the demo keeps its plug-in home inside its
// profile unless one is named, so that it never touches a real installation's plug-ins.
EnvironmentPluginFolders pluginFoldersFor(const Application::Options& options) {
    EnvironmentPluginFolders fromEnvironment;
    if (options.services == Application::Services::hosted || !environment(kPluginHomeEnv).empty())
        return fromEnvironment;
    return EnvironmentPluginFolders((AppPaths::supportDirectoryPath() / "plugin-home").string(),
                                    fromEnvironment.systemRoot());
}

// The simulated desktop's privacy answers for dictation: the demo user has allowed both.
std::unique_ptr<sim::SimMediaAuthorization> grantedMediaAuthorization() {
    auto authorization = std::make_unique<sim::SimMediaAuthorization>();
    authorization->setStatus(MediaAuthorizationKind::Microphone, MediaAuthorizationStatus::Authorized);
    authorization->setStatus(MediaAuthorizationKind::SpeechRecognition, MediaAuthorizationStatus::Authorized);
    return authorization;
}

std::function<std::unique_ptr<Microphone>()> microphoneFor(const Application::Options& options) {
    if (options.microphone) return options.microphone;
    return [] { return std::make_unique<PulseAudioMicrophone>(); };
}

}  // namespace

struct Application::Parts {
    explicit Parts(Options o)
        : options(std::move(o)),
          profile(options.services == Services::embedded, options.supportFolder, options.fresh),
          hosted(options.services == Services::hosted),
          ownDefaults(options.defaults ? nullptr
                                       : std::make_unique<FileDefaults>(
                                             hosted ? FileDefaults::defaultLocation()
                                                    : AppPaths::supportDirectoryPath() / "defaults.json")),
          defaults(options.defaults ? *options.defaults : *ownDefaults),
          pluginFolders(pluginFoldersFor(options)),
          packageInstaller(
              http, SignedPackageInstaller::Config{
                        packageKey(), componentsFolderOf(pluginFolders),
                        AppPaths::appSupportDirectory("downloads"), "Velmora.component", !hosted}),
          mediaAuthorization(grantedMediaAuthorization()),
          graph(graphPorts()),
          updater(options.updateCheckHttp ? *options.updateCheckHttp : http,
                  SignedFeedUpdater::Config{hosted ? kHostedFeedURL : demo.updates.feedURL(),
                                                  packageKey(), appVersion(), !hosted}),
          x11Keys(options.systemHotKey && QGuiApplication::platformName() == "xcb" ? X11GlobalKeyMonitor::open()
                                                                                  : nullptr),
          delegate(AppDelegate::Services{
              graph, updater, x11Keys ? static_cast<GlobalKeyMonitor&>(*x11Keys) : demo.keyMonitor,
              notifications, authConfig(),
              options.writeOutput ? options.writeOutput
                                  : [](const std::string& text) {
                                        std::fwrite(text.data(), 1, text.size(), stdout);
                                        std::fflush(stdout);
                                    },
              &demo.world.desktop, &demo.world.desktop, options.releaseNoteVersion}) {}

    // The updater's and the installer's key: the maker's in a setting, or the stand-in feed's.
    std::string packageKey() {
        return hosted ? environment("VELMORA_UPDATE_FEED_KEY") : demo.updates.publicKeyBase64();
    }

    ServiceGraph::Ports graphPorts() {
        return ServiceGraph::Ports{
            clock,
            main,
            demo.world.ax,
            demo.world.desktop,
            demo.world.desktop,
            demo.world.desktop,
            demo.screenCapture,
            http,
            listener,
            defaults,
            endpoints(),
            options.serverPort,
            [this] { return InstalledVelmoraPlugin::locate(pluginFolders).has_value(); },
            !hosted,
            {},
            &notifications,
            &pluginFolders,
            &languageRecognizer,
            &packageInstaller,
            // The simulated Mac is the system the demo behaves as, so it is the one it reports.
            &demo.world.desktop,
            packageKey(),
            &editorFace,
            &speechRecognizer,
            microphoneFor(options),
            options.mediaAuthorization ? options.mediaAuthorization : mediaAuthorization.get(),
        };
    }

    Backend::Endpoints endpoints() {
        if (hosted) return Backend::current();
        return Backend::resolve([this](const char* name) -> std::optional<std::string> {
            if (std::string(name) == Backend::kBaseEnv) return demo.backend.baseURL();
            return std::nullopt;
        });
    }

    AuthServiceConfig authConfig() {
        AuthServiceConfig config;
        if (!hosted) {
            config.supabaseURL = demo.signIn.baseURL();
            config.supabaseAnonKey = sim::StandInSignIn::kApiKey;
            config.validateEmailURL = demo.backend.validateEmailURL();
        }
        return config;
    }

    Options options;
    // Released last, once nothing of the application reads or writes the profile any more.
    ProfileFolder profile;
    const bool hosted;
    // The ports and the worlds behind them; they outlive everything that uses them.
    QtMainExecutor main;
    sim::DemoSession demo;
    // The application's clock: the system's date at each read, the simulated world's elapsed time.
    SystemWallClock clock{demo.world.clock};
    CurlHttpClient http;
    // Web addresses dropped on the composer: a reply over the composer's cap ends the transfer.
    CurlHttpClient droppedWebReads{static_cast<std::size_t>(ComposerFileReader::kMaxFileBytes) + 1};
    AsioLoopbackListener listener;
    std::unique_ptr<Defaults> ownDefaults;
    Defaults& defaults;
    LocalNotificationCenter notifications;
    EnvironmentPluginFolders pluginFolders;
    Cld2LanguageRecognizer languageRecognizer;
    SignedPackageInstaller packageInstaller;
    TesseractTextRecognizer textRecognizer;
    RecognisedEditorFace editorFace{textRecognizer};
    PocketsphinxRecognizer speechRecognizer;
    std::unique_ptr<sim::SimMediaAuthorization> mediaAuthorization;
    ServiceGraph graph;
    SignedFeedUpdater updater;
    std::unique_ptr<X11GlobalKeyMonitor> x11Keys;
    AppDelegate delegate;
    // Last: the first to stop.
    std::unique_ptr<QTimer> realTime;
    std::thread demoSignIn;
    // The simulated installer's dialog about a package it could not install.
    QPointer<QMessageBox> installerAlert;
    bool terminated = false;
};

Application::Options Application::optionsFrom(const QStringList& arguments) {
    Options options;
    if (arguments.contains("--hosted") || environment("VELMORA_SERVICES") == "hosted")
        options.services = Services::hosted;
    options.fresh = arguments.contains("--fresh");
    if (const auto system = environment(kSystemVersionEnv); !system.empty()) {
        options.systemVersion = systemVersionFrom(system);
        if (!options.systemVersion)
            logTagged("App",
                      std::string(kSystemVersionEnv) + " is not a system version (such as 15.5): ignored");
    }
    return options;
}

std::optional<OperatingSystemVersion> Application::systemVersionFrom(std::string_view text) {
    // One to three dot-separated numbers, the first not 0 ("15", "15.5", "14.7.1").
    OperatingSystemVersion version;
    int* parts[] = {&version.majorVersion, &version.minorVersion, &version.patchVersion};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto piece =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 3 || piece.empty() || piece.size() > 4 ||
            piece.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        *parts[count++] = std::stoi(std::string(piece));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (version.majorVersion == 0) return std::nullopt;
    return version;
}

Application::Application(Options options) : parts_(std::make_unique<Parts>(std::move(options))) {
    ComposerFileReader::setWebClient(&parts_->droppedWebReads);
    if (parts_->options.systemVersion)
        parts_->demo.world.desktop.setSystemVersion(*parts_->options.systemVersion);
    // The simulated desktop opens a plug-in package as the system's installer does.
    parts_->demo.world.desktop.setFileOpener([this](const std::string& path) { installOpenedPackage(path); });
    // The simulated Logic loads the companion plug-in that the setup or the updater put on disk.
    parts_->demo.setInstalledPluginVersion(
        [&folders = parts_->pluginFolders]() -> std::optional<std::string> {
            auto located = InstalledVelmoraPlugin::locate(folders);
            return located ? std::optional<std::string>(located->version) : std::nullopt;
        });
}

Application::~Application() {
    terminate();
}

void Application::launch(const QStringList& arguments) {
    auto& p = *parts_;
    if (p.options.followRealTime && !p.realTime) {
        p.demo.followRealTime();
        p.realTime = std::make_unique<QTimer>();
        // The demo's world runs on the window's thread: nothing it throws leaves into the event loop.
        QObject::connect(p.realTime.get(), &QTimer::timeout, [this] {
            runContained("Demo", "Moving the demo's clock failed",
                         [this] { parts_->demo.keepUpWithRealTime(); });
        });
        p.realTime->start(20);
    }
    p.delegate.applicationDidFinishLaunching(arguments);
    if (arguments.contains("--print-health")) return;
    if (!p.hosted) addSimulatedLogicMenu();
    if (auto port = p.graph.link().server().boundPort()) p.demo.startPlugins(port);
    if (!p.hosted && p.options.signInDemoAccount && !p.demoSignIn.joinable()) {
        // The demo account signs in by itself, off the main thread; without a thread for it the user
        // stays signed out, as after a quiet sign-in that failed.
        runContained("App", "The demo account's sign-in did not start", [&] {
            p.demoSignIn = startThread(
                [auth = p.delegate.authService(), email = std::string(sim::DemoSession::kDemoEmail),
                 password = p.demo.demoPassword()] { auth->signInQuietly(email, password); });
        });
    }
}

void Application::installOpenedPackage(const std::string& path) {
    auto& p = *parts_;
    const auto version = pluginpackage::versionOf(std::filesystem::path(path).filename().string());
    if (!version) return;
    const auto folder = componentsFolderOf(p.pluginFolders);
    const auto result = p.packageInstaller.installFile(path, *version);
    if (result.outcome == PackageInstaller::Result::Outcome::Installed) {
        logTagged("Installer", "installed the Velmora plug-in " + *version + " in " + folder.string());
        return;
    }
    logTagged("Installer", "could not install " + path + " in " + folder.string() + ": " + result.error);
    // The installer's own dialog, as the system's shows one when an installation fails.
    p.main.post([this, folder, reason = result.error] {
        auto& alert = parts_->installerAlert;
        delete alert.data();
        alert = new QMessageBox(QMessageBox::Critical, QStringLiteral("Installer"),
                                QStringLiteral("The installation failed."), QMessageBox::Ok);
        alert->setObjectName("installerAlert");
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setInformativeText(
            QStringLiteral("The Velmora plug-in could not be installed in “%1”. %2")
                .arg(QString::fromStdString(folder.string()), QString::fromStdString(reason)));
        alert->show();
    });
}

void Application::addSimulatedLogicMenu() {
    auto* window = parts_->delegate.mainWindow();
    if (!window || window->menuBar()->findChild<QMenu*>("simulatedLogicMenu")) return;
    // On a real desktop the user quits and reopens Logic from its own menu or the Dock; the
    // simulated Logic has neither, so the demo's window offers both (the setup asks for a restart).
    auto* menu = window->menuBar()->addMenu(QStringLiteral("Simulated Logic Pro"));
    menu->setObjectName("simulatedLogicMenu");
    auto* quit = menu->addAction(QStringLiteral("Quit Logic Pro"));
    quit->setObjectName("quitSimulatedLogic");
    // A throw (memory ran out) ends that choice only, and never leaves into the menu's trigger.
    QObject::connect(quit, &QAction::triggered, menu, [this] {
        runContained("App", "quitting the simulated Logic failed", [this] { parts_->demo.quitLogic(); });
    });
    auto* open = menu->addAction(QStringLiteral("Open Logic Pro"));
    open->setObjectName("openSimulatedLogic");
    QObject::connect(open, &QAction::triggered, menu, [this] {
        runContained("App", "opening the simulated Logic failed", [this] { parts_->demo.relaunchLogic(); });
    });
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this, quit, open] {
        const bool running = parts_->demo.logicRunning();
        quit->setEnabled(running);
        open->setEnabled(!running);
    });
}

void Application::terminate() {
    auto& p = *parts_;
    if (p.terminated) return;
    p.terminated = true;
    // The sign-in reaches the delegate's sign-in service: it is given up and ends first.
    if (auto* auth = p.delegate.authService()) auth->abandonExchanges();
    if (p.demoSignIn.joinable()) p.demoSignIn.join();
    // The simulated clock keeps up with real time meanwhile: quitting measures its wait for a
    // running turn on it.
    p.delegate.applicationWillTerminate();
    if (p.realTime) p.realTime->stop();
    // The companion instances post to the graph's server, which goes with the graph.
    p.demo.stopPlugins();
    p.demo.setInstalledPluginVersion({});
    // Dropped web addresses under way end before their client goes.
    ComposerFileReader::setWebClient(nullptr);
    p.demo.world.desktop.setFileOpener({});
    delete p.installerAlert.data();
}

int Application::run(const QStringList& arguments, SingleInstance* instance) {
    AppDelegate& delegate = parts_->delegate;
    // Closing the main window hides it, and the application keeps running without a window on
    // screen: only Quit ends the run.
    QApplication::setQuitOnLastWindowClosed(false);
    QMetaObject::Connection activation;
    if (instance)
        activation = QObject::connect(instance, &SingleInstance::activationRequested, &delegate,
                                      &AppDelegate::bringMainWindowForward);
    const auto quitting =
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &delegate, [this] { terminate(); });
    QTimer::singleShot(0, &delegate, [this, arguments] { launch(arguments); });
    // A signal to end the run quits through the same path as Quit.
    const QuitOnSignals quitOnSignals;
    const int code = QApplication::exec();
    QObject::disconnect(quitting);
    QObject::disconnect(activation);
    return code;
}

AppDelegate& Application::delegate() {
    return parts_->delegate;
}
ServiceGraph& Application::graph() {
    return parts_->graph;
}
sim::DemoSession& Application::demo() {
    return parts_->demo;
}
const Application::Options& Application::options() const {
    return parts_->options;
}

}  // namespace velmora
