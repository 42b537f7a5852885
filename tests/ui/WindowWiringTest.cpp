// The signed-in window over a real chat view model on the simulated workstation: the song page's
// new chat and the sidebar following the chat, the layout offer, the plug-in banner and the input
// shield in the window, and the chat menu's song brief, change ledger and clear-chat. Screenshots go
// to test-output/screens/.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QEasingCurve>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "MainWindowFixture.hpp"
#include "ScriptedDictationEngine.hpp"
#include "adapters/Cld2LanguageRecognizer.hpp"
#include "base/Time.hpp"
#include "logic/LogicInspector.hpp"
#include "networking/BackendChatService.hpp"
#include "sim/SimWorld.hpp"
#include "sim/desktop/SimMediaAuthorization.hpp"
#include "speech/DictationController.hpp"
#include "testing/SimLogicServices.hpp"
#include "ui/ChatNavigationLink.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/ChatViewText.hpp"
#include "ui/DictationButtonModel.hpp"
#include "ui/InputShield.hpp"
#include "ui/InputShieldIndicator.hpp"
#include "ui/OnboardingController.hpp"
#include "ui/OnboardingSession.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// No backend is reachable: the window's wiring is under test, not the turn.
class Offline final : public HttpClient {
  public:
    HttpResult send(const HttpRequest&) override {
        return HttpError{HttpErrorCode::NotConnectedToInternet, "offline"};
    }
};

struct WindowWiring : ::testing::Test {
    WindowWiring() {
        f.defaults.set("Velmora.Onboarding.setupCompletedAt", Timestamp::format(world.clock.wallNow()));
        f.defaults.set("whatsNewLastSeenVersion", "0.5.28");  // no release note over the window
        ChatViewModel::Services services{
            world.main, world.clock, world.desktop, world.ax,   f.defaults,          inspector,
            f.store,    projectData, backend,       recognizer, &world.notifications};
        services.installOnStereoOut = [this] {
            ++installs;
            return installResult;
        };
        services.arrangeSideBySide = [this] { ++arrangements; };
        chat = std::make_unique<ChatViewModel>(std::move(services));
        chat->loadConversations();
        link = std::make_unique<ChatNavigationLink>(*chat, f.sidebar, f.projectPage);
    }
    ~WindowWiring() override {
        // The view lets go of the chat before the chat goes.
        if (f.harness.root())
            QQmlProperty::write(f.harness.root(), "chat", QVariant::fromValue<QObject*>(nullptr));
    }

    void loadWindow() {
        auto properties = f.properties();
        properties["chat"] = QVariant::fromValue<QObject*>(chat.get());
        properties["shield"] = QVariant::fromValue<QObject*>(&shield);
        ASSERT_TRUE(f.harness.load("DidadiradRootView", properties, 1000, 700))
            << f.harness.errors().toStdString();
        settle();
    }
    void settle() {
        world.main.drain();
        f.harness.grab();
    }
    // The window, open on its song's page listing `chats` chats; false when the last row never comes.
    bool openSongPageWithChats(int chats) {
        for (int i = 0; i < chats; ++i) threadWithMessages();
        chat->loadConversations();
        loadWindow();
        f.sidebar.openProjectPage(QString("Midnight Drive"));
        const QString last = QString("chatRow%1").arg(chats - 1);
        return testing::waitFor([&] {
            settle();
            return f.shown(last) && f.shown("songRow0");
        });
    }
    // The window, open on a chat of one request and its reply.
    void openShortChat() {
        const std::string id = threadWithMessages();
        chat->loadConversations();
        loadWindow();
        f.projectPage.openChat(QString::fromStdString(id));
        settle();
    }
    // The window, open on a chat of twenty requests and their replies, at its end.
    void openLongChat() {
        auto id = f.store.createThread(std::string("Midnight Drive")).currentThreadID;
        for (int i = 0; i < 20; ++i) {
            f.store.append(ConversationRole::user, "Make the drums punchier, take " + std::to_string(i), id);
            f.store.append(ConversationRole::assistant, "I raised the drum bus by 2 dB.", id);
        }
        chat->loadConversations();
        loadWindow();
        f.projectPage.openChat(QString::fromStdString(id));
        settle();
    }
    std::string threadWithMessages() {
        auto id = f.store.createThread(std::string("Midnight Drive")).currentThreadID;
        f.store.append(ConversationRole::user, "Make the drums punchier", id);
        f.store.append(ConversationRole::assistant, "I raised the drum bus by 2 dB.", id);
        return id;
    }
    void clickMenuItem(const QString& name) {
        f.click("chatMenuButton");
        settle();
        f.click(name);
        settle();
    }

    testing::MainWindowFixture f;
    sim::SimWorld world{sim::ScenarioBuilder().project("Midnight Drive").track("Drums").track("Vox").build()};
    LogicInspector inspector{testing::logicServices(world)};
    ProjectDataStore projectData{world.clock};
    Offline http;
    BackendChatService backend{"http://127.0.0.1:9/api/chat", "http://127.0.0.1:9/api/audio", http};
    Cld2LanguageRecognizer recognizer;
    InputShieldIndicator shield;
    int installs = 0;
    int arrangements = 0;
    LogicInspector::InstallOnMasterResult installResult{
        true, "Velmora is on your Stereo Out. Press play and I'll start hearing the mix.", false};
    std::unique_ptr<ChatViewModel> chat;
    std::unique_ptr<ChatNavigationLink> link;
};

TEST_F(WindowWiring, TheSongPageStartsANewChatInItsSongAndTheSidebarFollowsTheChat) {
    EXPECT_EQ(f.sidebar.pageKind(), "project");
    EXPECT_EQ(f.sidebar.pageProjectName(), "Midnight Drive");

    ASSERT_TRUE(f.projectPage.submitNewChat(QString("Midnight Drive"), "Make the drums punchier"));
    world.main.drain();
    ASSERT_EQ(chat->navigation().kind, NavigationState::Kind::chat);
    const std::string started = chat->currentThreadID();
    EXPECT_EQ(chat->navigation().threadID, started);
    EXPECT_EQ(f.sidebar.pageKind(), "chat");
    EXPECT_EQ(f.sidebar.navigation().threadID, started);
    auto stored = f.store.conversationState(started);
    ASSERT_EQ(stored.threads.size(), 1u);
    EXPECT_EQ(stored.threads[0].projectName, "Midnight Drive");
    EXPECT_EQ(f.sidebar.rows().value(0).toMap().value("threadCount"), 1);

    // Back to the song from the sidebar's side, then the earlier chat again from the song page.
    f.sidebar.openProjectPage(QString("Midnight Drive"));
    EXPECT_EQ(chat->navigation(), NavigationState::projectPage("Midnight Drive"));
    const std::string other = threadWithMessages();
    chat->loadConversations();
    f.projectPage.openChat(QString::fromStdString(other));
    EXPECT_EQ(chat->currentThreadID(), other);
    EXPECT_EQ(chat->navigation(), NavigationState::chat(other));
    EXPECT_EQ(f.sidebar.navigation().threadID, other);
    EXPECT_EQ(chat->entries().size(), 2u);

    // A running turn keeps the song page's submit back.
    chat->setIsBusy(true);
    EXPECT_TRUE(f.projectPage.isBusy());
    EXPECT_FALSE(f.projectPage.submitNewChat(QString("Midnight Drive"), "Another idea"));
    chat->setIsBusy(false);
    EXPECT_FALSE(f.projectPage.isBusy());
}

TEST_F(WindowWiring, TheLayoutOfferThePluginBannerAndTheShieldShowInTheWindow) {
    loadWindow();
    // With Logic running the offer is raised as the chat starts; the plug-in check waits 8 s.
    EXPECT_TRUE(f.shown("layoutOfferBanner"));
    EXPECT_FALSE(f.shown("pluginMissingBanner"));
    EXPECT_FALSE(f.shown("inputShieldBanner"));

    world.clock.advance(ChatViewModel::kPluginCheckDelay + 100ms);  // no companion plug-in reported
    shield.setRaised(true);
    settle();
    ASSERT_TRUE(chat->showPluginMissingBanner());
    EXPECT_TRUE(f.shown("layoutOfferBanner"));
    EXPECT_EQ(
        f.text("layoutOfferText"),
        "Put Logic and Velmora side by side? Logic takes the left of the screen, this window the right.");
    EXPECT_TRUE(f.shown("pluginMissingBanner"));
    EXPECT_EQ(f.text("pluginMissingText"), "Velmora isn't on your Stereo Out yet.");
    EXPECT_EQ(f.text("addItForMeLabel"), "Add it for me");
    EXPECT_TRUE(f.shown("inputShieldBanner"));
    EXPECT_EQ(f.text("inputShieldText"), QString::fromUtf8(InputShield::kLabel));
    f.harness.writeScreenshot("window-banners-and-shield");

    f.click("arrangeNowButton");
    settle();
    EXPECT_EQ(arrangements, 1);
    EXPECT_FALSE(f.shown("layoutOfferBanner"));
    EXPECT_TRUE(f.defaults.boolean(ChatViewModel::kSideBySideOnLaunchKey));
    shield.setRaised(false);
    settle();
    EXPECT_FALSE(f.shown("inputShieldBanner"));

    // A failed install shows its text and offers the button again; a success hides it.
    installResult = {false, "Couldn't find the Stereo Out track.", false};
    f.click("addItForMeButton");
    settle();
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(f.text("pluginMissingText"), "Couldn't find the Stereo Out track.");
    EXPECT_TRUE(f.shown("addItForMeButton"));
    installResult = {true, "Velmora is on your Stereo Out. Press play and I'll start hearing the mix.",
                     false};
    f.click("addItForMeButton");
    settle();
    EXPECT_EQ(installs, 2);
    EXPECT_EQ(f.text("pluginMissingText"), QString::fromStdString(installResult.message));
    EXPECT_FALSE(f.shown("addItForMeButton"));
    f.harness.writeScreenshot("window-plugin-banner-installed");
    f.click("dismissPluginBanner");
    settle();
    EXPECT_FALSE(f.shown("pluginMissingBanner"));
}

