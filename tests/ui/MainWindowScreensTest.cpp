// Renders the signed-in window offscreen in each of its screens and states with data from the
// conversation store and the simulated workstation, checks what they show and do, and writes their
// PNGs to test-output/screens/.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "MainWindowFixture.hpp"
#include "logic/LogicInspector.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "sim/SimWorld.hpp"
#include "sim/demo/DemoSong.hpp"
#include "testing/SimLogicServices.hpp"
#include "ui/OnboardingSession.hpp"

namespace velmora {
namespace {

using testing::waitFor;

struct MainWindowScreens : testing::MainWindowFixture, ::testing::Test {
    MainWindowScreens() {
        // Setup done on an earlier launch, this release's note already seen.
        defaults.set("whatsNewLastSeenVersion", "0.5.28");
    }
    void loadRoot(int width = 1000, int height = 680) {
        ASSERT_TRUE(harness.load("DidadiradRootView", properties(), width, height))
            << harness.errors().toStdString();
    }
    std::string addThread(const std::optional<std::string>& project, const std::string& title,
                          const std::string& message) {
        auto id = store.createThread(project).currentThreadID;
        store.append(ConversationRole::user, message, id);
        store.updateTitle(id, title);
        return id;
    }
    // The item named `name` among those drawn below `from` (the items a list or a loader makes too).
    static QQuickItem* below(QQuickItem* from, const QString& name) {
        if (!from) return nullptr;
        for (QQuickItem* child : from->childItems()) {
            if (child->objectName() == name) return child;
            if (auto* found = below(child, name)) return found;
        }
        return nullptr;
    }
    // The row of the sidebar's song list that shows `name`.
    static QQuickItem* songRow(QQuickItem* sidebarView, const QString& name) {
        auto* list = sidebarView ? sidebarView->findChild<QQuickItem*>("songList") : nullptr;
        if (!list) return nullptr;
        auto* content = qvariant_cast<QQuickItem*>(list->property("contentItem"));
        for (QQuickItem* row : content->childItems())
            if (row->property("displayName").toString() == name) return row;
        return nullptr;
    }
    void seedSongs() {
        addThread("beta", "Bass against the kick", "The kick and bass fight around 80 Hz.");
        addThread("Alpha", "Vocal presence", "Can the vocal sit a little further forward?");
        addThread("Alpha", "", "Why does the chorus feel smaller?");
        addThread(std::nullopt, "Reverb ideas", "Which reverb suits a ballad?");
        sidebar.setDetectedProjectName(std::string(sim::DemoSong::kProjectName));
    }
};

TEST_F(MainWindowScreens, TheWizardWinsOverTheAccessibilityGateWhichWinsOverTheTutorial) {
    gates.setNeedsOnboarding(true);
    gates.setAccessibilityTrusted(false);
    gates.setShowHowItWorks(true);
    ASSERT_NO_FATAL_FAILURE(loadRoot());
    EXPECT_NE(harness.find("setupScreen"), nullptr);
    EXPECT_EQ(harness.find("accessibilityGate"), nullptr);

    gates.setNeedsOnboarding(false);
    ASSERT_NE(harness.find("accessibilityGate"), nullptr);
    EXPECT_EQ(text("gateTitle"), "Velmora can't reach Logic yet");
    harness.writeScreenshot("accessibility-gate");
    // The button asks for the system settings' Accessibility list and changes no gate.
    QString asked;
    QObject::connect(&gates, &WindowGates::openURLRequested, [&](const QString& url) { asked = url; });
    click("openAccessibilitySettings");
    EXPECT_EQ(asked, "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    EXPECT_NE(harness.find("accessibilityGate"), nullptr);

    // The settings command changes nothing while a gate is up.
    QMetaObject::invokeMethod(harness.root(), "openSettings");
    gates.setAccessibilityTrusted(true);
    ASSERT_NE(harness.find("howItWorksScreen"), nullptr);
    harness.writeScreenshot("window-how-it-works");
    // The tutorial's last button is the window delegate's to act on.
    bool finished = false;
    QObject::connect(&gates, &WindowGates::howItWorksFinished, [&] { finished = true; });
    QMetaObject::invokeMethod(harness.find("howItWorksScreen"), "done");
    EXPECT_TRUE(finished);
    gates.setShowHowItWorks(false);
    ASSERT_NE(harness.find("mainBody"), nullptr);
    EXPECT_EQ(harness.find("settingsSheet"), nullptr);
}

// The one button of the Accessibility gate and of the About panel: Tab reaches it, it shows the focus
// ring, and Space presses it.
TEST_F(MainWindowScreens, TabReachesTheGatesAndTheAboutPanelsButtonAndSpacePressesIt) {
    gates.setAccessibilityTrusted(false);
    ASSERT_NO_FATAL_FAILURE(loadRoot());
    ASSERT_NE(harness.find("accessibilityGate"), nullptr);
    QString asked;
    QObject::connect(&gates, &WindowGates::openURLRequested, [&](const QString& url) { asked = url; });
    EXPECT_EQ(harness.tabThrough(2), QStringList({"openAccessibilitySettings", "openAccessibilitySettings"}));
    EXPECT_EQ(harness.tabThrough(1, false), QStringList({"openAccessibilitySettings"}));
    harness.writeScreenshot("accessibility-gate-keyboard");
    QTest::keyClick(item("openAccessibilitySettings")->window(), Qt::Key_Space);
    EXPECT_EQ(asked, "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");

    int updates = 0;
    QObject::connect(&model, &MainWindowModel::checkForUpdatesRequested, [&] { ++updates; });
    ASSERT_TRUE(harness.load("AboutView", {{"model", QVariant::fromValue<QObject*>(&model)}}, 320, 380))
        << harness.errors().toStdString();
    EXPECT_EQ(harness.tabThrough(1), QStringList({"checkForUpdates"}));
    harness.writeScreenshot("about-panel-keyboard");
    QTest::keyClick(item("checkForUpdates")->window(), Qt::Key_Space);
    EXPECT_EQ(updates, 1);
}

// A fresh profile: the window's setup gate shows the wizard over the simulated workstation, leaving
// the finished wizard shows the main body, and running setup again starts a new wizard on its first
// page.
TEST_F(MainWindowScreens, AFreshProfileShowsTheWizardAndFinishingItShowsTheMainBody) {
    sim::SimWorld world{sim::DemoSong::scenario()};
    LogicInspector inspector{testing::logicServices(world)};
    std::vector<std::function<void()>> background;  // the checks are never run: the test sets outcomes
    OnboardingSession session([&] {
        return std::make_unique<OnboardingController>(OnboardingEnvironment{
            defaults, world.clock, world.main, world.ax, permission, world.desktop,
            [&] { return LogicInspector::findLogic(world.desktop); }, "/Applications/Velmora.app",
            [](const std::string&, const nlohmann::json&) {}, &inspector,
            [&](std::function<void()> job) { background.push_back(std::move(job)); },
            [](const std::string&, const std::string&, const std::string&, const std::string&) {},
            [] { return std::map<std::string, TrackAnalysisState>{}; },
            [] { return nlohmann::json::object(); }});
    });
    QObject::connect(&gates, &WindowGates::changed, [&] { session.setGateOpen(gates.needsOnboarding()); });
    gates.setNeedsOnboarding(true);
    ASSERT_NE(session.controller(), nullptr);
    auto props = properties();
    props["onboarding"] = QVariant::fromValue<QObject*>(&session);
    ASSERT_TRUE(harness.load("DidadiradRootView", props, 1000, 680)) << harness.errors().toStdString();

    ASSERT_TRUE(waitFor([&] { return shown("setupWizard"); }));
    EXPECT_EQ(harness.find("mainBody"), nullptr);
    OnboardingController* wizard = session.controller();
    EXPECT_EQ(wizard->currentPage(), OnboardingPage::welcome);
    EXPECT_EQ(text("title").toStdString(), pageTitle(OnboardingPage::welcome));
    harness.writeScreenshot("setup-wizard-welcome-in-window");

    // The keyboard alone: Tab reaches the page's button and Space presses it; on the next page Tab
    // goes round the page's buttons in reading order (its actions, Back, then the page's button) and
    // Shift+Tab the other way, each showing the focus ring; Space on Back goes back.
    {
        QQuickWindow* window = item("primaryButton")->window();
        wizard->setProbeState(OnboardingPage::welcome, PageProbeState::passed("ok"));
        EXPECT_EQ(harness.tabThrough(1), QStringList({"primaryButton"}));
        QTest::keyClick(window, Qt::Key_Space);
        ASSERT_TRUE(waitFor([&] { return wizard->currentPage() != OnboardingPage::welcome; }));
        harness.grab();
        ASSERT_TRUE(shown("backButton"));
        QStringList round;
        for (const char* name : {"pageAction", "secondaryAction", "backButton", "primaryButton"})
            if (shown(name)) round << name;
        ASSERT_EQ(window->activeFocusItem(), item("primaryButton"));
        EXPECT_EQ(harness.tabThrough(round.size()), round);
        harness.writeScreenshot("setup-wizard-second-page-keyboard");
        QStringList back = round;
        std::reverse(back.begin(), back.end() - 1);
        EXPECT_EQ(harness.tabThrough(round.size(), false), back);
        item("backButton")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        ASSERT_TRUE(waitFor([&] { return wizard->currentPage() == OnboardingPage::welcome; }));
    }

    // Every page's check passes; Next walks to the last page.
    auto walkToTheLastPage = [&] {
        for (auto page : kAllOnboardingPages) {
            if (page == OnboardingPage::done) break;
            ASSERT_EQ(wizard->currentPage(), page);
            wizard->setProbeState(page, PageProbeState::passed("ok"));
            click("primaryButton");
            ASSERT_TRUE(waitFor([&] { return wizard->currentPage() != page; })) << caseName(page);
        }
        ASSERT_EQ(wizard->currentPage(), OnboardingPage::done);
    };
    ASSERT_NO_FATAL_FAILURE(walkToTheLastPage());
    EXPECT_TRUE(gates.needsOnboarding());
    EXPECT_TRUE(OnboardingFlags::setupCompletedAt(defaults).has_value());

    // Leaving the finished wizard lowers the gate: the main body takes the window.
    click("primaryButton");
    EXPECT_FALSE(gates.needsOnboarding());
    ASSERT_TRUE(waitFor([&] { return harness.find("mainBody") != nullptr; }));
    EXPECT_EQ(harness.find("setupWizard"), nullptr);

    // Setup run again from the settings sheet: the sheet closes and a new wizard starts on its first
    // page, not the finished one. Leaving that wizard brings the main body back with no sheet over it.
    ASSERT_TRUE(waitFor([&] { return session.controller() != wizard; }));
    click("settingsButton");
    ASSERT_TRUE(waitFor([&] { return shown("rerunSetupRow"); }));
    click("rerunSetupRow");
    ASSERT_TRUE(waitFor([&] { return shown("setupWizard"); }));
    EXPECT_TRUE(gates.needsOnboarding());
    wizard = session.controller();
    EXPECT_EQ(wizard->currentPage(), OnboardingPage::welcome);
    EXPECT_EQ(text("title").toStdString(), pageTitle(OnboardingPage::welcome));
    ASSERT_NO_FATAL_FAILURE(walkToTheLastPage());
    click("primaryButton");
    EXPECT_FALSE(gates.needsOnboarding());
    ASSERT_TRUE(waitFor([&] { return harness.find("mainBody") != nullptr; }));
    EXPECT_EQ(harness.find("settingsSheet"), nullptr) << "the settings sheet came back after the wizard";
    EXPECT_FALSE(QQmlProperty::read(harness.find("settingsSheetHostPopup"), "visible").toBool());
    // The wizard leaves the window before its session (a test-local) goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A translation of the sidebar's texts, installed for as long as it lives.
struct SidebarTranslation : QTranslator {
    SidebarTranslation() { installed = QCoreApplication::installTranslator(this); }
    ~SidebarTranslation() override { QCoreApplication::removeTranslator(this); }
    QString translate(const char* context, const char* source, const char* = nullptr,
                      int = -1) const override {
        if (QByteArray(context) != "SidebarView") return {};
        if (QByteArray(source) == "%1 chat") return QStringLiteral("%1 Gespräch");
        if (QByteArray(source) == "%1 chats") return QStringLiteral("%1 Gespräche");
        return {};
    }
    bool isEmpty() const override { return false; }
    bool installed = false;
};

// The songs' thread counts are looked up like the sidebar's other texts: untranslated they read
// "1 chat" and "N chats", and an installed translation shows in their place.
TEST_F(MainWindowScreens, TheSongsThreadCountsGoThroughTheTranslation) {
    seedSongs();
    ASSERT_NO_FATAL_FAILURE(loadRoot());
    ASSERT_TRUE(shown("sidebarColumn"));
    const auto counts = [&] {
        QStringList shownCounts;
        for (int i = 0; i < 4; ++i)
            shownCounts << QQmlProperty::read(item(QStringLiteral("songCount%1").arg(i)), "text").toString();
        return shownCounts;
    };
    // (The list makes its rows over the next frames.)
    ASSERT_TRUE(harness.renderUntil([&] { return !counts().contains(QString()); }));
    EXPECT_EQ(counts(), (QStringList{"0 chats", "2 chats", "1 chat", "1 chat"}));
    SidebarTranslation translation;
    ASSERT_TRUE(translation.installed);
    qmlEngine(harness.root())->retranslate();
    harness.grab();
    EXPECT_EQ(counts(), (QStringList{"0 Gespräche", "2 Gespräche", "1 Gespräch", "1 Gespräch"}));
}

TEST_F(MainWindowScreens, MainBodyListsTheSongsWithTheOpenProjectFirstAndOpensTheirPages) {
    seedSongs();
    ASSERT_NO_FATAL_FAILURE(loadRoot());
    ASSERT_TRUE(shown("sidebarColumn"));
    auto rows = sidebar.rows();
    ASSERT_EQ(rows.size(), 4);
    QStringList names;
    for (const auto& row : rows) names << row.toMap()["displayName"].toString();
    EXPECT_EQ(names, (QStringList{"Midnight Drive", "Alpha", "beta", "No project"}));
    EXPECT_TRUE(rows[0].toMap()["detected"].toBool());
    EXPECT_EQ(rows[0].toMap()["threadCount"].toInt(), 0);
    EXPECT_EQ(rows[1].toMap()["threadCount"].toInt(), 2);
    EXPECT_EQ(rows[2].toMap()["threadCount"].toInt(), 1);
    // The page without a project is current at first.
    EXPECT_TRUE(rows[3].toMap()["current"].toBool());
    EXPECT_EQ(text("projectTitle"), "No project");

    sidebar.openProjectPage(QString("Alpha"));
    ASSERT_TRUE(waitFor([&] { return text("projectTitle") == "Alpha"; }));
    EXPECT_TRUE(shown("chatList"));
    EXPECT_FALSE(shown("starterAsks"));
    EXPECT_TRUE(sidebar.rows()[1].toMap()["current"].toBool());
    harness.writeScreenshot("main-body-song-page");

    // A song without chats offers the starter asks; one sends a new chat in that song.
    sidebar.openProjectPage(QString(sim::DemoSong::kProjectName));
    ASSERT_TRUE(waitFor([&] { return shown("starterAsks"); }));
    harness.writeScreenshot("main-body-song-page-starter-asks");
    // However long an ask, its text ends at least 28 before the arrow (a cut ask stops there).
    for (int i = 0; i < 4; ++i) {
        auto* ask = item(QString("starterAskText%1").arg(i));
        auto* arrow = item(QString("starterAskArrow%1").arg(i));
        ASSERT_TRUE(ask && arrow);
        EXPECT_GE(arrow->x() - (ask->x() + ask->width()), 28 - 0.5) << i;
    }
    QVariant askedProject;
    QString askedText;
    QObject::connect(&projectPage, &ProjectPageModel::newChatRequested,
                     [&](const QVariant& p, const QString& t) {
                         askedProject = p;
                         askedText = t;
                     });
    click("starterAsk1");
    EXPECT_EQ(askedProject.toString(), sim::DemoSong::kProjectName);
    EXPECT_EQ(askedText, "Why does this sound muddy?");
}

TEST_F(MainWindowScreens, ChatPaneShowsTheLogicVersionBannerUntilItIsDismissed) {
    seedSongs();
    auto id = addThread("Alpha", "Snare crack", "More crack on the snare?");
    sidebar.reload();
    sidebar.openChat(QString::fromStdString(id));
    logicVersion.setLogicVersion(11, std::string("11.1.2"));
    QVariantList versionRows{QVariantMap{{"kind", 0},
                                         {"blocking", false},
                                         {"text", "Velmora 0.6.0 is available."},
                                         {"action", "Update"},
                                         {"dismissible", true}}};
    model.setVersionBanners(versionRows);
    ASSERT_NO_FATAL_FAILURE(loadRoot());
    ASSERT_NE(harness.find("chatPane"), nullptr);
    EXPECT_TRUE(shown("backToSong"));
    EXPECT_EQ(text("chatTitle"), "Snare crack");
    ASSERT_TRUE(shown("logicVersionBanner"));
    EXPECT_TRUE(text("logicVersionText").startsWith("On Logic Pro 11.1.2, Velmora cannot add plugins"));
    // The chat's song row is the current one.
    EXPECT_TRUE(sidebar.rows()[1].toMap()["current"].toBool());
    harness.writeScreenshot("main-body-chat-pane");

    click("dismissLogicVersion");
    EXPECT_FALSE(shown("logicVersionBanner"));
    logicVersion.setLogicVersion(11, std::string("11.2"));
    EXPECT_FALSE(shown("logicVersionBanner"));

    click("backToSong");
    ASSERT_TRUE(waitFor([&] { return harness.find("projectPage") != nullptr; }));
    EXPECT_EQ(text("projectTitle"), "Alpha");

    // The dismissal lasts for the strip that was closed: the chat pane placed again shows it.
    sidebar.openChat(QString::fromStdString(id));
    ASSERT_TRUE(waitFor([&] { return harness.find("chatPane") != nullptr; }));
    EXPECT_TRUE(shown("logicVersionBanner"));
}

// A chat with no title to show reads "Chat"; one without a song, while Logic shows no project, has "No
// project" on its back button, whose help names where it leads, and which leads to the songless page.
// (A chat no longer listed, here one deleted meanwhile, has neither.)
TEST_F(MainWindowScreens, AChatWithoutTitleOrSongShowsTheFallbacksAndTheBackButtonsHelp) {
    sidebar.reload();
    sidebar.openChat(QString("a-chat-deleted-meanwhile"));
    ASSERT_NO_FATAL_FAILURE(loadRoot());
    ASSERT_NE(harness.find("chatPane"), nullptr);
    ASSERT_TRUE(shown("backToSong"));
    EXPECT_EQ(text("chatTitle"), "Chat");
    EXPECT_EQ(text("backToSongLabel"), "No project");
    QObject* back = harness.find("backToSong");
    EXPECT_EQ(QQmlProperty(back, "ToolTip.text", qmlContext(back)).read().toString(), "Back to song");
    harness.writeScreenshot("chat-without-title-or-song");
    click("backToSong");
    ASSERT_TRUE(waitFor([&] { return harness.find("projectPage") != nullptr; }));
    EXPECT_EQ(text("projectTitle"), "No project");
}

TEST_F(MainWindowScreens, WindowBannersFollowTheirStates) {
    ASSERT_NO_FATAL_FAILURE(loadRoot(900, 520));
    EXPECT_FALSE(shown("serverBindBanner"));
    EXPECT_FALSE(shown("screenRecordingBanner"));

    serverBind.set(true, "<b>Address already in use</b>");
    permission.setGranted(false);
    screenRecording->recheck();
    ASSERT_TRUE(shown("serverBindBanner"));
    ASSERT_TRUE(shown("screenRecordingBanner"));
    // The reason is never shown; the banner's own text is.
    EXPECT_EQ(
        text("serverBindText"),
        "Velmora can't hear Logic right now: another copy of Velmora may still be running. Quit Velmora "
        "fully and open it again.");
    harness.writeScreenshot("window-banners");

    // The keyboard reaches the banner's two buttons in reading order, both ways, each with the focus
    // ring; Space presses the focused one.
    const QStringList forward = harness.tabThrough(40);
    EXPECT_TRUE(harness.inOrder(forward, {"enableScreenRecording", "dismissScreenRecording"}))
        << forward.join(", ").toStdString();
    const QStringList backward = harness.tabThrough(40, false);
    EXPECT_TRUE(harness.inOrder(backward, {"dismissScreenRecording", "enableScreenRecording"}))
        << backward.join(", ").toStdString();
    item("enableScreenRecording")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(item("enableScreenRecording")->window(), Qt::Key_Space);
    EXPECT_EQ(permission.requestCalls(), 1);
    opened.clear();

    // Enable requests access first; on refusal it opens the Screen Recording settings and keeps
    // the banner.
    click("enableScreenRecording");
    EXPECT_EQ(permission.requestCalls(), 2);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
    EXPECT_TRUE(shown("screenRecordingBanner"));
    click("dismissScreenRecording");
    EXPECT_FALSE(shown("screenRecordingBanner"));
    serverBind.set(false, "");
    EXPECT_FALSE(shown("serverBindBanner"));
}

TEST_F(MainWindowScreens, SettingsSheetStoresOnlyWhatTheUserChangesAndReRunsSetup) {
    ASSERT_NO_FATAL_FAILURE(loadRoot(900, 680));
    click("settingsButton");
    ASSERT_TRUE(shown("settingsSheet"));
    EXPECT_EQ(QQmlProperty::read(harness.find("signedInEmail"), "text").toString(), "\u2014");
    EXPECT_FALSE(defaults.object("Velmora.privacy.audioAnalysisConsent").has_value());
    EXPECT_FALSE(defaults.object("Velmora.privacy.shareConversations").has_value());
    harness.writeScreenshot("settings-sheet");
    // A fixed 360 by 600 sheet whose sign-out row sits whole at its bottom, padded 14 above and below.
    auto* sheet = item("settingsSheet");
    auto* signOut = item("signOutRow");
    ASSERT_TRUE(sheet && signOut);
    EXPECT_EQ(sheet->width(), 360);
    EXPECT_EQ(sheet->height(), 600);
    const QRectF row = signOut->mapRectToItem(sheet, QRectF(0, 0, signOut->width(), signOut->height()));
    EXPECT_EQ(row.width(), 360);
    EXPECT_NEAR(row.bottom(), 600, 0.5) << "the row is cut or leaves a gap below it";
    EXPECT_NEAR(row.height(), signOut->implicitHeight(), 0.5) << "the row is squeezed";

    click("audioAnalysisSwitch");
    EXPECT_EQ(defaults.string("Velmora.privacy.audioAnalysisConsent"), "granted");
    click("audioAnalysisSwitch");
    EXPECT_EQ(defaults.string("Velmora.privacy.audioAnalysisConsent"), "denied");
    click("sideBySideSwitch");
    EXPECT_TRUE(defaults.boolean("Velmora.layout.sideBySideOnLaunch"));
    click("shareConversationsSwitch");
    ASSERT_TRUE(defaults.object("Velmora.privacy.shareConversations").has_value());
    EXPECT_FALSE(defaults.boolean("Velmora.privacy.shareConversations"));

    click("closeSettings");
    EXPECT_EQ(harness.find("settingsSheet"), nullptr);
    click("settingsButton");
    EXPECT_TRUE(QQmlProperty::read(harness.find("sideBySideSwitch"), "checked").toBool());

    click("rerunSetupRow");
    EXPECT_TRUE(gates.needsOnboarding());
    ASSERT_NE(harness.find("setupScreen"), nullptr);
    EXPECT_EQ(harness.find("settingsSheet"), nullptr);
}

// Escape closes the settings sheet, wherever the keys are inside it.
TEST_F(MainWindowScreens, EscapeClosesTheSettingsSheet) {
    ASSERT_NO_FATAL_FAILURE(loadRoot(900, 680));
    for (const char* focus : {"settingsSheet", "signedInEmail"}) {
        SCOPED_TRACE(focus);
        click("settingsButton");
        ASSERT_TRUE(shown("settingsSheet"));
        item(focus)->forceActiveFocus();
        QTest::keyClick(item(focus)->window(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_EQ(harness.find("settingsSheet"), nullptr);
    }
}

// With the sign-out question open, Escape answers it as Cancel: the sheet stays, the user signed in.
TEST_F(MainWindowScreens, EscapeWithTheSignOutQuestionOpenClosesOnlyTheQuestion) {
    signInService.addUser("mara@example.com", "correct horse");
    signInState();
    ASSERT_TRUE(auth->signInQuietly("mara@example.com", "correct horse"));
    ASSERT_TRUE(waitFor([&] { return signIn->isAuthenticated(); }));
    ASSERT_NO_FATAL_FAILURE(loadRoot(900, 680));
    click("settingsButton");
    ASSERT_TRUE(shown("settingsSheet"));
    click("signOutRow");
    ASSERT_TRUE(shown("signOutConfirmation"));
    // Asked by a click, the question draws no focus ring.
    harness.grab();
    QQuickItem* focused = item("settingsSheet")->window()->activeFocusItem();
    ASSERT_EQ(testing::QuickRenderHarness::focusName(focused), "cancelSignOut");
    EXPECT_FALSE(testing::QuickRenderHarness::ringShown(focused));
    QTest::keyClick(item("settingsSheet")->window(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown("signOutConfirmation"));
    ASSERT_NE(harness.find("settingsSheet"), nullptr);
    EXPECT_TRUE(shown("settingsSheet"));
    EXPECT_TRUE(signIn->isAuthenticated());
    // A second Escape closes the sheet.
    QTest::keyClick(item("settingsSheet")->window(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.find("settingsSheet"), nullptr);
    EXPECT_TRUE(signIn->isAuthenticated());
}

// Whether `item` is `container` or lies inside it.
bool focusInside(const QQuickItem* item, const QQuickItem* container) {
    for (const QQuickItem* at = item; at; at = at->parentItem())
        if (at == container) return true;
    return false;
}

// Called up in a narrow window, the full-window sidebar holds the keyboard: Space on the toggle puts
// it on the first song, Tab and Shift+Tab go round the sidebar's own controls and never reach what
// it covers, and Escape puts the sidebar away with the keyboard back on the toggle. Opened by a
// click while the song page's field has the keyboard, typing no longer reaches the hidden field, and
// Escape gives it back.
TEST_F(MainWindowScreens, TheNarrowSidebarHoldsTheKeyboardWhileItCoversTheBody) {
    seedSongs();
    ASSERT_NO_FATAL_FAILURE(loadRoot(600, 600));
    auto* root = harness.root();
    QQuickWindow* window = qobject_cast<QQuickItem*>(root)->window();
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window, key, modifiers);
        harness.grab();
        return testing::QuickRenderHarness::focusName(window->activeFocusItem());
    };
    const auto sidebarIn = [&] {
        return harness.renderUntil([&] { return QQmlProperty::read(root, "sidebarShown").toDouble() == 1; });
    };
    const auto sidebarOut = [&] { return harness.renderUntil([&] { return !shown("sidebarOverlay"); }); };
    for (const QSize size : {QSize(600, 600), QSize(520, 400)}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        window->resize(size);
        harness.grab();
        ASSERT_FALSE(QQmlProperty::read(root, "sidebarVisible").toBool());
        item("sidebarToggle")->forceActiveFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        ASSERT_TRUE(sidebarIn());
        QQuickItem* overlay = item("sidebarOverlay");
        // The keyboard has gone into the sidebar, onto its first song.
        EXPECT_TRUE(harness.renderUntil([&] {
            QQuickItem* focused = window->activeFocusItem();
            return focused != overlay && focusInside(focused, overlay) && focused->activeFocusOnTab();
        }));
        EXPECT_EQ(testing::QuickRenderHarness::focusName(window->activeFocusItem()), "songRow0");
        EXPECT_TRUE(testing::QuickRenderHarness::ringShown(window->activeFocusItem()));
        // Each press stays in the sidebar, and the control reached shows its ring.
        const auto held = [&] {
            EXPECT_TRUE(focusInside(window->activeFocusItem(), overlay))
                << testing::QuickRenderHarness::focusName(window->activeFocusItem()).toStdString();
        };
        const QStringList reached = harness.tabThrough(8, true, held) + harness.tabThrough(8, false, held);
        for (const QString name : {"songRow1", "songRow2", "settingsRow"})
            EXPECT_TRUE(reached.contains(name)) << reached.join(", ").toStdString();
        harness.writeScreenshot(
            QString("narrow-sidebar-keyboard-%1x%2").arg(size.width()).arg(size.height()));
        EXPECT_EQ(press(Qt::Key_Escape), "sidebarToggle");
        EXPECT_FALSE(QQmlProperty::read(root, "sidebarVisible").toBool());
        ASSERT_TRUE(sidebarOut());
    }

    ASSERT_TRUE(shown("newChatInput"));
    item("newChatInput")->forceActiveFocus();
    click("sidebarToggle");
    ASSERT_TRUE(sidebarIn());
    EXPECT_TRUE(focusInside(window->activeFocusItem(), item("sidebarOverlay")));
    // Opened by a click, the sidebar draws no focus ring on the song it puts the keyboard on.
    ASSERT_TRUE(harness.renderUntil(
        [&] { return testing::QuickRenderHarness::focusName(window->activeFocusItem()) == "songRow0"; }));
    EXPECT_FALSE(testing::QuickRenderHarness::ringShown(window->activeFocusItem()));
    press(Qt::Key_X);
    EXPECT_EQ(text("newChatInput"), "");
    EXPECT_EQ(press(Qt::Key_Escape), "newChatInput");
    ASSERT_TRUE(sidebarOut());
}

// The settings sheet, opened from the keyboard, takes Tab through its own controls in reading order,
// however short the window (each comes into view); its sign-out question then holds Tab and Shift+Tab
// on its two buttons, and answering it (Cancel, or Escape) puts the keyboard back on the Sign Out
// row, with the user still signed in.
TEST_F(MainWindowScreens, TheSettingsSheetAndItsSignOutQuestionTakeTabInTurn) {
    signInService.addUser("mara@example.com", "correct horse");
    signInState();
    ASSERT_TRUE(auth->signInQuietly("mara@example.com", "correct horse"));
    ASSERT_TRUE(waitFor([&] { return signIn->isAuthenticated(); }));
    ASSERT_NO_FATAL_FAILURE(loadRoot(900, 680));
    QQuickWindow* window = qobject_cast<QQuickItem*>(harness.root())->window();
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window, key, modifiers);
        harness.grab();
        return testing::QuickRenderHarness::focusName(window->activeFocusItem());
    };
    const QStringList controls{"closeSettings",
                               "dashboardRow",
                               "rerunSetupRow",
                               "sideBySideSwitch",
                               "shareConversationsSwitch",
                               "audioAnalysisSwitch",
                               "signOutRow"};
    for (const int height : {680, 420}) {
        SCOPED_TRACE(height);
        window->resize(900, height);
        item("settingsButton")->forceActiveFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        ASSERT_TRUE(waitFor([&] {
            harness.grab();
            return shown("settingsSheet");
        }));
        const QStringList forward = harness.tabThrough(controls.size() + 1);
        EXPECT_EQ(forward, controls + QStringList{"closeSettings"});
        QStringList backward = controls;
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(harness.tabThrough(controls.size(), false), backward);
        for (int i = 0; i < controls.size(); ++i) {
            press(Qt::Key_Tab);
            const QRectF drawn = window->activeFocusItem()->mapRectToScene(
                QRectF(0, 0, window->activeFocusItem()->width(), window->activeFocusItem()->height()));
            EXPECT_GE(drawn.top(), 0)
                << testing::QuickRenderHarness::focusName(window->activeFocusItem()).toStdString();
            EXPECT_LE(drawn.bottom(), height)
                << testing::QuickRenderHarness::focusName(window->activeFocusItem()).toStdString();
        }
        press(Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return harness.find("settingsSheet") == nullptr; }));
    }

    window->resize(900, 680);
    item("settingsButton")->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] {
        harness.grab();
        return shown("settingsSheet");
    }));
    item("signOutRow")->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_EQ(press(Qt::Key_Space), "cancelSignOut");
    ASSERT_TRUE(shown("signOutConfirmation"));
    EXPECT_EQ(harness.tabThrough(4),
              QStringList({"confirmSignOut", "cancelSignOut", "confirmSignOut", "cancelSignOut"}));
    EXPECT_EQ(harness.tabThrough(3, false).join(","),
              QStringList({"confirmSignOut", "cancelSignOut", "confirmSignOut"}).join(","));
    harness.writeScreenshot("settings-sign-out-keyboard");
    EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), "cancelSignOut");
    // Cancel goes with the question; the keyboard is back on the row, whose Space asks again.
    EXPECT_EQ(press(Qt::Key_Space), "signOutRow");
    EXPECT_FALSE(shown("signOutConfirmation"));
    EXPECT_EQ(press(Qt::Key_Space), "cancelSignOut");
    EXPECT_TRUE(shown("signOutConfirmation"));
    EXPECT_EQ(press(Qt::Key_Escape), "signOutRow");
    EXPECT_FALSE(shown("signOutConfirmation"));
    EXPECT_TRUE(shown("settingsSheet"));
    EXPECT_TRUE(signIn->isAuthenticated());
}

