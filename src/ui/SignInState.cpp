/*
 * Drives the login screen from typed fields, a mode and a local copy of the service's state. A
 * press checks the form on the GUI thread, raises the busy flag and hands copies of the fields to
 * a pool job through `inBackground`, whose answer comes back queued. Most answers log an event or
 * change the mode; the signed-in flag and the end of the busy state come from the service through
 * `applyAuthState`. After a sign-up that needs confirmation, a single-shot timer repeats quiet
 * sign-ins, and the shared counter `wait_` tells a running attempt whether its wait is still the
 * current one.
 */
#include "ui/SignInState.hpp"

#include <QPointer>
#include <QTextBoundaryFinder>

#include <optional>

#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr const char* kLogTag = "SignIn";

// Counts user-perceived characters (grapheme clusters), not code units.
int visibleLength(const QString& text) {
    // Each call moves to the end of one cluster and gives -1 past the last, so a letter with a
    // combining accent counts once and an empty text counts 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

}  // namespace

SignInState::SignInState(AuthService& auth, Hooks hooks, QObject* parent)
    : QObject(parent), service_(auth), hooks_(std::move(hooks)), auth_(auth.state()) {
    // Up to four jobs run side by side; more than that queue in the pool.
    workers_.setMaxThreadCount(4);
    // The wait's attempts follow one another: wait, sign in, and only when that attempt has ended
    // wait again.
    poll_.setSingleShot(true);
    poll_.setInterval(kConfirmationPollSeconds * 1000);
    // The state is checked again when the timer fires, because a timeout can be delivered after
    // the wait has ended.
    connect(&poll_, &QTimer::timeout, this, [this] {
        if (mode_ == Mode::awaitingConfirmation && !auth_.isAuthenticated) quietSignIn(true);
    });
    // Picks the first mode from the setup hook, replacing the member's default of `signIn`.
    reset();
}

SignInState::~SignInState() {
    poll_.stop();
    // Blocks until the pool's jobs have ended. They hold a plain pointer to the service, so the
    // service must outlive this object. Answers they post meanwhile are dropped with the object.
    workers_.waitForDone();
}

template <class Work, class Done, class Failed>
void SignInState::inBackground(Work work, Done done, Failed failed) {
    // The job reaches this object only through this guarded pointer, and the queued call uses the
    // object as its context, so `done` runs on the object's thread and may use its members without
    // a lock.
    QPointer<SignInState> self(this);
    workers_.start([self, work = std::move(work), done = std::move(done),
                    failed = std::move(failed)]() mutable {
        // Nothing leaves the pool's thread: a job that throws answers as `failed` says.
        runContained("SignIn", "A sign-in job failed", [&] {
            // Starts empty and is filled by `work` or, when that throws, by `failed`; both must
            // therefore give the same type.
            std::optional<decltype(work())> result;
            runOrFail(
                "SignIn", "A sign-in job failed", [&] { result.emplace(work()); },
                [&](std::exception_ptr) { result.emplace(failed()); });
            if (!result || !self) return;
            QMetaObject::invokeMethod(
                self.data(),
                [done = std::move(done), result = std::move(*result)]() mutable {
                    runContained(kLogTag, "Taking in a sign-in job's answer failed", [&] { done(result); });
                },
                Qt::QueuedConnection);
        });
    });
}

// Tries the full update first. When that throws, for instance while copying the texts, only the
// two flags are taken over, and the texts may stay as they were.
void SignInState::applyAuthState(const AuthState& state) {
    if (runContained(kLogTag, "Showing the sign-in state failed", [&] { applyAuthStateUnguarded(state); }))
        return;
    // The busy and signed-in flags follow the service all the same (they take no memory), so the
    // screen is never left busy after the exchange ended.
    auth_.isAuthenticated = state.isAuthenticated;
    auth_.isLoading = state.isLoading;
    runContained(kLogTag, "Showing the sign-in state failed", [this] {
        emit authChanged();
        emit formChanged();
    });
}

