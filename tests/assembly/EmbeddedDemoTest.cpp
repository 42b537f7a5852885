// The application as ./scripts/run.sh starts it, on the embedded demo world: the window opens on
// the demo song, the companion instances are heard, the demo account signs in, and the banners of
// the published versions appear.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AssembledApplication.hpp"
#include "app/SingleInstance.hpp"
#include "app/WindowLayout.hpp"
#include "base/Time.hpp"
#include "networking/KeychainStore.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "platform/Events.hpp"
#include "sim/demo/DemoSession.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "support/AppPaths.hpp"
#include "support/AppVersion.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/XDisplay.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/MainWindowModel.hpp"
#include "ui/OnboardingController.hpp"
#include "ui/WhatsNew.hpp"
#include "ui/WindowGates.hpp"
#include "velmora/BuildInfo.hpp"

namespace velmora {
namespace {

TEST(EmbeddedDemo, OpensOnTheDemoSongWithItsPluginsHeardAndTheDemoAccountSignedIn) {
    testing::AssembledApplication a;
    a.launch();
    auto* model = a.delegate().mainWindowModel();
    a.runUntil([&] {
        return model->projectName() == "Midnight Drive" && model->livePluginCount() == 4 &&
               model->signedIn() && model->versionBanners().size() >= 1;
    });
    EXPECT_EQ(model->projectName(), "Midnight Drive");
    EXPECT_TRUE(model->trackNames().contains("Lead Vox"));
    EXPECT_EQ(model->livePluginCount(), 4);
    EXPECT_EQ(model->userEmail(), sim::DemoSession::kDemoEmail);
    ASSERT_GE(model->versionBanners().size(), 1);  // the published 0.2.0 is newer than this build
    EXPECT_TRUE(model->versionBanners()[0].toMap()["text"].toString().contains(
        sim::DemoSession::kPublishedAppVersion));

    a.delegate().mainWindow()->resize(760, 560);
    QCoreApplication::processEvents();
    auto folder = std::filesystem::path(VELMORA_TEST_OUTPUT_DIR) / "screens";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(
        a.delegate().mainWindow()->grab().save(QString::fromStdString((folder / "app-demo.png").string())));
}

// The simulated workstation's time runs apart from the system's (here six hours ahead of it, as the
// system's date moves on without it across a suspend): what the application stamps is the system's
// date, while its deadlines and pauses keep the workstation's pace.
TEST(EmbeddedDemo, TimeStampsAreTheSystemsDateWhileWaitsKeepTheWorkstationsTime) {
    testing::AssembledApplication a([](Application::Options& o) {
        o.followRealTime = false;
        o.signInDemoAccount = false;
    });
    auto& world = a.demo().world.clock;
    world.advanceSeconds(6 * 3600);
    Clock& clock = a.graph().ports().clock;
    EXPECT_EQ(clock.now(), world.now());
    clock.sleepSeconds(2);
    EXPECT_EQ(clock.now(), world.now()) << "a pause moves the workstation's time";

    const auto before = std::chrono::system_clock::now();
    auto state = a.graph().conversationStore().createThread(std::string("Midnight Drive"));
    const auto after = std::chrono::system_clock::now();
    ASSERT_FALSE(state.threads.empty());
    auto stamp = timefmt::parseIso8601(state.threads.front().updatedAt);
    ASSERT_TRUE(stamp) << state.threads.front().updatedAt;
    EXPECT_GE(*stamp, before - std::chrono::seconds(1)) << state.threads.front().updatedAt;
    EXPECT_LE(*stamp, after + std::chrono::seconds(1)) << state.threads.front().updatedAt;
}

// The demo's update feed publishes a real, signed application package of the newer version.
// A user who set up on an earlier release and is still signed in starts this release, its note never
// seen: the window's content is built before the window takes it, and the note asked for then is
// drawn once the window is shown; a real click on "Got it" stores the note as seen and puts it away.
TEST(EmbeddedDemo, AUserSignedInAtStartSeesTheReleaseNoteOnceTheWindowIsShown) {
    testing::AssembledApplication a([](Application::Options& o) {
        o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                        Timestamp::format(std::chrono::system_clock::now()));
        o.signInDemoAccount = false;
        o.releaseNoteVersion = "0.5.28";
    });
    // The session an earlier launch's sign-in left in the profile.
    const auto tokens = a.demo().signIn.issueTokens(sim::DemoSession::kDemoEmail);
    KeychainStore::update([&](KeychainStore::Contents& c) {
        c[KeychainStore::kAccessTokenKey] = tokens.access;
        c[KeychainStore::kRefreshTokenKey] = tokens.refresh;
        return true;
    });
    ASSERT_FALSE(a.defaults.object("whatsNewLastSeenVersion").has_value());
    a.launch();
    ASSERT_TRUE(a.delegate().mainWindowModel()->signedIn()) << "not signed in as the window was made";
    QMainWindow* window = a.delegate().mainWindow();
    ASSERT_NE(window, nullptr);
    auto* view = window->findChild<QQuickWidget*>();
    ASSERT_NE(view, nullptr);
    auto item = [&](const char* name) {
        return qobject_cast<QQuickItem*>(testing::findNamed(view->rootObject(), name));
    };
    ASSERT_TRUE(window->isVisible());