// The banners' buttons are in the window's Tab order where they are read, after the top bar and
// before the chat, Shift+Tab goes back through them, each shows the focus ring, and Space presses the
// focused one.
TEST_F(WindowWiring, TabReachesTheBannersButtonsAndSpacePressesThem) {
    const std::string id = threadWithMessages();
    chat->loadConversations();
    loadWindow();
    f.projectPage.openChat(QString::fromStdString(id));
    world.clock.advance(ChatViewModel::kPluginCheckDelay + 100ms);  // no companion plug-in reported
    settle();
    ASSERT_TRUE(f.shown("layoutOfferBanner"));
    ASSERT_TRUE(f.shown("pluginMissingBanner"));
    ASSERT_TRUE(f.shown("messageField"));
    const QStringList banners{"arrangeNowButton", "notNowButton", "addItForMeButton", "dismissPluginBanner"};
    const auto drain = [&] { world.main.drain(); };

    f.item("messageField")->forceActiveFocus(Qt::TabFocusReason);
    QStringList forward = f.harness.tabThrough(30, true, drain);
    EXPECT_TRUE(testing::QuickRenderHarness::inOrder(
        forward, QStringList{"chatMenuButton"} + banners + QStringList{"messageField"}))
        << forward.join(", ").toStdString();
    f.harness.writeScreenshot("window-banners-keyboard");
    f.item("messageField")->forceActiveFocus(Qt::TabFocusReason);
    QStringList backward = f.harness.tabThrough(30, false, drain);
    EXPECT_TRUE(testing::QuickRenderHarness::inOrder(
        backward,
        {"dismissPluginBanner", "addItForMeButton", "notNowButton", "arrangeNowButton", "chatMenuButton"}))
        << backward.join(", ").toStdString();

    // Space: "Not now" answers the offer, "Add it for me" installs, the cross dismisses.
    QQuickWindow* window = f.item("messageField")->window();
    const auto spaceOn = [&](const QString& name) {
        f.item(name)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        settle();
    };
    spaceOn("notNowButton");
    EXPECT_FALSE(f.shown("layoutOfferBanner"));
    EXPECT_EQ(arrangements, 0);
    spaceOn("addItForMeButton");
    EXPECT_EQ(installs, 1);
    spaceOn("dismissPluginBanner");
    EXPECT_FALSE(f.shown("pluginMissingBanner"));
}

// Each time the main body comes back on screen (after the wizard, the Accessibility gate or the
// tutorial) the chats are read again and the layout offer is considered again.
TEST_F(WindowWiring, TheBodyComingBackReadsTheChatsAgainAndConsidersTheLayoutOffer) {
    chat->declineLayoutOffer();  // answered before: no offer as the window opens
    loadWindow();
    ASSERT_NE(f.harness.find("mainBody"), nullptr);
    EXPECT_FALSE(f.shown("layoutOfferBanner"));
    auto listed = [&](const std::string& id) {
        const auto& threads = chat->threads();
        return std::any_of(threads.begin(), threads.end(),
                           [&](const ConversationSummary& t) { return t.threadID == id; });
    };
    struct Screen {
        const char* name;
        std::function<void(bool)> cover;
    };
    const std::vector<Screen> screens{
        {"setupScreen", [&](bool on) { f.gates.setNeedsOnboarding(on); }},
        {"accessibilityGate", [&](bool on) { f.gates.setAccessibilityTrusted(!on); }},
        {"howItWorksScreen", [&](bool on) { f.gates.setShowHowItWorks(on); }},
    };
    // The screen given way is deleted later by the event loop: gone before the next is looked at.
    auto swap = [&] {
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    };
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        screen.cover(true);
        swap();
        ASSERT_NE(f.harness.find(screen.name), nullptr);
        const std::string made = threadWithMessages();  // written meanwhile, not yet read by the chat
        ASSERT_FALSE(listed(made));
        // The offer is open again meanwhile (the earlier answer was taken back).
        f.defaults.remove(ChatViewModel::kSideBySideOnLaunchKey);
        f.defaults.remove(ChatViewModel::kOfferShownKey);
        ASSERT_FALSE(chat->showLayoutOffer());
        screen.cover(false);
        swap();
        ASSERT_NE(f.harness.find("mainBody"), nullptr);
        EXPECT_TRUE(listed(made));
        EXPECT_TRUE(chat->showLayoutOffer());
        EXPECT_TRUE(f.shown("layoutOfferBanner"));
        chat->declineLayoutOffer();
        settle();
    }
}

TEST_F(WindowWiring, TheChatMenuHostsTheSongBriefTheChangeLedgerAndClearChat) {
    const std::string id = threadWithMessages();
    chat->loadConversations();
    loadWindow();
    EXPECT_FALSE(f.shown("chatMenuButton"));  // a song page has no chat menu
    f.projectPage.openChat(QString::fromStdString(id));
    settle();
    ASSERT_TRUE(f.shown("chatPane"));
    EXPECT_FALSE(f.shown("songBriefStrip"));

    clickMenuItem("songBriefMenuItem");
    ASSERT_TRUE(f.shown("songBriefSheet"));
    QQmlProperty::write(f.item("songBriefSheet"), "text", "\n  Dark synthwave, wide pads, punchy drums\n");
    f.click("briefSave");
    settle();
    EXPECT_FALSE(f.shown("songBriefSheet"));
    EXPECT_EQ(chat->songBrief(), "Dark synthwave, wide pads, punchy drums");  // the store keeps it trimmed
    EXPECT_EQ(chat->statusMessage(), "Saved.");
    EXPECT_TRUE(f.shown("songBriefStrip"));
    EXPECT_EQ(f.text("songBriefStripText"), "Dark synthwave, wide pads, punchy drums");
    f.harness.writeScreenshot("window-chat-with-song-brief");

    // The strip opens the editor on the stored brief.
    f.click("songBriefStrip");
    settle();
    ASSERT_TRUE(f.shown("songBriefSheet"));
    EXPECT_EQ(QQmlProperty::read(f.item("songBriefSheet"), "text").toString(),
              "Dark synthwave, wide pads, punchy drums");
    f.click("briefCancel");
    settle();

    f.click("changeLedgerButton");
    settle();
    ASSERT_TRUE(f.shown("changeLedgerSheet"));
    f.harness.writeScreenshot("window-change-ledger");
    f.click("ledgerClose");
    settle();
    EXPECT_FALSE(f.shown("changeLedgerSheet"));

    clickMenuItem("clearChatMenuItem");
    ASSERT_TRUE(f.shown("clearChatConfirmation"));
    EXPECT_EQ(f.text("clearChatTitle"), "Clear chat");
    f.harness.writeScreenshot("window-clear-chat-confirmation");
    f.click("clearChatCancel");
    settle();
    EXPECT_FALSE(f.shown("clearChatConfirmation"));
    EXPECT_EQ(chat->entries().size(), 2u);
    clickMenuItem("clearChatMenuItem");
    f.click("clearChatConfirm");
    settle();
    EXPECT_FALSE(f.shown("clearChatConfirmation"));
    EXPECT_TRUE(chat->entries().empty());
    EXPECT_TRUE(f.store.conversationState(id).entries.empty());
}

// The chat menu opens below its button with its trailing edge under the button's, inside the window,
// in a large window and at the window's minimum size.
TEST_F(WindowWiring, TheChatMenuOpensInsideTheWindowUnderItsButtonsTrailingEdge) {
    const std::string id = threadWithMessages();
    chat->loadConversations();
    loadWindow();
    QQuickWindow* window = qobject_cast<QQuickItem*>(f.harness.root())->window();
    f.projectPage.openChat(QString::fromStdString(id));
    for (const QSize size : {QSize(1600, 1000), QSize(520, 400)}) {
        SCOPED_TRACE(QString("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        window->resize(size);
        settle();
        QQuickItem* button = f.item("chatMenuButton");
        ASSERT_TRUE(button && button->isVisible());
        f.click("chatMenuButton");
        QObject* menu = f.harness.find("chatMenu");
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(f.harness.renderUntil([&] { return menu->property("opened").toBool(); }));
        auto* content = qvariant_cast<QQuickItem*>(menu->property("contentItem"));
        ASSERT_TRUE(content && content->parentItem());
        QQuickItem* drawn = content->parentItem();  // the menu's own item, its frame included
        const QRectF shown = drawn->mapRectToScene(QRectF(0, 0, drawn->width(), drawn->height()));
        const QRectF under = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        EXPECT_NEAR(shown.right(), under.right(), 1);
        EXPECT_GE(shown.top(), under.bottom());
        EXPECT_GE(shown.left(), 0);
        EXPECT_LE(shown.right(), size.width());
        EXPECT_LE(shown.bottom(), size.height());
        f.harness.writeScreenshot(QString("window-chat-menu-%1x%2").arg(size.width()).arg(size.height()));
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(f.harness.renderUntil([&] { return !menu->property("visible").toBool(); }));
    }
    window->resize(1000, 700);
}

// Tab and Shift+Tab move the keyboard through a screen's or a sheet's controls in reading order, each
// focused control that shows no caret draws its focus ring, and a multi-line box types no tab
// character: on the song page, in the chat's composer, in the song brief editor and in the report
// sheet, with real key presses.
TEST_F(WindowWiring, TabMovesThroughEachScreensControlsInReadingOrderAndTheFocusShows) {
    const std::string id = threadWithMessages();
    chat->loadConversations();
    loadWindow();
    QQuickWindow* window = qobject_cast<QQuickItem*>(f.harness.root())->window();
    // One key, then the frame it brings; the name of the item that has the keyboard after it.
    const auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window, static_cast<Qt::Key>(key), modifiers);
        settle();
        return testing::QuickRenderHarness::focusName(window->activeFocusItem());
    };
    // The names the keyboard visits from where it is, `count` presses of Tab (or Shift+Tab); each
    // control reached without a caret shows its ring.
    const auto walk = [&](int count, bool forward) {
        return f.harness.tabThrough(count, forward, [&] { world.main.drain(); });
    };
    const auto inOrder = &testing::QuickRenderHarness::inOrder;
    const auto type = [&](const QString& text) {
        for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
        settle();
    };

    // The song page: from the new-chat box on through the song's chat (its delete button shows while
    // the row has the keyboard), round to the sidebar and the top bar, and back to the box.
    f.sidebar.openProjectPage(QString("Midnight Drive"));
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("chatRow0"); }));
    f.click("newChatInput");
    ASSERT_EQ(testing::QuickRenderHarness::focusName(window->activeFocusItem()), "newChatInput");
    type("ab");
    EXPECT_EQ(walk(1, true), QStringList({"chatRowButton0"}));
    EXPECT_EQ(f.text("newChatInput"), "ab");
    ASSERT_TRUE(testing::waitFor([&] {
        settle();
        return f.shown("deleteChat0");
    }));
    QStringList forward = walk(10, true);
    EXPECT_TRUE(inOrder(forward, {"deleteChat0", "songRow0", "settingsRow", "sidebarToggle", "settingsButton",
                                  "feedbackButton", "newChatInput"}))
        << forward.join(", ").toStdString();
    f.harness.writeScreenshot("window-song-page-keyboard");
    f.item("newChatInput")->forceActiveFocus();
    QStringList backward = walk(10, false);
    EXPECT_TRUE(inOrder(backward, {"feedbackButton", "settingsButton", "sidebarToggle", "settingsRow",
                                   "songRow0", "chatRowButton0", "newChatInput"}))
        << backward.join(", ").toStdString();
    // A row with the keyboard opens with Space, as with a click.
    f.item("newChatInput")->forceActiveFocus();
    ASSERT_EQ(press(Qt::Key_Tab), "chatRowButton0");
    press(Qt::Key_Space);
    ASSERT_TRUE(testing::waitFor([&] {
        settle();
        return f.shown("messageField");
    }));

    // The chat's composer: Tab leaves the box for its toolbar instead of typing a tab.
    f.click("messageField");
    type("ab");
    EXPECT_EQ(press(Qt::Key_Tab), "attachButton");
    type("cd");
    EXPECT_EQ(QQmlProperty::read(f.item("composer"), "messageText").toString(), "ab");
    forward = walk(2, true);
    EXPECT_TRUE(inOrder(forward, {"modePicker", "sendButton"})) << forward.join(", ").toStdString();
    backward = walk(3, false);
    EXPECT_EQ(backward, QStringList({"modePicker", "attachButton", "messageField"}));
    f.harness.writeScreenshot("window-composer-keyboard");

    // The song brief editor, from the chat menu: its box, Cancel and Save, and round again.
    QObject* menu = f.harness.find("chatMenu");
    f.item("chatMenuButton")->forceActiveFocus();
    press(Qt::Key_Space);
    ASSERT_TRUE(testing::waitFor([&] { return menu->property("opened").toBool(); }));
    f.click("songBriefMenuItem");
    ASSERT_TRUE(testing::waitFor([&] {
        settle();
        return f.shown("songBriefSheet");
    }));
    EXPECT_EQ(press(Qt::Key_Tab), "briefEditor");
    type("X");
    EXPECT_EQ(press(Qt::Key_Tab), "briefCancel");
    type("Y");
    EXPECT_EQ(QQmlProperty::read(f.item("songBriefSheet"), "text").toString(), "X");
    EXPECT_EQ(walk(2, true), QStringList({"briefSave", "briefEditor"}));
    EXPECT_EQ(walk(2, false), QStringList({"briefSave", "briefCancel"}));
    f.harness.writeScreenshot("window-song-brief-keyboard");
    press(Qt::Key_Tab);
    press(Qt::Key_Space);  // Save
    ASSERT_TRUE(testing::waitFor([&] {
        settle();
        return !f.shown("songBriefSheet");
    }));
    EXPECT_EQ(chat->songBrief(), "X");

    // The report sheet: the description, the checkbox, Cancel and Send report, in that order; Space
    // unticks the checkbox.
    ASSERT_TRUE(testing::waitFor([&] { return f.harness.findShown("reportButton") != nullptr; }));
    testing::QuickRenderHarness::click(f.harness.findShown("reportButton"));
    ASSERT_TRUE(testing::waitFor([&] {
        settle();
        return f.shown("reportSheet");
    }));
    ASSERT_TRUE(testing::waitFor([&] {
        settle();
        return testing::QuickRenderHarness::focusName(window->activeFocusItem()) == "descriptionField";
    }));
    type("ab");
    EXPECT_EQ(press(Qt::Key_Tab), "attachCheckbox");
    EXPECT_TRUE(testing::QuickRenderHarness::ringShown(f.item("attachCheckbox")));
    f.harness.writeScreenshot("window-report-sheet-keyboard");
    press(Qt::Key_Space);
    EXPECT_FALSE(QQmlProperty::read(f.item("reportSheet"), "attachConversation").toBool());
    EXPECT_EQ(walk(3, true), QStringList({"cancelButton", "sendButton", "descriptionField"}));
    EXPECT_EQ(walk(2, false), QStringList({"sendButton", "cancelButton"}));
    EXPECT_EQ(QQmlProperty::read(f.item("reportSheet"), "description").toString(), "ab");
    press(Qt::Key_Space);  // Cancel
    EXPECT_TRUE(testing::waitFor([&] {
        settle();
        return !f.shown("reportSheet");
    }));
}

