// Where the keyboard is in the assembled window after the window loses it and gets it back: a menu of
// the menu bar opening and closing, another window in front while a control hides, a sheet closed by a
// click or by a key, and a song page box that sends nothing.
#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "AssembledApplication.hpp"
#include "base/Time.hpp"
#include "conversation/ConversationStore.hpp"
#include "testing/XDisplay.hpp"
#include "ui/ChatViewModel.hpp"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace velmora {
namespace {

using testing::findNamed;

// The assembled window signed in, set up and on its song page, with the Screen Recording strip shown.
struct KeyboardWindow {
    KeyboardWindow()
        : a([](Application::Options& o) {
              o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                              Timestamp::format(std::chrono::system_clock::now()));
              o.defaults->set("whatsNewLastSeenVersion", "0.5.28");
              o.defaults->set("Velmora.privacy.audioAnalysisConsent", "granted");
          }) {}

    void start() {
        // The Screen Recording strip shows until the permission is granted.
        a.demo().screenCapture.setGranted(false);
        a.launch();
        ASSERT_TRUE(a.runUntil([&] { return a.delegate().mainWindowModel()->signedIn(); }));
        window = a.delegate().mainWindow();
        window->resize(1000, 720);
        view = window->findChild<QQuickWidget*>();
        ASSERT_NE(view, nullptr);
        scene = view->quickWindow();
        ASSERT_TRUE(a.runUntil([&] { return shown("newChatInput") && shown("enableScreenRecording"); }));
        window->activateWindow();
        view->setFocus();
    }

    QQuickItem* item(const QString& name) {
        return qobject_cast<QQuickItem*>(findNamed(view->rootObject(), name));
    }
    bool shown(const QString& name) {
        QQuickItem* it = item(name);
        return it && it->isVisible();
    }
    QString focusName() {
        QQuickItem* focused = scene->activeFocusItem();
        return focused ? focused->objectName() : QStringLiteral("(nothing)");
    }
    void settle(int ms = 200) {
        a.runUntil([] { return false; }, ms);
    }
    void click(const QString& name) {
        QQuickItem* it = item(name);
        ASSERT_TRUE(it && it->isVisible()) << name.toStdString();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                          it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint());
        settle();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(view, k, modifiers);
        settle(50);
    }
    QString text(const QString& name) { return QQmlProperty::read(item(name), "text").toString(); }
    // A menu of the window's menu bar, by its title.
    QMenu* menu(const QString& title) {
        for (QAction* action : window->menuBar()->actions())
            if (action->menu() && action->text() == title) return action->menu();
        return nullptr;
    }
    // A song page taller than a 700 x 400 window, its chats listed; gives the page's scrolling view.
    QQuickItem* tallSongPage() {
        window->resize(700, 400);
        auto& store = a.graph().conversationStore();
        for (int i = 0; i < 8; ++i)
            store.append(ConversationRole::user, "Make the drums punchier",
                         store.createThread(std::string("Midnight Drive")).currentThreadID);
        a.graph().chatViewModel()->loadConversations();
        if (!a.runUntil([&] { return shown("chatRowButton7"); })) return nullptr;
        return item("projectPageScroll");
    }
    // The Screen Recording permission granted in another window; the strip hides at its next check.
    void grantScreenRecording() {
        a.demo().screenCapture.setGranted(true);
        ASSERT_TRUE(a.runUntil([&] { return !shown("enableScreenRecording"); }));
    }

    testing::AssembledApplication a;
    QMainWindow* window = nullptr;
    QQuickWidget* view = nullptr;
    QQuickWindow* scene = nullptr;
};

struct WindowKeyboard : ::testing::Test, KeyboardWindow {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
};