    // The sheet is drawn: its "Got it" capsule in the primary colour beside the label.
    QImage frame;
    QPoint beside;
    const QColor primary(80, 110, 240);
    auto drawn = [&] {
        QQuickItem* gotIt = item("gotIt");
        if (!gotIt || !gotIt->isVisible() || gotIt->width() <= 0) return false;
        frame = view->grabFramebuffer();
        const double scale = frame.devicePixelRatio();
        beside = (gotIt->mapToScene(QPointF(6, gotIt->height() / 2)) * scale).toPoint();
        const QColor at = frame.pixelColor(beside);
        return std::abs(at.red() - primary.red()) <= 2 && std::abs(at.green() - primary.green()) <= 2 &&
               std::abs(at.blue() - primary.blue()) <= 2;
    };
    ASSERT_TRUE(a.runUntil(drawn, 30000))
        << "no release note drawn; at the button: " << frame.pixelColor(beside).name().toStdString();
    EXPECT_EQ(QQmlProperty::read(item("whatsNewVersion"), "text").toString(), "Velmora 0.5.28");
    EXPECT_FALSE(a.defaults.object("whatsNewLastSeenVersion").has_value()) << "stored before it was seen";

    QQuickItem* gotIt = item("gotIt");
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                      gotIt->mapToScene(QPointF(gotIt->width() / 2, gotIt->height() / 2)).toPoint());
    EXPECT_EQ(a.defaults.string("whatsNewLastSeenVersion"), "0.5.28");
    EXPECT_TRUE(a.runUntil([&] { return item("whatsNewSheet") == nullptr; }));
}

TEST(EmbeddedDemo, CheckingForUpdatesOffersThePublishedApplicationVersion) {
    testing::AssembledApplication a([](Application::Options& o) { o.signInDemoAccount = false; });
    a.launch();
    auto* model = a.delegate().mainWindowModel();
    a.delegate().checkForUpdates();
    a.runUntil([&] { return !model->updateStatus().startsWith("Checking"); });
    EXPECT_EQ(model->updateStatus().toStdString(),
              std::string("Velmora ") + sim::DemoSession::kPublishedAppVersion + " is available.");
}