// A banner's button that takes its banner away leaves the keyboard on the next control of the window,
// not on itself unseen: a second Space does not arrange the windows again.
TEST_F(WindowWiring, AButtonThatGoesWithItsBannerPassesTheKeyboardOn) {
    loadWindow();
    ASSERT_TRUE(f.shown("arrangeNowButton"));
    QQuickWindow* window = f.item("arrangeNowButton")->window();
    f.item("arrangeNowButton")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    settle();
    EXPECT_EQ(arrangements, 1);
    EXPECT_FALSE(f.shown("layoutOfferBanner"));
    ASSERT_NE(window->activeFocusItem(), nullptr);
    EXPECT_TRUE(window->activeFocusItem()->isVisible());
    EXPECT_EQ(testing::QuickRenderHarness::focusName(window->activeFocusItem()), "newChatInput");
    QTest::keyClick(window, Qt::Key_Space);
    settle();
    EXPECT_EQ(arrangements, 1);
}

// The song page's chat rows stay the same rows while their chats stay listed: another chat's new
// title leaves the row that has the keyboard with it, and a chat's own new title shows on its row.
TEST_F(WindowWiring, ASongPagesChatRowKeepsTheKeyboardWhenAnotherChatChanges) {
    ASSERT_TRUE(openSongPageWithChats(3));
    QQuickWindow* window = f.item("chatRowButton1")->window();
    QPointer<QQuickItem> row = f.item("chatRowButton1");
    row->forceActiveFocus(Qt::TabFocusReason);
    const QString threadOf1 = f.sidebar.pageThreads().value(1).toMap().value("threadID").toString();
    ASSERT_FALSE(threadOf1.isEmpty());
    std::string other;
    for (const auto& thread : f.store.conversationState(std::nullopt).threads)
        if (QString::fromStdString(thread.threadID) != threadOf1) other = thread.threadID;
    f.store.updateTitle(other, "Kick and bass");
    f.sidebar.reload();
    settle();
    ASSERT_FALSE(row.isNull());
    EXPECT_EQ(window->activeFocusItem(), row.data());
    f.store.updateTitle(threadOf1.toStdString(), "Vocal air");
    f.sidebar.reload();
    settle();
    ASSERT_FALSE(row.isNull());
    EXPECT_EQ(window->activeFocusItem(), row.data());
    EXPECT_EQ(QQmlProperty::read(f.item(row->objectName().replace("chatRowButton", "chatRowTitle")), "text"),
              "Vocal air");
}

// The song page brings a control into view when the keyboard moves to it, and only then: the window
// getting the keyboard back from another window leaves the page where the wheel put it.
TEST_F(WindowWiring, TheSongPageKeepsItsPlaceWhenTheWindowComesBack) {
    ASSERT_TRUE(openSongPageWithChats(12));
    QQuickWindow* window = f.item("newChatInput")->window();
    window->resize(520, 400);
    settle();
    QQuickItem* page = f.item("projectPageScroll");
    ASSERT_GT(QQmlProperty::read(page, "contentHeight").toReal(), page->height());
    window->requestActivate();
    ASSERT_TRUE(testing::waitFor([&] { return window->isActive(); }));
    // The last chat's delete button, from the keyboard: the page moves down to it.
    f.item("deleteChat11")->forceActiveFocus(Qt::BacktabFocusReason);
    ASSERT_TRUE(testing::waitFor([&] {
        settle();
        return QQmlProperty::read(page, "contentY").toReal() > 0;
    }));
    // The wheel back to the top; another window comes forward, then this one again.
    QQmlProperty::write(page, "contentY", 0);
    settle();
    QWindow other;
    other.resize(200, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(testing::waitFor([&] { return other.isActive(); }));
    window->requestActivate();
    ASSERT_TRUE(testing::waitFor([&] { return window->isActive(); }));
    for (int pass = 0; pass < 5; ++pass) settle();
    EXPECT_EQ(window->activeFocusItem(), f.item("deleteChat11"));
    EXPECT_EQ(QQmlProperty::read(page, "contentY").toReal(), 0);
    // A Tab still brings what it reaches into view.
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(testing::waitFor([&] {
        settle();
        return QQmlProperty::read(page, "contentY").toReal() > 0;
    }));
}

// A sheet opened from the chat menu gives the keyboard back to where it was before the menu opened:
// the menu's button when the keyboard opened the menu, the composer when a click did.
TEST_F(WindowWiring, ASheetFromTheChatMenuGivesTheKeyboardBackToWhereTheMenuCameFrom) {
    openShortChat();
    QQuickWindow* window = f.item("chatMenuButton")->window();
    QObject* menu = f.harness.find("chatMenu");
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(window, key);
        settle();
        return testing::QuickRenderHarness::focusName(window->activeFocusItem());
    };
    const struct {
        bool byKeyboard;
        const char* sheet;
        const char* item;
        const char* cancel;
        const char* back;
    } cases[] = {
        {true, "clearChatConfirmation", "clearChatMenuItem", "clearChatCancel", "chatMenuButton"},
        {false, "clearChatConfirmation", "clearChatMenuItem", "clearChatCancel", "messageField"},
        {true, "songBriefSheet", "songBriefMenuItem", "briefCancel", "chatMenuButton"},
        {false, "songBriefSheet", "songBriefMenuItem", "briefCancel", "messageField"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sheet) + (c.byKeyboard ? " from the keyboard" : " from a click"));
        if (c.byKeyboard) {
            f.item("chatMenuButton")->forceActiveFocus(Qt::TabFocusReason);
            press(Qt::Key_Space);
        } else {
            f.click("messageField");
            f.click("chatMenuButton");
        }
        ASSERT_TRUE(testing::waitFor([&] { return menu->property("opened").toBool(); }));
        f.click(c.item);
        ASSERT_TRUE(testing::waitFor([&] {
            settle();
            return f.shown(c.sheet) && !menu->property("visible").toBool();
        }));
        f.click(c.cancel);
        ASSERT_TRUE(testing::waitFor([&] {
            settle();
            return !f.shown(c.sheet);
        }));
        EXPECT_EQ(testing::QuickRenderHarness::focusName(window->activeFocusItem()), c.back);
    }
}

// The clear-chat question takes Tab and Shift+Tab on its two buttons only; Space on Cancel answers it
// and leaves the chat, and no later Space reaches the gone button.
TEST_F(WindowWiring, TheClearChatQuestionTakesTabOnItsOwnButtons) {
    openShortChat();
    QQuickWindow* window = f.item("chatMenuButton")->window();
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window, key, modifiers);
        settle();
        return testing::QuickRenderHarness::focusName(window->activeFocusItem());
    };
    clickMenuItem("clearChatMenuItem");
    ASSERT_TRUE(testing::waitFor([&] {
        settle();
        return f.shown("clearChatConfirmation");
    }));
    EXPECT_EQ(f.harness.tabThrough(3),
              QStringList({"clearChatCancel", "clearChatConfirm", "clearChatCancel"}));
    EXPECT_EQ(f.harness.tabThrough(3, false),
              QStringList({"clearChatConfirm", "clearChatCancel", "clearChatConfirm"}));
    f.harness.writeScreenshot("window-clear-chat-keyboard");
    EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), "clearChatCancel");
    press(Qt::Key_Space);
    ASSERT_TRUE(testing::waitFor([&] {
        settle();
        return !f.shown("clearChatConfirmation");
    }));
    press(Qt::Key_Space);
    EXPECT_EQ(chat->entries().size(), 2u);
    EXPECT_FALSE(f.shown("clearChatConfirmation"));
    clickMenuItem("clearChatMenuItem");
    ASSERT_TRUE(testing::waitFor([&] {
        settle();
        return f.shown("clearChatConfirmation");
    }));
    EXPECT_EQ(f.harness.tabThrough(2), QStringList({"clearChatCancel", "clearChatConfirm"}));
    press(Qt::Key_Space);
    EXPECT_TRUE(testing::waitFor([&] {
        settle();
        return chat->entries().empty();
    }));
}

