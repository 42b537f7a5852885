// The assembled window as assistive technology meets it: on every screen and sheet each button, switch,
// link and field it finds has a role, a name a person can read and its press; the composer's Send is
// found disabled over an empty box and, pressed through its action with a text typed, sends it; the
// audio analysis switch shows its state and is turned through its action.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QMainWindow>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "AssembledApplication.hpp"
#include "base/Time.hpp"
#include "conversation/ConversationEntry.hpp"
#include "ui/ChatViewModel.hpp"
#include "ui/SettingsModel.hpp"
#include "ui/WindowGates.hpp"

namespace velmora {
namespace {

using testing::findNamed;

bool isControl(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::EditableText:
        case QAccessible::Link:
        case QAccessible::ComboBox:
        case QAccessible::MenuItem:
        case QAccessible::Slider:
        case QAccessible::SpinBox:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
            return true;
        default:
            return false;
    }
}

void walk(QAccessibleInterface* at, std::vector<QAccessibleInterface*>& out) {
    if (!at || !at->isValid()) return;
    out.push_back(at);
    for (int i = 0; i < at->childCount(); ++i) walk(at->child(i), out);
}

std::string describe(QAccessibleInterface* at) {
    QObject* object = at->object();
    return "role " + std::to_string(static_cast<int>(at->role())) + " named \"" +
           at->text(QAccessible::Name).toStdString() + "\" (" +
           (object ? std::string(object->metaObject()->className()) + " " + object->objectName().toStdString()
                   : std::string("no object")) +
           ")";
}

// The texts the symbol font draws its glyphs from ("arrow_upward"): never what a screen reader reads.
void collectLigatures(QQuickItem* item, std::set<QString>& out) {
    if (!item) return;
    if (item->metaObject()->indexOfProperty("symbol") >= 0 &&
        item->metaObject()->indexOfProperty("table") >= 0) {
        const QString text = item->property("text").toString();
        if (!text.isEmpty()) out.insert(text);
    }
    for (QQuickItem* child : item->childItems()) collectLigatures(child, out);
}

struct ScreenReader : ::testing::Test {
    // Accessibility is on before the window loads, as when a screen reader runs at launch, unless
    // `turnedOnAfterLoad`: then it is turned on once the window is up, as the desktop's bridge does
    // when a screen reader starts later.
    void launch(const std::function<void(Application::Options&)>& adjust) {
        testing::ensureWidgetApplication();
        QAccessible::setActive(!turnedOnAfterLoad);
        app = std::make_unique<testing::AssembledApplication>(adjust);
        // The Screen Recording strip shows until the permission is granted.
        app->demo().screenCapture.setGranted(false);
        app->launch();
        if (turnedOnAfterLoad) {
            settle();
            QAccessible::setActive(true);
        }
        window = app->delegate().mainWindow();
        ASSERT_NE(window, nullptr);
        window->resize(1000, 720);
        view = window->findChild<QQuickWidget*>();
        ASSERT_NE(view, nullptr);
    }
    void launchSignedIn(bool whatsNewSeen = true) {
        launch([whatsNewSeen](Application::Options& o) {
            o.defaults->set("Velmora.Onboarding.setupCompletedAt",
                            Timestamp::format(std::chrono::system_clock::now()));
            if (whatsNewSeen)
                o.defaults->set("whatsNewLastSeenVersion", "0.5.28");
            else
                o.releaseNoteVersion = "0.5.28";
            o.defaults->set("Velmora.privacy.audioAnalysisConsent", "granted");
        });
        ASSERT_TRUE(app->runUntil([&] { return app->delegate().mainWindowModel()->signedIn(); }));
        chat = app->graph().chatViewModel();
        ASSERT_NE(chat, nullptr);
    }
    void TearDown() override {
        app.reset();
        QAccessible::setActive(false);
    }

    // The title the song page lists the first chat under.
    QString chatTitle() {
        QQuickItem* title = item("chatRowTitle0");
        return title ? title->property("text").toString() : QString();
    }
    QQuickItem* item(const QString& name) {
        return qobject_cast<QQuickItem*>(findNamed(view->rootObject(), name));
    }
    bool shown(const QString& name) {
        QQuickItem* it = item(name);
        return it && it->isVisible();
    }
    void settle(int ms = 200) {
        app->runUntil([] { return false; }, ms);
    }
    void click(const QString& name) {
        QQuickItem* it = item(name);
        ASSERT_TRUE(it && it->isVisible()) << name.toStdString();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                          it->mapToScene(QPointF(it->width() / 2, it->height() / 2)).toPoint());
        settle();
    }

