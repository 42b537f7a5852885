// The application delegate on the offscreen platform over the whole service graph, the simulated
// workstation and the stand-in services: the launch sequence, the menu, the hot key, the About
// panel, launch telemetry, the version banners and the main window's screenshot.
#include "app/AppDelegate.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapters/AsioLoopbackListener.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/LocalNotificationCenter.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "adapters/QtMainExecutor.hpp"
#include "adapters/SignedFeedUpdater.hpp"
#include "app/OutdatedVersionBanner.hpp"
#include "app/SingleInstance.hpp"
#include "app/WindowLayout.hpp"
#include "base/ScopeExit.hpp"
#include "logic/LogicInspector.hpp"
#include "networking/KeychainStore.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "platform/Events.hpp"
#include "sim/SimWorld.hpp"
#include "sim/demo/DemoSong.hpp"
#include "sim/desktop/SimGlobalKeyMonitor.hpp"
#include "sim/permissions/SimulatedScreenCapturePermission.hpp"
#include "sim/standins/PluginPackage.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "sim/standins/StandInSignIn.hpp"
#include "sim/standins/StandInUpdateFeed.hpp"
#include "support/AppVersion.hpp"
#include "support/Preferences.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/Sanitizer.hpp"
#include "testing/SimLogicServices.hpp"
#include "testing/TempDir.hpp"
#include "testing/Watchdog.hpp"

namespace velmora {
namespace {

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "velmora-tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // kept for the whole test program
}

// Any thread may ask whether it runs on the main one (the install job's input shield does); a thread
// Qt did not start is answered without Qt making a record of it, which memory running out there
// could not survive.
TEST(QtMainExecutorThreads, AThreadQtDidNotStartIsAnsweredWithoutAllocating) {
    ensureApplication();
    QtMainExecutor main;
    EXPECT_TRUE(main.isMainThread());
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    bool answer = true;
    std::size_t failed = 0;
    std::thread([&] {
        const std::size_t before = testing::nthAllocationsFailed();
        testing::failNthAllocationOnThisThread(1);
        answer = main.isMainThread();
        testing::failNthAllocationOnThisThread(0);
        failed = testing::nthAllocationsFailed() - before;
    }).join();
    EXPECT_FALSE(answer);
    EXPECT_EQ(failed, 0u);
}

struct DelegateFixture : ::testing::Test {
    DelegateFixture() { ensureApplication(); }

    testing::ScopedSupportDir support;
    sim::SimWorld world{sim::DemoSong::scenario()};
    sim::SimulatedScreenCapturePermission screenCapture{true};
    sim::SimGlobalKeyMonitor keyMonitor{world.desktop};
    MemoryDefaults defaults;
    LocalNotificationCenter notifications;
    sim::StandInBackend backend;
    sim::StandInSignIn signIn{world.clock};
    sim::StandInUpdateFeed feed;
    CurlHttpClient http;
    AsioLoopbackListener listener;
    QtMainExecutor main;
    std::string printed;
    std::unique_ptr<ServiceGraph> graph;
    std::unique_ptr<SignedFeedUpdater> updater;
    std::unique_ptr<AppDelegate> delegate;

    void versions(nlohmann::json doc) {
        backend.setDefaultReply(sim::StandInBackend::kVersionsPath, sim::ScriptedReply::json(doc));
    }

    void makeDelegate() {
        auto endpoints = Backend::resolve([&](const char* name) -> std::optional<std::string> {
            if (std::string(name) == Backend::kBaseEnv) return backend.baseURL();
            return std::nullopt;
        });
        if (!graph) {
            ServiceGraph::Ports ports{world.clock,
                                      main,
                                      world.ax,
                                      world.desktop,
                                      world.desktop,
                                      world.desktop,
                                      screenCapture,
                                      http,
                                      listener,
                                      defaults,
                                      endpoints,
                                      0,
                                      [] { return true; },
                                      true,
                                      support.path() / "updates"};
            ports.pluginPackagePublicKeyBase64 = feed.publicKeyBase64();  // the plug-in's packages too
            graph = std::make_unique<ServiceGraph>(std::move(ports));
            updater = std::make_unique<SignedFeedUpdater>(
                http, SignedFeedUpdater::Config{feed.feedURL(), feed.publicKeyBase64(), appVersion(), true});
        }
        AuthServiceConfig auth;
        auth.supabaseURL = signIn.baseURL();
        delegate = std::make_unique<AppDelegate>(
            AppDelegate::Services{*graph, *updater, keyMonitor, notifications, auth,
                                  [this](const std::string& text) { printed += text; }, &world.desktop,
                                  &world.desktop, std::nullopt});
    }

    void launch(QStringList arguments = {"velmora"}) {
        makeDelegate();
        delegate->applicationDidFinishLaunching(arguments);
    }

