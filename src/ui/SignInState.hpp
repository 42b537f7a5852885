#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "networking/AuthService.hpp"

namespace velmora {

// The sign-in gate and the login screen's state: whether the window shows the application or the
// login screen, and the screen's mode (sign in, create an account, wait for the confirmation
// mail), fields, derived texts and actions. Lives on the GUI thread; every exchange with the
// sign-in service runs on a worker of its own and reports back on the GUI thread. The service's
// state reaches it through `applyAuthState`, which the service's owner forwards.
class SignInState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY authChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY authChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY authChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY authChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY formChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(bool agreed READ agreed WRITE setAgreed NOTIFY formChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY formChanged)
    Q_PROPERTY(QString title READ title NOTIFY formChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY formChanged)
    Q_PROPERTY(QString passwordPlaceholder READ passwordPlaceholder NOTIFY formChanged)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY formChanged)
    Q_PROPERTY(QString resendLabel READ resendLabel NOTIFY formChanged)
    Q_PROPERTY(bool resendEnabled READ resendEnabled NOTIFY formChanged)

  public:
    enum class Mode { signIn, signUp, awaitingConfirmation };
    enum class ResendState { idle, sending, sent, failed };

    static constexpr int kMinimumPasswordLength = 8;
    static constexpr int kConfirmationPollSeconds = 15;
    static constexpr const char* kForgotURL = "https://velmora.app/reset-password";
    static constexpr const char* kTermsURL = "https://velmora.app/terms";
    static constexpr const char* kPrivacyURL = "https://velmora.app/privacy";

    struct Hooks {
        // One sign-in funnel event: action, mode name, optional reason, optional way of sign-in.
        std::function<void(const std::string&, const std::string&, const std::optional<std::string>&,
                           const std::optional<std::string>&)>
            telemetry;
        // Whether setup was ever completed on this machine (decides the first mode).
        std::function<bool()> setupCompleted;
        // Opens a web address in the default browser.
        std::function<void(const std::string&)> openURL;
    };

    SignInState(AuthService& auth, Hooks hooks, QObject* parent = nullptr);
    ~SignInState() override;

    // The service's state, delivered on the GUI thread.
    void applyAuthState(const AuthState& state);
    // The pause between two quiet sign-ins while waiting for the confirmation.
    void setConfirmationPollInterval(std::chrono::milliseconds interval);

    bool isAuthenticated() const { return auth_.isAuthenticated; }
    bool isLoading() const { return auth_.isLoading; }
    QString errorMessage() const;
    QString userEmail() const;
    QString mode() const;
    Mode modeValue() const { return mode_; }
    ResendState resendState() const { return resend_; }
    QString email() const { return email_; }
    QString password() const { return password_; }
    bool agreed() const { return agreed_; }
    void setEmail(const QString& email);
    void setPassword(const QString& password);
    void setAgreed(bool agreed);
    bool canSubmit() const;
    QString title() const;
    QString subtitle() const;
    QString passwordPlaceholder() const;
    QString submitLabel() const;
    QString resendLabel() const;
    bool resendEnabled() const;

    static const char* modeName(Mode mode);

    // The login screen came on screen (sends its event).
    Q_INVOKABLE void screenShown();
    Q_INVOKABLE void submit();
    Q_INVOKABLE void switchMode();
    Q_INVOKABLE void resendConfirmation();
    Q_INVOKABLE void useDifferentEmail();
    Q_INVOKABLE void forgotPassword();
    Q_INVOKABLE void openTerms();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void signOut();
    // The application became active: while waiting for the confirmation, try a quiet sign-in now.
    Q_INVOKABLE void applicationBecameActive();

  signals:
    void authChanged();
    void formChanged();

  private:
    // Runs a press so that nothing it throws goes further; the busy state it began ends.
    template <class Work>
    void pressContained(const char* failed, Work&& work);
    void applyAuthStateUnguarded(const AuthState& state);
    void submitUnguarded();
    void switchModeUnguarded();
    void useDifferentEmailUnguarded();
    void openURL(const char* url);
    // Sends a funnel event (`send` calls `log`) so that nothing it throws goes further.
    template <class Send>
    void event(Send&& send);
    void quietSignInUnguarded(bool forPoll);
    void setMode(Mode mode);
    // Starts the login screen afresh, as after a sign-out.
    void reset();
    void log(const std::string& action, Mode mode, std::optional<std::string> reason = {},
             std::optional<std::string> via = {});
    void runSignIn(const std::string& email, const std::string& password);
    void runSignUp(const std::string& email, const std::string& password);
    // A quiet sign-in with the typed address and password: the poll's (given up when its wait ends;
    // the next attempt is scheduled once it has ended) or an activation's (never given up).
    void quietSignIn(bool forPoll);
    // Runs `work` on the worker and `done` with its result on the GUI thread; when `work` throws,
    // `done` gets what `failed` gives instead.
    template <class Work, class Done, class Failed>
    void inBackground(Work work, Done done, Failed failed);

    AuthService& service_;
    Hooks hooks_;
    AuthState auth_;
    Mode mode_ = Mode::signIn;
    ResendState resend_ = ResendState::idle;
    QString email_;
    QString password_;
    bool agreed_ = false;
    QTimer poll_;
    // Counts the confirmation waits; a quiet sign-in belongs to the wait it was started in.
    std::shared_ptr<std::atomic<int>> wait_ = std::make_shared<std::atomic<int>>(0);
    QThreadPool workers_;  // last: waits for running exchanges before the state above goes
};

}  // namespace velmora