void SignInState::applyAuthStateUnguarded(const AuthState& state) {
    // A report equal to what is shown emits nothing; this also covers the busy flag that a press
    // has already raised here.
    if (state == auth_) return;
    // Read before the overwrite, since only the step from signed in to signed out starts the form
    // afresh. A failed sign-in goes from false to false and keeps what was typed.
    bool wasAuthenticated = auth_.isAuthenticated;
    auth_ = state;
    if (wasAuthenticated && !auth_.isAuthenticated) reset();
    // A confirmed sign-in needs no further attempts; the mode itself is left as it is.
    if (auth_.isAuthenticated) poll_.stop();
    emit authChanged();
    emit formChanged();  // `canSubmit` follows the busy flag
}

void SignInState::setConfirmationPollInterval(std::chrono::milliseconds interval) {
    // Takes effect on a running timer too, whose countdown then begins again.
    poll_.setInterval(static_cast<int>(interval.count()));
}

QString SignInState::errorMessage() const {
    return answerContained<QString>(kLogTag, "Showing the sign-in error failed", QString(), [this] {
        return auth_.errorMessage ? QString::fromStdString(*auth_.errorMessage) : QString();
    });
}

QString SignInState::userEmail() const {
    return answerContained<QString>(kLogTag, "Showing the account's address failed", QString(), [this] {
        return auth_.userEmail ? QString::fromStdString(*auth_.userEmail) : QString();
    });
}

QString SignInState::mode() const {
    return answerContained<QString>(kLogTag, "Naming the login screen's mode failed", QString(),
                                    [this] { return QString::fromUtf8(modeName(mode_)); });
}

void SignInState::setEmail(const QString& email) {
    // An unchanged value emits nothing, so a field bound both ways settles instead of signalling
    // in circles.
    if (email == email_) return;
    setContained(kLogTag, "Taking the address failed", email_, email, [this] { emit formChanged(); });
}

void SignInState::setPassword(const QString& password) {
    if (password == password_) return;
    setContained(kLogTag, "Taking the password failed", password_, password, [this] { emit formChanged(); });
}

void SignInState::setAgreed(bool agreed) {
    if (agreed == agreed_) return;
    setContained(kLogTag, "Taking the agreement failed", agreed_, agreed, [this] { emit formChanged(); });
}

bool SignInState::canSubmit() const {
    // With both fields filled, no exchange running and `agreed_` false, sign-in passes and sign-up
    // does not. The password's length is not judged here; `submitUnguarded` answers a short one
    // with a message.
    return !email_.isEmpty() && !password_.isEmpty() && !auth_.isLoading &&
           (mode_ == Mode::signIn || agreed_);
}

QString SignInState::title() const {
    switch (mode_) {
        case Mode::signIn:
            return QStringLiteral("Welcome back");
        case Mode::signUp:
            return QStringLiteral("Create your account");
        case Mode::awaitingConfirmation:
            return QStringLiteral("Check your email");
    }
    // Each mode returns inside the switch. Leaving out a default lets the compiler point at a mode
    // added later without a text.
    return {};
}

QString SignInState::subtitle() const {
    switch (mode_) {
        case Mode::signIn:
            return QStringLiteral("Sign in to your Velmora account.");
        case Mode::signUp:
            return {};
        case Mode::awaitingConfirmation:
            // This text is put together at run time and may fail to allocate, so it is guarded;
            // the plain literals need no allocation.
            return answerContained<QString>(
                kLogTag, "Making the login screen's text failed", QString(), [this] {
                    return QStringLiteral("We sent a link to ") + email_ +
                           QStringLiteral(". Click it on any device and Velmora opens here by itself.");
                });
    }
    return {};
}

QString SignInState::passwordPlaceholder() const {
    if (mode_ == Mode::signUp)
        return answerContained<QString>(kLogTag, "Making the login screen's text failed", QString(), [] {
            return QStringLiteral("Password, at least %1 characters").arg(kMinimumPasswordLength);
        });
    return QStringLiteral("Password");
}

QString SignInState::submitLabel() const {
    return mode_ == Mode::signUp ? QStringLiteral("Create account") : QStringLiteral("Sign In");
}

QString SignInState::resendLabel() const {
    switch (resend_) {
        case ResendState::idle:
            return QStringLiteral("Send the email again");
        case ResendState::sending:
            return QStringLiteral("Sending");
        case ResendState::sent:
            return QStringLiteral("Sent. Check your inbox.");
        case ResendState::failed:
            return QStringLiteral("That did not send. Try again.");
    }
    return {};
}