    template <typename Done>
    bool pumpUntil(Done done, int ms = 30000) {
        for (int i = 0; i < ms * testing::kWaitStretch / 10; ++i) {
            QCoreApplication::processEvents();
            world.main.drain();
            if (done()) return true;
            world.main.waitForWork(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The launch events; the login screen's sign-in funnel ("app_auth") is left out.
    std::vector<std::string> trackedEvents() {
        std::vector<std::string> events;
        for (const auto& r : backend.requests(sim::StandInBackend::kTrackEventPath)) {
            auto type = r.json().value("event_type", "");
            if (type != "app_auth") events.push_back(type);
        }
        return events;
    }

    ~DelegateFixture() override {
        delegate.reset();
        updater.reset();
        graph.reset();
    }
};

TEST_F(DelegateFixture, LaunchWithPrintHealthRunsTheWholeSequenceFirst) {
    launch({"velmora", "--print-health"});
    // Menus, services, window and hot key exist before the document is printed.
    ASSERT_NE(delegate->mainWindow(), nullptr);
    EXPECT_TRUE(delegate->mainWindow()->isVisible());
    EXPECT_EQ(delegate->mainWindow()->windowTitle(), "Velmora");
    EXPECT_EQ(delegate->mainWindow()->minimumSize(), QSize(520, 400));
    EXPECT_NE(graph->link().server().boundPort(), 0);
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), '\n');
    auto doc = nlohmann::json::parse(printed);
    EXPECT_EQ(doc["appName"], "Velmora");
    EXPECT_EQ(doc["logic"]["focusedWindowTitle"], "Midnight Drive - Tracks");

    // Quitting runs the termination, which closes the local server.
    auto port = graph->link().server().boundPort();
    delegate->applicationWillTerminate();
    EXPECT_TRUE(delegate->terminated());
    EXPECT_FALSE(graph->versionCheckService().ticking());
    CurlHttpClient probe;
    HttpRequest health;
    health.method = "GET";
    health.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    health.timeout = std::chrono::seconds(2);
    EXPECT_FALSE(probe.send(health).ok());
}

TEST_F(DelegateFixture, MainMenuHasTheItemsKeysAndLinks) {
    launch();
    auto* bar = delegate->mainWindow()->menuBar();
    ASSERT_NE(bar, nullptr);
    struct Item {
        QString menu;
        QString title;
        QKeySequence key;
    };
    std::vector<Item> expected = {
        {"Velmora", "About Velmora", {}},
        {"Velmora", "Check for Updates…", {}},
        {"Velmora", "Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {"Velmora", "Quit Velmora", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"Edit", "Undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {"Edit", "Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {"Edit", "Cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
        {"Edit", "Copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"Edit", "Paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
        {"Edit", "Select All", QKeySequence(Qt::CTRL | Qt::Key_A)},
        {"Window", "Minimize", QKeySequence(Qt::CTRL | Qt::Key_M)},
        {"Window", "Zoom", {}},
        {"Window", "Arrange Logic and Velmora Side by Side", {}},
        {"Window", "Bring All to Front", {}},
        {"Help", "How Velmora Works", {}},
        {"Help", "Velmora Help", {}},
        {"Help", "Report a Bug", {}},
        {"Help", "Privacy Policy", {}},
        {"Help", "Terms of Service", {}},
    };
    std::vector<Item> actual;
    QStringList menus;
    for (QAction* top : bar->actions()) {
        menus << top->text();
        for (QAction* item : top->menu()->actions())
            if (!item->isSeparator()) actual.push_back({top->text(), item->text(), item->shortcut()});
    }
    EXPECT_EQ(menus, (QStringList{"Velmora", "Edit", "Window", "Help"}));
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].menu, expected[i].menu);
        EXPECT_EQ(actual[i].title, expected[i].title);
        EXPECT_EQ(actual[i].key, expected[i].key) << expected[i].title.toStdString();
    }

    // The Help links open in the default browser or mail program; nothing else is opened.
    for (QAction* top : bar->actions())
        if (top->text() == "Help")
            for (QAction* item : top->menu()->actions())
                if (item->text() == "Report a Bug" || item->text() == "Privacy Policy") item->trigger();
    EXPECT_EQ(world.desktop.openedURLs(),
              (std::vector<std::string>{"mailto:support@velmora.app?subject=Velmora%20bug%20report",
                                        "https://velmora.app/privacy"}));
    delegate->openRepresentedURL("javascript:alert(1)");
    delegate->openRepresentedURL("");
    EXPECT_EQ(world.desktop.openedURLs().size(), 2u);

    // Settings and the tutorial are notifications for the root view.
    std::vector<std::string> posted;
    auto a = notifications.addObserver(AppDelegate::kOpenSettingsNotification,
                                       [&](const auto&, const auto&) { posted.push_back("settings"); });
    auto b = notifications.addObserver(AppDelegate::kOpenHowItWorksNotification,
                                       [&](const auto&, const auto&) { posted.push_back("how"); });
    delegate->openSettings();
    delegate->openHowItWorks();
    pumpUntil([&] { return posted.size() == 2; });
    EXPECT_EQ(posted, (std::vector<std::string>{"settings", "how"}));
}

TEST_F(DelegateFixture, HotKeyNeedsControlAndOptionWithL) {
    struct Case {
        std::uint64_t flags;
        bool brings;
    };
    for (auto c : {Case{EventFlags::Control | EventFlags::Option, true},
                   Case{EventFlags::Control | EventFlags::Option | EventFlags::Shift, true},
                   Case{EventFlags::Option, false}, Case{EventFlags::Control, false}}) {
        EXPECT_EQ(AppDelegate::matchesHotKey({37, c.flags}), c.brings);
        EXPECT_FALSE(AppDelegate::matchesHotKey({38, c.flags}));
    }
    launch();
    auto* window = delegate->mainWindow();
    window->showMinimized();
    world.desktop.userKey(37, EventFlags::Option);
    pumpUntil([] { return false; }, 100);
    EXPECT_TRUE(window->isMinimized());
    world.desktop.userKey(37, EventFlags::Control | EventFlags::Option | EventFlags::Shift);
    EXPECT_TRUE(pumpUntil([&] { return !window->isMinimized(); }));
}

TEST_F(DelegateFixture, AboutPanelIsMadeOnceAndReused) {
    launch();
    delegate->showCustomAboutPanel();
    QWidget* first = delegate->aboutPanel();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), "About Velmora");
    EXPECT_EQ(first->size(), QSize(320, 380));
    first->hide();
    delegate->showCustomAboutPanel();
    EXPECT_EQ(delegate->aboutPanel(), first);
    EXPECT_TRUE(first->isVisible());
}

TEST_F(DelegateFixture, AppOpenedIsReportedOnceBeforeSetupAndLaunchEveryTime) {
    launch();
    ASSERT_TRUE(pumpUntil([&] { return trackedEvents().size() == 2; }));
    // Each event is sent on its own, so they may reach the backend in either order.
    auto first = trackedEvents();
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"app_launch", "didadirad_app_opened"}));
    nlohmann::json launchEvent;
    for (const auto& r : backend.requests(sim::StandInBackend::kTrackEventPath))
        if (r.json().value("event_type", "") == "app_launch") launchEvent = r.json();
    EXPECT_EQ(launchEvent["metadata"]["signed_in"], false);
    EXPECT_EQ(launchEvent["metadata"]["setup_done"], false);
    EXPECT_EQ(launchEvent["metadata"]["logic_running"], true);
    EXPECT_EQ(launchEvent["metadata"]["logic_version"], sim::DemoSong::kLogicVersion);

    // A second launch of the same user.
    delegate.reset();
    backend.clearRequests();
    launch();
    ASSERT_TRUE(pumpUntil([&] { return trackedEvents().size() == 1; }));
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(trackedEvents(), (std::vector<std::string>{"app_launch"}));
}

// A backend that holds every product event: each launch event still goes out, the workstation is
// still read, and quitting gives the held events up instead of waiting for them.
TEST_F(DelegateFixture, AHeldTelemetryEndpointHoldsUpNeitherTheOtherEventsNorTheWorkstationNorQuit) {
    std::atomic<bool> release{false};
    backend.setDefaultReply(sim::StandInBackend::kTrackEventPath,
                            sim::ScriptedReply::json({{"ok", true}})
                                .heldUntil([&] { return release.load(); }, std::chrono::minutes(2)));
    launch();
    // "didadirad_app_opened", "app_launch" and the sign-in screen's first "app_auth", all held at once.
    EXPECT_TRUE(backend.waitForRequests(sim::StandInBackend::kTrackEventPath, 3, std::chrono::seconds(30)));

    ASSERT_TRUE(pumpUntil([&] { return delegate->mainWindowModel()->projectName() == "Midnight Drive"; }));
    world.logic.quit();
    EXPECT_TRUE(pumpUntil([&] { return delegate->mainWindowModel()->projectName().isEmpty(); }, 15000))
        << "the workstation was not read again";

    EXPECT_TRUE(testing::endsWithoutRelease([&] { delegate.reset(); }, [&] { release = true; }))
        << "quitting waited for the held events";
    release = true;
}