TEST_F(MainWindowScreens, ANarrowWindowStartsWithoutTheSidebarAndPickingASongClosesIt) {
    seedSongs();
    ASSERT_NO_FATAL_FAILURE(loadRoot(779, 600));
    auto* root = harness.root();
    EXPECT_FALSE(QQmlProperty::read(root, "sidebarVisible").toBool());
    EXPECT_FALSE(shown("sidebarOverlay"));
    click("sidebarToggle");
    ASSERT_TRUE(shown("sidebarOverlay"));
    EXPECT_FALSE(shown("sidebarColumn"));
    harness.writeScreenshot("narrow-sidebar-overlay");
    // A click on the song's row in the full-window sidebar shows its page and takes the sidebar away.
    QQuickItem* beta = songRow(item("sidebarOverlay"), "beta");
    ASSERT_NE(beta, nullptr);
    harness.grab();
    harness.click(beta);
    EXPECT_EQ(text("projectTitle"), "beta");
    EXPECT_FALSE(QQmlProperty::read(root, "sidebarVisible").toBool());
    EXPECT_FALSE(shown("sidebarOverlay"));
    EXPECT_TRUE(shown("sidebarToggle"));

    // Widening past 780 shows the column again.
    qobject_cast<QQuickItem*>(root)->window()->resize(780, 600);
    ASSERT_TRUE(waitFor([&] { return shown("sidebarColumn"); }));
}