// Each chat row's delete button comes right after its row in the Tab order, both ways, as soon as the
// row has the keyboard (before its fade has drawn a frame).
TEST_F(WindowWiring, EachChatsDeleteButtonFollowsItsRowBothWays) {
    ASSERT_TRUE(openSongPageWithChats(2));
    ASSERT_TRUE(f.shown("chatRow1") && f.shown("songRow0"));
    QQuickWindow* window = f.item("newChatInput")->window();
    f.item("newChatInput")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Tab);
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(testing::QuickRenderHarness::focusName(window->activeFocusItem()), "deleteChat0");
    EXPECT_EQ(f.harness.tabThrough(2), QStringList({"chatRowButton1", "deleteChat1"}));
    f.item("songRow0")->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_EQ(f.harness.tabThrough(4, false),
              QStringList({"deleteChat1", "chatRowButton1", "deleteChat0", "chatRowButton0"}));
}

// On a song page longer than the window, each chat row and delete button the keyboard reaches comes
// into view, the page moving no further than that, going down and coming back up.
TEST_F(WindowWiring, TabBringsEachControlOfALongSongPageIntoView) {
    ASSERT_TRUE(openSongPageWithChats(20));
    QQuickItem* page = f.item("projectPageScroll");
    ASSERT_NE(page, nullptr);
    QQuickWindow* window = page->window();
    const auto inView = [&](const char* way) {
        QQuickItem* focused = window->activeFocusItem();
        const QString name = testing::QuickRenderHarness::focusName(focused);
        const QRectF drawn = focused->mapRectToItem(page, QRectF(0, 0, focused->width(), focused->height()));
        EXPECT_GE(drawn.top(), -0.5) << way << " " << name.toStdString();
        EXPECT_LE(drawn.bottom(), page->height() + 0.5) << way << " " << name.toStdString();
        return drawn;
    };
    f.item("newChatInput")->forceActiveFocus(Qt::TabFocusReason);
    int scrolledDown = 0;
    for (int i = 0; i < 40; ++i) {
        const qreal before = page->property("contentY").toDouble();
        QTest::keyClick(window, Qt::Key_Tab);
        settle();
        const QRectF drawn = inView("down");
        if (page->property("contentY").toDouble() > before) {
            ++scrolledDown;
            EXPECT_GE(drawn.bottom(), page->height() - 8);
        }
    }
    ASSERT_EQ(testing::QuickRenderHarness::focusName(window->activeFocusItem()), "deleteChat19");
    EXPECT_GT(scrolledDown, 5);
    int scrolledUp = 0;
    for (int i = 0; i < 39; ++i) {
        const qreal before = page->property("contentY").toDouble();
        QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
        settle();
        const QRectF drawn = inView("up");
        if (page->property("contentY").toDouble() < before) {
            ++scrolledUp;
            EXPECT_LE(drawn.top(), 8);
        }
    }
    EXPECT_EQ(testing::QuickRenderHarness::focusName(window->activeFocusItem()), "chatRowButton0");
    EXPECT_GT(scrolledUp, 5);
}

// The focus ring of a button filled with the accent stands apart from it: between the button's edge
// and the ring's stroke lies a band of the ground behind, which the stroke stands out from, in the
// system's dark and light appearance alike (the composer's send button and the song brief's Save).
TEST_F(WindowWiring, TheFocusRingOfAFilledButtonIsSetOffFromItsFill) {
    openShortChat();
    f.type("messageField", "ab");
    settle();
    const auto check = [&](const QString& name) {
        SCOPED_TRACE(name.toStdString());
        QQuickItem* button = f.item(name);
        ASSERT_NE(button, nullptr);
        for (const bool dark : {true, false}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            ASSERT_TRUE(f.harness.setSystemAppearance(dark));
            const QRectF box = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
            const int y = static_cast<int>(std::lround(box.center().y()));
            const int edge = static_cast<int>(std::ceil(box.right()));
            button->setFocus(false);
            const QImage plain = f.harness.grab();
            // Tab brings the focus there.
            button->nextItemInFocusChain(false)->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(button->window(), Qt::Key_Tab);
            ASSERT_EQ(button->window()->activeFocusItem(), button);
            const QImage ringed = f.harness.grab();
            int first = -1;
            int strongest = -1;
            int most = 0;
            for (int dx = 0; dx < 8; ++dx) {
                const QColor was = plain.pixelColor(edge + dx, y);
                const QColor now = ringed.pixelColor(edge + dx, y);
                const int change = std::abs(was.red() - now.red()) + std::abs(was.green() - now.green()) +
                                   std::abs(was.blue() - now.blue());
                if (change > 24 && first < 0) first = dx;
                if (change > most) most = change, strongest = dx;
            }
            ASSERT_GE(strongest, 0) << "no ring drawn";
            EXPECT_GE(first, 1) << "the ring touches the button";
            const QColor gap = ringed.pixelColor(edge, y);
            const QColor stroke = ringed.pixelColor(edge + strongest, y);
            EXPECT_GE(testing::QuickRenderHarness::contrastRatio(gap, stroke), 3.0)
                << gap.name().toStdString() << " " << stroke.name().toStdString();
        }
    };
    check("sendButton");
    clickMenuItem("songBriefMenuItem");
    ASSERT_TRUE(testing::waitFor([&] {
        settle();
        return f.shown("songBriefSheet");
    }));
    check("briefSave");
}

// The drawn sizes and looks of the window's small controls, read from the items as the window draws
// them: banner buttons at 11.5 points, dismiss crosses at 10 medium, the settings sheet's close at 11
// and its row symbols at 13, the top bar's busy spinner at the composer's small size scaled to 0.7,
// the bubbles' 10.5-point report label, 10-point capture note and the fonts of their blocks, the
// composer's symbol weights, a long
// signed-in address on one line cut in the middle, the login screen's glowing brand dot and white
// submit spinner, and the sidebar's transition.
TEST_F(WindowWiring, TheWindowsControlsHaveTheirDrawnSizesAndLooks) {
    const std::string longEmail =
        "maximilian.alexander.wolfgang.von.der.lindenstrasse.producer@a-rather-long-studio-domain.example."
        "com";
    const QString password = "correct horse";
    f.signInService.addUser(longEmail, password.toStdString());
    f.signInState();
    ASSERT_TRUE(f.auth->signInQuietly(longEmail, password.toStdString()));
    ASSERT_TRUE(testing::waitFor([&] { return f.signIn->userEmail() == QString::fromStdString(longEmail); }));
    f.logicVersion.setLogicVersion(11, std::string("11.1.2"));
    f.permission.setGranted(false);
    f.screenRecording->recheck();
    loadWindow();
    const std::string thread = threadWithMessages();
    // A reply with a block of every kind, under a message sent with the user's playback.
    f.store.append(ConversationRole::user, "How does the low end sit?", thread, std::string("bars 5\u20138"));
    f.store.append(ConversationRole::assistant,
                   "## Low end\nThe kick and the bass meet at `80 Hz`.\n\n- Cut the bass at 80 Hz\n"
                   "1. Then listen again\n```\nEQ: -3 dB at 80 Hz\n```",
                   thread);
    chat->loadConversations();
    settle();

    struct Case {
        const char* objectName;
        const char* property;
        QVariant expected;
    };
    auto read = [&](const Case& c) {
        QObject* found = f.item(c.objectName);
        if (!found) found = f.harness.find(c.objectName);
        EXPECT_NE(found, nullptr) << c.objectName;
        if (!found) return;
        const QVariant value = QQmlProperty::read(found, c.property);
        if (c.expected.typeId() == QMetaType::Double)
            EXPECT_NEAR(value.toDouble(), c.expected.toDouble(), 1e-6) << c.objectName << "." << c.property;
        else
            EXPECT_EQ(value.toInt(), c.expected.toInt()) << c.objectName << "." << c.property;
    };
    // The song page with its one chat: the row's content hangs from its top, 11 below the row's edge.
    const Case songPage[] = {
        {"projectFolderSymbol", "size", 20.0},
        {"newChatPlusSymbol", "size", 13.0},
        {"chatRowContent0", "y", 11.0},
        {"chatRowDate0", "y", 0.0},
        {"deleteChat0", "y", 0.0},
    };
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("chatRow0"); }));
    for (const auto& c : songPage) read(c);

    f.sidebar.openChat(QString::fromStdString(thread));  // the chat pane, with the version banner
    ASSERT_TRUE(testing::waitFor([&] { return f.harness.find("chatPane") != nullptr; }));
    world.clock.advance(ChatViewModel::kPluginCheckDelay + 100ms);  // the plug-in banner comes
    settle();

    // The busy spinner shows on the dark top bar once it has faded in.
    auto* busySpinner = f.item("busySpinner");
    ASSERT_NE(busySpinner, nullptr);
    busySpinner->setVisible(true);
    auto* spinnerMarks = QQmlProperty::read(busySpinner, "contentItem").value<QQuickItem*>();
    ASSERT_NE(spinnerMarks, nullptr);
    ASSERT_TRUE(f.harness.renderUntil([&] { return spinnerMarks->opacity() == 1.0; }));
    f.harness.writeScreenshot("window-top-bar-busy");
    EXPECT_GE(f.harness.pixelsItDraws(*busySpinner, 80), 4);
    busySpinner->setVisible(false);

    f.click("settingsButton");
    settle();

    const double elevenAndAHalf = 11.5 * 72 / 96;  // points of the theme, as a point size
    const Case window[] = {
        {"arrangeNowLabel", "font.pointSize", elevenAndAHalf},
        {"notNowLabel", "font.pointSize", elevenAndAHalf},
        {"addItForMeLabel", "font.pointSize", elevenAndAHalf},
        {"dismissLogicVersionSymbol", "size", 10.0},
        {"dismissScreenRecordingSymbol", "size", 10.0},
        {"closeSettingsSymbol", "size", 11.0},
        {"settingsRowSymbol", "size", 13.0},
        {"signedInEmail", "lineCount", 1},
        {"sideBySideLabel", "font.pointSize", 12.5 * 72 / 96},
        {"shareConversationsLabel", "font.pointSize", 12.5 * 72 / 96},
        {"sideBySide", "spacing", 8},  // the help text one section step below its switch
        {"closeSettingsSymbol", "font.weight", QFont::Medium},
        {"dismissScreenRecordingSymbol", "font.weight", QFont::Medium},
        {"screenRecordingSymbol", "font.weight", QFont::DemiBold},
        {"dismissLogicVersionSymbol", "font.weight", QFont::Medium},
        {"busySpinner", "implicitWidth", 20.0},
        {"busySpinner", "implicitHeight", 20.0},
        {"busySpinner", "scale", 0.7},
        {"reportLabel", "font.pointSize", 10.5 * 72 / 96},
        {"captureNoteText", "font.pixelSize", 10},
        // A bubble's blocks: text at 13.5 (a point size at the half-point steps text items draw),
        // headings at 14 semibold, the bullet at 13 and code blocks at 12 inside their 10 of padding.
        {"paragraphBlock", "textItem.font.pointSize", std::round(13.5 * 72 / 96 * 2) / 2},
        {"bulletBlock", "textItem.font.pointSize", std::round(13.5 * 72 / 96 * 2) / 2},
        {"numberedBlock", "textItem.font.pointSize", std::round(13.5 * 72 / 96 * 2) / 2},
        {"headingBlock", "textItem.font.pixelSize", 14},
        {"headingBlock", "textItem.font.weight", QFont::DemiBold},
        {"bulletGlyph", "font.pixelSize", 13},
        {"codeBlock", "textItem.font.pixelSize", 12},
        {"codeBlock", "textItem.x", 10.0},
        {"codeBox", "radius", 8.0},
        {"sendSymbol", "font.weight", QFont::DemiBold},
        {"micSymbol", "font.weight", QFont::Medium},
    };
    for (const auto& c : window) read(c);

    // The long address: one line, its start and end kept around an ellipsis; a copy takes it whole.
    auto* email = f.item("signedInEmail");
    ASSERT_NE(email, nullptr);
    const QString shown = QQmlProperty::read(email, "text").toString();
    const QString whole = QString::fromStdString(longEmail);
    EXPECT_LT(shown.size(), whole.size());
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(whole.startsWith(shown.section(QChar(0x2026), 0, 0))) << shown.toStdString();
    EXPECT_TRUE(whole.endsWith(shown.section(QChar(0x2026), 1))) << shown.toStdString();
    EXPECT_FALSE(shown.startsWith(QChar(0x2026)) || shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(QQmlProperty::read(email, "contentWidth").toDouble(), email->width());
    email->forceActiveFocus();
    QMetaObject::invokeMethod(email, "selectAll");
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(email->window(), QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), whole);
    f.harness.writeScreenshot("settings-long-email");

    // The sidebar moves through its transition when toggled, and at once when a song is picked in the
    // narrow overlay.
    f.click("closeSettings");
    settle();
    f.click("sidebarToggle");
    auto* transition = f.harness.find("sidebarTransition");
    ASSERT_NE(transition, nullptr);
    EXPECT_EQ(QQmlProperty::read(transition, "duration").toInt(), 180);
    EXPECT_EQ(QQmlProperty::read(transition, "easing").value<QEasingCurve>().type(), QEasingCurve::InOutQuad);
    EXPECT_TRUE(QQmlProperty::read(transition, "running").toBool());
    ASSERT_TRUE(testing::waitFor([&] { return !QQmlProperty::read(transition, "running").toBool(); }));
    EXPECT_FALSE(f.shown("sidebarColumn"));

    // The login screen, signed out.
    f.auth->signOut();
    ASSERT_TRUE(testing::waitFor([&] { return !f.signIn->isAuthenticated(); }));
    ASSERT_TRUE(f.harness.load("AuthGateView", f.properties(), 900, 640)) << f.harness.errors().toStdString();
    f.harness.grab();
    auto* dot = f.item("brandDot");
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(QQmlProperty::read(dot, "diameter").toDouble(), 6);
    EXPECT_EQ(QQmlProperty::read(dot, "glow").toDouble(), 4);
    EXPECT_EQ(QQmlProperty::read(dot, "color").value<QColor>(),
              QColor::fromRgbF(120 / 255.0, 210 / 255.0, 170 / 255.0));
    auto* spinner = f.item("submitSpinner");
    ASSERT_NE(spinner, nullptr);
    auto* palette = QQmlProperty::read(spinner, "palette").value<QObject*>();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(QQmlProperty::read(palette, "dark").value<QColor>(), QColor(Qt::white));
}