    // Presses the shown button of this name as assistive technology does.
    void press(const QString& name) {
        QAccessibleInterface* button = control(QAccessible::Button, name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        settle();
    }
    // Everything assistive technology finds in the window, from the window down.
    std::vector<QAccessibleInterface*> tree() {
        std::vector<QAccessibleInterface*> all;
        walk(QAccessible::queryAccessibleInterface(window), all);
        return all;
    }
    // The shown control with this role and name, if there is one.
    QAccessibleInterface* control(QAccessible::Role role, const QString& name) {
        for (QAccessibleInterface* at : tree())
            if (at->role() == role && at->text(QAccessible::Name) == name && !at->state().invisible)
                return at;
        return nullptr;
    }
    // What is wrong with the shown controls: a control without a name, named by a symbol's glyph text
    // or without its press; empty when nothing is.
    std::vector<std::string> faults() {
        std::set<QString> ligatures;
        collectLigatures(qobject_cast<QQuickItem*>(view->rootObject()), ligatures);
        std::vector<std::string> found;
        for (QAccessibleInterface* at : tree()) {
            const QString name = at->text(QAccessible::Name);
            if (ligatures.count(name) > 0) found.push_back("named by a symbol: " + describe(at));
            if (!isControl(at->role()) || at->state().invisible) continue;
            if (name.trimmed().isEmpty()) found.push_back("no name: " + describe(at));
            if (at->role() == QAccessible::EditableText) continue;
            QAccessibleActionInterface* actions = at->actionInterface();
            const QStringList names = actions ? actions->actionNames() : QStringList();
            const bool pressable = names.contains(QAccessibleActionInterface::pressAction()) ||
                                   names.contains(QAccessibleActionInterface::toggleAction()) ||
                                   names.contains(QAccessibleActionInterface::showMenuAction());
            if (!pressable) found.push_back("no press: " + describe(at));
        }
        return found;
    }
    // Every named control this screen should show is found with its role.
    void expectControls(const std::vector<std::pair<QAccessible::Role, QString>>& expected) {
        for (const auto& [role, name] : expected)
            EXPECT_NE(control(role, name), nullptr)
                << "no " << static_cast<int>(role) << " \"" << name.toStdString() << "\"";
    }

    bool turnedOnAfterLoad = false;
    std::unique_ptr<testing::AssembledApplication> app;
    QMainWindow* window = nullptr;
    QQuickWidget* view = nullptr;
    ChatViewModel* chat = nullptr;
};

using Controls = std::vector<std::pair<QAccessible::Role, QString>>;
constexpr auto kButton = QAccessible::Button;
constexpr auto kSwitch = QAccessible::CheckBox;  // Qt's role for a switch
constexpr auto kField = QAccessible::EditableText;

struct Screen {
    const char* name;
    std::function<void()> show;
    Controls expected;
};

void checkScreens(ScreenReader& t, const std::vector<Screen>& screens) {
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        screen.show();
        t.settle();
        for (const std::string& fault : t.faults()) ADD_FAILURE() << fault;
        t.expectControls(screen.expected);
    }
}

