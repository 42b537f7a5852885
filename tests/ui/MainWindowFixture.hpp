#pragma once

// The main window's models wired to the stand-in sign-in service, a conversation store in a fresh
// support folder and the simulated Screen Recording permission, plus helpers that drive the
// loaded view with synthetic mouse and key events.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "QuickRenderHarness.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "adapters/QtMainExecutor.hpp"
#include "conversation/ConversationStore.hpp"
#include "networking/AuthService.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/permissions/SimulatedScreenCapturePermission.hpp"
#include "sim/standins/StandInSignIn.hpp"
#include "testing/HookedHttpClient.hpp"
#include "testing/TempDir.hpp"
#include "ui/LogicVersionBannerState.hpp"
#include "ui/MainWindowModel.hpp"
#include "ui/ProjectPageModel.hpp"
#include "ui/ScreenRecordingBannerState.hpp"
#include "ui/ServerBindBannerState.hpp"
#include "ui/SettingsModel.hpp"
#include "ui/SignInState.hpp"
#include "ui/SongsSidebarModel.hpp"
#include "ui/WhatsNewState.hpp"
#include "ui/WindowGates.hpp"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace velmora::testing {

// The telemetry hook fills this by position, so the order of the members matters: action, mode,
// reason, via, screenMode.
struct TelemetryEvent {
    std::string action, mode;
    std::optional<std::string> reason, via;
    // The login screen's mode as the event went out.
    std::string screenMode;
};

// Not a gtest fixture by itself: a test class inherits it beside ::testing::Test, so each test
// starts with new models, lists and defaults.
struct MainWindowFixture {
    MainWindowFixture() {
        // The default member initializers have already run here. What is held by unique_ptr is
        // made in this body or later, once the application exists.
        QuickRenderHarness::ensureApplication();
        main = std::make_unique<QtMainExecutor>();
        config.supabaseURL = signInService.baseURL();
        config.supabaseAnonKey = sim::StandInSignIn::kApiKey;
        config.validateEmailURL = signInService.baseURL() + "/validate";
        auth = std::make_unique<AuthService>(hooked, clock, *main, config);
        SignInState::Hooks hooks;
        hooks.telemetry = [this](const std::string& action, const std::string& mode,
                                 const std::optional<std::string>& reason,
                                 const std::optional<std::string>& via) {
            // signIn is still null while SignInState's own constructor runs, so an event sent from
            // there is recorded with an empty screenMode.
            events.push_back({action, mode, reason, via, signIn ? signIn->mode().toStdString() : ""});
        };
        // Reads the member at each call, so a test may change setupCompleted after construction.
        hooks.setupCompleted = [this] { return setupCompleted; };
        hooks.openURL = [this](const std::string& url) { opened.push_back(url); };
        signInHooks = hooks;
        // Shares setupCompleted and opened with the sign-in hooks: URLs from both land in one
        // list, in the order they were asked for.
        screenRecording = std::make_unique<ScreenRecordingBannerState>(
            permission,
            ScreenRecordingBannerState::Hooks{[this] { return setupCompleted; },
                                              [this](const std::string& url) { opened.push_back(url); }});
        whatsNew = std::make_unique<WhatsNewState>(defaults, appVersion, false);
    }

    // Built at first use, so a test can choose whether setup was completed before.
    SignInState& signInState() {
        if (!signIn) {
            signIn = std::make_unique<SignInState>(*auth, signInHooks);
            // Set only once signIn is assigned, because the callback uses it unchecked. A test
            // that signs in before loading the view calls signInState() first, or the change would
            // not reach the screen.
            auth->setOnChange([this](const AuthState& s) { signIn->applyAuthState(s); });
        }
        return *signIn;
    }

    QVariantMap properties() {
        // Without this call signIn.get() below could be null.
        signInState();
        return {{"signIn", QVariant::fromValue<QObject*>(signIn.get())},
                {"model", QVariant::fromValue<QObject*>(&model)},
                {"gates", QVariant::fromValue<QObject*>(&gates)},
                {"sidebar", QVariant::fromValue<QObject*>(&sidebar)},
                {"settings", QVariant::fromValue<QObject*>(&settings)},
                {"screenRecording", QVariant::fromValue<QObject*>(screenRecording.get())},
                {"logicVersion", QVariant::fromValue<QObject*>(&logicVersion)},
                {"projectPage", QVariant::fromValue<QObject*>(&projectPage)},
                {"whatsNew", QVariant::fromValue<QObject*>(whatsNew.get())}};
    }