// On the song page, a chat row's hover runs inside one ease-in-out animation of 0.12 s: the date and
// the delete button cross-fade in the same trailing place, so nothing moves sideways, and a row of
// one line grows to hold the button and shrinks back along the same curve. The new-chat field grows
// to six lines and then scrolls, keeping the caret in view.
TEST_F(WindowWiring, TheSongPagesRowsCrossFadeInPlaceAndItsFieldScrollsPastSixLines) {
    loadWindow();
    threadWithMessages();
    // Late in the year, where a date label is wider than the delete button.
    f.clock.advance(std::chrono::hours(24 * 331));
    f.store.createThread(std::string("Midnight Drive"));  // no message yet: no preview
    chat->loadConversations();
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("chatRow0") && f.shown("chatRow1"); }));
    const QEasingCurve curve(QEasingCurve::InOutQuad);
    testing::SteppedAnimations clock;
    int oneLineRows = 0;
    for (const QString index : {"0", "1"}) {
        auto* row = f.item("chatRow" + index);
        auto* title = f.item("chatRowTitle" + index);
        auto* date = f.item("chatRowDate" + index);
        auto* trash = f.item("deleteChat" + index);
        ASSERT_NE(title, nullptr);
        ASSERT_NE(date, nullptr);
        ASSERT_NE(trash, nullptr);
        const bool oneLine = !f.shown("chatRowPreview" + index);
        oneLineRows += oneLine;
        SCOPED_TRACE(oneLine ? "without a preview" : "with a preview");
        f.harness.grab();
        auto right = [](QQuickItem* at) { return at->mapToScene(QPointF(at->width(), 0)).x(); };
        const qreal dateLeft = date->mapToScene(QPointF(0, 0)).x();
        const qreal trailing = right(date);
        const qreal resting = row->height();
        if (oneLine) {
            EXPECT_DOUBLE_EQ(resting, std::max(title->height(), date->height()) + 22);
        }
        const qreal hovered = oneLine ? std::max(title->height(), 26.0) + 22 : resting;
        for (const bool entering : {true, false}) {
            SCOPED_TRACE(entering ? "entering" : "leaving");
            // Left for the caption above the rows.
            const QPointF away = row->mapFromItem(f.item("chatRow0"), QPointF(row->width() / 2, -40));
            testing::QuickRenderHarness::hoverAt(
                row, entering ? QPointF(row->width() / 2, row->height() / 2) : away);
            for (const int at : {30, 60, 120}) {
                clock.step(at == 30 ? 30 : at / 2);
                f.harness.grab();
                const qreal shown = curve.valueForProgress(at / 120.0);
                const qreal trashOpacity = entering ? shown : 1 - shown;
                EXPECT_NEAR(trash->opacity(), trashOpacity, 0.01) << at;
                EXPECT_NEAR(date->opacity(), 1 - trashOpacity, 0.01) << at;
                EXPECT_TRUE(date->isVisible() || at == 120) << at;
                EXPECT_DOUBLE_EQ(date->mapToScene(QPointF(0, 0)).x(), dateLeft) << at;
                EXPECT_DOUBLE_EQ(right(trash), trailing) << at;
                // Laid out on whole pixels, rounded up.
                const qreal height = resting + (hovered - resting) * trashOpacity;
                EXPECT_GT(row->height(), height - 0.01) << at;
                EXPECT_LT(row->height(), height + 1) << at;
                if (at == 120) {
                    // The title reaches 8 short of what now holds the place (laid out on whole pixels).
                    const QQuickItem* holder = entering ? trash : date;
                    EXPECT_NEAR(right(title) + 8, holder->mapToScene(QPointF(0, 0)).x(), 1);
                }
            }
        }
    }
    EXPECT_EQ(oneLineRows, 1);
    f.harness.writeScreenshot("song-page-row-without-preview");

    auto* field = f.item("newChatInput");
    ASSERT_NE(field, nullptr);
    clock.step(16);
    EXPECT_EQ(f.harness.growthLimitFault(field, 6).toStdString(), "");
}

// The song page's field starts the chat from the main keyboard's Return and from the keypad's Enter
// alike; with Shift either key breaks the line instead.
TEST_F(WindowWiring, TheSongPagesFieldSubmitsOnReturnAndOnTheKeypadsEnter) {
    loadWindow();
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool submits;
    };
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, false},
        {"Shift+keypad Enter", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.sidebar.openProjectPage(QString("Midnight Drive"));
        settle();
        ASSERT_TRUE(testing::waitFor([&] { return f.shown("newChatInput"); }));
        const std::size_t threadsBefore = f.store.conversationState(chat->currentThreadID()).threads.size();
        f.type("newChatInput", "Make the drums punchier");
        QTest::keyClick(f.item("newChatInput")->window(), c.key, c.modifiers);
        settle();
        const bool submitted = chat->navigation().kind == NavigationState::Kind::chat;
        EXPECT_EQ(submitted, c.submits);
        if (submitted) {
            EXPECT_EQ(f.store.conversationState(chat->currentThreadID()).threads.size(), threadsBefore + 1);
        } else {
            EXPECT_EQ(f.text("newChatInput"), "Make the drums punchier\n");
            f.selectAllAndDelete("newChatInput");
        }
    }
}

// Blanks of any kind are no text: a field holding only ideographic, thin or narrow no-break spaces
// sends nothing on Return and keeps what was typed.
TEST_F(WindowWiring, TheSongPagesFieldOfOnlyBlanksSendsNothingAndKeepsItsText) {
    loadWindow();
    f.sidebar.openProjectPage(QString("Midnight Drive"));
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("newChatInput"); }));
    const std::size_t threadsBefore = f.store.conversationState(chat->currentThreadID()).threads.size();
    for (const char* typed : {"\u3000", "\u2009", "\u2009\u3000\u202F"}) {
        SCOPED_TRACE(typed);
        const QString blanks = QString::fromUtf8(typed);
        QQuickItem* field = f.item("newChatInput");
        field->forceActiveFocus();
        QTest::sendKeyEvent(QTest::Click, field->window(), Qt::Key_Space, blanks, Qt::NoModifier);
        ASSERT_EQ(f.text("newChatInput"), blanks);
        QTest::keyClick(field->window(), Qt::Key_Return);
        settle();
        EXPECT_EQ(f.text("newChatInput"), blanks);
        EXPECT_EQ(f.sidebar.pageKind(), "project");
        EXPECT_EQ(f.store.conversationState(chat->currentThreadID()).threads.size(), threadsBefore);
        f.selectAllAndDelete("newChatInput");
    }
}

