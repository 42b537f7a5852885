// Drives sign-in and sign-out through the gate and login screen with synthetic input, backed by
// the stand-in auth service, and checks screen modes and funnel events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

#include "MainWindowFixture.hpp"
#include "networking/KeychainStore.hpp"
#include "testing/AllocationFailure.hpp"

namespace velmora {
namespace {

using testing::waitFor;

constexpr const char* kEmail = "mara@example.com";
constexpr const char* kPassword = "correct horse";

struct SignInViewTest : testing::MainWindowFixture, ::testing::Test {
    void loadGate() {
        ASSERT_TRUE(harness.load("AuthGateView", properties(), 900, 640)) << harness.errors().toStdString();
    }
};

TEST_F(SignInViewTest, SignsInWithTheTrimmedAddressAfterARefusedPasswordAndSignsOutAgain) {
    signInService.addUser(kEmail, kPassword);
    ASSERT_NO_FATAL_FAILURE(loadGate());
    ASSERT_NE(harness.find("loginView"), nullptr);
    EXPECT_EQ(text("loginTitle"), "Welcome back");
    EXPECT_EQ(text("loginSubtitle"), "Sign in to your Velmora account.");
    EXPECT_FALSE(shown("consentRow"));
    EXPECT_TRUE(shown("forgotLink"));
    harness.writeScreenshot("sign-in");

    // An address of blanks alone can be submitted: it is trimmed, sent, and the service's answer shown.
    type("emailField", "   ");
    type("passwordField", "x");
    pressReturn("passwordField");
    EXPECT_EQ(text("emailField"), "");
    ASSERT_TRUE(waitFor([&] { return events.size() == 3; }));  // shown, submitted, failed
    ASSERT_TRUE(shown("errorLine"));
    EXPECT_FALSE(text("errorLine").isEmpty());
    selectAllAndDelete("passwordField");

    type("emailField", QString("  ") + kEmail + "  ");
    type("passwordField", "wrong password");
    pressReturn("passwordField");
    ASSERT_TRUE(waitFor([&] { return events.size() == 5; }));
    ASSERT_TRUE(shown("errorLine"));
    EXPECT_EQ(text("errorLine"), "Invalid login credentials");
    EXPECT_FALSE(signIn->isAuthenticated());
    // The field shows the trimmed address and keeps the typed password.
    EXPECT_EQ(text("emailField"), kEmail);
    EXPECT_EQ(signIn->password(), "wrong password");
    harness.writeScreenshot("sign-in-refused");

    selectAllAndDelete("passwordField");
    type("passwordField", kPassword);
    ASSERT_EQ(signIn->password(), kPassword);
    click("submitButton");
    ASSERT_TRUE(waitFor([&] { return harness.find("mainBody") != nullptr; }));
    EXPECT_EQ(signIn->userEmail(), kEmail);
    ASSERT_TRUE(waitFor([&] { return events.size() == 7; }));
    // Every attempt went out with the trimmed address.
    std::vector<std::string> sent;
    for (const auto& request : signInService.requests())
        if (request.path == sim::StandInSignIn::kTokenPath)
            sent.push_back(nlohmann::json::parse(request.body).value("email", ""));
    EXPECT_EQ(sent, (std::vector<std::string>{"", kEmail, kEmail}));
    EXPECT_EQ(actions(), (std::vector<std::string>{"screen_shown", "signin_submitted", "signin_failed",
                                                   "signin_submitted", "signin_failed", "signin_submitted",
                                                   "signed_in"}));
    EXPECT_TRUE(events[2].reason && !events[2].reason->empty());  // the service's answer to the blank address
    EXPECT_EQ(events[4].reason, "Invalid login credentials");
    EXPECT_EQ(events[6].via, "password");

    // A user who set up on an earlier release meets this release's note once.
    ASSERT_TRUE(shown("whatsNewSheet"));
    EXPECT_EQ(text("whatsNewVersion"), "Velmora 0.5.28");
    harness.writeScreenshot("whats-new-sheet");
    click("gotIt");
    EXPECT_FALSE(shown("whatsNewSheet"));
    EXPECT_EQ(defaults.string("whatsNewLastSeenVersion"), "0.5.28");

    click("settingsButton");
    ASSERT_TRUE(waitFor([&] { return shown("settingsSheet"); }));
    EXPECT_EQ(QQmlProperty::read(harness.find("signedInEmail"), "text").toString(), kEmail);
    click("signOutRow");
    ASSERT_TRUE(shown("signOutConfirmation"));
    click("cancelSignOut");
    EXPECT_FALSE(shown("signOutConfirmation"));
    EXPECT_TRUE(shown("settingsSheet"));
    EXPECT_TRUE(signIn->isAuthenticated());
    click("signOutRow");
    click("confirmSignOut");
    ASSERT_TRUE(waitFor([&] { return harness.find("loginView") != nullptr; }));
    EXPECT_FALSE(auth->state().isAuthenticated);
    // A fresh login screen: empty fields, and its appearance is reported again.
    EXPECT_EQ(text("emailField"), "");
    EXPECT_EQ(text("passwordField"), "");
    EXPECT_EQ(actions().back(), "screen_shown");
}

// The submit button is a rounded rectangle, and only that takes clicks: the corners of its box do not
// submit.
TEST_F(SignInViewTest, TheSubmitButtonTakesClicksInsideItsRoundedRectangleOnly) {
    ASSERT_NO_FATAL_FAILURE(loadGate());
    type("emailField", kEmail);
    type("passwordField", "wrong password");
    QQuickItem* button = item("submitButton");
    ASSERT_NE(button, nullptr);
    const qreal w = button->width();
    const qreal h = button->height();
    ASSERT_GT(h, 16);
    const auto submits = [&] {
        const auto done = actions();
        return std::count(done.begin(), done.end(), "signin_submitted");
    };
    for (const QPointF corner :
         {QPointF(1, 1), QPointF(w - 1, 1), QPointF(1, h - 1), QPointF(w - 1, h - 1)}) {
        testing::QuickRenderHarness::clickAt(button, corner);
        EXPECT_EQ(submits(), 0) << corner.x() << ", " << corner.y();
    }
    // Inside the rounding along the edges.
    testing::QuickRenderHarness::clickAt(button, QPointF(w / 2, 1));
    ASSERT_TRUE(waitFor([&] { return submits() == 1; }));
    ASSERT_TRUE(waitFor([&] { return shown("errorLine"); }));
    testing::QuickRenderHarness::clickAt(button, QPointF(8, h / 2));
    EXPECT_TRUE(waitFor([&] { return submits() == 2; }));
}

// While the submit button cannot submit (fields empty, or a sign-in under way) only its fill is
// dimmed: "Sign In" and the spinner are drawn white, as on the button that can submit.
TEST_F(SignInViewTest, TheSubmitButtonDimsOnlyItsFillWhileItCannotSubmit) {
    signInService.addUser(kEmail, kPassword);
    ASSERT_NO_FATAL_FAILURE(loadGate());
    QQuickItem* button = item("submitButton");
    ASSERT_NE(button, nullptr);
    // The lightest pixel drawn over the item, and the fill at the button's leading end, clear of its
    // label and rounding, with the window's ground just outside the button.
    const auto brightest = [&](const QString& name) {
        const QImage frame = harness.grab();
        QQuickItem* at = item(name);
        const QRect area =
            at->mapRectToScene(QRectF(0, 0, at->width(), at->height())).toAlignedRect() & frame.rect();
        int most = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) most = std::max(most, qGray(frame.pixel(x, y)));
        return most;
    };
    const auto drawnAt = [&](QPointF local) {
        return harness.grab().pixelColor(button->mapToScene(local).toPoint());
    };
    const auto fill = [&] { return drawnAt({12, button->height() / 2}); };
    const auto ground = [&] { return drawnAt({-4, button->height() / 2}); };
    const QColor primary(80, 110, 240);