TEST_F(ScreenReader, EveryControlOfTheSignedInWindowsScreensAndSheetsIsNamedAndPressable) {
    launchSignedIn();
    ASSERT_TRUE(app->runUntil([&] { return shown("starterAsk0") && shown("enableScreenRecording"); }));
    WindowGates& gates = app->delegate().windowGates();
    const auto closeSheet = [&](const char* button) { return [&, button] { click(button); }; };
    checkScreens(
        *this,
        {
            {"song page",
             [] {},
             {{kButton, "Hide songs sidebar"},
              {kButton, "Settings"},
              {kButton, "Send feedback or report a bug"},
              {kButton, "Enable"},
              {kButton, "Dismiss for this session"},
              {kField, "Start a new chat\u2026"}}},
            {"settings",
             [&] { click("settingsButton"); },
             {{kSwitch, "Audio analysis"},
              {kSwitch, "Share conversations to help improve Velmora"},
              {kSwitch, "Arrange Logic and Velmora side by side when Velmora opens"},
              {kButton, "Open Dashboard"},
              {kButton, "Sign Out"}}},
            {"sign-out question", [&] { click("signOutRow"); }, {{kButton, "Cancel"}}},
            {"settings again",
             [&] {
                 click("cancelSignOut");
                 click("closeSettings");
                 ASSERT_FALSE(shown("signOutRow"));
                 click("feedbackButton");
             },
             {{kButton, "Cancel"}}},
            {"chat after a turn",
             [&] {
                 click("cancelButton");
                 click("starterAsk0");
                 ASSERT_TRUE(app->runUntil([&] { return item("composer") != nullptr && chat->isBusy(); }));
                 ASSERT_TRUE(app->runUntil([&] { return !chat->isBusy(); }, 120000));
             },
             {{kButton, "Send"},
              {kButton, "Attach an image"},
              {kButton, "Dictate your message (transcribed on this Mac)"},
              {kButton, "Mixing"},
              {kButton, "More"},
              {kButton, "Report"},
              {kButton, "No"},
              {kButton, "Yes, do it"},
              {kField, "Ask about your mix\u2026"}}},
            {"chat menu", [&] { click("chatMenuButton"); }, {{QAccessible::MenuItem, "Clear chat"}}},
            {"clear-chat question",
             [&] {
                 click("clearChatMenuItem");
                 ASSERT_TRUE(shown("clearChatCancel"));
             },
             {{kButton, "Cancel"}, {kButton, "Clear chat"}}},
            {"song brief",
             [&] {
                 click("clearChatCancel");
                 click("chatMenuButton");
                 click("songBriefMenuItem");
             },
             {{kField, "Song brief"}, {kButton, "Cancel"}, {kButton, "Save"}}},
            {"change ledger",
             [&] {
                 click("briefCancel");
                 click("changeLedgerButton");
             },
             {{kButton, "Close"}}},
            {"report a reply",
             [&] {
                 click("ledgerClose");
                 press("Report");
             },
             {{kButton, "Cancel"}}},
            {"song page with its chat",
             [&] {
                 closeSheet("cancelButton")();
                 click("backToSong");
                 ASSERT_TRUE(app->runUntil([&] { return shown("chatRowButton0"); }));
                 settle();
                 EXPECT_FALSE(chatTitle().isEmpty());
                 EXPECT_NE(control(kButton, chatTitle()), nullptr) << chatTitle().toStdString();
             },
             {{kButton, "Hide songs sidebar"}}},
            {"a chat's menu",
             [&] {
                 // The row's menu, which a secondary click opens, is offered to assistive technology too.
                 QAccessibleInterface* row = QAccessible::queryAccessibleInterface(item("chatRowButton0"));
                 ASSERT_NE(row, nullptr);
                 ASSERT_TRUE(row->actionInterface()->actionNames().contains(
                     QAccessibleActionInterface::showMenuAction()));
                 row->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
             },
             {{QAccessible::MenuItem, "Delete chat"}}},
            {"tutorial",
             [&] {
                 QTest::keyClick(view, Qt::Key_Escape);
                 settle();
                 ASSERT_FALSE(shown("deleteChatMenuItem0"));
                 gates.setHowItWorksPaced(false);
                 gates.setShowHowItWorks(true);
             },
             {{kButton, "Next"}}},
            {"accessibility lock",
             [&] {
                 gates.setShowHowItWorks(false);
                 gates.setAccessibilityTrusted(false);
             },
             {{kButton, "Open Accessibility Settings"}}},
            {"setup",
             [&] {
                 gates.setAccessibilityTrusted(true);
                 gates.setNeedsOnboarding(true);
             },
             {{kButton, "Let's get started"}}},
        });
}

// A new user meets the form to create an account first; its mode switch leads to signing in.
TEST_F(ScreenReader, TheSignInScreenIsNamedAndPressable) {
    launch([](Application::Options& o) { o.signInDemoAccount = false; });
    ASSERT_TRUE(app->runUntil([&] { return shown("submitButton"); }));
    checkScreens(*this,
                 {
                     {"create an account",
                      [] {},
                      {{kButton, "Create account"},
                       {kButton, "Sign in"},
                       {kField, "Email"},
                       {kSwitch, "I am 18 or older and agree to the Terms and Privacy Policy."},
                       {QAccessible::Link, "Terms"}}},
                     {"sign in", [&] { press("Sign in"); }, {{kButton, "Sign In"}, {kButton, "Create one"}}},
                 });
}