// Quitting waits neither for the versions document nor for the sign-in service: the version check's
// fetch, the refresh that a launch with a stored session starts and the launch event's token lookup
// that joins it are all given up when the application goes.
struct HeldQuitFixture : DelegateFixture {
    // Shared with the stand-ins' held answers, which may look at it after this object has gone.
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    ~HeldQuitFixture() override { *release = true; }
    std::function<bool()> released() const {
        return [flag = release] { return flag->load(); };
    }

    // Quits (the delegate, then the graph with its services) and tells whether that waited for the
    // held exchange; prints how long it took.
    bool quitsWithoutWaiting() {
        const auto started = std::chrono::steady_clock::now();
        const bool quick = testing::endsWithoutRelease(
            [&] {
                delegate.reset();
                updater.reset();
                graph.reset();
            },
            [&] { *release = true; });
        std::printf("quit took %.2f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        return quick;
    }
};

TEST_F(HeldQuitFixture, AHeldVersionsDocumentDoesNotHoldQuit) {
    backend.setDefaultReply(sim::StandInBackend::kVersionsPath,
                            sim::ScriptedReply::json({{"didadirad_latest", "0.2.0"}})
                                .heldUntil(released(), std::chrono::minutes(2)));
    launch();
    ASSERT_TRUE(backend.waitForRequests(sim::StandInBackend::kVersionsPath, 1, std::chrono::seconds(30)));
    EXPECT_TRUE(quitsWithoutWaiting()) << "quitting waited for the versions document";
}

TEST_F(HeldQuitFixture, AHeldSignInRefreshDoesNotHoldQuit) {
    // A stored session whose access token has expired: the launch refreshes it, and the launch event
    // asks for a valid token, which waits for that refresh.
    signIn.addUser("held@velmora.app", "password1");
    signIn.setAccessTokenLifetime(-Clock::seconds(60));
    const auto tokens = signIn.issueTokens("held@velmora.app");
    KeychainStore::update([&](KeychainStore::Contents& c) {
        c[KeychainStore::kAccessTokenKey] = tokens.access;
        c[KeychainStore::kRefreshTokenKey] = tokens.refresh;
        return true;
    });
    signIn.enqueue(
        sim::StandInSignIn::kTokenPath,
        sim::ScriptedReply::json({{"error", "held"}}).heldUntil(released(), std::chrono::minutes(2)));
    launch();
    ASSERT_TRUE(pumpUntil([&] { return !signIn.requests().empty(); }, 30000));
    EXPECT_TRUE(quitsWithoutWaiting()) << "quitting waited for the sign-in service";
}

// A fresh profile raises the setup gate with a wizard over the application's services: its events go
// to the backend's track-event endpoint and its first-launch event carries this machine's snapshot.
TEST_F(DelegateFixture, AFreshProfileGetsTheSetupWizardOverTheServices) {
    launch();
    EXPECT_EQ(delegate->windowGates().screen(), "setup");
    auto* wizard = delegate->onboarding();
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->currentPage(), OnboardingPage::welcome);
    EXPECT_FALSE(wizard->isRunningFromDiskImageOrTranslocated());

    wizard->wizardDidAppear();
    ASSERT_TRUE(pumpUntil([&] {
        auto events = trackedEvents();
        return std::find(events.begin(), events.end(), "didadirad_first_launch") != events.end();
    }));
    for (const auto& r : backend.requests(sim::StandInBackend::kTrackEventPath))
        if (r.json().value("event_type", "") == "didadirad_first_launch") {
            EXPECT_EQ(r.json()["metadata"]["logic_running"], true);
            EXPECT_EQ(r.json()["metadata"]["logic_version"], sim::DemoSong::kLogicVersion);
        }

    // A Logic check runs off the GUI thread against the Logic the application reads and its outcome
    // comes back to the wizard.
    wizard->runEnglishLogicCheck();
    ASSERT_TRUE(pumpUntil([&] {
        return !(wizard->probeState(OnboardingPage::englishLogic).kind == PageProbeState::Kind::probing);
    }));
    EXPECT_TRUE(wizard->probeState(OnboardingPage::englishLogic).isPassed())
        << wizard->probeState(OnboardingPage::englishLogic).headline;
    wizard->wizardWillDisappear();

    // Setup finished on an earlier launch: no gate.
    delegate.reset();
    OnboardingFlags::setSetupCompletedAt(defaults, world.clock.wallNow());
    launch();
    EXPECT_NE(delegate->windowGates().screen(), "setup");
}

TEST_F(DelegateFixture, FirstCompletedSetupOpensThePacedTutorialUntilItIsFinished) {
    launch();
    auto& gates = delegate->windowGates();
    ASSERT_EQ(gates.screen(), "setup");
    // The wizard's last page marks the tutorial due and hands over.
    defaults.set(OnboardingFlags::kHowItWorksPendingKey, true);
    OnboardingFlags::setSetupCompletedAt(defaults, world.clock.wallNow());
    gates.setNeedsOnboarding(false);
    EXPECT_EQ(gates.screen(), "howItWorks");
    EXPECT_TRUE(gates.howItWorksPaced());

    // Left unfinished, it comes back paced at the next launch.
    delegate.reset();
    launch();
    EXPECT_EQ(delegate->windowGates().screen(), "howItWorks");
    EXPECT_TRUE(delegate->windowGates().howItWorksPaced());
    delegate->windowGates().finishHowItWorks();
    EXPECT_EQ(delegate->windowGates().screen(), "main");
    EXPECT_FALSE(defaults.boolean(OnboardingFlags::kHowItWorksPendingKey));

    // From the Help menu: unpaced, and finishing it changes nothing stored.
    delegate->windowGates().reopenHowItWorks();
    EXPECT_EQ(delegate->windowGates().screen(), "howItWorks");
    EXPECT_FALSE(delegate->windowGates().howItWorksPaced());
    delegate->windowGates().finishHowItWorks();
    EXPECT_EQ(delegate->windowGates().screen(), "main");

    // A re-run setup does not bring the tutorial back once it was finished.
    delegate->windowGates().rerunSetup();
    delegate->windowGates().setNeedsOnboarding(false);
    EXPECT_EQ(delegate->windowGates().screen(), "main");
}