// "Check for Updates…" answers in the updater's alert over the window, asked from the menu or from
// the About panel, whose version line names the version and number this build was made with.
TEST(EmbeddedDemo, CheckForUpdatesAnswersInTheAlertFromTheMenuAndFromAbout) {
    testing::AssembledApplication a([](Application::Options& o) { o.signInDemoAccount = false; });
    a.launch();
    const std::string available =
        std::string("Velmora ") + sim::DemoSession::kPublishedAppVersion + " is available.";
    auto* item = a.delegate().mainWindow()->menuBar()->findChild<QAction*>("checkForUpdatesItem");
    ASSERT_NE(item, nullptr);
    item->trigger();
    auto* alert = qobject_cast<QMessageBox*>(a.delegate().updateCheckAlert());
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    ASSERT_TRUE(a.runUntil([&] { return alert->text().toStdString() == available; }))
        << alert->text().toStdString();
    alert->close();  // and goes: the next check makes a new one
    ASSERT_TRUE(a.runUntil([&] { return a.delegate().updateCheckAlert() == nullptr; }));

    a.delegate().showCustomAboutPanel();
    auto* about = a.delegate().aboutPanel()->findChild<QQuickWidget*>();
    ASSERT_NE(about, nullptr);
    auto* root = about->rootObject();
    auto find = [&](const char* name) { return root->findChild<QQuickItem*>(name); };
    const QString version = QQmlProperty::read(find("version"), "text").toString();
    auto shown = [](const char* value) { return *value ? std::string(value) : std::string("\u2014"); };
    EXPECT_EQ(version.toStdString(),
              "Version " + shown(build::kAppVersion) + " (" + shown(build::kBuildNumber) + ")");
    EXPECT_EQ(find("updateStatus"), nullptr);
    QQuickItem* button = find("checkForUpdates");
    ASSERT_NE(button, nullptr);
    alert = nullptr;
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(about, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    ASSERT_TRUE(a.runUntil([&] {
        alert = qobject_cast<QMessageBox*>(a.delegate().updateCheckAlert());
        return alert && alert->isVisible() && alert->text().toStdString() == available;
    }));
    EXPECT_TRUE(a.delegate().aboutPanel()->isVisible());
}

// Quit and Settings answer their keys from every window of the application, the About panel in
// front included.
TEST(EmbeddedDemo, QuitAndSettingsShortcutsWorkWithTheAboutPanelInFront) {
    testing::AssembledApplication a([](Application::Options& o) { o.signInDemoAccount = false; });
    a.launch();
    auto* bar = a.delegate().mainWindow()->menuBar();
    auto* settings = bar->findChild<QAction*>("settingsItem");
    auto* quit = bar->findChild<QAction*>("quitItem");
    ASSERT_TRUE(settings && quit);
    a.delegate().showCustomAboutPanel();
    QWidget* about = a.delegate().aboutPanel();
    QApplication::setActiveWindow(about);
    int settingsAsked = 0, quitAsked = 0;
    QObject::connect(&a.delegate().windowGates(), &WindowGates::settingsRequested, [&] { ++settingsAsked; });
    // Quitting is only counted here: the test's own run goes on.
    QObject::disconnect(quit, &QAction::triggered, nullptr, nullptr);
    QObject::connect(quit, &QAction::triggered, [&] { ++quitAsked; });
    QTest::keyClick(about, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(a.runUntil([&] { return settingsAsked == 1; }, 30000));
    QTest::keyClick(about, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitAsked, 1);
}

// The menu's "Settings…" and "How Velmora Works" act on the main body only: chosen while the login
// screen shows they do nothing, then or once the user has signed in; on the main body they act.
TEST(EmbeddedDemo, TheMenusSettingsAndTutorialDoNothingOnTheLoginScreen) {
    testing::AssembledApplication a([](Application::Options& o) { o.signInDemoAccount = false; });
    OnboardingFlags::setSetupCompletedAt(a.defaults, Clock::WallTime{std::chrono::seconds(1'700'000'000)});
    WhatsNew::markSeen(a.defaults);
    a.launch();
    auto* view = a.delegate().mainWindow()->findChild<QQuickWidget*>();
    ASSERT_NE(view, nullptr);
    const auto item = [&](const QString& name) {
        return qobject_cast<QQuickItem*>(testing::findNamed(view->rootObject(), name));
    };
    const auto shown = [&](const QString& name) {
        auto* it = item(name);
        return it && it->isVisible();
    };
    const auto click = [&](const QString& name) {
        QQuickItem* it = item(name);
        ASSERT_NE(it, nullptr) << name.toStdString();
        view->grab();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                          it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint());
        QCoreApplication::processEvents();
    };
    QAction* howItWorks = nullptr;
    for (QAction* action : a.delegate().mainWindow()->menuBar()->findChildren<QAction*>())
        if (action->text() == "How Velmora Works") howItWorks = action;
    auto* settings = a.delegate().mainWindow()->menuBar()->findChild<QAction*>("settingsItem");
    ASSERT_TRUE(howItWorks && settings);
    ASSERT_TRUE(a.runUntil([&] { return shown("loginView"); }, 30000));

    settings->trigger();
    howItWorks->trigger();
    a.runUntil([] { return false; }, 300);  // whatever the choices started lands meanwhile
    EXPECT_EQ(a.delegate().windowGates().screen().toStdString(), "main");
    EXPECT_TRUE(shown("loginView"));

    // The user signs in with the form.
    for (const auto& [field, text] : {std::pair<QString, QString>{"emailField", sim::DemoSession::kDemoEmail},
                                      {"passwordField", QString::fromStdString(a.demo().demoPassword())}}) {
        click(field);
        QTest::keyClicks(view, text);
    }
    click("submitButton");
    ASSERT_TRUE(a.runUntil([&] { return shown("mainBody"); }, 30000));
    a.runUntil([] { return false; }, 300);
    EXPECT_TRUE(shown("mainBody"));
    EXPECT_FALSE(shown("howItWorksScreen"));
    EXPECT_FALSE(shown("settingsSheet"));
    EXPECT_EQ(a.delegate().windowGates().screen().toStdString(), "main");

    // On the main body the same choices act.
    settings->trigger();
    EXPECT_TRUE(a.runUntil([&] { return shown("settingsSheet"); }, 30000));
    // (The sheet takes the keyboard once it is in place; Escape is pressed after that, as by a user.)
    ASSERT_TRUE(a.runUntil(
        [&] {
            QQuickItem* sheet = item("settingsSheet");
            QQuickItem* focused = view->quickWindow()->activeFocusItem();
            return sheet && focused && (focused == sheet || sheet->isAncestorOf(focused));
        },
        30000));
    QTest::keyClick(view, Qt::Key_Escape);
    ASSERT_TRUE(a.runUntil([&] { return !shown("settingsSheet"); }, 30000));
    howItWorks->trigger();
    EXPECT_TRUE(a.runUntil([&] { return shown("howItWorksScreen"); }, 30000));
}

// After signing out, the demo is not a dead end: the account the README gives signs in through the
// form, and a new address signed up there confirms itself a few seconds later, so the confirmation
// screen's poll signs it in with nothing mailed.
TEST(EmbeddedDemo, TheDemoSignsBackInWithTheReadmesAccountOrANewSignUp) {
    std::string readme;
    {
        std::ifstream in(std::filesystem::path(VELMORA_TEST_DATA_DIR) / ".." / ".." / "README.md");
        readme.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(readme.find(std::string("`") + sim::DemoSession::kDemoEmail + "`"), std::string::npos);
    EXPECT_NE(readme.find(std::string("`") + sim::DemoSession::kDemoPassword + "`"), std::string::npos);

    testing::AssembledApplication a;
    OnboardingFlags::setSetupCompletedAt(a.defaults, Clock::WallTime{std::chrono::seconds(1'700'000'000)});
    WhatsNew::markSeen(a.defaults);
    a.launch();
    // The confirmation screen checks sooner than its 15 seconds, so the test need not sit through them.
    a.delegate().signInState()->setConfirmationPollInterval(std::chrono::milliseconds(500));
    auto* view = a.delegate().mainWindow()->findChild<QQuickWidget*>();
    ASSERT_NE(view, nullptr);
    const auto item = [&](const QString& name) {
        return qobject_cast<QQuickItem*>(testing::findNamed(view->rootObject(), name));
    };
    const auto shown = [&](const QString& name) {
        auto* it = item(name);
        return it && it->isVisible();
    };
    const auto clickAt = [&](QQuickItem* it) {
        view->grab();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                          it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint());
        QCoreApplication::processEvents();
    };
    const auto click = [&](const QString& name) {
        QQuickItem* it = item(name);
        ASSERT_NE(it, nullptr) << name.toStdString();
        clickAt(it);
    };
    const auto type = [&](const QString& field, const QString& text) {
        click(field);
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Backspace);
        QTest::keyClicks(view, text);
    };
    auto* settings = a.delegate().mainWindow()->menuBar()->findChild<QAction*>("settingsItem");
    ASSERT_NE(settings, nullptr);
    const auto signOut = [&] {
        settings->trigger();
        ASSERT_TRUE(a.runUntil([&] { return shown("settingsSheet"); }, 30000));
        // The sheet's "Sign Out" line, then the confirmation's button.
        QQuickItem* line = nullptr;
        std::function<void(QQuickItem*)> look = [&](QQuickItem* it) {
            if (it->isVisible() && it->property("text").toString() == "Sign Out") line = it;
            for (QQuickItem* child : it->childItems()) look(child);
        };
        look(item("settingsSheet"));
        ASSERT_NE(line, nullptr);
        clickAt(line);
        ASSERT_TRUE(a.runUntil([&] { return shown("confirmSignOut"); }, 30000));
        click("confirmSignOut");
        ASSERT_TRUE(a.runUntil([&] { return shown("loginView"); }, 30000));
    };
    ASSERT_TRUE(a.runUntil([&] { return shown("mainBody"); }, 60000));

    // Signed out, the README's account signs in through the form.
    signOut();
    ASSERT_EQ(a.delegate().signInState()->mode(), "sign_in");
    type("emailField", sim::DemoSession::kDemoEmail);
    type("passwordField", sim::DemoSession::kDemoPassword);
    click("submitButton");
    ASSERT_TRUE(a.runUntil([&] { return shown("mainBody"); }, 30000))
        << QQmlProperty::read(item("errorLine"), "text").toString().toStdString();

    // A new address: "Check your email", then the screen's own check signs in once the stand-in has
    // confirmed the address; the checks before that were turned away.
    signOut();
    click("modeSwitch");
    ASSERT_TRUE(a.runUntil([&] { return a.delegate().signInState()->mode() == "sign_up"; }, 30000));
    const QString address = "new.listener@example.com";
    type("emailField", address);
    type("passwordField", "a-new-password");
    click("consentBox");
    click("submitButton");
    ASSERT_TRUE(a.runUntil([&] { return shown("confirmationWait"); }, 30000))
        << QQmlProperty::read(item("errorLine"), "text").toString().toStdString();
    EXPECT_EQ(QQmlProperty::read(item("loginTitle"), "text").toString(), "Check your email");
    ASSERT_TRUE(a.runUntil([&] { return shown("mainBody"); }, 60000));
    EXPECT_EQ(a.delegate().mainWindowModel()->userEmail(), address);
    int refused = 0;
    for (const auto& r : a.demo().signIn.requests())
        if (r.query == "grant_type=password" && r.json().value("email", "") == address.toStdString())
            ++refused;
    EXPECT_GE(refused, 2) << "the poll signed in at its first check, before the address could confirm itself";
}

// Closing the main window hides it and keeps its frame; the application runs on, the hot key and a
// second launch each show the window again with what it held, and Quit in the menu ends the run.
// Driven on Qt's event loop as the program runs it, one step after another as the user would wait.
// Steps of a run through the application's own event loop: each waits for its condition, then acts.
using RunSteps = std::vector<std::pair<std::function<bool()>, std::function<void()>>>;

struct StepsRun {
    int code = -1;
    std::size_t done = 0;
};

// Runs the application until it quits, taking `steps` one after another as their conditions hold;
// a run that goes nowhere ends after a bounded wait, and the result says where it stood.
StepsRun runThroughSteps(Application& app, const RunSteps& steps, SingleInstance* instance = nullptr) {
    StepsRun run;
    QTimer next;
    QObject::connect(&next, &QTimer::timeout, [&] {
        if (run.done < steps.size() && steps[run.done].first()) steps[run.done++].second();
    });
    next.start(20);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    bound.start(120000 * testing::kWaitStretch);
    run.code = app.run({"velmora"}, instance);
    return run;
}

TEST(EmbeddedDemo, ClosingTheWindowHidesItUntilTheHotKeyOrASecondLaunchAndQuitEndsTheRun) {
    testing::AssembledApplication a([](Application::Options& o) {
        o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                        Timestamp::format(std::chrono::system_clock::now()));
        o.defaults->set("whatsNewLastSeenVersion", "0.5.28");
    });
    const QString key = QStringLiteral("velmora-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstance instance(key);
    ASSERT_TRUE(instance.becomePrimary());

    QMainWindow* window = nullptr;
    QQuickWidget* view = nullptr;
    auto item = [&](const char* name) {
        return qobject_cast<QQuickItem*>(testing::findNamed(view ? view->rootObject() : nullptr, name));
    };
    const QString draft = QStringLiteral("turn the keys up 3 dB");
    auto draftShown = [&] { return QQmlProperty::read(item("newChatInput"), "text").toString() == draft; };
    QObject* root = nullptr;
    QRect frame, outerFrame;
    // The window system's close, as the title bar's close button asks it. The frame stored by the
    // last move or resize is dropped first, so only the close itself can store it again.
    auto closeWindow = [&] {
        frame = window->geometry();
        outerFrame = window->frameGeometry();
        a.defaults.remove(AppDelegate::kFrameKey);
        window->windowHandle()->close();
    };
    // The stored frame is the outer one, title bar and borders included.
    auto frameSaved = [&] {
        const auto saved = a.defaults.object(AppDelegate::kFrameKey);
        return saved && *saved == nlohmann::json::array({outerFrame.x(), outerFrame.y(), outerFrame.width(),
                                                         outerFrame.height()});
    };
    auto hidden = [&] { return !window->isVisible(); };
    auto shownAsItWas = [&] {
        return window->isVisible() && view->rootObject() == root && draftShown() &&
               window->geometry() == frame;
    };
    int framesSavedOnClose = 0;
    bool secondLaunchEnded = false;

    const RunSteps steps{
        {[&] {
             window = a.delegate().mainWindow();
             view = window ? window->findChild<QQuickWidget*>() : nullptr;
             auto* field = item("newChatInput");
             return view && window->isVisible() && a.delegate().mainWindowModel()->signedIn() && field &&
                    field->isVisible();
         },
         [&] {
             window->setGeometry(120, 80, 900, 700);
             root = view->rootObject();
             auto* field = item("newChatInput");
             view->activateWindow();
             view->setFocus();
             field->forceActiveFocus();
             QTest::keyClicks(view, draft);
             closeWindow();
         }},
        {hidden,
         [&] {
             framesSavedOnClose += frameSaved();
             a.demo().world.desktop.userKey(37, EventFlags::Control | EventFlags::Option);
         }},
        {shownAsItWas, closeWindow},
        {hidden,
         [&] {
             framesSavedOnClose += frameSaved();
             SingleInstance second(key);
             secondLaunchEnded = !second.becomePrimary();
         }},
        {shownAsItWas, [&] { window->menuBar()->findChild<QAction*>("quitItem")->trigger(); }},
    };
    const auto [code, done] = runThroughSteps(*a.app, steps, &instance);
    EXPECT_EQ(done, steps.size()) << "the run ended after step " << done;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(framesSavedOnClose, 2);
    EXPECT_TRUE(secondLaunchEnded);
    EXPECT_TRUE(a.delegate().terminated());
}

// One run of the application on a desktop whose window manager frames the window: `steps` run once
// the window is on screen with its title bar, given the window and its outer frame's column beside
// Logic; then the run quits and the stored frame is given back.
std::optional<nlohmann::json> runFramed(const std::optional<nlohmann::json>& storedFrame,
                                        const std::function<RunSteps(QMainWindow*&, const QRect&)>& steps) {
    testing::AssembledApplication a([&](Application::Options& o) {
        o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                        Timestamp::format(std::chrono::system_clock::now()));
        o.defaults->set("whatsNewLastSeenVersion", "0.5.28");
        if (storedFrame) o.defaults->set(AppDelegate::kFrameKey, *storedFrame);
    });
    QMainWindow* window = nullptr;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect column = WindowLayout::sideBySideFrames(screen->availableGeometry()).app;
    RunSteps run{{[&] {
                      window = a.delegate().mainWindow();
                      return window && window->isVisible() && window->windowHandle()->isExposed() &&
                             window->windowHandle()->frameMargins().top() > 0;
                  },
                  [] {}}};
    for (auto& step : steps(window, column)) run.push_back(step);
    run.push_back(
        {[] { return true; }, [&] { window->menuBar()->findChild<QAction*>("quitItem")->trigger(); }});
    const auto [code, done] = runThroughSteps(*a.app, run);
    EXPECT_EQ(done, run.size()) << "the run ended after step " << done;
    EXPECT_EQ(code, 0);
    return a.defaults.object(AppDelegate::kFrameKey);
}

void frameKeptAcrossQuitOnTheDisplay() {
    testing::ensureWidgetApplication();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const auto asStored = [](const QRect& r) {
        return nlohmann::json::array({r.x(), r.y(), r.width(), r.height()});
    };
    const auto outerFrameAt = [](QMainWindow*& window, const QRect& frame) {
        return [&window, frame] { return window->windowHandle()->frameGeometry() == frame; };
    };
    QRect column;
    // Placed beside Logic from the menu, then quit while on screen: the column's frame is stored.
    const auto first = runFramed(std::nullopt, [&](QMainWindow*& window, const QRect& c) {
        column = c;
        return RunSteps{{[] { return true; },
                         [&window] {
                             for (QAction* item : window->menuBar()->findChildren<QAction*>())
                                 if (item->text() == "Arrange Logic and Velmora Side by Side")
                                     item->trigger();
                         }},
                        {outerFrameAt(window, c), [] {}}};
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, asStored(column));
    // The next launch puts the window's frame back there; closed, then quit: the frame stays stored.
    const auto second = runFramed(first, [&](QMainWindow*& window, const QRect& c) {
        return RunSteps{{outerFrameAt(window, c), [&window] { window->windowHandle()->close(); }},
                        {[&window] { return !window->isVisible(); }, [] {}}};
    });
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, asStored(column));
}

// On a desktop whose window manager frames windows with a title bar and borders, the stored frame is
// the window's outer frame whether the application quits with its window on screen or closed, and the
// next launch places the window there again.
TEST(EmbeddedDemo, TheFrameBesideLogicIsKeptAcrossQuitAndRelaunchOnAFramingDesktop) {
    testing::runCurrentTestOnAFramingDesktop(frameKeptAcrossQuitOnTheDisplay);
}

// A stored frame the user could not reach on the screen connected now (off its edges, larger than it,
// or near the end of the integer range) is placed on it; one that fits is placed as stored; a number
// outside the integer range makes the stored frame unreadable, so the window fills the usable area as
// on a first launch.
TEST(EmbeddedDemo, TheRestoredWindowIsKeptWhereTheUserCanReachIt) {
    testing::ensureWidgetApplication();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    ASSERT_GE(area.width(), 700);
    ASSERT_GE(area.height(), 500);
    const int right = area.x() + area.width(), bottom = area.y() + area.height();
    struct Case {
        nlohmann::json stored;
        QRect placed;
    };
    const Case cases[] = {
        {{area.x() + 20, area.y() + 30, 600, 450}, QRect(area.x() + 20, area.y() + 30, 600, 450)},
        {{-3000, -3000, 600, 450}, QRect(area.x(), area.y(), 600, 450)},
        {{area.x(), -30000, 600, 450}, QRect(area.x(), area.y(), 600, 450)},
        {{right - 100, bottom - 100, 600, 450}, QRect(right - 600, bottom - 450, 600, 450)},
        {{area.x(), area.y(), 5000, 5000}, area},
        {{2147483600, area.y(), 600, 450}, QRect(right - 600, area.y(), 600, 450)},
        {{4294967816LL, area.y(), 600, 450}, area},
        {{area.x(), area.y(), 600, -4294966846LL}, area},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        testing::AssembledApplication a([&](Application::Options& o) {
            o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                            Timestamp::format(std::chrono::system_clock::now()));
            o.defaults->set("whatsNewLastSeenVersion", "0.5.28");
            o.defaults->set(AppDelegate::kFrameKey, c.stored);
        });
        a.launch();
        QMainWindow* window = a.delegate().mainWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(a.runUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
        EXPECT_EQ(WindowLayout::frameOf(*window), c.placed);
    }
}

// A turn that drives Logic while Logic is in front brings the application back at its end, but a
// window the user closed during the turn stays closed: only the hot key shows it again.
TEST(EmbeddedDemo, AWindowClosedDuringATurnThatDrivesLogicStaysClosedUntilTheHotKey) {
    testing::AssembledApplication a([](Application::Options& o) {
        o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                        Timestamp::format(std::chrono::system_clock::now()));
        o.defaults->set("whatsNewLastSeenVersion", "0.5.28");
    });
    // The agent's change to the mix waits until the window is closed. The flag outlives the test:
    // the stand-in's thread may ask it once more after the test ends.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { *flag = true; }
    } release{closed};
    using namespace std::chrono_literals;
    a.demo().backend.enqueueChatKind(
        "agent",
        sim::StandInBackend::functionCalls(
            "resp-mute", {{"call-mute", "set_track_mute", {{"track_names", {"Bass"}}, {"enabled", true}}}})
            .heldUntil([closed] { return closed->load(); }, 30s));

    QMainWindow* window = nullptr;
    QQuickWidget* view = nullptr;
    ChatViewModel* chat = nullptr;
    auto item = [&](const char* name) {
        return qobject_cast<QQuickItem*>(testing::findNamed(view ? view->rootObject() : nullptr, name));
    };
    auto replied = [&] {
        for (const auto& entry : chat->entries())
            if (entry.role == ConversationRole::assistant) return true;
        return false;
    };
    bool hiddenAfterTheTurn = false;
    bool logicInFront = false;
    bool bassMuted = false;

    const RunSteps steps{
        {[&] {
             window = a.delegate().mainWindow();
             view = window ? window->findChild<QQuickWidget*>() : nullptr;
             chat = a.graph().chatViewModel();
             auto* field = item("newChatInput");
             return view && chat && window->isVisible() && a.delegate().mainWindowModel()->signedIn() &&
                    field && field->isVisible();
         },
         [&] {
             view->activateWindow();
             view->setFocus();
             item("newChatInput")->forceActiveFocus();
             QTest::keyClicks(view, "mute the bass");
             QTest::keyClick(view, Qt::Key_Return);
         }},
        {[&] { return chat->isBusy(); },
         [&] {
             window->windowHandle()->close();
             *closed = true;
         }},
        {[&] { return !chat->isBusy() && replied(); },
         [&] {
             hiddenAfterTheTurn = !window->isVisible();
             logicInFront = a.demo().world.desktop.frontmostPid() == a.demo().world.logic.pid();
             for (const auto& track : a.demo().world.logic.project().tracks)
                 if (track.name == "Bass") bassMuted = track.muted;
             a.demo().world.desktop.userKey(37, EventFlags::Control | EventFlags::Option);
         }},
        {[&] { return window->isVisible(); },
         [&] { window->menuBar()->findChild<QAction*>("quitItem")->trigger(); }},
    };
    const auto [code, done] = runThroughSteps(*a.app, steps);
    std::string stored;
    if (chat)
        for (const auto& entry : chat->entries())
            stored += std::string(rawValue(entry.role)) + ": " + entry.content + "\n";
    EXPECT_EQ(done, steps.size()) << "the run ended after step " << done
                                  << "; the system disabled the key taps "
                                  << a.demo().world.desktop.tapTimeouts()
                                  << " time(s) for a key event kept waiting; the chat holds\n"
                                  << stored;
    EXPECT_EQ(code, 0);
    // The turn drove Logic with Logic in front, so it asked for the application to come forward.
    EXPECT_TRUE(bassMuted);
    EXPECT_TRUE(logicInFront);
    EXPECT_TRUE(hiddenAfterTheTurn);
}

// The system disables the session's key taps when a key event waits too long for them (a busy main
// thread) or while secure input is on; the hot key is no tap of the application's and goes on
// showing a closed window.
TEST(EmbeddedDemo, TheHotKeyStillShowsTheWindowAfterTheSystemDisabledTheKeyTaps) {
    testing::AssembledApplication a([](Application::Options& o) {
        o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                        Timestamp::format(std::chrono::system_clock::now()));
        o.defaults->set("whatsNewLastSeenVersion", "0.5.28");
    });
    a.launch();
    QMainWindow* window = nullptr;
    ASSERT_TRUE(a.runUntil([&] {
        window = a.delegate().mainWindow();
        return window && window->isVisible();
    }));
    for (const EventType reason : {EventType::TapDisabledByTimeout, EventType::TapDisabledByUserInput}) {
        SCOPED_TRACE(reason == EventType::TapDisabledByTimeout ? "a tap timeout" : "secure input");
        window->windowHandle()->close();
        ASSERT_TRUE(a.runUntil([&] { return !window->isVisible(); }));
        a.demo().world.desktop.disableTaps(reason);
        a.demo().world.desktop.userKey(37, EventFlags::Control | EventFlags::Option);
        // One task on the main thread shows it; the bound only decides how long a failure takes.
        EXPECT_TRUE(a.runUntil([&] { return window->isVisible(); }, 10000));
    }
}

// SIGTERM (a desktop session ending the run) and SIGINT (Ctrl+C in the terminal it was started from)
// quit as Quit does: the running turn is stopped, the window's frame is saved and the application
// ends; a temporary profile that the run had to use goes with it.
TEST(EmbeddedDemo, ATerminationSignalQuitsAsQuitDoesAndTheTemporaryProfileGoes) {
    auto environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    };
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        const auto dataHome = environment("XDG_DATA_HOME");
        const auto supportDir = environment(AppPaths::kSupportDirEnv);
        testing::TempDir home;
        ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        std::filesystem::path temporary;
        {
            testing::ScopedCapturingLog log;
            testing::AssembledApplication a([&](Application::Options& o) {
                // The hosted profile: the demo never runs on it and takes a temporary folder instead.
                o.supportFolder = home.path() / "Velmora";
                o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                                Timestamp::format(std::chrono::system_clock::now()));
                o.defaults->set("whatsNewLastSeenVersion", "0.5.28");
            });
            temporary = AppPaths::supportDirectoryPath();
            EXPECT_EQ(temporary.filename().string().rfind("velmora-demo-", 0), 0u) << temporary;
            auto answer = std::make_shared<std::atomic<bool>>(false);
            struct Release {
                std::shared_ptr<std::atomic<bool>> flag;
                ~Release() { *flag = true; }
            } release{answer};
            using namespace std::chrono_literals;
            a.demo().backend.enqueueChatKind("agent",
                                             sim::StandInBackend::message("resp-late", "Too late.")
                                                 .heldUntil([answer] { return answer->load(); }, 30s));
            QQuickWidget* view = nullptr;
            ChatViewModel* chat = nullptr;
            const RunSteps steps{
                {[&] {
                     auto* window = a.delegate().mainWindow();
                     view = window ? window->findChild<QQuickWidget*>() : nullptr;
                     chat = a.graph().chatViewModel();
                     auto* field = qobject_cast<QQuickItem*>(
                         testing::findNamed(view ? view->rootObject() : nullptr, "newChatInput"));
                     return view && chat && window->isVisible() &&
                            a.delegate().mainWindowModel()->signedIn() && field && field->isVisible();
                 },
                 [&] {
                     view->activateWindow();
                     view->setFocus();
                     qobject_cast<QQuickItem*>(testing::findNamed(view->rootObject(), "newChatInput"))
                         ->forceActiveFocus();
                     QTest::keyClicks(view, "how is the mix?");
                     QTest::keyClick(view, Qt::Key_Return);
                 }},
                {[&] { return chat->isBusy(); },
                 [&] {
                     a.defaults.remove(AppDelegate::kFrameKey);
                     ::raise(signal);
                 }},
            };
            const auto [code, done] = runThroughSteps(*a.app, steps);
            EXPECT_EQ(done, steps.size());
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(a.delegate().terminated());
            EXPECT_TRUE(log->contains(signal == SIGTERM ? "SIGTERM received: quitting"
                                                        : "SIGINT received: quitting"));
            EXPECT_FALSE(log->contains("a chat turn was still running at quit")) << "the turn was stopped";
            EXPECT_TRUE(a.defaults.object(AppDelegate::kFrameKey)) << "the frame was saved";
            EXPECT_TRUE(std::filesystem::is_directory(temporary)) << "kept while the application lives";
        }
        EXPECT_FALSE(std::filesystem::exists(temporary));
        restore("XDG_DATA_HOME", dataHome);
        restore(AppPaths::kSupportDirEnv, supportDir);
    }
}