// Another song picked, its rows gone from the page, then the window resized before a frame is drawn:
// the page lays out the new song's chats across its new width (and touches none of the old ones).
TEST_F(MainWindowScreens, ResizingRightAfterPickingAnotherSongLaysOutItsChats) {
    seedSongs();
    ASSERT_NO_FATAL_FAILURE(loadRoot(900, 600));
    auto* root = qobject_cast<QQuickItem*>(harness.root());
    ASSERT_TRUE(waitFor([&] { return shown("chatRow0"); }));
    harness.grab();
    const auto firstTitle = [&] { return QQmlProperty::read(item("chatRowTitle0"), "text").toString(); };
    ASSERT_EQ(firstTitle(), "Reverb ideas");

    const std::vector<std::pair<QString, int>> picks{{"Alpha", 1000}, {"beta", 840}};
    for (const auto& pick : picks) {
        const QString& song = pick.first;
        const int width = pick.second;
        SCOPED_TRACE(song.toStdString());
        sidebar.openProjectPage(song);
        // The rows the last song had are deleted now, before the page is laid out again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        root->setWidth(width);
        harness.grab();
        EXPECT_EQ(text("projectTitle"), song);
        auto* page = item("projectPage");
        auto* row = item("chatRow0");
        ASSERT_TRUE(page && row);
        EXPECT_EQ(row->width(), page->width() - 80);
        EXPECT_NE(firstTitle(), "Reverb ideas");
    }
}