    // Empty fields: the fill at 40 % over the ground, the label white.
    ASSERT_FALSE(signIn->canSubmit());
    const QColor dimmed = fill();
    const QColor under = ground();
    for (auto channel : {&QColor::red, &QColor::green, &QColor::blue})
        EXPECT_NEAR((dimmed.*channel)(), 0.4 * (primary.*channel)() + 0.6 * (under.*channel)(), 2);
    EXPECT_GE(brightest("submitLabel"), 250);

    type("emailField", kEmail);
    type("passwordField", kPassword);
    ASSERT_TRUE(signIn->canSubmit());
    EXPECT_EQ(fill(), primary);
    EXPECT_GE(brightest("submitLabel"), 250);

    // Signing in, held at the service: the spinner turns, white, on the dimmed fill.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    hooked.setHook([released](const HttpRequest&) -> std::optional<HttpResult> {
        released.wait();
        return std::nullopt;
    });
    // (Let go also when a check below gives up, so the service's thread can end.)
    struct LetGo {
        std::promise<void>& release;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) release.set_value();
        }
        ~LetGo() { now(); }
    } letGo{release};
    click("submitButton");
    ASSERT_TRUE(waitFor([&] { return signIn->isLoading(); }));
    QQuickItem* spinner = item("submitSpinner");
    ASSERT_NE(spinner, nullptr);
    auto* marks = QQmlProperty::read(spinner, "contentItem").value<QQuickItem*>();
    ASSERT_NE(marks, nullptr);
    ASSERT_TRUE(harness.renderUntil([&] { return spinner->isVisible() && marks->opacity() == 1.0; }));
    harness.writeScreenshot("sign-in-waiting");
    EXPECT_EQ(fill(), dimmed);
    // (Its small marks are smoothed at their edges: their lightest pixels stay above 200, where a
    // mark drawn at 40 % over this fill would stay under 150.)
    EXPECT_GE(brightest("submitSpinner"), 200);
    EXPECT_GE(brightest("submitLabel"), 250);
    letGo.now();
    EXPECT_TRUE(waitFor([&] { return harness.find("mainBody") != nullptr; }));
    hooked.setHook({});
}

