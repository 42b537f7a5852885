// The application as ./scripts/run.sh starts it, on the embedded demo world: the window opens on
// the demo song, the companion instances are heard, the demo account signs in, and the banners of
// the published versions appear.
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <chrono>
#include <filesystem>
#include <thread>

#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/EnvironmentPluginFolders.hpp"
#include "adapters/LocalNotificationCenter.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "adapters/QtMainExecutor.hpp"
#include "adapters/SignedFeedUpdater.hpp"
#include "adapters/SignedPackageInstaller.hpp"
#include "app/AppDelegate.hpp"
#include "app/SemanticVersion.hpp"
#include "sim/demo/DemoSession.hpp"
#include "support/AppVersion.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

void ensureApplication() {
    // A process can hold only one QApplication, so later tests reuse the one that the first test
    // made.
    if (QCoreApplication::instance()) return;
    // A platform already chosen in the environment is respected; otherwise the windows are drawn
    // offscreen and no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt Quick takes the graphics API only before its first window exists, so this has to run
    // ahead of any delegate. The software renderer needs no GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // QApplication keeps referring to argc and argv for as long as it lives. It is never deleted
    // here, so both are static.
    static int argc = 1;
    static char name[] = "velmora-tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

TEST(EmbeddedDemo, OpensOnTheDemoSongWithItsPluginsHeardAndTheDemoAccountSignedIn) {
    ensureApplication();
    testing::ScopedSupportDir support;
    QtMainExecutor main;
    // Locals are destroyed in reverse order: the delegate goes first, then the updater and the
    // graph, and the demo world and the adapters handed to them go after that. Keep the
    // declarations in this order.
    sim::DemoSession demo;
    CurlHttpClient http;
    AsioLoopbackListener listener;
    MemoryDefaults defaults;
    LocalNotificationCenter notifications;
    // The lookup answers for the base address alone and reports every other name as unset, so the
    // endpoints do not depend on the environment of the machine that runs the test.
    auto endpoints = Backend::resolve([&](const char* name) -> std::optional<std::string> {
        if (std::string(name) == Backend::kBaseEnv) return demo.backend.baseURL();
        return std::nullopt;
    });
    AuthServiceConfig auth;
    auth.supabaseURL = demo.signIn.baseURL();
    auth.supabaseAnonKey = sim::StandInSignIn::kApiKey;
    // The ports are given by position, with the demo desktop filling three of them. A port
    // inserted in the middle shifts everything after it, here and in the wizard test.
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
                                           0,
                                           [] { return true; },
                                           true,
                                           {}});
    SignedFeedUpdater updater(
        http, {demo.updates.feedURL(), demo.updates.publicKeyBase64(), appVersion(), &compareSemver, true});
    AppDelegate delegate({graph, updater, demo.keyMonitor, notifications, auth, {}});
    delegate.applicationDidFinishLaunching({"velmora"});
    // The plug-ins need the port the server is actually bound to, so it is asked for only after
    // the launch.
    demo.startPlugins(graph.link().server().boundPort());
    // Signing in runs on a second thread so that this one can go on processing events meanwhile.
    // Nothing before the join below may leave the function, as an ASSERT would: destroying a
    // thread that was not joined ends the process.
    std::thread signIn(
        [&] { delegate.authService()->signInQuietly(sim::DemoSession::kDemoEmail, demo.demoPassword()); });

    auto* model = delegate.mainWindowModel();
    bool settled = false;
    // Up to 800 rounds with a pause of 10 ms give at least 8 seconds before giving up. Each round
    // handles the pending events first and then reads the model.
    for (int i = 0; i < 800 && !settled; ++i) {
        QCoreApplication::processEvents();
        demo.keepUpWithRealTime();
        // All four conditions have to hold in the same round, since the song, the plug-ins, the
        // sign-in and the banners arrive independently.
        settled = model->projectName() == "Midnight Drive" && model->livePluginCount() == 4 &&
                  model->signedIn() && model->versionBanners().size() >= 1;
        if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    signIn.join();
    // The conditions are checked again one by one, so that a wait that ran out shows which part
    // did not arrive.
    EXPECT_EQ(model->projectName(), "Midnight Drive");
    EXPECT_TRUE(model->trackNames().contains("Lead Vox"));
    EXPECT_EQ(model->livePluginCount(), 4);
    EXPECT_EQ(model->userEmail(), sim::DemoSession::kDemoEmail);
    ASSERT_GE(model->versionBanners().size(), 1);  // the published 0.2.0 is newer than this build
    EXPECT_TRUE(model->versionBanners()[0].toMap()["text"].toString().contains(
        sim::DemoSession::kPublishedAppVersion));

    // The resize is followed by a round of events so that it is handled before the picture is
    // taken.
    delegate.mainWindow()->resize(760, 560);
    QCoreApplication::processEvents();
    auto folder = std::filesystem::path(VELMORA_TEST_OUTPUT_DIR) / "screens";
    std::filesystem::create_directories(folder);
    // grab() renders the window into an image, and save() picks the format from the ".png" ending
    // and returns false when the file cannot be written.
    EXPECT_TRUE(
        delegate.mainWindow()->grab().save(QString::fromStdString((folder / "app-demo.png").string())));
    // The plug-ins were started on this application's port, so they stop before it does.
    demo.stopPlugins();
    delegate.applicationWillTerminate();
}