// New version banners replace the rows shown, then the window is resized before a frame is drawn: the
// song page and the chat pane lay out the new banners (and touch none of the old rows).
TEST_F(MainWindowScreens, ResizingRightAfterNewVersionBannersLaysThemOut) {
    seedSongs();
    auto id = addThread("Alpha", "Snare crack", "More crack on the snare?");
    sidebar.reload();
    const auto banner = [](int kind, const QString& words) {
        return QVariantMap{{"kind", kind},
                           {"blocking", false},
                           {"text", words},
                           {"action", "Update"},
                           {"dismissible", true}};
    };
    for (const bool inChat : {false, true}) {
        SCOPED_TRACE(inChat ? "chat pane" : "song page");
        model.setVersionBanners(
            {banner(0, "Velmora 0.6.0 is available."), banner(1, "A newer plugin is ready.")});
        if (inChat)
            sidebar.openChat(QString::fromStdString(id));
        else
            sidebar.openProjectPage("Alpha");
        ASSERT_NO_FATAL_FAILURE(loadRoot(900, 600));
        auto* root = qobject_cast<QQuickItem*>(harness.root());
        ASSERT_TRUE(waitFor([&] { return shown("bannerText"); }));
        harness.grab();
        for (const int width : {1000, 840}) {
            const QString words = QString("Velmora 0.%1.0 is available.").arg(width);
            model.setVersionBanners({banner(0, words)});
            // The rows of the banners before are deleted now, before the page is laid out again.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            root->setWidth(width);
            harness.grab();
            EXPECT_EQ(QQmlProperty::read(item("bannerText"), "text").toString(), words);
            // The banner spans its column, which spans the page (less its margins).
            auto* rows = item("versionBannerRows");
            ASSERT_TRUE(rows && !rows->childItems().isEmpty());
            EXPECT_GT(rows->width(), width / 2);
            EXPECT_EQ(rows->childItems().first()->width(), rows->width());
        }
    }
}