// What the style draws over the window, a help text, a menu and selected text, takes the window's dark
// appearance whatever the system's appearance is: each renders the same pixels in the system's light
// and dark appearance.
TEST_F(WindowWiring, HelpTextsMenusAndSelectedTextTakeTheWindowsAppearance) {
    const std::string id = threadWithMessages();
    chat->loadConversations();
    QObject* tip = nullptr;
    struct Case {
        const char* what;
        std::function<bool()> show;
    };
    const Case cases[] = {
        {"help-text",
         [&] {
             auto* button = f.item("settingsButton");
             testing::QuickRenderHarness::hoverAt(button, QPointF(button->width() / 2, button->height() / 2));
             tip = QQmlProperty(button, "ToolTip.toolTip", qmlContext(button)).read().value<QObject*>();
             return tip && f.harness.renderUntil([&] { return tip->property("opened").toBool(); });
         }},
        {"menu",
         [&] {
             f.click("chatMenuButton");
             QObject* menu = f.harness.find("chatMenu");
             return menu && f.harness.renderUntil([&] { return menu->property("opened").toBool(); });
         }},
        {"selected-text",
         [&] {
             auto* field = f.item("messageField");
             if (!field) return false;
             field->forceActiveFocus();
             QQmlProperty::write(field, "text", "Make the drums punchier");
             QMetaObject::invokeMethod(field, "selectAll");
             return QQmlProperty::read(f.item("messageField"), "selectedText").toString().size() > 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QImage> looks;
        for (const bool dark : {false, true}) {
            loadWindow();
            f.projectPage.openChat(QString::fromStdString(id));
            settle();
            ASSERT_TRUE(f.harness.setSystemAppearance(dark));
            ASSERT_TRUE(c.show());
            looks.push_back(f.harness.grab());
            looks.back().save(
                QString::fromStdString((testing::QuickRenderHarness::screensFolder() /
                                        (std::string("window-") + c.what +
                                         (dark ? "-dark-appearance.png" : "-light-appearance.png")))
                                           .string()));
        }
        EXPECT_EQ(testing::QuickRenderHarness::differingPixels(looks[0], looks[1]), 0);
    }
}

namespace {

// How much of `item` the user cannot bring into view: empty when it lies inside the window, or inside
// the content of every scrolling box it is in (the box scrolls it into view), and no clipping parent
// cuts it; otherwise what cuts it.
std::string unreachable(QQuickItem* item) {
    QRectF rect = item->boundingRect();
    QQuickItem* at = item;
    const qreal slack = 0.5;
    while (QQuickItem* parent = at->parentItem()) {
        rect = at->mapRectToItem(parent, rect);
        QQuickItem* box = parent->parentItem();
        if (box && box->inherits("QQuickFlickable") &&
            box->property("contentItem").value<QQuickItem*>() == parent) {
            // The content spans from its origin (a list's rows may start above 0).
            const QRectF content(box->property("originX").toReal(), box->property("originY").toReal(),
                                 std::max(box->property("contentWidth").toReal(), box->width()),
                                 std::max(box->property("contentHeight").toReal(), box->height()));
            if (!content.adjusted(-slack, -slack, slack, slack).contains(rect))
                return "outside the content of " + std::string(box->metaObject()->className()) + " " +
                       box->objectName().toStdString() + " " + std::to_string(rect.top()) + ".." +
                       std::to_string(rect.bottom()) + " of " + std::to_string(content.top()) + ".." +
                       std::to_string(content.bottom());
            if (box->height() <= 0) return "in a scrolling box of no height";
            // Scrolled to it, it shows at the box's top.
            rect = QRectF(0, 0, std::min(rect.width(), box->width()), std::min(rect.height(), box->height()));
            at = box;
            continue;
        }
        if (parent->clip() && !parent->boundingRect().adjusted(-slack, -slack, slack, slack).contains(rect))
            return "cut by " + std::string(parent->metaObject()->className()) + " " +
                   parent->objectName().toStdString();
        at = parent;
    }
    const QRectF window(QPointF(0, 0), item->window()->size());
    if (!window.adjusted(-slack, -slack, slack, slack).contains(rect)) return "outside the window";
    return {};
}

bool drawn(QQuickItem* item) {
    for (QQuickItem* at = item; at; at = at->parentItem())
        if (!at->isVisible() || at->opacity() <= 0) return false;
    return item->width() > 0 && item->height() > 0;
}

// Every control drawn in the window (what takes the pointer or the keyboard's Tab), and every scrolling
// box whose content is taller than the box.
void collect(QQuickItem* at, std::vector<QQuickItem*>& controls, std::vector<QQuickItem*>& overflowing) {
    if (!drawn(at)) return;
    if (at->inherits("QQuickScrollBar")) return;
    const bool control = at->inherits("QQuickMouseArea") || at->inherits("QQuickAbstractButton") ||
                         at->inherits("QQuickTextEdit") || at->inherits("QQuickTextInput") ||
                         at->activeFocusOnTab();
    if (control) controls.push_back(at);
    if (at->inherits("QQuickFlickable") && at->property("contentHeight").toReal() > at->height() + 1)
        overflowing.push_back(at);
    for (QQuickItem* child : at->childItems()) collect(child, controls, overflowing);
}

// The drawn contrast of a scrolling box's vertical scroll bar with what is behind it; 0 without one.
double drawnScrollBarContrast(QQuickItem* box, const QImage& frame) {
    for (QQuickItem* child : box->childItems())
        if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical)
            return testing::QuickRenderHarness::scrollBarContrast(child, frame);
    return 0;
}

}  // namespace

// Every screen and sheet stays whole at the window's minimum size and at the size the window tests use:
// each control lies inside the window or is brought into it by scrolling, and a box that scrolls draws
// its scroll bar while it holds more than it shows, at 3:1 or more against what is behind it (the
// dimmed window under a sheet included). Each rendering goes to test-output/screens/.
TEST_F(WindowWiring, EveryScreenAndSheetCanBeReachedWholeAtTheMinimumAndDefaultSizes) {
    const std::string id = threadWithMessages();
    chat->loadConversations();
    // Logic 11 leaves adding the plug-in to Stereo Out to the user: the wizard's longest page.
    sim::SimWorld oldLogic{
        sim::ScenarioBuilder().project("Song").track("Kick").selected().logicVersion("11.1.2").build()};
    LogicInspector oldInspector{testing::logicServices(oldLogic)};
    std::vector<std::function<void()>> checks;
    OnboardingSession session([&] {
        return std::make_unique<OnboardingController>(OnboardingEnvironment{
            f.defaults, oldLogic.clock, oldLogic.main, oldLogic.ax, f.permission, oldLogic.desktop,
            [&] { return LogicInspector::findLogic(oldLogic.desktop); }, "/Applications/Velmora.app",
            [](const std::string&, const nlohmann::json&) {}, &oldInspector,
            [&](std::function<void()> job) { checks.push_back(std::move(job)); },
            [](const std::string&, const std::string&, const std::string&, const std::string&) {},
            [] { return std::map<std::string, TrackAnalysisState>{}; },
            [] { return nlohmann::json::object(); }});
    });
    auto inChat = [&] {
        f.projectPage.openChat(QString::fromStdString(id));
        settle();
    };
    auto tutorialPage = [&](int page) {
        return [&, page] {
            f.gates.setHowItWorksPaced(false);
            f.gates.setShowHowItWorks(true);
            settle();
            for (int i = 0; i < page; ++i)
                QMetaObject::invokeMethod(f.harness.find("tutorial"), "go", Q_ARG(int, 1));
            settle();
        };
    };
    QString brief;
    for (int line = 1; line <= 40; ++line) brief += QString("Line %1 of the brief\n").arg(line);
    struct Case {
        const char* screen;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"song-page", [] {}},
        {"chat", inChat},
        {"settings-sheet", [&] { f.click("settingsButton"); }},
        {"feedback-sheet", [&] { f.click("feedbackButton"); }},
        {"change-ledger",
         [&] {
             inChat();
             f.click("changeLedgerButton");
         }},
        {"song-brief-of-40-lines",
         [&] {
             inChat();
             clickMenuItem("songBriefMenuItem");
             QQmlProperty::write(f.item("songBriefSheet"), "text", brief);
         }},
        {"clear-chat-confirmation",
         [&] {
             inChat();
             clickMenuItem("clearChatMenuItem");
         }},
        {"accessibility-gate", [&] { f.gates.setAccessibilityTrusted(false); }},
        {"tutorial-page-1", tutorialPage(0)},
        {"tutorial-page-2", tutorialPage(1)},
        {"tutorial-page-3", tutorialPage(2)},
        {"tutorial-page-4", tutorialPage(3)},
        {"wizard-stereo-out-by-hand",
         [&] {
             f.gates.setNeedsOnboarding(true);
             session.setGateOpen(true);
             OnboardingController* wizard = session.controller();
             for (auto page : kAllOnboardingPages) {
                 if (page == OnboardingPage::installPlugin) break;
                 wizard->setProbeState(page, PageProbeState::passed("ok"));
                 wizard->advance();
             }
             wizard->runInstallPlugin();
             for (auto& check : checks) check();
             oldLogic.main.drain();
             settle();
         }},
        // Last: the chats it adds stay in the store.
        {"song-page-of-many-chats",
         [&] {
             for (int i = 0; i < 30; ++i) threadWithMessages();
             chat->loadConversations();
             f.sidebar.openProjectPage(QString("Midnight Drive"));
             settle();
         }},
    };
    const QSize sizes[] = {{520, 400}, {1000, 680}};
    for (const auto& c : cases)
        for (const QSize size : sizes) {
            const std::string name = std::string(c.screen) + "-" + std::to_string(size.width()) + "x" +
                                     std::to_string(size.height());
            SCOPED_TRACE(name);
            f.gates.setAccessibilityTrusted(true);
            f.gates.setShowHowItWorks(false);
            f.gates.setNeedsOnboarding(false);
            auto properties = f.properties();
            properties["chat"] = QVariant::fromValue<QObject*>(chat.get());
            properties["onboarding"] = QVariant::fromValue<QObject*>(&session);
            ASSERT_TRUE(f.harness.load("DidadiradRootView", properties, size.width(), size.height()))
                << f.harness.errors().toStdString();
            settle();
            c.show();
            settle();
            f.harness.writeScreenshot(QString::fromStdString("whole-" + name));
            const QImage frame = f.harness.grab();
            std::vector<QQuickItem*> controls, overflowing;
            collect(qobject_cast<QQuickItem*>(f.harness.root())->window()->contentItem(), controls,
                    overflowing);
            EXPECT_GE(controls.size(), 1u);
            for (QQuickItem* control : controls) {
                const std::string cut = unreachable(control);
                EXPECT_EQ(cut, "") << control->metaObject()->className() << " "
                                   << control->objectName().toStdString() << " at "
                                   << control->mapToScene(QPointF(0, 0)).y();
            }
            // A box that holds more than it shows draws its scroll bar, seen against what is behind it.
            for (QQuickItem* box : overflowing)
                EXPECT_GE(drawnScrollBarContrast(box, frame), 3.0) << box->objectName().toStdString();
        }
    QQmlProperty::write(f.harness.root(), "onboarding", QVariant::fromValue<QObject*>(nullptr));
}

// In a long chat, opened at its end, Shift+Tab from the composer goes up the thread row by row, as it
// reads, even through rows the list makes only as it scrolls up; each control reached comes into view
// with its focus ring, and Tab comes back down the same way.
TEST_F(WindowWiring, TabGoesThroughALongThreadInItsOrderAndBringsWhatItReachesIntoView) {
    openLongChat();
    QQuickItem* list = f.item("transcriptList");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(f.shown("messageField"));
    QQuickWindow* window = list->window();
    auto* content = qvariant_cast<QQuickItem*>(list->property("contentItem"));
    // The row of the thread the keyboard is in (-1 outside the thread), checked to be in view.
    const auto focusedRow = [&] {
        QQuickItem* focused = window->activeFocusItem();
        QQuickItem* row = focused;
        while (row && row->parentItem() != content) row = row->parentItem();
        if (!row) return -1;
        const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        const QRectF at = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        EXPECT_TRUE(shown.contains(at)) << "row " << row->property("index").toInt() << " out of view";
        return row->property("index").toInt();
    };
    const auto drain = [&] { world.main.drain(); };
    const auto rowsReached = [&](int count, bool forward) {
        std::vector<int> rows;
        for (int i = 0; i < count; ++i) {
            f.harness.tabThrough(1, forward, drain);
            if (const int row = focusedRow(); row >= 0) rows.push_back(row);
        }
        return rows;
    };

    // Each reply has one control, its report button: rows 1, 3, ... 39.
    std::vector<int> replies;
    for (int row = 1; row < 40; row += 2) replies.push_back(row);
    const std::vector<int> lastFirst(replies.rbegin(), replies.rend());

    f.item("messageField")->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_EQ(rowsReached(20, false), lastFirst);
    f.harness.writeScreenshot("window-thread-keyboard");
    const QString above = f.harness.tabThrough(1, false, drain).value(0);
    EXPECT_EQ(focusedRow(), -1) << above.toStdString();
    EXPECT_LT(window->activeFocusItem()->mapToScene(QPointF(0, 0)).y(), list->mapToScene(QPointF(0, 0)).y())
        << above.toStdString() << " is not above the thread";
    EXPECT_EQ(rowsReached(20, true), replies);
    const QString below = f.harness.tabThrough(1, true, drain).value(0);
    EXPECT_EQ(below, "messageField");
}