bool SignInState::resendEnabled() const {
    // After `sent` the button stays off until `resend_` goes back to idle, which a new
    // confirmation, a change of address or `reset` does.
    return resend_ == ResendState::idle || resend_ == ResendState::failed;
}

const char* SignInState::modeName(Mode mode) {
    switch (mode) {
        case Mode::signIn:
            return "sign_in";
        case Mode::signUp:
            return "sign_up";
        case Mode::awaitingConfirmation:
            return "awaiting_confirmation";
    }
    return "";
}

void SignInState::log(const std::string& action, Mode mode, std::optional<std::string> reason,
                      std::optional<std::string> via) {
    // A funnel event that cannot go out changes nothing on the screen.
    runContained(kLogTag, "Sending a sign-in event failed", [&] {
        // Callers pass an empty text when the service gave no message; it goes out as no reason at
        // all.
        if (reason && reason->empty()) reason.reset();
        if (hooks_.telemetry) hooks_.telemetry(action, modeName(mode), reason, via);
    });
}

template <class Send>
void SignInState::event(Send&& send) {
    // An event whose texts cannot be made changes nothing on the screen.
    runContained(kLogTag, "Sending a sign-in event failed", send);
}

void SignInState::setMode(Mode mode) {
    // Returning here keeps a repeated mode from restarting the timer or ending the running wait.
    if (mode == mode_) return;
    // Leaving or entering a wait ends the one before: its quiet sign-ins no longer count.
    if (mode_ == Mode::awaitingConfirmation || mode == Mode::awaitingConfirmation) ++*wait_;
    // The counter is raised before this. The constructor's `reset` makes it 1, entering a wait
    // makes it 2 and leaving it makes it 3, so a poll attempt begun under 2 finds 3 and gives up.
    mode_ = mode;
    if (mode_ == Mode::awaitingConfirmation)
        poll_.start();
    else
        poll_.stop();
    emit formChanged();
}

void SignInState::reset() {
    email_.clear();
    password_.clear();
    agreed_ = false;
    resend_ = ResendState::idle;
    // Without a hook, setup counts as not completed and the screen opens on sign-up.
    bool completed = hooks_.setupCompleted && hooks_.setupCompleted();
    // Raised even when no wait was running, so no earlier poll attempt can match. The mode is set
    // directly because `setMode` would do nothing when it is unchanged.
    ++*wait_;
    mode_ = completed ? Mode::signIn : Mode::signUp;
    poll_.stop();
    emit formChanged();
}

void SignInState::screenShown() {
    event([this] { log("screen_shown", mode_); });
}

template <class Work>
void SignInState::pressContained(const char* failed, Work&& work) {
    // A press that throws before its exchange went to the worker leaves the screen as it was, never
    // busy with no exchange running.
    const bool wasLoading = auth_.isLoading;
    // The flag differs only when the press raised it before throwing, for example false before and
    // true now; otherwise there is nothing to take back.
    if (runContained(kLogTag, failed, work) || auth_.isLoading == wasLoading) return;
    auth_.isLoading = wasLoading;
    runContained(kLogTag, failed, [this] {
        emit authChanged();
        emit formChanged();
    });
}

void SignInState::submit() {
    pressContained("Submitting the login form failed", [this] { submitUnguarded(); });
}

