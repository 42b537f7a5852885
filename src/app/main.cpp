// The program entry: the application object, the service graph on its ports, and the delegate.
// By default the application runs on its embedded world (the simulated workstation with the demo
// song and the stand-in services); "--hosted" or VELMORA_SERVICES=hosted points the backend, the
// sign-in service and the update feed at the maker's real services instead.
#include <QApplication>
#include <QGuiApplication>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/Cld2LanguageRecognizer.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/EnvironmentPluginFolders.hpp"
#include "adapters/FileDefaults.hpp"
#include "adapters/LocalNotificationCenter.hpp"
#include "adapters/QtMainExecutor.hpp"
#include "adapters/SignedFeedUpdater.hpp"
#include "adapters/SignedPackageInstaller.hpp"
#include "adapters/StderrLog.hpp"
#include "adapters/X11GlobalKeyMonitor.hpp"
#include "app/AppDelegate.hpp"
#include "app/SemanticVersion.hpp"
#include "app/ServiceGraph.hpp"
#include "app/SingleInstance.hpp"
#include "networking/Backend.hpp"
#include "sim/demo/DemoSession.hpp"
#include "support/AppPaths.hpp"
#include "support/AppVersion.hpp"

namespace {

// The maker's update feed. The public half of the key its packages are signed with is a setting
// (VELMORA_UPDATE_FEED_KEY, base64); without it every hosted package is refused.
constexpr const char* kHostedFeedURL = "https://velmora.app/updates/appcast.json";

std::string hostedFeedPublicKey() {
    // An unset variable gives null, from which a std::string must not be built.
    const char* key = std::getenv("VELMORA_UPDATE_FEED_KEY");
    return key ? std::string(key) : std::string();
}

bool hasArgument(int argc, char** argv, const char* wanted) {
    // Starts past the program's own name and compares whole arguments, so "--hosted=1" does not
    // match "--hosted".
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == wanted) return true;
    return false;
}

bool hasDisplay() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as not set.
        return value && *value;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

