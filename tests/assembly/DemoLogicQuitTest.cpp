// The demo when Logic goes away under a listen, driven as the user drives it: a listen answered first,
// then Logic quit from the window's Simulated Logic Pro menu while the next listen plays. The live
// capture line gives way, and the reply tells what that listen captured (nothing), in the user's words,
// never the earlier listen's figures.
#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>
#include <string>

#include "AssembledApplication.hpp"
#include "base/Text.hpp"
#include "base/Time.hpp"
#include "ui/ChatViewModel.hpp"

namespace velmora {
namespace {

QObject* findNamed(QObject* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QObject* child : root->children())
        if (auto* found = findNamed(child, name)) return found;
    if (auto* item = qobject_cast<QQuickItem*>(root))
        for (QQuickItem* child : item->childItems())
            if (auto* found = findNamed(child, name)) return found;
    return nullptr;
}

struct DemoLogicQuit : ::testing::Test {
    DemoLogicQuit()
        : a([](Application::Options& o) {
              o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                              Timestamp::format(std::chrono::system_clock::now()));
              o.defaults->set("whatsNewLastSeenVersion", "0.5.28");
              o.defaults->set("Velmora.privacy.audioAnalysisConsent", "granted");
          }) {}

    void SetUp() override {
        a.launch();
        ASSERT_TRUE(a.runUntil([&] { return a.delegate().mainWindowModel()->signedIn(); }));
        window = a.delegate().mainWindow();
        window->resize(1000, 720);
        window->show();
        view = window->findChild<QQuickWidget*>();
        ASSERT_NE(view, nullptr);
        chat = a.graph().chatViewModel();
        ASSERT_NE(chat, nullptr);
        ASSERT_TRUE(a.runUntil([&] { return item("newChatInput") != nullptr; }));
    }

    QQuickItem* item(const QString& name) {
        return qobject_cast<QQuickItem*>(findNamed(view->rootObject(), name));
    }
    bool shown(const QString& name) {
        auto* it = item(name);
        return it && it->isVisible();
    }
    void type(const QString& field, const QString& text) {
        auto* it = item(field);
        ASSERT_NE(it, nullptr) << field.toStdString();
        view->activateWindow();
        view->setFocus();
        it->forceActiveFocus();
        QTest::keyClicks(view, text);
        QTest::keyClick(view, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    void waitForTurnEnd() {
        ASSERT_TRUE(a.runUntil([&] { return !chat->isBusy(); }, 120000));
    }
    std::string lastReply() {
        const auto& entries = chat->entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->role == ConversationRole::assistant) return it->content;
        return "";
    }
    void triggerMenu(const char* name) {
        auto* action = window->menuBar()->findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    }
    bool capturingShown() { return shown("liveText"); }

    testing::AssembledApplication a;
    QMainWindow* window = nullptr;
    QQuickWidget* view = nullptr;
    ChatViewModel* chat = nullptr;
};

TEST_F(DemoLogicQuit, LogicQuittingDuringAListenEndsTheLiveCaptureAndTheReplyReportsNoCapture) {
    // A first listen, heard whole.
    type("newChatInput", "listen to the mix");
    ASSERT_TRUE(a.runUntil([&] { return chat->isBusy() || !lastReply().empty(); }));
    waitForTurnEnd();
    const std::string first = lastReply();
    ASSERT_TRUE(text::contains(first, "Here is what I heard")) << first;

    // The next listen: Logic is quit while it plays and the capture line counts bars.
    const auto sent = chat->sentMessageCount();
    type("messageField", "listen to the mix");
    ASSERT_TRUE(a.runUntil([&] { return chat->sentMessageCount() > sent; }));
    ASSERT_TRUE(a.runUntil(
        [&] { return chat->statusMessage() == "Listen to Playback..." && capturingShown(); }, 60000))
        << chat->statusMessage();
    triggerMenu("quitSimulatedLogic");
    ASSERT_TRUE(a.runUntil([&] { return !a.demo().logicRunning(); }));
    waitForTurnEnd();

    const std::string reply = lastReply();
    EXPECT_NE(reply, first);
    EXPECT_FALSE(text::contains(reply, "Here is what I heard")) << reply;
    EXPECT_TRUE(text::contains(reply, "no audio came through")) << reply;
    EXPECT_FALSE(text::contains(reply, "Tell the user")) << reply;
    // The live capture line has given way by the time the turn has ended.
    EXPECT_FALSE(capturingShown()) << QQmlProperty::read(item("liveText"), "text").toString().toStdString();
    EXPECT_FALSE(chat->passiveCaptureLive().has_value());

    // With Logic still quit, the next listen is answered with that, in the user's words.
    type("messageField", "listen to the keys");
    ASSERT_TRUE(a.runUntil([&] { return lastReply() != reply; }));
    waitForTurnEnd();
    EXPECT_TRUE(text::contains(lastReply(), "Logic Pro isn't open")) << lastReply();
    EXPECT_FALSE(text::contains(lastReply(), "Tell the user")) << lastReply();
}

}  // namespace
}  // namespace velmora