void SignInState::submitUnguarded() {
    // The check reads the address as typed; the trimmed address is what is sent (and shown).
    if (!canSubmit()) return;
    // Goes through the setter so that the field on screen shows the trimmed address as well.
    // During a wait the address stays as it was submitted.
    if (mode_ != Mode::awaitingConfirmation) setEmail(email_.trimmed());
    // The worker gets copies, as the members belong to the GUI thread and may change while the
    // exchange runs.
    const std::string email = email_.toStdString();
    const std::string password = password_.toStdString();
    switch (mode_) {
        // `canSubmit` can be true during a wait, but there the sign-ins come from the timer and
        // from activation.
        case Mode::awaitingConfirmation:
            return;
        case Mode::signUp:
            // Seven emoji of two code units each have a string size of 14 but count as 7, so they
            // are turned down against the minimum of 8. Nothing is sent and the busy flag is not
            // raised.
            if (visibleLength(password_) < kMinimumPasswordLength) {
                service_.setErrorMessage("Use at least " + std::to_string(kMinimumPasswordLength) +
                                         " characters for the password.");
                // The service's change arrives queued; show it at once.
                auth_.errorMessage = service_.state().errorMessage;
                emit authChanged();
                log("signup_failed", Mode::signUp, "password too short");
                return;
            }
            log("signup_submitted", Mode::signUp);
            runSignUp(email, password);
            return;
        case Mode::signIn:
            log("signin_submitted", Mode::signIn);
            runSignIn(email, password);
            return;
    }
}

void SignInState::runSignIn(const std::string& email, const std::string& password) {
    // Busy at once, so a second submit before the service's own report is ignored.
    auth_.isLoading = true;
    emit authChanged();
    emit formChanged();
    AuthService* service = &service_;
    // The answer only logs. The screen changes, and the busy flag falls, when the service's state
    // reaches `applyAuthState`.
    inBackground(
        [service, email, password] {
            service->signIn(email, password);
            // Read on the worker right after the exchange, so the event's reason comes from the
            // service itself and not from the copy on the GUI thread.
            return service->state();
        },
        [this](const AuthState& after) {
            if (after.isAuthenticated)
                log("signed_in", Mode::signIn, std::nullopt, std::string("password"));
            else
                log("signin_failed", Mode::signIn, after.errorMessage.value_or(""));
        },
        [service] { return service->state(); });
}

void SignInState::runSignUp(const std::string& email, const std::string& password) {
    auth_.isLoading = true;
    emit authChanged();
    emit formChanged();
    AuthService* service = &service_;
    using Outcome = AuthService::SignUpOutcome;
    inBackground(
        [service, email, password] {
            Outcome outcome = service->signUp(email, password);
            return std::make_pair(outcome, service->state());
        },
        [this](const std::pair<Outcome, AuthState>& result) {
            const Outcome outcome = result.first;
            const AuthState& after = result.second;
            switch (outcome) {
                case Outcome::ConfirmationSent:
                    // The event goes first and cannot hold the screen back.
                    event([&] { log("confirmation_sent", Mode::signUp); });
                    resend_ = ResendState::idle;
                    // Starts the timer. The address and password stay in their fields because the
                    // quiet sign-ins read them from there.
                    setMode(Mode::awaitingConfirmation);
                    emit formChanged();
                    break;
                case Outcome::SignedIn:
                    log("signed_in", Mode::signUp, std::nullopt, std::string("signup"));
                    break;
                case Outcome::SignedInExisting:
                    log("signed_in", Mode::signUp, std::nullopt, std::string("existing_account"));
                    break;
                case Outcome::ExistingAccount:
                    event([&] { log("signup_failed", Mode::signUp, after.errorMessage.value_or("")); });
                    // The address stays for signing in to the account that already exists; only
                    // the password has to be typed again.
                    setPassword({});
                    setMode(Mode::signIn);
                    log("mode_switched", Mode::signIn);
                    break;
                case Outcome::Failed:
                    log("signup_failed", Mode::signUp, after.errorMessage.value_or(""));
                    break;
            }
        },
        [service] { return std::make_pair(Outcome::Failed, service->state()); });
}

void SignInState::switchMode() {
    pressContained("Switching the login screen's mode failed", [this] { switchModeUnguarded(); });
}

void SignInState::switchModeUnguarded() {
    service_.setErrorMessage(std::nullopt);
    // Cleared here as well as in the service, so the old message leaves the screen without waiting
    // for the service's report.
    auth_.errorMessage.reset();
    // From a wait this leads to sign-in, and `setMode` then ends the wait and its timer.
    setMode(mode_ == Mode::signIn ? Mode::signUp : Mode::signIn);
    emit authChanged();
    // `mode_` is read after the switch, so the event names the mode just entered.
    log("mode_switched", mode_);
}