// A window opening wide shows the sidebar column in place. Narrowing it takes the column away; the
// full-window sidebar of a narrow window does not pass over the body while it goes. Toggled open and
// shut in the narrow window, it does move.
TEST_F(MainWindowScreens, NarrowingTheWindowHidesTheSidebarWithoutTheFullWindowOne) {
    seedSongs();
    ASSERT_NO_FATAL_FAILURE(loadRoot(900, 600));
    auto* root = harness.root();
    // The window opening wide has the sidebar in place at once.
    EXPECT_EQ(QQmlProperty::read(root, "sidebarShown").toDouble(), 1);
    ASSERT_TRUE(shown("sidebarColumn"));
    qobject_cast<QQuickItem*>(root)->window()->resize(779, 600);
    bool overlaySeen = false;
    ASSERT_TRUE(waitFor([&] {
        overlaySeen = overlaySeen || shown("sidebarOverlay");
        return QQmlProperty::read(root, "narrow").toBool() &&
               QQmlProperty::read(root, "sidebarShown").toDouble() == 0;
    }));
    EXPECT_FALSE(overlaySeen);
    EXPECT_FALSE(QQmlProperty::read(root, "sidebarVisible").toBool());

    click("sidebarToggle");
    ASSERT_TRUE(shown("sidebarOverlay"));
    ASSERT_TRUE(waitFor([&] { return QQmlProperty::read(root, "sidebarShown").toDouble() == 1; }));
    // The sidebar covers the toggle now; put away as the toggle would.
    QMetaObject::invokeMethod(root, "setSidebarVisible", Q_ARG(QVariant, false), Q_ARG(QVariant, true),
                              Q_ARG(QVariant, false));
    EXPECT_TRUE(shown("sidebarOverlay")) << "the overlay leaves through its transition";
    ASSERT_TRUE(waitFor([&] { return !shown("sidebarOverlay"); }));
}