// The restart the setup asks for is made from the window's menu, as a user quits and reopens Logic.
TEST(EmbeddedDemo, TheSimulatedLogicMenuQuitsAndReopensLogicAsANewProcess) {
    testing::AssembledApplication a([](Application::Options& o) { o.signInDemoAccount = false; });
    a.launch();
    auto* quit = a.delegate().mainWindow()->menuBar()->findChild<QAction*>("quitSimulatedLogic");
    auto* open = a.delegate().mainWindow()->menuBar()->findChild<QAction*>("openSimulatedLogic");
    ASSERT_TRUE(quit && open);
    const auto before = a.demo().world.logic.pid();
    quit->trigger();
    EXPECT_TRUE(a.runUntil([&] { return !a.demo().logicRunning(); }));
    open->trigger();
    EXPECT_TRUE(a.runUntil([&] { return a.demo().logicRunning(); }));
    EXPECT_NE(a.demo().world.logic.pid(), before);
}

TEST(EmbeddedDemo, SetupWizardInstallsThePublishedPluginPackageIntoThePluginFolderInsideTheProfile) {
    testing::AssembledApplication a([](Application::Options& o) { o.signInDemoAccount = false; });
    a.launch();
    const auto components =
        AppPaths::supportDirectoryPath() / "plugin-home/Library/Audio/Plug-Ins/Components";

    auto* wizard = a.delegate().onboarding();
    ASSERT_NE(wizard, nullptr);
    wizard->wizardDidAppear();
    while (wizard->currentPage() != OnboardingPage::installPluginFile) {
        ASSERT_TRUE(wizard->canAdvance()) << caseName(wizard->currentPage());
        wizard->advance();
    }
    EXPECT_EQ(wizard->probeState(OnboardingPage::installPluginFile).kind, PageProbeState::Kind::idle);
    wizard->runPluginFileInstall();
    const auto page = OnboardingPage::installPluginFile;
    a.runUntil([&] { return wizard->probeState(page).isPassed() || wizard->probeState(page).isFailed(); });
    EXPECT_EQ(wizard->probeState(page).text, std::string("Velmora plugin ") +
                                                 sim::DemoSession::kPublishedPluginVersion +
                                                 " is installed. Click Next.")
        << wizard->probeState(page).headline << ": " << wizard->probeState(page).detail;
    EXPECT_TRUE(std::filesystem::is_regular_file(components / "Velmora.component/Contents/Info.plist"));
    wizard->wizardWillDisappear();
}

}  // namespace
}  // namespace velmora