TEST_F(SignInViewTest, SignUpWaitsForTheConfirmationAndOpensOnceTheLinkWasClicked) {
    setupCompleted = false;
    signInState().setConfirmationPollInterval(std::chrono::milliseconds(100));
    ASSERT_NO_FATAL_FAILURE(loadGate());
    EXPECT_EQ(text("loginTitle"), "Create your account");
    EXPECT_EQ(QQmlProperty::read(harness.find("passwordField"), "placeholderText").toString(),
              "Password, at least 8 characters");
    type("emailField", "new@example.com");
    type("passwordField", "1234567");
    EXPECT_FALSE(signIn->canSubmit());  // consent not given
    click("consentBox");
    ASSERT_TRUE(signIn->agreed());
    harness.writeScreenshot("sign-up");

    // Seven characters: refused here, without asking the service.
    pressReturn("passwordField");
    ASSERT_TRUE(waitFor([&] { return shown("errorLine"); }));
    EXPECT_EQ(text("errorLine"), "Use at least 8 characters for the password.");
    EXPECT_TRUE(signInService.requests().empty());

    type("passwordField", "8");
    pressReturn("passwordField");
    ASSERT_TRUE(waitFor([&] { return signIn->mode() == "awaiting_confirmation"; }));
    EXPECT_EQ(text("loginTitle"), "Check your email");
    EXPECT_EQ(text("loginSubtitle"),
              "We sent a link to new@example.com. Click it on any device and Velmora opens here by itself.");
    EXPECT_TRUE(shown("confirmationWait"));
    EXPECT_FALSE(shown("loginForm"));
    harness.writeScreenshot("sign-up-awaiting-confirmation");

    click("resendButton");
    ASSERT_TRUE(waitFor([&] { return text("resendButton") == "Sent. Check your inbox."; }));
    EXPECT_FALSE(item("resendButton")->isEnabled());

    // The quiet sign-ins fail silently until the address is confirmed.
    ASSERT_TRUE(waitFor([&] { return signInService.passwordExchangeCount() >= 2; }));
    EXPECT_FALSE(signIn->isAuthenticated());
    EXPECT_EQ(text("loginTitle"), "Check your email");
    signInService.confirm("new@example.com");
    ASSERT_TRUE(waitFor([&] { return harness.find("mainBody") != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return actions().back() == "signed_in"; }));
    EXPECT_EQ(events.back().mode, "awaiting_confirmation");
    EXPECT_EQ(events.back().via, "confirmation");
}