TEST(EmbeddedDemo, SetupWizardInstallsThePublishedPluginPackageIntoThePluginFolder) {
    ensureApplication();
    testing::ScopedSupportDir support;
    // The home, system and download folders all lie inside this temporary directory, so the
    // package is not installed into the real plug-in folders of the machine.
    testing::TempDir machine;
    QtMainExecutor main;
    sim::DemoSession demo;
    CurlHttpClient http;
    AsioLoopbackListener listener;
    MemoryDefaults defaults;
    LocalNotificationCenter notifications;
    EnvironmentPluginFolders folders((machine.path() / "home").string(),
                                     (machine.path() / "system").string());
    // This one path serves twice: the installer gets it as its target, and the last check looks
    // there for the result.
    const auto components = machine.path() / "home/Library/Audio/Plug-Ins/Components";
    SignedPackageInstaller installer(http, {demo.updates.publicKeyBase64(), components,
                                            machine.path() / "downloads", "Velmora.component", true});
    auto endpoints = Backend::resolve([&](const char* name) -> std::optional<std::string> {
        if (std::string(name) == Backend::kBaseEnv) return demo.backend.baseURL();
        return std::nullopt;
    });
    // Unlike in the test above, the callback answers false, and the list goes on with the
    // notifications, the plug-in folders, a null entry and the installer.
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
                                           0,
                                           [] { return false; },
                                           true,
                                           {},
                                           &notifications,
                                           &folders,
                                           nullptr,
                                           &installer});
    SignedFeedUpdater updater(
        http, {demo.updates.feedURL(), demo.updates.publicKeyBase64(), appVersion(), &compareSemver, true});
    AuthServiceConfig auth;
    auth.supabaseURL = demo.signIn.baseURL();
    AppDelegate delegate({graph, updater, demo.keyMonitor, notifications, auth, {}});
    delegate.applicationDidFinishLaunching({"velmora"});

    auto* wizard = delegate.onboarding();
    // The test stops here if there is no wizard, because everything below uses the pointer.
    ASSERT_NE(wizard, nullptr);
    wizard->wizardDidAppear();
    // The pages are walked one at a time, as a user would. A page that does not allow going on
    // fails the test by name and does not leave the loop running forever.
    while (wizard->currentPage() != OnboardingPage::installPluginFile) {
        ASSERT_TRUE(wizard->canAdvance()) << caseName(wizard->currentPage());
        wizard->advance();
    }
    // Arriving at the page installs nothing by itself; the state stays idle until the install is
    // asked for.
    EXPECT_EQ(wizard->probeState(OnboardingPage::installPluginFile).kind, PageProbeState::Kind::idle);
    wizard->runPluginFileInstall();
    const auto page = OnboardingPage::installPluginFile;
    // The wait ends on success, on failure or after 1000 rounds, which is at least 10 seconds. A
    // failure ends it early, and the text check below then reports it.
    for (int i = 0; i < 1000 && !wizard->probeState(page).isPassed() && !wizard->probeState(page).isFailed();
         ++i) {
        QCoreApplication::processEvents();
        demo.keepUpWithRealTime();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The exact sentence proves both the success and the published version. If it differs, the
    // page's headline and detail are printed to tell why.
    EXPECT_EQ(wizard->probeState(page).text, std::string("Velmora plugin ") +
                                                 sim::DemoSession::kPublishedPluginVersion +
                                                 " is installed. Click Next.")
        << wizard->probeState(page).headline << ": " << wizard->probeState(page).detail;
    // The message alone does not prove an installation, so a file deep inside the bundle is looked
    // up on disk.
    EXPECT_TRUE(std::filesystem::is_regular_file(components / "Velmora.component/Contents/Info.plist"));
    // This closes what wizardDidAppear opened, and it comes before the application itself ends.
    wizard->wizardWillDisappear();
    delegate.applicationWillTerminate();
}

}  // namespace
}  // namespace velmora