void SignInState::resendConfirmation() {
    // Ignores a second press while one is being sent or after one was sent.
    if (!resendEnabled()) return;
    // A resend that cannot be sent off ends as one that did not send.
    runOrFail(
        kLogTag, "Sending the confirmation again failed",
        [this] {
            // Set before the job starts, so the button is off at once. The job's answer then sets
            // `sent` or `failed`, and a job that throws counts as `failed`.
            resend_ = ResendState::sending;
            emit formChanged();
            AuthService* service = &service_;
            inBackground(
                [service, email = email_.toStdString()] { return service->resendConfirmation(email); },
                [this](bool sent) {
                    resend_ = sent ? ResendState::sent : ResendState::failed;
                    emit formChanged();
                    log("resend_confirmation", Mode::awaitingConfirmation, sent ? "sent" : "failed");
                },
                [] { return false; });
        },
        [this](std::exception_ptr) {
            resend_ = ResendState::failed;
            emit formChanged();
        });
}

void SignInState::useDifferentEmail() {
    pressContained("Changing the address failed", [this] { useDifferentEmailUnguarded(); });
}

void SignInState::useDifferentEmailUnguarded() {
    log("different_email", Mode::awaitingConfirmation);
    service_.setErrorMessage(std::nullopt);
    auth_.errorMessage.reset();
    resend_ = ResendState::idle;
    // The address, password and agreement stay as typed, ready to be corrected.
    setMode(Mode::signUp);
    emit authChanged();
    // `setMode` is silent when the mode was already sign-up, and the resend label still has to
    // follow `resend_`.
    emit formChanged();
}

void SignInState::forgotPassword() {
    event([this] { log("forgot_password", mode_); });
    openURL(kForgotURL);
}

void SignInState::openTerms() {
    openURL(kTermsURL);
}

void SignInState::openPrivacyPolicy() {
    openURL(kPrivacyURL);
}

void SignInState::openURL(const char* url) {
    runContained(kLogTag, "Opening a web page failed", [&] {
        if (hooks_.openURL) hooks_.openURL(url);
    });
}

void SignInState::signOut() {
    // Called directly and not through the pool. The form is cleared when the signed-out state
    // arrives in `applyAuthState`.
    service_.signOut();
}

void SignInState::applicationBecameActive() {
    // Leaves the timer alone: the poll keeps its own rhythm beside this extra attempt.
    if (mode_ == Mode::awaitingConfirmation && !auth_.isAuthenticated) quietSignIn(false);
}

void SignInState::quietSignIn(bool forPoll) {
    // A poll's attempt that cannot be sent off leaves the wait going: the next one is scheduled.
    runOrFail(
        kLogTag, "Starting a quiet sign-in failed", [&] { quietSignInUnguarded(forPoll); },
        [&](std::exception_ptr) {
            if (forPoll && mode_ == Mode::awaitingConfirmation && !auth_.isAuthenticated) poll_.start();
        });
}

void SignInState::quietSignInUnguarded(bool forPoll) {
    AuthService* service = &service_;
    // The number is fixed at the start, while the job shares the counter itself. It can thus
    // compare the two on its own thread without touching this object.
    const int wait = wait_->load();
    // The poll's attempt belongs to its wait and ends with it; an activation's attempt runs to its
    // end whatever the screen does meanwhile.
    inBackground(
        [service, counter = wait_, wait, forPoll, email = email_.toStdString(),
         password = password_.toStdString()] {
            // The service asks this to learn whether to go on. For an activation the answer is
            // true throughout; for a poll it turns false once the counter has moved.
            return service->signInQuietly(email, password,
                                          [&] { return !forPoll || counter->load() == wait; });
        },
        [this, forPoll, wait](bool signedIn) {
            if (signedIn)
                log("signed_in", Mode::awaitingConfirmation, std::nullopt, std::string("confirmation"));
            // The timer is single-shot, so a poll that did not sign in has to start it again. An
            // attempt from an earlier wait must not, as that would restart the countdown of the
            // current wait.
            if (forPoll && !signedIn && wait_->load() == wait && mode_ == Mode::awaitingConfirmation &&
                !auth_.isAuthenticated)
                poll_.start();
        },
        [] { return false; });
}

}  // namespace velmora