TEST_F(DelegateFixture, VersionHeadersNameTheOldestLivePluginAndLogic) {
    launch();
    auto live = [&](const std::string& id, std::optional<std::string> version) {
        TrackAnalysisState state;
        state.id = id;
        state.pluginVersion = std::move(version);
        state.lastUpdateTime = world.clock.now();
        graph->link().updateTrackAnalysis(id, state);
    };
    auto headers = delegate->versionHeaders();
    EXPECT_EQ(headers["X-Velmora-Version"], appVersion());
    EXPECT_FALSE(headers.count("X-Velmora-Plugin-Version"));
    EXPECT_EQ(headers["X-Velmora-Logic-Version"], sim::DemoSong::kLogicVersion);
    live("a", "1.10.0");
    live("b", "1.4.2");
    EXPECT_EQ(delegate->versionHeaders()["X-Velmora-Plugin-Version"], "1.4.2");
    live("c", std::nullopt);
    EXPECT_EQ(delegate->versionHeaders()["X-Velmora-Plugin-Version"], "0.0.0");
}

TEST_F(DelegateFixture, VersionCheckAgainstTheStandInRaisesTheBannersAndInstallsThePackage) {
    const std::string package = sim::PluginPackage::build(sim::PluginPackage::component("1.5.0"));
    auto url = feed.serveSigned("/p/Velmora-Plugin-1.5.0.pkg", package);
    versions({{"didadirad_latest", "9.0.0"},
              {"didadirad_minimum_supported", "0.0.1"},
              {"plugin_latest", "1.5.0"},
              {"plugin_minimum_supported", "1.0.0"},
              {"plugin_pkg_url", url},
              {"plugin_pkg_sha256", PluginUpdateService::sha256Hex(package)}});
    makeDelegate();
    TrackAnalysisState old;
    old.id = "lead";
    old.pluginVersion = "0.9.0";
    old.lastUpdateTime = world.clock.now();
    graph->link().updateTrackAnalysis("lead", old);
    delegate->applicationDidFinishLaunching({"velmora"});

    auto* model = delegate->mainWindowModel();
    auto rowText = [&](int i) { return model->versionBanners()[i].toMap()["text"].toString().toStdString(); };
    ASSERT_TRUE(pumpUntil([&] {
        return model->versionBanners().size() == 2 &&
               model->versionBanners()[1].toMap()["action"].toString() == "Install";
    })) << (model->versionBanners().isEmpty() ? std::string("no banner") : rowText(0));
    EXPECT_EQ(rowText(0), "Velmora is on " + appVersion() +
                              "; 9.0.0 is available. Click Velmora → Check for Updates in the menu bar.");
    EXPECT_TRUE(model->versionBanners()[1].toMap()["blocking"].toBool());
    EXPECT_EQ(rowText(1),
              "Velmora plugin 0.9.0 is too old. Quit Logic, then click Install to apply. Audio analysis is "
              "disabled "
              "until you update.");

    delegate->mainWindow()->resize(700, 520);
    pumpUntil([] { return false; }, 200);
    auto folder = std::filesystem::path(VELMORA_TEST_OUTPUT_DIR) / "screens";
    std::filesystem::create_directories(folder);
    auto shot = folder / "app-main-window-banners.png";
    ASSERT_TRUE(delegate->mainWindow()->grab().save(QString::fromStdString(shot.string())));

    // Install, then the application row dismissed: only the installing plug-in row is left.
    model->performBannerAction(static_cast<int>(OutdatedVersionBanner::Kind::plugin));
    model->dismissBanner(static_cast<int>(OutdatedVersionBanner::Kind::application));
    ASSERT_EQ(model->versionBanners().size(), 1);
    EXPECT_EQ(rowText(0),
              "Plugin update 1.5.0 is installing. Quit Logic and reopen to finish. Audio analysis is "
              "disabled until "
              "you update.");
    ASSERT_EQ(world.desktop.openedFiles().size(), 1u);
    EXPECT_EQ(std::filesystem::path(world.desktop.openedFiles()[0]).filename(), "Velmora-Plugin-1.5.0.pkg");
}

TEST_F(DelegateFixture, AboutPanelReportsATamperedApplicationUpdateAsRefused) {
    feed.publish("9.9.9");
    feed.tamper("9.9.9");
    launch();
    delegate->checkForUpdates();
    auto* model = delegate->mainWindowModel();
    ASSERT_TRUE(pumpUntil([&] { return model->updateStatus().contains("refused"); }))
        << model->updateStatus().toStdString();
    EXPECT_EQ(model->updateStatus(), "Velmora 9.9.9 was refused: its package failed verification.");
}

// Side by side: the application's window is found by its title while it is hidden, Logic's window is
// placed first and the application's second, and the answer says whether Logic's window was placed
// (the application's window moves either way).
TEST(WindowLayoutArrange, PlacesLogicFirstThenTheHiddenWindowAndAnswersWhetherLogicWasPlaced) {
    ensureApplication();
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "Logic refuses the move" : "Logic moves");
        sim::SimWorld world{sim::ScenarioBuilder().project("Song").track("Kick").build()};
        LogicInspector inspector{testing::logicServices(world)};
        QWidget window;
        window.setWindowTitle("Velmora");
        const QRect start(10, 10, 300, 200);
        window.setGeometry(start);
        ASSERT_FALSE(window.isVisible());
        ASSERT_EQ(WindowLayout::mainWindow(), &window);
        std::optional<QRect> appWhileLogicMoved;
        world.ax.addFault([&](const sim::SimNode&, const std::string& attribute) -> std::optional<AXError> {
            if (attribute != "AXPosition" && attribute != "AXSize") return std::nullopt;
            if (!appWhileLogicMoved) appWhileLogicMoved = window.geometry();
            return refused ? std::optional<AXError>(AXError::CannotComplete) : std::nullopt;
        });
        testing::ScopedCapturingLog log;
        const bool placed = WindowLayout::arrangeSideBySide(inspector);
        EXPECT_EQ(placed, !refused);
        ASSERT_TRUE(appWhileLogicMoved.has_value());
        EXPECT_EQ(*appWhileLogicMoved, start) << "Logic's window goes first";
        QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(window.geometry(), WindowLayout::sideBySideFrames(screen->availableGeometry()).app);
        EXPECT_EQ(log->contains("[layout] Logic window not placed (not running, or AX refused); Velmora "
                                "placed on the right anyway"),
                  refused);
    }
}