    // By object name, also among the items that repeaters make (they have no object parent).
    QQuickItem* item(const QString& name) const {
        // The object tree is tried first, then the drawn items depth first. With duplicate names
        // the first hit wins, hidden or not.
        if (auto* found = qobject_cast<QQuickItem*>(harness.find(name))) return found;
        std::function<QQuickItem*(QQuickItem*)> search = [&](QQuickItem* at) -> QQuickItem* {
            if (!at) return nullptr;
            if (at->objectName() == name) return at;
            for (QQuickItem* child : at->childItems())
                if (auto* hit = search(child)) return hit;
            return nullptr;
        };
        return search(qobject_cast<QQuickItem*>(harness.root()));
    }
    QString text(const QString& name) const {
        // Goes through harness.find alone, without item()'s walk of the drawn items; for a row's
        // text, read the property from item(name).
        return QQmlProperty::read(harness.find(name), "text").toString();
    }
    bool shown(const QString& name) const {
        auto* i = item(name);
        // False for a missing item as well as a hidden one or one in a hidden parent. Opacity does
        // not count: a fully transparent item is still visible to Qt.
        return i && i->isVisible();
    }

    void click(const QString& name) {
        QQuickItem* target = item(name);
        // A failed ASSERT leaves only this helper; the calling test goes on unless it wraps the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(target, nullptr) << name.toStdString();
        harness.grab();  // lays the scene out before the pointer lands on it
        // The centre in window coordinates: an unscaled 40 by 20 item at (100, 50) is pressed at
        // (120, 60). Whatever lies on top there gets the click, even if it is another item.
        QPointF at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(target->window(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QCoreApplication::processEvents();
    }

    // Gives the field the keyboard and types `text` into it, one key at a time.
    void type(const QString& name, const QString& text) {
        QQuickItem* field = item(name);
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->forceActiveFocus();
        // toLatin1 gives 0 for a character outside Latin-1, so keep `text` to plain characters.
        for (QChar c : text) QTest::keyClick(field->window(), c.toLatin1());
        QCoreApplication::processEvents();
    }
    void selectAllAndDelete(const QString& name) {
        QQuickItem* field = item(name);
        field->forceActiveFocus();
        // Called by name, so the field needs a selectAll method; the single Backspace then removes
        // the whole selection.
        QMetaObject::invokeMethod(field, "selectAll");
        QTest::keyClick(field->window(), Qt::Key_Backspace);
    }
    void pressReturn(const QString& name) {
        QQuickItem* field = item(name);
        field->forceActiveFocus();
        QTest::keyClick(field->window(), Qt::Key_Return);
        QCoreApplication::processEvents();
    }

    std::vector<std::string> actions() const {
        std::vector<std::string> list;
        for (const auto& e : events) list.push_back(e.action);
        return list;
    }

    // Declared first, so it is in place before the store is made and outlives every other member.
    ScopedSupportDir support;
    sim::VirtualClock clock;
    sim::StandInSignIn signInService{clock};
    CurlHttpClient http;
    HookedHttpClient hooked{http};
    AuthServiceConfig config;
    MemoryDefaults defaults;
    std::string appVersion = "0.5.28";
    bool setupCompleted = true;
    std::vector<TelemetryEvent> events;
    std::vector<std::string> opened;
    // Starts granted: the banner appears after a test calls setGranted(false) and then recheck().
    sim::SimulatedScreenCapturePermission permission{true};
    // Members are destroyed in reverse order, so signIn goes before the auth it refers to, and
    // auth before main.
    std::unique_ptr<QtMainExecutor> main;
    std::unique_ptr<AuthService> auth;
    SignInState::Hooks signInHooks;
    std::unique_ptr<SignInState> signIn;
    // Must stay above model, which is given its address.
    ServerBindBannerState serverBind;
    MainWindowModel model{"0.5.28", &serverBind};
    WindowGates gates;
    ConversationStore store{clock};
    SongsSidebarModel sidebar{store};
    SettingsModel settings{defaults};
    LogicVersionBannerState logicVersion;
    ProjectPageModel projectPage;
    std::unique_ptr<ScreenRecordingBannerState> screenRecording;
    std::unique_ptr<WhatsNewState> whatsNew;
    QuickRenderHarness harness;  // last: the view goes before the models it binds to
};

}  // namespace velmora::testing