// Locals are destroyed in reverse order of declaration, and later objects hold references to
// earlier ones: the ports come first, then the graph, then the delegate. Moving a declaration can
// leave a reference to something already destroyed.
int main(int argc, char** argv) {
    using namespace velmora;
    // Read from the raw arguments because the answer is needed before the application object
    // exists.
    const bool printHealth = hasArgument(argc, argv, "--print-health");
    const char* services = std::getenv("VELMORA_SERVICES");
    const bool hosted =
        hasArgument(argc, argv, "--hosted") || (services && std::string(services) == "hosted");

    // Checked ahead of QApplication, which ends the process itself when it can load no platform.
    if (!hasDisplay()) {
        if (!printHealth) {
            std::fprintf(
                stderr,
                "Velmora needs a display. Without one, run it on Qt's offscreen platform:\n"
                "  QT_QPA_PLATFORM=offscreen %s\n"
                "(the window is then drawn off screen; --print-health prints the health document and "
                "quits).\n",
                argv[0]);
            return 2;
        }
        // Takes effect only because QApplication, built below, reads the variable when it is
        // constructed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    Log::install(std::make_shared<StderrLog>());
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmora");
    QApplication::setApplicationVersion(QString::fromStdString(appVersion()));
    QGuiApplication::setDesktopFileName("velmora");
    QApplication::setQuitOnLastWindowClosed(false);  // the delegate ends the run with the main window

    SingleInstance instance;
    // A health run skips the check altogether: it works beside an open copy, and it does not
    // listen, so it never stands in as the first copy.
    if (!printHealth && !instance.becomePrimary()) {
        std::fprintf(stderr, "Velmora is already running; its window was brought forward.\n");
        return 0;
    }

    QtMainExecutor main;
    sim::DemoSession demo;
    CurlHttpClient http;
    AsioLoopbackListener listener;
    FileDefaults defaults;
    LocalNotificationCenter notifications;
    EnvironmentPluginFolders pluginFolders;
    Cld2LanguageRecognizer languageRecognizer;
    // The plug-in's packages are signed with the update feed's key.
    SignedPackageInstaller packageInstaller(
        http, SignedPackageInstaller::Config{
                  hosted ? hostedFeedPublicKey() : demo.updates.publicKeyBase64(),
                  std::filesystem::path(pluginFolders.homeDirectory()) / "Library/Audio/Plug-Ins/Components",
                  AppPaths::appSupportDirectory("downloads"), "Velmora.component", !hosted});

    auto endpoints =
        hosted ? Backend::current() : Backend::resolve([&](const char* name) -> std::optional<std::string> {
            // Compares the characters, not the pointers. The lookup answers the base address
            // alone; for every other name it reports nothing, and the process environment is not
            // consulted here.
            if (std::string(name) == Backend::kBaseEnv) return demo.backend.baseURL();
            return std::nullopt;
        });
    AuthServiceConfig authConfig;
    if (!hosted) {
        authConfig.supabaseURL = demo.signIn.baseURL();
        authConfig.supabaseAnonKey = sim::StandInSignIn::kApiKey;
        authConfig.validateEmailURL = demo.backend.validateEmailURL();
    }

    // The ports are filled by position, and the simulated desktop serves three of them in a row,
    // so a swapped order there would still compile. The clock, accessibility and desktop ports
    // come from the simulated world in a hosted run too.
    ServiceGraph graph(ServiceGraph::Ports{demo.world.clock,
                                           main,
                                           demo.world.ax,
                                           demo.world.desktop,
                                           demo.world.desktop,
                                           demo.world.desktop,
                                           demo.screenCapture,
                                           http,
                                           listener,
                                           defaults,
                                           endpoints,
                                           DidadiradController::kServerPort,
                                           [] { return true; },
                                           !hosted,
                                           {},
                                           &notifications,
                                           &pluginFolders,
                                           &languageRecognizer,
                                           &packageInstaller});

    // Feed address and key are chosen by the same flag, so a feed is paired with the key that
    // belongs to it.
    SignedFeedUpdater updater(
        http, SignedFeedUpdater::Config{hosted ? kHostedFeedURL : demo.updates.feedURL(),
                                        hosted ? hostedFeedPublicKey() : demo.updates.publicKeyBase64(),
                                        appVersion(), &compareSemver, !hosted});

    // The hot key: the X11 desktop's when there is one, else the simulated desktop's.
    std::unique_ptr<X11GlobalKeyMonitor> x11Keys;
    // "xcb" is Qt's X11 platform; the name is known once QApplication exists. On Wayland or
    // offscreen, or when opening yields null, the simulated monitor is used.
    if (QGuiApplication::platformName() == "xcb") x11Keys = X11GlobalKeyMonitor::open();
    // The cast gives both branches a common base type. The reference points into `x11Keys`, which
    // is declared before the delegate and so outlives it.
    GlobalKeyMonitor& keyMonitor = x11Keys ? static_cast<GlobalKeyMonitor&>(*x11Keys) : demo.keyMonitor;

    AppDelegate delegate(AppDelegate::Services{graph, updater, keyMonitor, notifications, authConfig,
                                               [](const std::string& text) {
                                                   // Written by length, so a zero byte in the text does
                                                   // not cut it short, and flushed at once so that a
                                                   // reader on a pipe need not wait for the exit.
                                                   std::fwrite(text.data(), 1, text.size(), stdout);
                                                   std::fflush(stdout);
                                               },
                                               &demo.world.desktop, &demo.world.desktop});
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate,
                     &AppDelegate::bringMainWindowForward);
    // Runs as the event loop ends, while the graph and the demo still exist; the delegate shuts
    // down before the plug-ins are stopped.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&] {
        delegate.applicationWillTerminate();
        demo.stopPlugins();
    });

    QTimer realTime;
    QObject::connect(&realTime, &QTimer::timeout, [&] { demo.keepUpWithRealTime(); });
    // Every 20 ms, about fifty times a second, on the main thread, so a long task there delays the
    // simulated world as well.
    realTime.start(20);

    // Declared outside the launch closure so that the thread can be joined after the event loop
    // has ended.
    std::thread demoSignIn;
    // A zero delay puts the launch in the first pass of the event loop. Run directly, a quit
    // requested during launch would be lost, since quitting has no effect before exec.
    QTimer::singleShot(0, &delegate, [&] {
        delegate.applicationDidFinishLaunching(QApplication::arguments());
        // A health run starts neither the demo plug-ins nor the sign-in.
        if (printHealth) return;
        // Asked after the launch above; without a bound port the plug-ins are not started. This
        // applies to hosted runs too.
        if (auto port = graph.link().server().boundPort()) demo.startPlugins(port);
        if (!hosted) {
            // The demo account signs in by itself, off the main thread.
            auto* auth = delegate.authService();
            // The closure owns its copies of the e-mail and password, but `auth` is a plain
            // pointer, so the service must outlive the thread.
            demoSignIn =
                std::thread([auth, email = std::string(sim::DemoSession::kDemoEmail),
                             password = demo.demoPassword()] { auth->signInQuietly(email, password); });
        }
    });
    int status = app.exec();
    // Joined before the return destroys the delegate and the graph; destroying a thread that is
    // still joinable would also terminate the process. Quitting therefore waits for a sign-in
    // under way. In hosted and health runs no thread was started, and there is nothing to join.
    if (demoSignIn.joinable()) demoSignIn.join();
    return status;
}