// Turned on after the window loaded, accessibility reads the same names: the sign-in form's fields
// (the password's too), its consent box and the settings' switches, each with its own description.
TEST_F(ScreenReader, NamesHoldWhenAccessibilityIsTurnedOnAfterTheWindowLoads) {
    turnedOnAfterLoad = true;
    launch([](Application::Options& o) { o.signInDemoAccount = false; });
    ASSERT_TRUE(app->runUntil([&] { return shown("submitButton"); }));
    const auto fieldsNamed = [&](const char* screen, const Controls& expected) {
        SCOPED_TRACE(screen);
        settle();
        for (const std::string& fault : faults()) ADD_FAILURE() << fault;
        expectControls(expected);
    };
    fieldsNamed("create an account",
                {{kField, "Email"},
                 {kField, "Password, at least 8 characters"},
                 {kSwitch, "I am 18 or older and agree to the Terms and Privacy Policy."}});
    press("Sign in");
    fieldsNamed("sign in", {{kField, "Email"}, {kField, "Password"}});
    app.reset();

    launchSignedIn();
    ASSERT_TRUE(app->runUntil([&] { return shown("settingsButton"); }));
    click("settingsButton");
    fieldsNamed("settings", {{kSwitch, "Audio analysis"},
                             {kSwitch, "Share conversations to help improve Velmora"},
                             {kSwitch, "Arrange Logic and Velmora side by side when Velmora opens"}});
    QAccessibleInterface* audio = control(kSwitch, "Audio analysis");
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(audio->text(QAccessible::Description).isEmpty());
}

TEST_F(ScreenReader, TheReleaseNoteShownAtLaunchIsNamedAndPressable) {
    launchSignedIn(false);
    ASSERT_TRUE(app->runUntil([&] { return shown("gotIt"); }));
    checkScreens(*this, {{"release note", [] {}, {{kButton, "Got it"}, {kButton, "All updates"}}}});
    QAccessibleInterface* gotIt = control(kButton, "Got it");
    ASSERT_NE(gotIt, nullptr);
    gotIt->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(app->defaults.string("whatsNewLastSeenVersion"), "0.5.28");
}

// Send is disabled over an empty box; with a text typed, its press through assistive technology sends
// the text as the user's message.
TEST_F(ScreenReader, TheComposersSendIsFoundDisabledWhenEmptyAndItsPressSends) {
    launchSignedIn();
    ASSERT_TRUE(app->runUntil([&] { return shown("starterAsk0"); }));
    click("starterAsk0");
    ASSERT_TRUE(app->runUntil([&] { return item("composer") != nullptr && chat->isBusy(); }));
    ASSERT_TRUE(app->runUntil([&] { return !chat->isBusy(); }, 120000));
    settle();

    QAccessibleInterface* send = control(kButton, "Send");
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->state().disabled);
    ASSERT_NE(send->actionInterface(), nullptr);
    send->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_FALSE(chat->isBusy()) << "an empty box was sent";

    const QString text = QStringLiteral("How does the bass sit now?");
    view->activateWindow();
    view->setFocus();
    item("messageField")->forceActiveFocus();
    QTest::keyClicks(view, text);
    settle();
    send = control(kButton, "Send");
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(send->state().disabled);
    const auto sent = [&] {
        for (const ConversationEntry& entry : chat->entries())
            if (entry.role == ConversationRole::user && entry.content == text.toStdString()) return true;
        return false;
    };
    ASSERT_FALSE(sent());
    send->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(app->runUntil(sent));
    EXPECT_EQ(QQmlProperty::read(item("composer"), "messageText").toString(), "");
}

// Whether the item lies in a popup (a sheet, a menu) rather than in the window's own content.
bool inPopup(QObject* object) {
    for (auto* at = qobject_cast<QQuickItem*>(object); at; at = at->parentItem())
        if (at->inherits("QQuickPopupItem")) return true;
    return false;
}