// A menu of the menu bar takes the keyboard from the window while it is open; once it closes, the
// item that had the keyboard has it again (a sheet's field too), or the next control shown when that
// one hid meanwhile. Keys typed then land there, and nothing scrolls to it.
TEST_F(WindowKeyboard, TheKeyboardComesBackAfterAMenuOfTheMenuBar) {
    struct Case {
        const char* name;
        const char* menu;
        std::function<void()> before;  // puts the keyboard somewhere
        std::function<void()> during;  // what happens while the menu is open
        std::function<void()> after;   // checks where the keyboard is
    };
    QPointer<QQuickItem> hidden;
    const Case cases[] = {
        {"the song page's box",
         "Velmora",
         [&] {
             item("newChatInput")->forceActiveFocus(Qt::MouseFocusReason);
             key(Qt::Key_H);
         },
         {},
         [&] {
             EXPECT_EQ(focusName(), "newChatInput");
             key(Qt::Key_I);
             EXPECT_EQ(text("newChatInput"), "hi");
         }},
        {"a sheet's field",
         "Simulated Logic Pro",
         [&] {
             click("feedbackButton");
             ASSERT_TRUE(a.runUntil([&] { return shown("descriptionField"); }));
             item("descriptionField")->forceActiveFocus(Qt::MouseFocusReason);
         },
         {},
         [&] {
             EXPECT_EQ(focusName(), "descriptionField");
             key(Qt::Key_O);
             key(Qt::Key_K);
             EXPECT_EQ(text("descriptionField"), "ok");
             key(Qt::Key_Escape);
             ASSERT_TRUE(a.runUntil([&] { return !shown("descriptionField"); }));
         }},
        {"a strip's button hidden meanwhile", "Window",
         [&] {
             hidden = item("enableScreenRecording");
             hidden->forceActiveFocus(Qt::TabFocusReason);
         },
         [&] { grantScreenRecording(); },
         [&] {
             ASSERT_NE(scene->activeFocusItem(), nullptr);
             EXPECT_NE(scene->activeFocusItem(), hidden.data());
             EXPECT_TRUE(scene->activeFocusItem()->isVisible()) << focusName().toStdString();
             const QString at = focusName();
             key(Qt::Key_Tab);
             EXPECT_NE(focusName(), at) << "Tab moves on";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.before());
        settle();
        QQuickItem* page = item("projectPageScroll");
        ASSERT_NE(page, nullptr);
        const qreal scrolled = QQmlProperty::read(page, "contentY").toReal();
        QMenu* opened = menu(c.menu);
        ASSERT_NE(opened, nullptr) << c.menu;
        opened->popup(QPoint(10, 10));
        ASSERT_TRUE(a.runUntil(
            [&] { return opened->isVisible() && QGuiApplication::focusWindow() != window->windowHandle(); }));
        if (c.during) {
            ASSERT_NO_FATAL_FAILURE(c.during());
        }
        // As the menu closes, Qt gives the window's focus widget the keyboard back while the menu still
        // has the activation: the scene takes none of it then, and no item holds the keyboard.
        QFocusEvent regained(QEvent::FocusIn, Qt::PopupFocusReason);
        QCoreApplication::sendEvent(view, &regained);
        ASSERT_EQ(scene->activeFocusItem(), nullptr);
        opened->close();
        // The window gets the activation back (the offscreen platform gives it to every window it shows,
        // the menu too, and back to none; a window manager gives it back).
        window->activateWindow();
        ASSERT_TRUE(a.runUntil([&] { return window->isActiveWindow(); }));
        settle();
        ASSERT_NO_FATAL_FAILURE(c.after());
        EXPECT_EQ(QQmlProperty::read(page, "contentY").toReal(), scrolled);
    }
}

// A control hidden while another window is in front gives up the keyboard: back in the window, the
// keyboard is on a control shown, the page the user scrolled stays where it was (the window getting
// the keyboard back brings nothing into view), and Tab moves it on.
TEST_F(WindowKeyboard, AControlHiddenWhileTheWindowIsInactiveGivesUpTheKeyboard) {
    QQuickItem* page = tallSongPage();
    ASSERT_NE(page, nullptr);
    QQuickItem* enable = item("enableScreenRecording");
    enable->forceActiveFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(focusName(), "enableScreenRecording");
    const qreal most = QQmlProperty::read(page, "contentHeight").toReal() - page->height();
    ASSERT_GT(most, 100);
    QQmlProperty::write(page, "contentY", most);
    settle();
    QWindow other;
    other.resize(200, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(a.runUntil([&] { return other.isActive(); }));
    ASSERT_NO_FATAL_FAILURE(grantScreenRecording());
    window->activateWindow();
    ASSERT_TRUE(a.runUntil([&] { return window->isActiveWindow(); }));
    settle(400);
    ASSERT_NE(scene->activeFocusItem(), nullptr);
    EXPECT_NE(scene->activeFocusItem(), enable);
    EXPECT_TRUE(scene->activeFocusItem()->isVisible()) << focusName().toStdString();
    // At the page's end still, which came nearer as the strip hid.
    const qreal end = QQmlProperty::read(page, "contentHeight").toReal() - page->height();
    EXPECT_EQ(QQmlProperty::read(page, "contentY").toReal(), std::min(most, end));
    QStringList reached{focusName()};
    for (int tab = 0; tab < 3; ++tab) {
        key(Qt::Key_Tab);
        reached << focusName();
        EXPECT_TRUE(scene->activeFocusItem() && scene->activeFocusItem()->isVisible())
            << focusName().toStdString();
    }
    EXPECT_NE(reached.first(), reached.last()) << reached.join(", ").toStdString();
}

// A sheet hands the keyboard back to where it was when it opened. Closed by a click, it scrolls nothing
// (a click gave the keyboard); closed by a key, what gets the keyboard is brought into view.
TEST_F(WindowKeyboard, ASheetClosedByAClickScrollsNothingAndOneClosedByAKeyShowsWhereTheKeyboardIs) {
    // A song page taller than the window, scrolled away from its box.
    QQuickItem* page = tallSongPage();
    ASSERT_NE(page, nullptr);
    const qreal most = QQmlProperty::read(page, "contentHeight").toReal() - page->height();
    ASSERT_GT(most, 100);
    struct Case {
        const char* name;
        const char* opener;
        const char* sheet;
        std::function<void()> close;
        bool byKey;
    };
    const Case cases[] = {
        {"Settings closed by its close button", "settingsButton", "settingsSheet",
         [&] { click("closeSettings"); }, false},
        {"feedback closed by Cancel", "feedbackButton", "feedbackSheet", [&] { click("cancelButton"); },
         false},
        {"Settings closed by Escape", "settingsButton", "settingsSheet", [&] { key(Qt::Key_Escape); }, true},
        {"feedback closed by Escape", "feedbackButton", "feedbackSheet", [&] { key(Qt::Key_Escape); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click("newChatInput");
        ASSERT_EQ(focusName(), "newChatInput");
        QQmlProperty::write(page, "contentY", most);
        settle();
        ASSERT_EQ(QQmlProperty::read(page, "contentY").toReal(), most);
        click(c.opener);
        ASSERT_TRUE(a.runUntil([&] { return shown(c.sheet); }));
        settle();
        ASSERT_NO_FATAL_FAILURE(c.close());
        ASSERT_TRUE(a.runUntil([&] { return !shown(c.sheet); }));
        settle(400);
        EXPECT_EQ(focusName(), "newChatInput");
        if (c.byKey)
            EXPECT_LT(QQmlProperty::read(page, "contentY").toReal(), most)
                << "the box was not brought into view";
        else
            EXPECT_EQ(QQmlProperty::read(page, "contentY").toReal(), most);
    }
}

// Every arrival of the keyboard on an item by a Tab move (Tab's own reason, or Shift+Tab's) while the
// window is not the active one.
struct TabArrivalsWhileInactive : QObject {
    explicit TabArrivalsWhileInactive(QWidget* window) : window(window) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TabArrivalsWhileInactive() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && qobject_cast<QQuickItem*>(watched) &&
            !window->isActiveWindow()) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
                names << watched->objectName();
        }
        return false;
    }
    QWidget* window;
    QStringList names;
};

// The keyboard on the Screen Recording strip's button and the song page scrolled to 150, then another
// window given the keyboard and the permission granted, so the strip hides while the window is
// inactive. Nothing moves the keyboard as Tab does nor scrolls then; back in the window, the keyboard
// is on the control that came after the strip, and the page is where the user left it. The other
// window gets the keyboard each way a user or a tool gives it: activated through the window manager
// (as a pager or the task bar does), clicked, or handed the X input focus directly (as `xdotool
// windowfocus` does, the one way there is on a display without a window manager); another program's
// window or one of the application's own.
void aControlHiddenWhileInactiveOnTheDisplay() {
    testing::ensureWidgetApplication();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    enum class Way { askTheWindowManager, click, inputFocus, ownWindow };
    struct Case {
        const char* name;
        Way way;
        bool needsWindowManager;
    };
    const Case ways[] = {
        {"another program's window activated through the window manager", Way::askTheWindowManager, true},
        {"another program's window clicked", Way::click, true},
        {"the X input focus moved to another program's window", Way::inputFocus, false},
        {"another window of the application activated", Way::ownWindow, false},
    };
    const bool managed = testing::windowManagerRuns();
    for (const Case& c : ways) {
        if (c.needsWindowManager && !managed) continue;
        SCOPED_TRACE(c.name);
        KeyboardWindow w;
        ASSERT_NO_FATAL_FAILURE(w.start());
        // With nothing to activate it on a bare display, the window is given the keyboard directly.
        if (!managed) testing::giveInputFocus(w.window->winId());
        ASSERT_TRUE(w.a.runUntil([&] { return w.window->isActiveWindow(); }));
        QQuickItem* page = w.tallSongPage();
        ASSERT_NE(page, nullptr);
        // Tab to the strip's button, noting the control Tab reaches after the strip.
        for (int tab = 0; tab < 40 && w.focusName() != "enableScreenRecording"; ++tab) w.key(Qt::Key_Tab);
        ASSERT_EQ(w.focusName(), "enableScreenRecording");
        QString after;
        for (int tab = 0; tab < 6 && (after.isEmpty() || after.contains("ScreenRecording")); ++tab) {
            w.key(Qt::Key_Tab);
            after = w.focusName();
        }
        ASSERT_FALSE(after.contains("ScreenRecording")) << after.toStdString();
        for (int tab = 0; tab < 6 && w.focusName() != "enableScreenRecording"; ++tab) w.key(Qt::Key_Backtab);
        ASSERT_EQ(w.focusName(), "enableScreenRecording");
        // The page scrolled down by the wheel over its middle, to 150.
        QQmlProperty::write(page, "contentY", 0);
        w.settle();
        const QPointF middle = page->mapToScene(QPointF(page->width() / 2, page->height() / 2));
        for (int notch = 0; notch < 8 && QQmlProperty::read(page, "contentY").toReal() < 150; ++notch) {
            QWheelEvent wheel(middle, w.view->mapToGlobal(middle.toPoint()), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(w.view, &wheel);
            w.settle(50);
            ASSERT_TRUE(w.a.runUntil([&] { return !QQmlProperty::read(page, "moving").toBool(); }));
        }
        QQmlProperty::write(page, "contentY", 150);
        w.settle();
        const qreal left = QQmlProperty::read(page, "contentY").toReal();
        ASSERT_EQ(left, 150);

        TabArrivalsWhileInactive arrivals(w.window);
        testing::OtherProgramWindow foreign;
        QWidget own;
        if (c.way == Way::ownWindow) {
            own.resize(240, 120);
            own.show();
            own.activateWindow();
        } else {
            ASSERT_TRUE(foreign.opened());
            w.settle();
            ASSERT_TRUE(w.window->isActiveWindow()) << "the other window took the keyboard as it showed";
            if (c.way == Way::askTheWindowManager) foreign.activate();
            if (c.way == Way::click) foreign.click();
            if (c.way == Way::inputFocus) foreign.takeInputFocus();
        }
        ASSERT_TRUE(w.a.runUntil([&] { return !w.window->isActiveWindow(); }));
        w.settle();
        ASSERT_NO_FATAL_FAILURE(w.grantScreenRecording());
        w.settle(600);
        EXPECT_EQ(arrivals.names, QStringList{});
        const qreal endWhileInactive = QQmlProperty::read(page, "contentHeight").toReal() - page->height();
        EXPECT_EQ(QQmlProperty::read(page, "contentY").toReal(), std::min(left, endWhileInactive))
            << "scrolled while inactive";

        w.window->activateWindow();
        if (!managed) testing::giveInputFocus(w.window->winId());
        ASSERT_TRUE(w.a.runUntil([&] { return w.window->isActiveWindow(); }));
        w.settle(600);
        EXPECT_EQ(arrivals.names, QStringList{});
        EXPECT_EQ(w.focusName(), after);
        // Where it was, or the page's end if that came nearer as the strip went.
        const qreal end = QQmlProperty::read(page, "contentHeight").toReal() - page->height();
        EXPECT_EQ(QQmlProperty::read(page, "contentY").toReal(), std::min(left, end))
            << "scrolled on the way back";
    }
}

TEST(WindowKeyboardOnADesktop, AControlHiddenWhileTheWindowIsInactiveScrollsNothing) {
    testing::runCurrentTestOnAFramingDesktop(aControlHiddenWhileInactiveOnTheDisplay);
}

TEST(WindowKeyboardOnADesktop, AControlHiddenWhileTheWindowIsInactiveScrollsNothingWithNoWindowManager) {
    testing::runCurrentTestOnABareDisplay(aControlHiddenWhileInactiveOnTheDisplay);
}

// The song page's box holding only blanks and line breaks sends nothing and empties; a chat opened by a
// click afterwards leaves the keyboard where the click put it, not in its composer.
TEST_F(WindowKeyboard, ABoxOfOnlyBlanksAndLineBreaksLeavesNoKeyboardWaitingForTheNextChat) {
    const std::string thread =
        a.graph().conversationStore().createThread(std::string("Midnight Drive")).currentThreadID;
    a.graph().conversationStore().append(ConversationRole::user, "Make the drums punchier", thread);
    a.graph().chatViewModel()->loadConversations();
    ASSERT_TRUE(a.runUntil([&] { return shown("chatRowButton0"); }));
    click("newChatInput");
    key(Qt::Key_Space);
    key(Qt::Key_Return, Qt::ShiftModifier);
    key(Qt::Key_Space);
    ASSERT_EQ(text("newChatInput"), " \n ");
    key(Qt::Key_Return);
    EXPECT_EQ(text("newChatInput"), "");
    EXPECT_FALSE(a.graph().chatViewModel()->isBusy());
    click("chatRowButton0");
    ASSERT_TRUE(a.runUntil([&] { return shown("messageField"); }));
    settle(400);
    EXPECT_NE(focusName(), "messageField");
}

}  // namespace
}  // namespace velmora