// While the narrow window's sidebar covers the body, what lies beneath takes no press, no wheel turn
// and not the pointer's hover: the top bar's buttons and the song page under it stay as they were.
TEST_F(MainWindowScreens, TheNarrowSidebarTakesThePointerOverWhatItCovers) {
    for (int i = 0; i < 12; ++i) addThread("Alpha", "Chat " + std::to_string(i), "A question");
    sidebar.openProjectPage(QString("Alpha"));
    ASSERT_NO_FATAL_FAILURE(loadRoot(520, 400));
    auto* root = harness.root();
    QQuickWindow* window = qobject_cast<QQuickItem*>(root)->window();
    QQuickItem* page = item("projectPageScroll");
    ASSERT_NE(page, nullptr);
    ASSERT_GT(QQmlProperty::read(page, "contentHeight").toReal(), page->height());
    click("sidebarToggle");
    ASSERT_TRUE(waitFor([&] { return QQmlProperty::read(root, "sidebarShown").toDouble() == 1; }));
    harness.grab();
    QQuickItem* overlay = item("sidebarOverlay");

    for (const char* name : {"feedbackButton", "settingsButton"}) {
        SCOPED_TRACE(name);
        QQuickItem* button = item(name);
        const QPoint at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        ASSERT_TRUE(overlay->contains(overlay->mapFromScene(at)));
        QTest::mouseMove(window, at);
        harness.grab();
        EXPECT_FALSE(button->property("isHovered").toBool());
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
        harness.grab();
        EXPECT_FALSE(QQmlProperty::read(root, "showingFeedbackSheet").toBool());
        EXPECT_FALSE(QQmlProperty::read(root, "showingSettingsSheet").toBool());
    }
    const QPointF middle = page->mapToItem(overlay, QPointF(page->width() / 2, page->height() / 2));
    testing::QuickRenderHarness::wheelAt(overlay, middle, -3);
    for (int frame = 0; frame < 10; ++frame) harness.grab();
    EXPECT_EQ(QQmlProperty::read(page, "contentY").toReal(), 0);
    EXPECT_TRUE(QQmlProperty::read(root, "sidebarVisible").toBool());

    // Opened by a click, with nothing holding the keyboard: Escape puts it away too.
    QQuickItem* focused = window->activeFocusItem();
    ASSERT_TRUE(focused == nullptr || !overlay->isAncestorOf(focused));
    QTest::keyClick(window, Qt::Key_Escape);
    harness.grab();
    EXPECT_FALSE(QQmlProperty::read(root, "sidebarVisible").toBool());
}