// With more songs than the sidebar shows, Tab goes through every song in its order and on to the
// Settings row, Shift+Tab comes back the same way, and each song reached is wholly in view.
TEST_F(WindowWiring, TabReachesEverySongOfALongListInItsOrderAndShowsIt) {
    for (int i = 0; i < 30; ++i) {
        const auto id =
            f.store.createThread(QString("Song %1").arg(i, 2, 10, QChar('0')).toStdString()).currentThreadID;
        f.store.append(ConversationRole::user, "Make it louder", id);
    }
    chat->loadConversations();
    loadWindow();
    QQuickItem* list = f.item("songList");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(f.shown("songRow0"));
    QQuickWindow* window = list->window();
    const int songs = list->property("count").toInt();
    ASSERT_GE(songs, 30);
    const auto drain = [&] { world.main.drain(); };
    const auto walk = [&](bool forward) {
        QStringList reached;
        for (int i = 0; i < songs; ++i) {
            const QString name = f.harness.tabThrough(1, forward, drain).value(0);
            reached << name;
            QQuickItem* focused = window->activeFocusItem();
            const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
            const QRectF at = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
            if (name.startsWith("songRow")) {
                EXPECT_TRUE(shown.contains(at)) << name.toStdString() << " out of view";
            }
        }
        return reached;
    };
    QStringList expected;
    for (int i = 1; i < songs; ++i) expected << QString("songRow%1").arg(i);
    expected << "settingsRow";

    f.item("songRow0")->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_EQ(walk(true).join(", ").toStdString(), expected.join(", ").toStdString());
    QStringList back;
    for (int i = songs - 1; i >= 0; --i) back << QString("songRow%1").arg(i);
    EXPECT_EQ(walk(false).join(", ").toStdString(), back.join(", ").toStdString());
}

// The transcript's scroll bar, shown while the wheel moves a long chat, stands out 3:1 or more from
// the window's ground behind it.
TEST_F(WindowWiring, TheTranscriptsScrollBarIsSeenWhileTheWheelMovesIt) {
    openLongChat();
    QQuickItem* list = f.item("transcriptList");
    QQuickItem* bar = f.item("transcriptScrollBar");
    ASSERT_TRUE(list && bar);
    ASSERT_GT(list->property("contentHeight").toReal(), list->height());
    QQuickWindow* window = list->window();
    const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &wheel);
    QImage frame;
    EXPECT_TRUE(f.harness.renderUntil([&] {
        frame = f.harness.grab();
        return testing::QuickRenderHarness::scrollBarContrast(bar, frame) >= 3.0;
    })) << testing::QuickRenderHarness::scrollBarContrast(bar, frame);
    frame.save(QString::fromStdString(
        (testing::QuickRenderHarness::screensFolder() / "window-transcript-scroll-bar.png").string()));
}

// A sheet taller than the window scrolls as a whole under the wheel: at the window's minimum size the
// settings sheet's sign-out row, below the window's edge, comes into the window.
TEST_F(WindowWiring, ASheetTallerThanTheWindowScrollsAsAWholeUnderTheWheel) {
    ASSERT_TRUE(f.harness.load("DidadiradRootView", f.properties(), 520, 400))
        << f.harness.errors().toStdString();
    settle();
    f.click("settingsButton");
    settle();
    QQuickItem* row = f.item("signOutRow");
    ASSERT_NE(row, nullptr);
    QQuickWindow* window = row->window();
    const auto bottom = [&] { return row->mapToScene(QPointF(0, row->height())).y(); };
    ASSERT_GT(bottom(), window->height());
    const QPointF at(window->width() / 2.0, window->height() / 2.0);
    for (int turn = 0; turn < 20 && bottom() > window->height(); ++turn) {
        QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &wheel);
        settle();
    }
    EXPECT_LE(bottom(), window->height() + 0.5);
    EXPECT_GE(row->mapToScene(QPointF(0, 0)).y(), 0);
    f.harness.writeScreenshot("settings-sheet-scrolled-at-minimum-size");
}

// The report and feedback sheets open with the keyboard in their description field: what the user
// types at once is the description.
TEST_F(WindowWiring, TheReportAndFeedbackSheetsOpenWithTheKeyboardInTheirField) {
    const std::string id = threadWithMessages();
    chat->loadConversations();
    struct Case {
        const char* sheet;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"feedbackSheet", [&] { f.click("feedbackButton"); }},
        {"reportSheet",
         [&] {
             f.projectPage.openChat(QString::fromStdString(id));
             settle();
             ASSERT_TRUE(testing::waitFor([&] { return f.harness.findShown("reportButton") != nullptr; }));
             testing::QuickRenderHarness::click(f.harness.findShown("reportButton"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        loadWindow();
        c.open();
        settle();
        ASSERT_TRUE(testing::waitFor([&] { return f.shown(c.sheet); }));
        QQuickWindow* window = f.item(c.sheet)->window();
        for (const QChar c : QString("It clipped")) QTest::keyClick(window, c.toLatin1());
        EXPECT_EQ(QQmlProperty::read(f.item(c.sheet), "description").toString(), "It clipped");
    }
}

// The song page's chat rows, the sidebar's song rows and its Settings row are clipped to rounded
// rectangles that are also what takes their clicks: a click in a corner of the box, outside the
// rounding, does nothing, and one inside acts.
TEST_F(WindowWiring, RowsClippedToRoundedRectanglesTakeClicksInsideThemOnly) {
    loadWindow();
    const std::string thread = threadWithMessages();
    chat->loadConversations();
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("chatRow0") && f.shown("songRow0"); }));
    struct Case {
        const char* row;
        std::function<void()> prepare;
        std::function<bool()> acted;
    };
    const Case cases[] = {
        {"chatRow0", [&] { f.sidebar.openProjectPage(QString("Midnight Drive")); },
         [&] { return chat->navigation() == NavigationState::chat(thread); }},
        {"songRow0", [&] { f.projectPage.openChat(QString::fromStdString(thread)); },
         [&] { return chat->navigation() == NavigationState::projectPage("Midnight Drive"); }},
        {"settingsRow", [] {}, [&] { return f.shown("settingsSheet"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        c.prepare();
        settle();
        auto* row = f.item(c.row);
        ASSERT_NE(row, nullptr);
        ASSERT_FALSE(c.acted());
        testing::QuickRenderHarness::clickAt(row, QPointF(1, 1));
        settle();
        const bool cornerActed = c.acted();
        EXPECT_FALSE(cornerActed) << "a click in the box's corner";
        if (cornerActed) continue;  // the row may be gone with the page it was on
        testing::QuickRenderHarness::clickAt(row, QPointF(row->width() / 2, row->height() / 2));
        settle();
        EXPECT_TRUE(c.acted());
    }
}

// The page of the chats without a song carries the fixed name of the sidebar's row, whatever language
// the chat speaks.
TEST_F(WindowWiring, ThePageOfChatsWithoutASongIsNamedNoProjectInEveryChatLanguage) {
    loadWindow();
    chat->setChatLanguage(ChatLanguage::it);
    f.sidebar.openProjectPage(QVariant());
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("noChatsPlaceholder"); }));
    EXPECT_EQ(f.text("projectTitle"), "No project");
    EXPECT_EQ(QQmlProperty::read(f.item("noChatsSymbol"), "size").toDouble(), 28.0);
    f.harness.writeScreenshot("song-page-no-project-italian-chat");
}

TEST(BriefStripText, ShowsTheTrimmedBriefCutToEightyCharacters) {
    ChatViewText text;
    EXPECT_EQ(text.briefStripText(" \n\t \n"), "");
    EXPECT_EQ(text.briefStripText("\n\n  Warm ballad\n"), "Warm ballad");
    EXPECT_EQ(text.briefStripText(QString(80, 'a')), QString(80, 'a'));
    EXPECT_EQ(text.briefStripText(QString(81, 'a')), QString(80, 'a'));
    // Characters as the user sees them: an accent written as two code points counts once.
    QString accented;
    for (int i = 0; i < 90; ++i) accented += QStringLiteral("e\u0301");
    EXPECT_EQ(text.briefStripText(accented), accented.left(160));
}

// Closing a sheet gives the keyboard back to where it was when the sheet opened: what the user types
// next goes on in the composer.
TEST_F(WindowWiring, ClosingASheetGivesTheKeyboardBackToTheComposer) {
    openShortChat();
    QQuickWindow* window = f.item("messageField")->window();
    const auto key = [&](Qt::Key k) {
        QTest::keyClick(window, k);
        settle();
    };
    struct Case {
        const char* sheet;
        const char* button;
    };
    const Case cases[] = {
        {"feedbackSheet", "feedbackButton"},
        {"settingsSheet", "settingsButton"},
        {"changeLedgerSheet", "changeLedgerButton"},
    };
    f.item("messageField")->forceActiveFocus();
    QString typed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        f.click(c.button);
        settle();
        ASSERT_TRUE(testing::waitFor([&] { return f.shown(c.sheet); }));
        key(Qt::Key_Escape);
        ASSERT_TRUE(testing::waitFor([&] { return !f.shown(c.sheet); }));
        key(Qt::Key_A);
        typed += QLatin1Char('a');
        EXPECT_EQ(QQmlProperty::read(f.item("composer"), "messageText").toString(), typed);
    }
}

// A mouse-only user clicks a settings switch, then "Sign Out", then "Cancel": the question gives the
// keyboard back to the switch, which draws no ring, as the mouse was used last; the keyboard brought
// back to it draws the ring.
TEST_F(WindowWiring, AClickedSwitchGivenTheKeyboardBackDrawsNoRingUntilTheKeyboardIsUsed) {
    openShortChat();
    QQuickWindow* window = f.item("messageField")->window();
    f.click("settingsButton");
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("settingsSheet"); }));
    settle();
    QQuickItem* toggle = f.item("sideBySideSwitch");
    ASSERT_NE(toggle, nullptr);
    QQuickItem* ring = toggle->findChild<QQuickItem*>("focusRing");
    ASSERT_NE(ring, nullptr);
    f.click("sideBySideSwitch");
    settle();
    f.click("signOutRow");
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("signOutConfirmation"); }));
    f.click("cancelSignOut");
    settle();
    ASSERT_FALSE(f.shown("signOutConfirmation"));
    ASSERT_TRUE(toggle->hasActiveFocus());
    EXPECT_FALSE(ring->isVisible());
    QTest::keyClick(window, Qt::Key_Tab);
    settle();
    QTest::keyClick(window, Qt::Key_Backtab);
    settle();
    ASSERT_TRUE(toggle->hasActiveFocus());
    EXPECT_TRUE(ring->isVisible());
}