// The keyboard never stays on a control the screen hid: Return in the password field sends the
// sign-up and the form goes, and the keys typed on the wait change neither the password nor the
// consent. The Terms and Privacy Policy links of the form are Tab stops after the box, each opened by
// Space or Return.
TEST_F(SignInViewTest, KeysTypedAfterTheFormHidesReachNoneOfItsControlsAndTheLinksTakeTab) {
    setupCompleted = false;
    ASSERT_NO_FATAL_FAILURE(loadGate());
    auto* window = item("passwordField")->window();
    type("emailField", "new@example.com");
    type("passwordField", kPassword);
    click("consentBox");
    ASSERT_TRUE(signIn->agreed());

    item("consentBox")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(window->activeFocusItem()->objectName(), "termsLink");
    QTest::keyClick(window, Qt::Key_Space);
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(window->activeFocusItem()->objectName(), "privacyLink");
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(opened, (std::vector<std::string>{SignInState::kTermsURL, SignInState::kPrivacyURL}));
    EXPECT_EQ(signIn->mode(), "sign_up");  // Return on a link sends nothing
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(window->activeFocusItem()->objectName(), "submitButton");

    // Return sends the sign-up; the keyboard goes on to a control the wait shows.
    pressReturn("passwordField");
    ASSERT_TRUE(waitFor([&] { return signIn->mode() == "awaiting_confirmation"; }));
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    ASSERT_NE(window->activeFocusItem(), nullptr);
    EXPECT_TRUE(window->activeFocusItem()->isVisible())
        << window->activeFocusItem()->objectName().toStdString();
    QTest::keyClick(window, Qt::Key_Space);
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_X);
    EXPECT_EQ(signIn->password().toStdString(), kPassword);
    EXPECT_TRUE(signIn->agreed());
    // Nor do they send the mail again or leave the wait: the wait's buttons are reached by Tab.
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
    EXPECT_EQ(text("resendButton").toStdString(), "Send the email again");
    EXPECT_EQ(signIn->mode(), "awaiting_confirmation");
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(window->activeFocusItem()->objectName().toStdString(), "resendButtonArea");

    // A hidden control given the keyboard all the same takes no key.
    for (const char* hidden : {"passwordField", "consentBox"}) {
        SCOPED_TRACE(hidden);
        item(hidden)->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Space);
        QTest::keyClick(window, Qt::Key_X);
        EXPECT_EQ(signIn->password().toStdString(), kPassword);
        EXPECT_TRUE(signIn->agreed());
    }
}

// The quiet sign-in an activation starts runs to its end even when the user leaves the wait
// meanwhile: a confirmed address signs in all the same.
TEST_F(SignInViewTest, AnActivationsQuietSignInIsNotGivenUpWhenTheUserLeavesTheWait) {
    setupCompleted = false;
    ASSERT_NO_FATAL_FAILURE(loadGate());
    type("emailField", "late@example.com");
    type("passwordField", "long enough");
    click("consentBox");
    click("submitButton");
    ASSERT_TRUE(waitFor([&] { return signIn->mode() == "awaiting_confirmation"; }));
    signInService.confirm("late@example.com");

    // Hold the next password grant until the user has moved on.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    hooked.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        if (request.url.find("grant_type=password") != std::string::npos) {
            held = true;
            released.wait();
        }
        return std::nullopt;
    });
    signIn->applicationBecameActive();
    ASSERT_TRUE(waitFor([&] { return held.load(); }));
    click("differentEmail");
    EXPECT_EQ(signIn->mode(), "sign_up");
    release.set_value();
    ASSERT_TRUE(waitFor([&] { return auth->state().isAuthenticated; }));
    ASSERT_TRUE(waitFor([&] { return harness.find("mainBody") != nullptr; }));
    EXPECT_TRUE(waitFor([&] {
        return std::any_of(events.begin(), events.end(), [](const auto& e) {
            return e.action == "signed_in" && e.via == std::optional<std::string>("confirmation");
        });
    }));
    hooked.setHook({});
}