// Inside the sidebar toggle's ease-in-out animation of 0.18 s, the wide window's 1-point rule, which
// has no transition of its own, fades with the sidebar; the narrow window's full-window sidebar only
// slides in from the leading edge and is drawn whole all the way.
TEST_F(MainWindowScreens, TheSidebarsRuleFadesWithItAndTheNarrowSidebarOnlySlides) {
    seedSongs();
    ASSERT_NO_FATAL_FAILURE(loadRoot(900, 600));
    auto* rule = item("sidebarRule");
    auto* column = item("sidebarColumn");
    ASSERT_NE(rule, nullptr);
    ASSERT_TRUE(rule->isVisible());
    const QEasingCurve curve(QEasingCurve::InOutQuad);
    testing::SteppedAnimations clock;
    click("sidebarToggle");  // hides it
    for (const int at : {45, 90, 180}) {
        clock.step(at == 45 ? 45 : at / 2);
        harness.grab();
        const qreal shown = 1 - curve.valueForProgress(at / 180.0);
        EXPECT_NEAR(column->opacity(), shown, 0.01) << at;
        EXPECT_NEAR(rule->opacity(), shown, 0.01) << at;
        EXPECT_EQ(rule->isVisible(), at < 180) << at;
    }

    qobject_cast<QQuickItem*>(harness.root())->window()->resize(779, 600);
    clock.step(200);
    harness.grab();
    ASSERT_TRUE(QQmlProperty::read(harness.root(), "narrow").toBool());
    click("sidebarToggle");  // calls it up over the body
    auto* overlay = item("sidebarOverlay");
    ASSERT_NE(overlay, nullptr);
    for (const int at : {45, 90, 180}) {
        clock.step(at == 45 ? 45 : at / 2);
        harness.grab();
        ASSERT_TRUE(overlay->isVisible()) << at;
        EXPECT_DOUBLE_EQ(overlay->opacity(), 1.0) << at;
        EXPECT_NEAR(overlay->x(), -overlay->width() * (1 - curve.valueForProgress(at / 180.0)), 0.5) << at;
    }
}

// A help text goes when its button is pressed and stays away while the pointer rests there: it is
// not drawn over the narrow window's sidebar or the settings sheet the click opened.
TEST_F(MainWindowScreens, AHelpTextGoesWhenItsButtonIsPressed) {
    seedSongs();
    const char* const buttons[] = {"sidebarToggle", "settingsButton"};
    for (const char* name : buttons) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(loadRoot(600, 500));
        harness.grab();
        auto* button = item(name);
        ASSERT_NE(button, nullptr);
        const QPointF middle(button->width() / 2, button->height() / 2);
        testing::QuickRenderHarness::hoverAt(button, middle);
        auto* tip = QQmlProperty(button, "ToolTip.toolTip", qmlContext(button)).read().value<QObject*>();
        ASSERT_NE(tip, nullptr);
        ASSERT_TRUE(harness.renderUntil([&] { return tip->property("opened").toBool(); }));
        testing::QuickRenderHarness::clickAt(button, middle);
        ASSERT_TRUE(harness.renderUntil([&] { return !tip->property("visible").toBool(); }));
        // Well past the help's delay, the pointer still resting where it clicked.
        bool due = false;
        QTimer::singleShot(2 * tip->property("delay").toInt(), Qt::PreciseTimer, [&] { due = true; });
        ASSERT_TRUE(harness.renderUntil([&] { return due; }));
        EXPECT_FALSE(tip->property("visible").toBool());
        harness.writeScreenshot(QString("help-gone-after-pressing-") + name);
    }
}

// A song list longer than the sidebar shows draws its scroll bar, standing out 3:1 or more from the
// sidebar's ground, in the narrow window's full-window sidebar and in the wide window's column alike;
// a list that fits draws none.
TEST_F(MainWindowScreens, ASongListLongerThanTheSidebarDrawsItsScrollBar) {
    struct Case {
        int width, height;
        int songs;
        const char* sidebar;
        bool drawn;
    };
    const Case cases[] = {{1000, 680, 3, "sidebarColumn", false},
                          {520, 400, 30, "sidebarOverlay", true},
                          {1000, 680, 30, "sidebarColumn", true}};
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 songs at %2 x %3").arg(c.songs).arg(c.width).arg(c.height).toStdString());
        for (; made < c.songs; ++made)
            store.createThread(QString("Song %1").arg(made, 2, 10, QChar('0')).toStdString());
        sidebar.reload();
        ASSERT_NO_FATAL_FAILURE(loadRoot(c.width, c.height));
        if (QString(c.sidebar) == "sidebarOverlay") click("sidebarToggle");
        ASSERT_TRUE(harness.renderUntil([&] { return shown(c.sidebar); }));
        auto* bar = below(item(c.sidebar), "songListScrollBar");
        ASSERT_NE(bar, nullptr);
        if (!c.drawn) {
            // Nothing stands out where a handle would be.
            EXPECT_LT(testing::QuickRenderHarness::scrollBarContrast(bar, harness.grab()), 1.1);
            continue;
        }
        QImage frame;
        EXPECT_GE(harness.highestScrollBarContrast(bar, 3.0, &frame), 3.0);
        frame.save(QString::fromStdString(
            (testing::QuickRenderHarness::screensFolder() /
             QString("songs-sidebar-scroll-bar-%1x%2.png").arg(c.width).arg(c.height).toStdString())
                .string()));
    }
}