// A sheet that closes after the control that opened it was hidden gives the keyboard to the next
// control shown after it, so keys and Tab go on working.
TEST_F(WindowWiring, ASheetWhoseOpenerHidMeanwhileGivesTheKeyboardToTheNextControlShown) {
    openShortChat();
    QQuickWindow* window = f.item("messageField")->window();
    QQuickItem* opener = f.item("settingsButton");
    ASSERT_NE(opener, nullptr);
    opener->forceActiveFocus(Qt::TabFocusReason);
    settle();
    QTest::keyClick(window, Qt::Key_Space);
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("settingsSheet"); }));
    opener->setVisible(false);
    QTest::keyClick(window, Qt::Key_Escape);
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return !f.shown("settingsSheet"); }));
    settle();
    QQuickItem* focused = window->activeFocusItem();
    ASSERT_NE(focused, nullptr);
    EXPECT_NE(focused, opener);
    EXPECT_TRUE(focused->isVisible());
    QTest::keyClick(window, Qt::Key_Tab);
    settle();
    EXPECT_NE(window->activeFocusItem(), focused) << "Tab moves on";
}

// A sheet closed because another screen took the window's place gives the keyboard to nothing out of
// sight: what is typed on the tutorial does not land in the composer behind it.
TEST_F(WindowWiring, ASheetClosedByAnotherScreenLeavesTheHiddenComposerAlone) {
    openShortChat();
    f.item("messageField")->forceActiveFocus();
    f.click("settingsButton");
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("settingsSheet"); }));
    f.gates.setHowItWorksPaced(false);
    f.gates.setShowHowItWorks(true);
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.harness.find("howItWorksScreen") != nullptr; }));
    QTest::keyClick(qobject_cast<QQuickItem*>(f.harness.root())->window(), Qt::Key_Z);
    settle();
    EXPECT_EQ(QQmlProperty::read(f.harness.root(), "messageText").toString(), "");
}

// Long names never push the top bar's buttons out: at every width down to the window's minimum the
// buttons keep their sizes and stay in the window. The back-to-song pill and the chat's title share
// what is left: a text narrower than its half keeps its own width and leaves the rest to the other,
// two wider ones take a half each. The title stays on one line, cut at its end; the pill's label is
// never cut, it wraps inside the pill, which takes clicks inside its capsule only. The song page's
// name wraps whole as well.
TEST_F(WindowWiring, LongNamesShareTheTopBarAndPushNoButtonOut) {
    const QString longSong =
        "The Long Way Home (Extended Club Mix) - Final Master Candidate Seven, Revision for the Label Vers";
    const QString longTitle = "Bring the lead vocal forward in the second chorus without losing the warmth";
    ASSERT_EQ(longSong.size(), 97);
    struct Case {
        int width;
        QString song, title;
    };
    const Case cases[] = {
        {1000, "Midnight Drive", "Drums"}, {900, longSong, "Drums"},   {900, "Midnight Drive", longTitle},
        {900, longSong, longTitle},        {700, longSong, longTitle}, {520, longSong, "Drums"},
        {520, longSong, longTitle},
    };
    loadWindow();
    QQuickWindow* window = qobject_cast<QQuickItem*>(f.harness.root())->window();
    const char* const buttons[] = {"sidebarToggle", "settingsButton", "feedbackButton", "changeLedgerButton",
                                   "chatMenuButton"};
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 wide, song %2 characters, title %3")
                         .arg(c.width)
                         .arg(c.song.size())
                         .arg(c.title.size())
                         .toStdString());
        auto id = f.store.createThread(c.song.toStdString()).currentThreadID;
        f.store.append(ConversationRole::user, "Make the drums punchier", id);
        f.store.updateTitle(id, c.title.toStdString());
        chat->loadConversations();
        f.projectPage.openChat(QString::fromStdString(id));
        window->resize(c.width, 680);
        settle();
        ASSERT_TRUE(testing::waitFor([&] {
            f.harness.grab();
            return f.text("chatTitle") == c.title && f.text("backToSongLabel") == c.song;
        }));
        f.harness.grab();
        auto left = [](QQuickItem* at) { return at->mapToScene(QPointF(0, 0)).x(); };
        auto right = [](QQuickItem* at) { return at->mapToScene(QPointF(at->width(), 0)).x(); };
        for (const char* name : buttons) {
            QQuickItem* button = f.item(name);
            ASSERT_TRUE(button && button->isVisible()) << name;
            EXPECT_GE(left(button), 0) << name;
            EXPECT_LE(right(button), c.width) << name;
            EXPECT_DOUBLE_EQ(button->width(), button->implicitWidth()) << name;
        }
        QQuickItem* pill = f.item("backToSong");
        QQuickItem* label = f.item("backToSongLabel");
        QQuickItem* title = f.item("chatTitle");
        // The pill's natural width: its label on one line.
        const qreal pillWants = pill->property("naturalWidth").toReal();
        const qreal titleWants = title->implicitWidth();
        const qreal shared = left(f.item("feedbackButton")) - left(pill) - 3 * 10;  // three gaps
        // (The bar places its items on whole points: a point either way.)
        if (pillWants + titleWants <= shared + 1) {
            EXPECT_NEAR(pill->width(), pillWants, 1);
            EXPECT_NEAR(title->width(), titleWants, 1);
        } else if (pillWants <= shared / 2) {
            EXPECT_NEAR(pill->width(), pillWants, 1);
            EXPECT_NEAR(title->width(), shared - pillWants, 1);
        } else if (titleWants <= shared / 2) {
            EXPECT_NEAR(title->width(), titleWants, 1);
            EXPECT_NEAR(pill->width(), shared - titleWants, 1);
        } else {
            EXPECT_NEAR(pill->width(), shared / 2, 1);
            EXPECT_NEAR(title->width(), shared / 2, 1);
        }
        EXPECT_LE(right(title), left(f.item("feedbackButton")));
        EXPECT_LE(right(pill), left(title));
        // One line for the title, cut only when it does not fit; the label whole, inside its pill.
        EXPECT_EQ(title->property("lineCount").toInt(), 1);
        EXPECT_EQ(title->property("truncated").toBool(), titleWants > title->width() + 0.5);
        EXPECT_FALSE(label->property("truncated").toBool());
        EXPECT_EQ(label->property("lineCount").toInt() > 1, pillWants > pill->width() + 0.5);
        EXPECT_GE(left(label), left(pill));
        EXPECT_LE(right(label), right(pill) + 0.5);
        EXPECT_LE(label->mapToScene(QPointF(0, label->height())).y(),
                  pill->mapToScene(QPointF(0, pill->height())).y() + 0.5);
        f.harness.writeScreenshot(
            QString("top-bar-%1-song-%2-title-%3").arg(c.width).arg(c.song.size()).arg(c.title.size()));

        // The pill takes clicks inside its capsule only, not in the corners of its box.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, pill->mapToScene(QPointF(2, 2)).toPoint());
        settle();
        EXPECT_TRUE(f.shown("chatTitle"));
        // The song's page: its name wraps whole over the lines it needs.
        f.click("backToSong");
        settle();
        QQuickItem* name = nullptr;
        ASSERT_TRUE(testing::waitFor([&] {
            f.harness.grab();
            name = f.harness.findShown("projectTitle");
            return name && name->property("text").toString() == c.song;
        }));
        EXPECT_FALSE(name->property("truncated").toBool());
        EXPECT_LE(right(name), c.width);
        if (c.song == longSong && c.width <= 900) {
            EXPECT_GT(name->property("lineCount").toInt(), 1);
        }
    }
    window->resize(1000, 700);
}

// Words dictated into the composer land in it, the last ones too, whatever the window shows while
// they come: the song page's own box stays as it was, and the composer reads them on return. Words
// dictated on the song page land in the page's box, and typing goes on after them.
TEST_F(WindowWiring, WordsDictatedIntoTheComposerLandInItWhateverTheWindowShows) {
    sim::SimMediaAuthorization authorization;
    authorization.setStatus(MediaAuthorizationKind::Microphone, MediaAuthorizationStatus::Authorized);
    auto vocabulary = std::make_shared<SpeechVocabularyProvider>([] { return std::vector<std::string>{}; },
                                                                 [] { return std::vector<std::string>{}; });
    vocabulary->waitUntilIdle();
    std::shared_ptr<testing::ScriptedDictationEngine> engine;
    DictationController controller({world.main,
                                    world.desktop,
                                    authorization,
                                    true,
                                    [&](DictationController::EngineKind) {
                                        engine = std::make_shared<testing::ScriptedDictationEngine>();
                                        return engine;
                                    },
                                    {}},
                                   vocabulary);
    DictationButtonModel dictation(controller);
    const std::string id = threadWithMessages();
    chat->loadConversations();
    auto properties = f.properties();
    properties["chat"] = QVariant::fromValue<QObject*>(chat.get());
    properties["shield"] = QVariant::fromValue<QObject*>(&shield);
    properties["dictation"] = QVariant::fromValue<QObject*>(&dictation);
    ASSERT_TRUE(f.harness.load("DidadiradRootView", properties, 1000, 700))
        << f.harness.errors().toStdString();
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("chatRow0"); }));
    f.click("chatRow0");
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("messageField"); }));
    f.type("messageField", "hello");
    const auto composerText = [&] {
        return QQmlProperty::read(f.item("composer"), "messageText").toString();
    };
    ASSERT_EQ(composerText(), "hello");

    f.click("micButton");
    settle();
    ASSERT_TRUE(engine);
    engine->captureStarted();
    settle();
    ASSERT_EQ(controller.status(), DictationController::Status::recording());
    engine->transcript("turn it");

    // Back on the song page while the words still come.
    f.click("backToSong");
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("newChatInput"); }));
    engine->transcript("turn it down");
    engine->transcript("turn it down a little");
    settle();
    EXPECT_EQ(f.text("newChatInput"), "");
    // The page's microphone stops the dictation; its last words still come.
    f.click("micButton");
    settle();
    EXPECT_EQ(controller.status(), DictationController::Status::idle());
    engine->transcript("turn it down a little more");
    settle();
    EXPECT_EQ(f.text("newChatInput"), "");

    ASSERT_TRUE(testing::waitFor([&] { return f.shown("chatRow0"); }));
    f.click("chatRow0");
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.item("composer") != nullptr; }));
    EXPECT_EQ(composerText(), "hello turn it down a little more");

    // A dictation started on the song page writes into the page's own box, and what the user types
    // then follows the dictated words.
    f.click("backToSong");
    settle();
    ASSERT_TRUE(testing::waitFor([&] { return f.shown("newChatInput"); }));
    f.click("newChatInput");
    f.click("micButton");
    settle();
    engine->captureStarted();
    settle();
    engine->transcript("more air on the vocal");
    settle();
    EXPECT_EQ(f.text("newChatInput").toStdString(), "more air on the vocal");
    for (const char c : std::string(" please")) QTest::keyClick(f.item("newChatInput")->window(), c);
    EXPECT_EQ(f.text("newChatInput").toStdString(), "more air on the vocal please");
}

}  // namespace
}  // namespace velmora