// A stored frame against the screens connected now: kept where it was while its title bar is inside the
// screens' usable areas taken together and its height fits each screen the bar is on; else on the
// screen holding most of its title bar (the primary when none does), cut to its size and moved wholly
// inside. No screen, no frame.
TEST(WindowLayoutReachable, KeepsAFrameThatFitsAndBringsAnyOtherOntoAScreen) {
    const QRect left(0, 25, 1600, 875);      // the primary, under a menu bar
    const QRect right(1600, 0, 1280, 1024);  // a second screen to its right
    const int max = std::numeric_limits<int>::max();
    struct Case {
        const char* what;
        std::array<int, 4> stored;  // x, y, width, height (no QRect: its far edge could overflow)
        std::vector<QRect> areas;
        std::size_t primary;
        std::optional<QRect> placed;
    };
    const Case cases[] = {
        {"fits the primary", {100, 100, 800, 600}, {left, right}, 0, QRect(100, 100, 800, 600)},
        {"fits the second screen", {2000, 100, 800, 600}, {left, right}, 0, QRect(2000, 100, 800, 600)},
        {"title bar inside, the rest hanging below",
         {100, 800, 800, 600},
         {left},
         0,
         QRect(100, 800, 800, 600)},
        {"far off the top left", {-3000, -3000, 800, 600}, {left, right}, 0, QRect(0, 25, 800, 600)},
        {"far above", {0, -30000, 800, 600}, {left, right}, 0, QRect(0, 25, 800, 600)},
        {"none holds it: the primary, second in the list",
         {-3000, 5000, 800, 600},
         {right, left},
         1,
         QRect(0, 300, 800, 600)},
        {"under the menu bar", {300, 10, 800, 600}, {left}, 0, QRect(300, 25, 800, 600)},
        {"larger than the screen", {0, 0, 5000, 5000}, {left}, 0, left},
        {"taller than the screen", {100, 100, 800, 1000}, {left}, 0, QRect(100, 25, 800, 875)},
        {"on a screen since removed", {2000, 100, 800, 600}, {left}, 0, QRect(800, 100, 800, 600)},
        {"across two screens, mostly the second",
         {1300, 100, 800, 600},
         {left, right},
         0,
         QRect(1300, 100, 800, 600)},
        {"across two screens, mostly the first",
         {1200, 100, 800, 600},
         {left, right},
         0,
         QRect(1200, 100, 800, 600)},
        {"across two screens, too tall for the first",
         {1300, 100, 800, 950},
         {left, right},
         0,
         QRect(1600, 74, 800, 950)},
        {"across a gap between two screens",
         {1300, 100, 800, 600},
         {left, QRect(1700, 0, 1280, 1024)},
         0,
         QRect(1700, 100, 800, 600)},
        {"across two screens, its title bar above the first's area",
         {1300, 10, 800, 600},
         {left, right},
         0,
         QRect(1600, 10, 800, 600)},
        {"at the end of the integer range",
         {max - 100, max - 100, 800, 600},
         {left},
         0,
         QRect(800, 300, 800, 600)},
        {"no screen", {100, 100, 800, 600}, {}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [x, y, width, height] = c.stored;
        EXPECT_EQ(WindowLayout::reachableFrame(x, y, width, height, c.areas, c.primary), c.placed);
    }
}

// The consent alert the window shows, once it is on screen.
QMessageBox* consentAlert() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->objectName() == "audioConsentAlert" && box->isVisible())
            return box;
    if (auto* window = QApplication::activeWindow())
        if (auto* box = window->findChild<QMessageBox*>("audioConsentAlert"); box && box->isVisible())
            return box;
    return nullptr;
}

QAbstractButton* buttonNamed(QMessageBox* box, const QString& label) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == label) return b;
    return nullptr;
}

TEST_F(DelegateFixture, TheChatHooksRaiseTheShieldOverLogicAndTheWindowShowsIt) {
    launch();
    auto& hooks = graph->chatHooks;
    ASSERT_TRUE(hooks.beginLogicOps && hooks.endLogicOps);
    ASSERT_NE(delegate->inputShield(), nullptr);
    auto logic = LogicInspector::findLogic(world.desktop);
    ASSERT_TRUE(logic);
    world.desktop.activate(logic->pid);

    // The tool dispatch raises it from the turn's thread; the work lands on the main thread.
    std::thread([&] { hooks.beginLogicOps(); }).join();
    ASSERT_TRUE(pumpUntil([&] { return delegate->shieldIndicator().raised(); }));
    EXPECT_TRUE(delegate->inputShield()->isRaised());
    EXPECT_FALSE(world.desktop.openOverlays().empty());
    std::thread([&] { hooks.endLogicOps(); }).join();
    ASSERT_TRUE(pumpUntil([&] { return !delegate->shieldIndicator().raised(); }));
    EXPECT_TRUE(world.desktop.openOverlays().empty());

    // The other hooks reach their owners.
    auto& inspector = graph->pluginInspector();
    inspector.currentView = PluginViewPreference::controls;
    inspector.cachedDepValues["mode"] = "Platinum";
    hooks.clearPluginInspectorTurnState();
    EXPECT_FALSE(inspector.currentView.has_value());
    EXPECT_TRUE(inspector.cachedDepValues.empty());
    EXPECT_TRUE(hooks.shareConversations());
    defaults.set(PrivacyPreferences::kShareKey, false);
    EXPECT_FALSE(hooks.shareConversations());
    EXPECT_NE(hooks.axStateDump(4000).find("Logic"), std::string::npos);

    // They stay safe to call once the window's delegate is gone (the graph keeps them).
    delegate.reset();
    hooks.beginLogicOps();
    hooks.endLogicOps();
    hooks.activateApplication();
    pumpUntil([] { return false; }, 50);
}