// Picking a song low in a list longer than the sidebar marks it current and leaves the list where it
// is, with the same row items; a song made current from elsewhere (its page opened from a chat) is
// brought into view.
TEST_F(MainWindowScreens, ALongSongListKeepsItsPlaceWhenASongIsPicked) {
    for (int i = 1; i <= 15; ++i)
        store.createThread(QString("Song %1").arg(i, 2, 10, QChar('0')).toStdString());
    sidebar.reload();
    ASSERT_NO_FATAL_FAILURE(loadRoot(1000, 680));
    ASSERT_TRUE(harness.renderUntil([&] { return shown("sidebarColumn"); }));
    QQuickItem* list = below(item("sidebarColumn"), "songList");
    ASSERT_NE(list, nullptr);
    const auto top = [&](QQuickItem* row) { return row->mapToItem(list, QPointF(0, 0)).y(); };
    const auto inView = [&](QQuickItem* row) {
        return row && top(row) >= -0.5 && top(row) + row->height() <= list->height() + 0.5;
    };
    ASSERT_FALSE(inView(songRow(item("sidebarColumn"), "Song 14")));

    // The wheel, a notch at a time, each notch's scroll through before the next.
    const auto wheelUntil = [&](int notch, const std::function<bool()>& done) {
        for (int i = 0; i < 30 && !done(); ++i) {
            const qreal before = list->property("contentY").toReal();
            testing::QuickRenderHarness::wheelAt(list, QPointF(list->width() / 2, list->height() / 2), notch);
            harness.renderUntil(
                [&] {
                    return list->property("contentY").toReal() != before &&
                           !list->property("moving").toBool();
                },
                5000);
        }
        return done();
    };
    QQuickItem* picked = nullptr;
    ASSERT_TRUE(wheelUntil(-1, [&] {
        picked = songRow(item("sidebarColumn"), "Song 14");
        return inView(picked);
    }));
    const qreal scrolled = list->property("contentY").toReal();
    ASSERT_GT(scrolled, 0);
    testing::QuickRenderHarness::click(picked);
    ASSERT_TRUE(harness.renderUntil([&] { return sidebar.pageProjectName() == "Song 14"; }));
    harness.grab();
    EXPECT_EQ(songRow(item("sidebarColumn"), "Song 14"), picked);
    EXPECT_TRUE(picked->property("current").toBool());
    EXPECT_DOUBLE_EQ(list->property("contentY").toReal(), scrolled);
    EXPECT_TRUE(inView(picked));

    // Back at the top, the last song made current from elsewhere (as a chat's way back does) comes
    // into view.
    ASSERT_TRUE(wheelUntil(1, [&] { return list->property("atYBeginning").toBool(); }));
    sidebar.openProjectPage(QString("Song 15"));
    QQuickItem* last = nullptr;
    EXPECT_TRUE(harness.renderUntil([&] {
        last = songRow(item("sidebarColumn"), "Song 15");
        return inView(last) && last->property("current").toBool();
    }));
}

// The Settings row's sheet is the sidebar's own: it closes when the sidebar leaves the window (here
// the window narrowed past the sidebar's threshold) and does not come back with the sidebar. The
// sheet the top bar opens is the window's: it stays open as the window narrows.
TEST_F(MainWindowScreens, TheSidebarsSettingsSheetGoesWithTheSidebarAndTheTopBarsStays) {
    seedSongs();
    ASSERT_NO_FATAL_FAILURE(loadRoot(1000, 680));
    auto* window = qobject_cast<QQuickItem*>(harness.root())->window();
    auto* column = item("sidebarColumn");
    ASSERT_NE(column, nullptr);
    harness.grab();
    harness.click(below(column, "settingsRow"));
    ASSERT_TRUE(waitFor([&] { return shown("settingsSheet"); }));
    window->resize(700, 680);
    EXPECT_TRUE(harness.renderUntil([&] { return !shown("settingsSheet"); }));
    window->resize(1000, 680);
    ASSERT_TRUE(harness.renderUntil([&] {
        return shown("sidebarColumn") && QQmlProperty::read(harness.root(), "sidebarShown").toDouble() == 1;
    }));
    EXPECT_FALSE(shown("settingsSheet"));

    click("settingsButton");
    ASSERT_TRUE(waitFor([&] { return shown("settingsSheet"); }));
    window->resize(700, 680);
    ASSERT_TRUE(harness.renderUntil([&] { return QQmlProperty::read(harness.root(), "narrow").toBool(); }));
    ASSERT_TRUE(harness.renderUntil([&] { return !shown("sidebarColumn"); }));
    EXPECT_TRUE(shown("settingsSheet"));
    harness.writeScreenshot("settings-sheet-narrowed-700");
}

TEST_F(MainWindowScreens, AboutPanelShowsTheVersionAndAsksForAnUpdateCheck) {
    int asked = 0;
    QObject::connect(&model, &MainWindowModel::checkForUpdatesRequested, [&] { ++asked; });
    ASSERT_TRUE(harness.load("AboutView", {{"model", QVariant::fromValue<QObject*>(&model)}}, 320, 380))
        << harness.errors().toStdString();
    // The values the application was built with, a dash for each one that is missing.
    EXPECT_EQ(text("version"), "Version \u2014 (\u2014)");
    QQmlProperty::write(harness.root(), "buildVersion", "45");
    EXPECT_EQ(text("version"), "Version \u2014 (45)");
    QQmlProperty::write(harness.root(), "shortVersion", "1.2.3");
    EXPECT_EQ(text("version"), "Version 1.2.3 (45)");
    click("checkForUpdates");
    click("checkForUpdates");
    EXPECT_EQ(asked, 2);
    // The panel shows no progress and no result of the check: the updater answers in its own alert.
    model.setUpdateStatus("Checking for updates\u2026");
    EXPECT_EQ(harness.find("updateStatus"), nullptr);
    for (const char* name : {"version", "checkForUpdates"})
        EXPECT_FALSE(text(name).contains("Checking")) << name;
    auto image = harness.grab();
    EXPECT_EQ(QColor(image.pixel(2, 2)), QColor(18, 18, 22));
    harness.writeScreenshot("about-panel");
}

}  // namespace
}  // namespace velmora