// The wait's own attempts come one after another (wait, sign in, wait), never two at once, and the
// attempt under way when the user leaves the wait is given up.
TEST_F(SignInViewTest, TheWaitsQuietSignInsNeverOverlapAndEndWithTheWait) {
    setupCompleted = false;
    signInState().setConfirmationPollInterval(std::chrono::milliseconds(20));
    ASSERT_NO_FATAL_FAILURE(loadGate());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    hooked.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        if (request.url.find("grant_type=password") != std::string::npos) {
            ++started;
            released.wait();
        }
        return std::nullopt;
    });
    type("emailField", "slow@example.com");
    type("passwordField", "long enough");
    click("consentBox");
    click("submitButton");
    ASSERT_TRUE(waitFor([&] { return signIn->mode() == "awaiting_confirmation"; }));
    ASSERT_TRUE(waitFor([&] { return started.load() == 1; }));
    // Many poll intervals pass while the first attempt is held: no second one starts beside it.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(started.load(), 1);

    signInService.confirm("slow@example.com");
    click("differentEmail");
    release.set_value();
    ASSERT_TRUE(waitFor([&] { return signInService.passwordExchangeCount() >= 1; }));
    waitFor([] { return false; }, 200);
    EXPECT_FALSE(auth->state().isAuthenticated) << "the attempt belonged to the wait the user left";
    EXPECT_EQ(started.load(), 1) << "no attempt follows once the wait is over";
    hooked.setHook({});
}

TEST_F(SignInViewTest, SignUpOfAnExistingAddressLandsInSignInWithTheAddressKept) {
    setupCompleted = false;
    signInService.addUser(kEmail, kPassword);
    ASSERT_NO_FATAL_FAILURE(loadGate());
    type("emailField", kEmail);
    type("passwordField", "another password");
    click("consentBox");
    click("submitButton");
    ASSERT_TRUE(waitFor([&] { return signIn->mode() == "sign_in"; }));
    ASSERT_TRUE(waitFor([&] { return shown("errorLine"); }));
    EXPECT_EQ(text("errorLine"), "That email already has an account. Enter its password to sign in.");
    EXPECT_EQ(text("emailField"), kEmail);
    EXPECT_EQ(text("passwordField"), "");
    auto list = actions();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[list.size() - 2], "signup_failed");
    EXPECT_EQ(list.back(), "mode_switched");
    EXPECT_EQ(events.back().mode, "sign_in");
    // The failure goes out from the sign-up form, before the screen turns to sign-in.
    EXPECT_EQ(events[events.size() - 2].screenMode, "sign_up");

    // The mode switch clears the message and keeps what was typed.
    click("modeSwitch");
    EXPECT_EQ(signIn->mode(), "sign_up");
    ASSERT_TRUE(waitFor([&] { return !shown("errorLine"); }));
    EXPECT_EQ(text("emailField"), kEmail);
}