TEST_F(DelegateFixture, TheAnalyzeConsentIsAskedInTheWindowWhileTheToolThreadWaits) {
    launch();
    ASSERT_TRUE(graph->presentAudioAnalysisConsent);
    auto ask = [&] {
        return std::async(std::launch::async, [&] { return graph->presentAudioAnalysisConsent(); });
    };

    auto allowed = ask();
    ASSERT_TRUE(pumpUntil([] { return consentAlert() != nullptr; }));
    QMessageBox* alert = consentAlert();
    EXPECT_EQ(alert->text(), "Let Velmora hear your mix?");
    EXPECT_EQ(alert->informativeText(), AudioConsentPrompt::kInformative);
    ASSERT_EQ(alert->buttons().size(), 2);
    auto folder = std::filesystem::path(VELMORA_TEST_OUTPUT_DIR) / "screens";
    std::filesystem::create_directories(folder);
    alert->grab().save(QString::fromStdString((folder / "app-audio-consent-alert.png").string()));
    buttonNamed(alert, "Allow")->click();
    ASSERT_TRUE(
        pumpUntil([&] { return allowed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(allowed.get());

    auto refused = ask();
    ASSERT_TRUE(pumpUntil([] { return consentAlert() != nullptr; }));
    buttonNamed(consentAlert(), "Not Now")->click();
    ASSERT_TRUE(
        pumpUntil([&] { return refused.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(refused.get());

    // The window goes while the question is open: the tool's thread is let go with a no.
    auto abandoned = ask();
    ASSERT_TRUE(pumpUntil([] { return consentAlert() != nullptr; }));
    delegate.reset();
    ASSERT_EQ(abandoned.wait_for(testing::stretched(std::chrono::seconds(30))), std::future_status::ready);
    EXPECT_FALSE(abandoned.get());
    auto later = ask();
    ASSERT_EQ(later.wait_for(testing::stretched(std::chrono::seconds(30))), std::future_status::ready);
    EXPECT_FALSE(later.get());
}

// Work handed to the main thread that throws (memory ran out, say) ends only itself: a posted or
// timed task's error never reaches the event loop, and a task run for a waiting thread throws on that
// thread. The main thread goes on with the next work.
TEST(QtMainExecutorWork, ATaskThatThrowsEndsOnlyItself) {
    ensureApplication();
    QtMainExecutor main;
    std::vector<std::string> ran;  // touched only on this (the main) thread
    main.post([] { throw std::bad_alloc(); });
    main.post([&] { ran.push_back("posted"); });
    auto failing = main.schedule(Clock::Duration::zero(), false, [] { throw 42; });
    auto timed = main.schedule(Clock::Duration::zero(), false, [&] { ran.push_back("timed"); });
    auto waited = std::async(std::launch::async,
                             [&main] { main.runSync([] { throw std::runtime_error("the task failed"); }); });
    // Until every task has had its turn: the waiting thread may post its task only later, so the
    // wait is bounded by a real deadline, not by a count of passes that need not wait for anything.
    const auto deadline = std::chrono::steady_clock::now() + testing::stretched(std::chrono::seconds(30));
    while ((ran.size() < 2 || waited.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) &&
           std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "timed"}));
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(waited.get(), std::runtime_error);
}

// Holds the calling thread, for its lifetime, to files' modes as a user who is not root is held: the
// rights by which root passes over them are dropped from this thread alone, and given back at its end.
class ThreadHeldToFileModes {
  public:
    ThreadHeldToFileModes() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct rights[_LINUX_CAPABILITY_U32S_3];
        std::copy(std::begin(saved_), std::end(saved_), std::begin(rights));
        for (const int right : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            rights[right / 32].effective &= ~(1u << (right % 32));
        held_ = ::syscall(SYS_capset, &header_, rights) == 0;
    }
    ~ThreadHeldToFileModes() {
        if (held_) ::syscall(SYS_capset, &header_, saved_);
    }
    ThreadHeldToFileModes(const ThreadHeldToFileModes&) = delete;
    ThreadHeldToFileModes& operator=(const ThreadHeldToFileModes&) = delete;
    bool held() const { return held_; }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
    bool held_ = false;
};

// What came of copies of the application started at the same moment.
struct StartedTogether {
    int primaries = 0;    // copies that became the first
    int activations = 0;  // hand-overs the first copy heard
};

// `copies` copies keyed `key` started at the same moment, each on a thread of its own (held to files'
// modes as a user who is not root when `asAUser`). The first copy stays up until every other has
// handed over and been heard.
StartedTogether startTogether(const QString& key, int copies, bool asAUser) {
    std::barrier start(copies);
    std::barrier decided(copies);
    std::atomic<int> primaries{0};
    std::atomic<int> activations{0};
    auto copy = [&] {
        std::optional<ThreadHeldToFileModes> held;
        if (asAUser) {
            held.emplace();
            EXPECT_TRUE(held->held());
        }
        SingleInstance instance(key);
        QObject::connect(&instance, &SingleInstance::activationRequested, [&] { ++activations; });
        start.arrive_and_wait();
        if (instance.becomePrimary()) ++primaries;
        decided.arrive_and_wait();
        QElapsedTimer waited;
        waited.start();
        while (primaries == 1 && activations < copies - 1 && waited.elapsed() < 5000 * testing::kWaitStretch)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        decided.arrive_and_wait();
    };
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < copies; ++i) threads.emplace_back(QThread::create(copy));
    for (auto& thread : threads) thread->start();
    for (auto& thread : threads) thread->wait();
    return {primaries, activations};
}

// Two copies of the application started at the same moment: exactly one becomes the first copy and
// listens, the other hands over to it, however their probes and listens fall.
TEST(SingleInstance, OfTwoCopiesStartedTogetherExactlyOneIsTheFirst) {
    ensureApplication();
    for (int trial = 0; trial < 20; ++trial) {
        const QString key =
            QStringLiteral("velmora-race-%1-%2").arg(QCoreApplication::applicationPid()).arg(trial);
        const auto started = startTogether(key, 2, false);
        ASSERT_EQ(started.primaries, 1) << "trial " << trial;
        EXPECT_EQ(started.activations, 1) << "trial " << trial;
    }
}

// Points the temporary folder (TMPDIR) at a fresh folder for its lifetime.
struct ScopedTemporaryFolder {
    ScopedTemporaryFolder() : previous(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(QString::fromStdString(folder.path().string())));
    }
    ~ScopedTemporaryFolder() {
        if (previous.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previous);
    }
    testing::TempDir folder;
    QByteArray previous;
};

// Whether a copy keyed `key` becomes the first (or runs unguarded), decided on a thread of its own so
// that a copy waiting on a lock it should not wait on fails the test instead of hanging it; none when
// it did not decide in time.
std::optional<bool> decideOnAThread(const QString& key) {
    std::promise<bool> decided;
    auto primary = decided.get_future();
    std::unique_ptr<QThread> copy(QThread::create([&] {
        SingleInstance instance(key);
        decided.set_value(instance.becomePrimary());
    }));
    copy->start();
    const bool finished =
        primary.wait_for(std::chrono::seconds(10 * testing::kWaitStretch)) == std::future_status::ready;
    if (!finished) return std::nullopt;
    copy->wait();
    return primary.get();
}

// The socket and the lock sit in a folder under the temporary folder named with the user's id, made
// for the user alone; a socket left there by a copy that crashed does not keep the next from listening,
// and a later copy hands over to the one that listens.
TEST(SingleInstance, TheSocketLivesInAFolderOfTheUsersOwn) {
    ensureApplication();
    ScopedTemporaryFolder tmp;
    const QString key = QStringLiteral("velmora-own-%1").arg(QCoreApplication::applicationPid());
    const auto folder = tmp.folder.path() / QStringLiteral("%1-%2.d").arg(key).arg(::getuid()).toStdString();
    for (const bool crashedBefore : {false, true}) {
        SCOPED_TRACE(crashedBefore ? "after a copy that crashed" : "fresh");
        if (crashedBefore) {
            // Socket files nobody listens on, as a copy that ended without closing leaves them: one in
            // the folder, and one where earlier versions kept their socket, beside the folder.
            const auto leaveSocket = [](const std::filesystem::path& at) {
                const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
                ASSERT_GE(left, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                const std::string path = at.string();
                ASSERT_LT(path.size(), sizeof address.sun_path);
                std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
                ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                ::close(left);
            };
            ASSERT_NO_FATAL_FAILURE(leaveSocket(folder / "socket"));
            ASSERT_NO_FATAL_FAILURE(leaveSocket(
                tmp.folder.path() / QStringLiteral("%1-%2").arg(key).arg(::getuid()).toStdString()));
        }
        SingleInstance first(key);
        int activations = 0;
        QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
        ASSERT_TRUE(first.becomePrimary());
        struct stat made {};
        ASSERT_EQ(::lstat(folder.c_str(), &made), 0);
        EXPECT_TRUE(S_ISDIR(made.st_mode));
        EXPECT_EQ(made.st_uid, ::geteuid());
        EXPECT_EQ(made.st_mode & 07777, 0700u);
        EXPECT_EQ(std::filesystem::path(first.socketName().toStdString()), folder / "socket");

        SingleInstance second(key);
        EXPECT_FALSE(second.becomePrimary());
        QElapsedTimer waited;
        waited.start();
        while (activations == 0 && waited.elapsed() < 5000 * testing::kWaitStretch)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(activations, 1);
    }
}

// A folder of the user's own that nobody else may use but that lacks some of its owner's rights, as a
// narrow umask makes it (0277 leaves it readable and searchable by its owner alone, 0477 writable and
// searchable, 0777 with no rights at all) and as it stays after that launch, with the lock an earlier
// launch made in it under such a umask: the owner's rights are given back and the folder and the lock
// used. The first copy listens in it, and a later copy started under the usual umask hands over to it.
TEST(SingleInstance, AFolderOfTheUsersOwnLackingItsOwnersRightsIsMadeWholeAndUsed) {
    ensureApplication();
    const struct {
        const char* what;
        mode_t firstUmask;               // the first copy's
        std::optional<mode_t> leftAs;    // the folder's mode before the first copy, when it is there
        std::optional<mode_t> lockLeft;  // the lock's mode before the first copy, when it is there
    } cases[] = {
        {"made under umask 0277 by the first copy", 0277, {}, {}},
        {"made under umask 0477 by the first copy", 0477, {}, {}},
        {"made under umask 0777 by the first copy", 0777, {}, {}},
        {"left readable only, by an earlier launch", 022, 0500, {}},
        {"left writable and searchable only, its lock writable only", 022, 0300, 0200},
        {"left with no rights, its lock with none", 022, 0000, 0000},
        {"left readable only, and sticky", 022, 01400, {}},
        {"handing its group on to what is made in it", 022, 02700, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ThreadHeldToFileModes asAUser;
        ASSERT_TRUE(asAUser.held());
        ScopedTemporaryFolder tmp;
        const QString key = QStringLiteral("velmora-umask-%1").arg(QCoreApplication::applicationPid());
        const auto folder =
            tmp.folder.path() / QStringLiteral("%1-%2.d").arg(key).arg(::getuid()).toStdString();
        if (c.leftAs) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            if (c.lockLeft) {
                const int lock =
                    ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                ASSERT_GE(lock, 0);
                ASSERT_EQ(::fchmod(lock, *c.lockLeft), 0);
                ::close(lock);
            }
            ASSERT_EQ(::chmod(folder.c_str(), *c.leftAs), 0);
        }
        SingleInstance first(key);
        int activations = 0;
        QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
        testing::ScopedCapturingLog log;
        const mode_t usual = ::umask(c.firstUmask);
        const ScopeExit restore([usual] { ::umask(usual); });
        const bool firstIsPrimary = first.becomePrimary();
        ::umask(022);  // the later copies'
        ASSERT_TRUE(firstIsPrimary);
        EXPECT_FALSE(log->contains("running without the one-copy check"))
            << ::testing::PrintToString(log->lines());
        EXPECT_FALSE(first.socketName().isEmpty());
        struct stat found {};
        ASSERT_EQ(::lstat(folder.c_str(), &found), 0);
        EXPECT_EQ(found.st_mode & 07777, 0700u);
        ASSERT_EQ(::lstat((folder / "lock").c_str(), &found), 0);
        EXPECT_EQ(found.st_mode & 07777, 0600u);
        EXPECT_FALSE(log->contains("deciding without the lock")) << ::testing::PrintToString(log->lines());

        SingleInstance second(key);
        EXPECT_FALSE(second.becomePrimary()) << "a later copy ran beside the first";
        QElapsedTimer waited;
        waited.start();
        while (activations == 0 && waited.elapsed() < 5000 * testing::kWaitStretch)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(activations, 1);
    }
}

// A launch under a narrow umask (0277: readable by the owner alone; 0477: writable alone; 0777: no
// rights at all) makes the folder and the lock in it as the umask gives them. Every later launch, under
// that umask and under the usual one, is still one at a time with the others: of copies started
// together, exactly one is the first and the others hand over to it. Each copy runs as a user who is not
// root, held to the files' modes.
TEST(SingleInstance, AfterALaunchUnderANarrowUmaskCopiesStartedTogetherGiveOneFirst) {
    ensureApplication();
    for (const mode_t narrow : {0277, 0477, 0777}) {
        for (const int copies : {2, 3, 5}) {
            for (int trial = 0; trial < 20; ++trial) {
                SCOPED_TRACE(::testing::Message() << "umask 0" << std::oct << narrow << std::dec << ", "
                                                  << copies << " copies, trial " << trial);
                ScopedTemporaryFolder tmp;
                const QString key = QStringLiteral("velmora-narrow-%1-%2-%3-%4")
                                        .arg(QCoreApplication::applicationPid())
                                        .arg(narrow)
                                        .arg(copies)
                                        .arg(trial);
                {
                    testing::ScopedCapturingLog log;
                    const mode_t usual = ::umask(narrow);
                    const ScopeExit restore([usual] { ::umask(usual); });
                    std::optional<bool> firstWasPrimary;
                    bool held = false;
                    std::unique_ptr<QThread> launch(QThread::create([&] {
                        const ThreadHeldToFileModes asAUser;
                        held = asAUser.held();
                        SingleInstance first(key);
                        firstWasPrimary = first.becomePrimary();
                    }));
                    launch->start();
                    launch->wait();
                    ASSERT_TRUE(held);
                    ASSERT_EQ(firstWasPrimary, std::optional<bool>(true));
                    EXPECT_FALSE(log->contains("running without the one-copy check"))
                        << ::testing::PrintToString(log->lines());
                    EXPECT_FALSE(log->contains("deciding without the lock"))
                        << ::testing::PrintToString(log->lines());
                    const auto lock = tmp.folder.path() /
                                      QStringLiteral("%1-%2.d").arg(key).arg(::getuid()).toStdString() /
                                      "lock";
                    struct stat left {};
                    ASSERT_EQ(::lstat(lock.c_str(), &left), 0);
                    ASSERT_EQ(left.st_mode & 07777, 0600u) << "the lock is its owner's to read and write";
                }
                for (const mode_t later : {narrow, mode_t{022}}) {
                    SCOPED_TRACE(::testing::Message() << "later copies under umask 0" << std::oct << later);
                    const mode_t usual = ::umask(later);
                    const ScopeExit restore([usual] { ::umask(usual); });
                    testing::ScopedCapturingLog log;
                    const auto started = startTogether(key, copies, true);
                    ASSERT_EQ(started.primaries, 1) << ::testing::PrintToString(log->lines());
                    EXPECT_EQ(started.activations, copies - 1);
                    EXPECT_FALSE(log->contains("running without the one-copy check"))
                        << ::testing::PrintToString(log->lines());
                    EXPECT_FALSE(log->contains("deciding without the lock"))
                        << ::testing::PrintToString(log->lines());
                }
            }
        }
    }
}

// What sits at the folder's path in the shared temporary folder when it is not a folder for this user
// alone. The copy uses none of it: it says so in the log and runs without the one-copy check.
struct LeftAtThePath {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;  // what the log gives as the cause
};

void runsUnguardedPast(const LeftAtThePath& left) {
    SCOPED_TRACE(left.what);
    ScopedTemporaryFolder tmp;
    const QString key = QStringLiteral("velmora-taken-%1").arg(QCoreApplication::applicationPid());
    const auto path = tmp.folder.path() / QStringLiteral("%1-%2.d").arg(key).arg(::getuid()).toStdString();
    ASSERT_NO_FATAL_FAILURE(left.make(path));
    testing::ScopedCapturingLog log;
    {
        // The copy runs as a user who is not root, on a thread that takes on this one's rights.
        const ThreadHeldToFileModes asAUser;
        ASSERT_TRUE(asAUser.held());
        EXPECT_EQ(decideOnAThread(key), std::optional<bool>(true)) << "the copy should run, at once";
    }
    EXPECT_TRUE(log->contains("running without the one-copy check"))
        << ::testing::PrintToString(log->lines());
    EXPECT_TRUE(log->contains(left.reason)) << ::testing::PrintToString(log->lines());
}

TEST(SingleInstance, AFolderPathTheUserDoesNotHoldAloneIsNotUsed) {
    ensureApplication();
    testing::TempDir elsewhere;
    const LeftAtThePath cases[] = {
        {"a file",
         [](const std::filesystem::path& path) {
             const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
             ASSERT_GE(made, 0);
             ::close(made);
         },
         "as it is not a folder"},
        {"a link to a folder of the user's",
         [&](const std::filesystem::path& path) {
             const auto target = elsewhere.path() / "linked";
             ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(target.c_str(), 0700), 0);
             ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
         },
         "as it is a link"},
        {"a folder others may use",
         [](const std::filesystem::path& path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
         },
         "as others may use it"},
        {"a folder its group may read, lacking its owner's writing",
         [](const std::filesystem::path& path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(path.c_str(), 0540), 0);
         },
         "as others may use it"},
    };
    for (const auto& left : cases) runsUnguardedPast(left);
    // Nothing was put through the link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path() / "linked"));
}

// Another user got to the path first: neither their folder (with the decision's lock held in it) nor
// their listening socket decides whether this user's copy runs.
TEST(SingleInstance, AnotherUsersFolderOrListenerAtThePathDecidesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    ensureApplication();
    const uid_t other = ::getuid() + 1;
    int heldLock = -1;
    std::unique_ptr<QLocalServer> listener;
    const LeftAtThePath cases[] = {
        {"another user's folder, its lock held",
         [&](const std::filesystem::path& path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
             const auto lock = path / "lock";
             heldLock = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             ASSERT_GE(heldLock, 0);
             ASSERT_EQ(::flock(heldLock, LOCK_EX), 0);
             ASSERT_EQ(::fchown(heldLock, other, ::getgid() + 1), 0);
             ASSERT_EQ(::chown(path.c_str(), other, ::getgid() + 1), 0);
         },
         "as it belongs to another user"},
        {"another user's listening socket",
         [&](const std::filesystem::path& path) {
             listener = std::make_unique<QLocalServer>();
             ASSERT_TRUE(listener->listen(QString::fromStdString(path.string())));
             ASSERT_EQ(::lchown(path.c_str(), other, ::getgid() + 1), 0);
         },
         "as it is not a folder"},
    };
    for (const auto& left : cases) runsUnguardedPast(left);
    if (heldLock >= 0) ::close(heldLock);
    ASSERT_NE(listener, nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(listener->hasPendingConnections()) << "the other user's copy was asked to come forward";
}

// The user's own folder is there but no socket can be listened on in it: the temporary folder is so
// deep that the socket's path does not fit a local socket's address, or a folder of the user's stands
// where the socket goes. The copy says so in the log and runs without the one-copy check.
TEST(SingleInstance, ASocketThatCannotBeListenedOnIsSaidInTheLog) {
    ensureApplication();
    const struct {
        const char* what;
        std::string depth;  // the temporary folder's, below a fresh folder
        bool folderAtTheSocket;
    } cases[] = {
        {"a path too long for a local socket", std::string(sizeof(sockaddr_un{}.sun_path), 'd'), false},
        {"a folder where the socket goes", "t", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTemporaryFolder tmp;
        const auto deep = tmp.folder.path() / c.depth;
        ASSERT_TRUE(std::filesystem::create_directory(deep));
        qputenv("TMPDIR", QFile::encodeName(QString::fromStdString(deep.string())));
        const QString key = QStringLiteral("velmora-unheard-%1").arg(QCoreApplication::applicationPid());
        if (c.folderAtTheSocket) {
            const auto own = deep / QStringLiteral("%1-%2.d").arg(key).arg(::getuid()).toStdString();
            ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
            ASSERT_TRUE(std::filesystem::create_directories(own / "socket" / "kept"));
        }
        testing::ScopedCapturingLog log;
        EXPECT_EQ(decideOnAThread(key), std::optional<bool>(true));
        EXPECT_TRUE(log->contains("running without the one-copy check"))
            << ::testing::PrintToString(log->lines());
    }
}

}  // namespace
}  // namespace velmora