// While a sheet is up, every control behind it is read as not shown and its press and toggle do
// nothing, as a click cannot reach it: pressing the top bar's feedback button through its action opens
// no second sheet. The sheet is read as a dialog named by its title. A sheet asked for while another
// is up comes up once that one has closed.
TEST_F(ScreenReader, NothingBehindASheetIsShownOrPressedAndTheSheetIsADialogNamedByItsTitle) {
    launchSignedIn();
    ASSERT_TRUE(app->runUntil([&] { return shown("settingsButton"); }));
    const auto everywhere = [&](QAccessible::Role role, const QString& name) -> QAccessibleInterface* {
        for (QAccessibleInterface* at : tree())
            if (at->role() == role && at->text(QAccessible::Name) == name) return at;
        return nullptr;
    };
    QAccessibleInterface* feedback = control(kButton, "Send feedback or report a bug");
    ASSERT_NE(feedback, nullptr) << "shown before any sheet";
    EXPECT_EQ(everywhere(QAccessible::Dialog, "Settings"), nullptr);

    click("settingsButton");
    ASSERT_TRUE(shown("settingsSheet"));
    QAccessibleInterface* dialog = control(QAccessible::Dialog, "Settings");
    EXPECT_NE(dialog, nullptr) << "the sheet is not read as a dialog named by its title";
    int behind = 0;
    for (QAccessibleInterface* at : tree()) {
        // Ours and Qt's own (the new chat's field, scroll bars), in the window's view; the menu bar is
        // the application's.
        const bool control = isControl(at->role()) || at->role() == QAccessible::ScrollBar;
        if (!control || !qobject_cast<QQuickItem*>(at->object()) || inPopup(at->object())) continue;
        ++behind;
        EXPECT_TRUE(at->state().invisible) << "read as shown behind the sheet: " << describe(at);
    }
    EXPECT_GT(behind, 0);
    QAccessibleInterface* newChat = everywhere(kField, "Start a new chat\u2026");
    ASSERT_NE(newChat, nullptr) << "Qt's own field behind the sheet is not found";
    EXPECT_TRUE(newChat->state().invisible);
    expectControls({{kSwitch, "Audio analysis"}, {kButton, "Sign Out"}});

    // Pressed through its action from behind the sheet, the feedback button opens nothing.
    feedback = everywhere(kButton, "Send feedback or report a bug");
    ASSERT_NE(feedback, nullptr);
    feedback->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_FALSE(shown("feedbackSheet"));
    EXPECT_TRUE(shown("settingsSheet"));

    // Asked for while Settings is up, the feedback sheet waits for it to close.
    ASSERT_TRUE(QQmlProperty::write(item("rootView"), "showingFeedbackSheet", true));
    settle();
    EXPECT_FALSE(shown("feedbackSheet")) << "two sheets are up at once";
    click("closeSettings");
    ASSERT_TRUE(app->runUntil([&] { return shown("feedbackSheet"); }));
    EXPECT_FALSE(shown("settingsSheet"));
    EXPECT_NE(control(QAccessible::Dialog, "Send feedback"), nullptr);
    EXPECT_EQ(everywhere(QAccessible::Dialog, "Settings"), nullptr);
    click("cancelButton");
    ASSERT_FALSE(shown("feedbackSheet"));
    EXPECT_NE(control(kButton, "Send feedback or report a bug"), nullptr)
        << "shown again once the sheet went";
}

// The audio analysis switch shows whether it is on, and its toggle through assistive technology turns it
// as a click does.
TEST_F(ScreenReader, TheAudioAnalysisSwitchShowsItsStateAndTurnsThroughItsAction) {
    launchSignedIn();
    ASSERT_TRUE(app->runUntil([&] { return shown("settingsButton"); }));
    click("settingsButton");
    auto* settings = view->rootObject()->property("settings").value<QObject*>();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(settings->property("audioAnalysisEnabled").toBool());
    QAccessibleInterface* toggle = control(kSwitch, "Audio analysis");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->state().checkable);
    EXPECT_TRUE(toggle->state().checked);
    EXPECT_FALSE(toggle->text(QAccessible::Description).isEmpty());

    ASSERT_NE(toggle->actionInterface(), nullptr);
    toggle->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    settle();
    EXPECT_FALSE(settings->property("audioAnalysisEnabled").toBool());
    EXPECT_FALSE(toggle->state().checked);

    // Changed elsewhere, the state follows.
    settings->setProperty("audioAnalysisEnabled", true);
    settle();
    EXPECT_TRUE(toggle->state().checked);
}

}  // namespace
}  // namespace velmora