// A transport that throws instead of answering is a network error on the screen: the sign-in and
// the sign-up end with the error line, the form takes the next attempt, and a resend says it did not
// send.
TEST_F(SignInViewTest, AnExchangeThatThrowsShowsTheNetworkErrorAndLeavesTheFormUsable) {
    auto thrown = std::make_shared<std::atomic<int>>(0);
    auto throwOn = [&](std::vector<std::string> paths) {
        hooked.setHook([thrown, paths](const HttpRequest& request) -> std::optional<HttpResult> {
            for (const auto& path : paths)
                if (request.url.find(path) != std::string::npos) {
                    ++*thrown;
                    throw std::runtime_error("transport fault");
                }
            return std::nullopt;
        });
    };
    signInService.addUser(kEmail, kPassword);
    ASSERT_NO_FATAL_FAILURE(loadGate());
    throwOn({sim::StandInSignIn::kTokenPath});
    type("emailField", kEmail);
    type("passwordField", kPassword);
    click("submitButton");
    ASSERT_TRUE(waitFor([&] { return actions().back() == "signin_failed"; }));
    ASSERT_TRUE(waitFor([&] { return shown("errorLine") && signIn->canSubmit(); }));
    EXPECT_EQ(text("errorLine"), "Network error. Check your connection.");
    EXPECT_EQ(events.back().reason, "Network error. Check your connection.");
    EXPECT_FALSE(auth->state().isLoading);
    EXPECT_EQ(thrown->load(), 1);

    // Sign-up: the pre-check throws too, and the sign-up goes on to its own exchange.
    click("modeSwitch");
    click("consentBox");
    throwOn({"/validate", sim::StandInSignIn::kSignUpPath});
    click("submitButton");
    ASSERT_TRUE(waitFor([&] { return actions().back() == "signup_failed"; }));
    ASSERT_TRUE(waitFor([&] { return shown("errorLine") && signIn->canSubmit(); }));
    EXPECT_EQ(text("errorLine"), "Network error. Check your connection.");
    EXPECT_EQ(signIn->mode(), "sign_up");
    EXPECT_EQ(thrown->load(), 3);

    // Resending the confirmation e-mail.
    hooked.setHook(nullptr);
    selectAllAndDelete("emailField");
    type("emailField", "new@example.com");
    click("submitButton");
    ASSERT_TRUE(waitFor([&] { return signIn->mode() == "awaiting_confirmation"; }));
    throwOn({sim::StandInSignIn::kResendPath});
    click("resendButton");
    ASSERT_TRUE(waitFor([&] { return text("resendButton") == "That did not send. Try again."; }));
    EXPECT_TRUE(item("resendButton")->isEnabled());
    EXPECT_EQ(thrown->load(), 4);
}

// Memory that runs out at any one large allocation after the service handed out the tokens (the
// token file read, changed and written) never opens the gate on a session that was not kept: signed in
// means both tokens are in the token file; otherwise the form shows why and takes the next attempt.
TEST_F(SignInViewTest, MemoryRunningOutAsTheSessionIsKeptNeverOpensTheGateWithoutIt) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    signInService.addUser(kEmail, kPassword);
    // A large member already in the token file makes the save's steps the large allocations.
    KeychainStore::save(std::string(1 << 20, 'k'), "carried");
    ASSERT_NO_FATAL_FAILURE(loadGate());
    std::size_t attempts = 0;
    for (std::size_t n = 1;; ++n) {
        // The sign-in's own thread fails its nth large allocation from the moment the answer is in.
        hooked.setHook([this, n](const HttpRequest& request) -> std::optional<HttpResult> {
            auto answer = http.send(request);
            testing::failNthAllocationOnThisThread(n, 64 * 1024);
            return answer;
        });
        const auto failedBefore = testing::nthAllocationsFailed();
        type("emailField", kEmail);
        type("passwordField", kPassword);
        click("submitButton");
        ++attempts;
        ASSERT_TRUE(waitFor([&] {
            return !signIn->isLoading() && (harness.find("mainBody") != nullptr || shown("errorLine"));
        })) << n;
        hooked.setHook(nullptr);
        const bool failed = testing::nthAllocationsFailed() != failedBefore;
        const auto tokens = KeychainStore::readAll();
        const bool kept =
            tokens.count(KeychainStore::kAccessTokenKey) && tokens.count(KeychainStore::kRefreshTokenKey);
        if (auth->state().isAuthenticated) {
            EXPECT_TRUE(kept) << n;
            ASSERT_TRUE(waitFor([&] { return harness.find("mainBody") != nullptr; })) << n;
        } else {
            EXPECT_FALSE(text("errorLine").isEmpty()) << n;
            EXPECT_FALSE(harness.find("mainBody")) << n;
            EXPECT_TRUE(signIn->canSubmit()) << n;
        }
        if (!failed) {
            EXPECT_TRUE(auth->state().isAuthenticated);
            break;
        }
        // Back to an empty form for the next attempt.
        if (auth->state().isAuthenticated) {
            auth->signOut();
            ASSERT_TRUE(waitFor([&] { return harness.find("loginView") != nullptr; })) << n;
        }
        selectAllAndDelete("emailField");
        selectAllAndDelete("passwordField");
    }
    EXPECT_GT(attempts, 4u);
}

}  // namespace
}  // namespace velmora
