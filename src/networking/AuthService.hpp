#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/Clock.hpp"
#include "platform/HttpClient.hpp"
#include "platform/MainExecutor.hpp"

namespace velmora {

// What the sign-in screen shows of the sign-in service.
struct AuthState {
    bool isAuthenticated = false;
    bool isLoading = false;  // a sign-in or sign-up is running
    std::optional<std::string> userEmail;
    std::optional<std::string> errorMessage;  // the last error of a sign-in or sign-up

    bool operator==(const AuthState&) const = default;
};

// Where the sign-in service lives; constants of the build, replaced by tests.
struct AuthServiceConfig {
    std::string supabaseURL = "https://auth.velmora.app";
    // The publishable key of the sign-in service: public by design, it only names the project.
    std::string supabaseAnonKey = "sb_publishable_VelmoraDesktopClientKey_2026v01";
    // Where the service leads the user after the sign-up e-mail has been confirmed.
    std::string signUpRedirectURL = "https://velmora.app/auth/confirmed";
    // The backend's e-mail pre-check; empty means the backend's own address.
    std::string validateEmailURL;
    Clock::Duration requestTimeout = Clock::seconds(60);
};

// Sign-in / sign-up against the hosted auth service. Persists access and refresh tokens in the
// token file, supplies a valid access token to backend calls, and deduplicates concurrent refreshes
// into a single exchange.
//
// Callable from any thread: each exchange runs on the calling thread, so the main thread never waits
// for the network. The state is guarded here; every change of it is delivered to the change callback
// on the main thread.
class AuthService {
  public:
    enum class SignUpOutcome {
        ConfirmationSent,  // account created; the service sent a confirmation e-mail
        SignedIn,          // account created and signed in at once
        SignedInExisting,  // the address had an account and the password opened it
        ExistingAccount,   // the address has an account the password does not open
        Failed,            // `errorMessage` says why
    };

    // Loads the stored tokens; with an access token on file the user starts signed in and a refresh
    // starts at once (callers arriving meanwhile share it).
    AuthService(HttpClient& http, Clock& clock, MainExecutor& mainExecutor, AuthServiceConfig config = {});
    ~AuthService();
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    AuthState state() const;
    // Called on the main thread after every change of the state; a change made before it was set
    // (by the start-up refresh) is delivered once it is.
    void setOnChange(std::function<void(const AuthState&)> callback);

    // Access token for a request. Refreshes it if it expires in under a minute; if that fails, falls
    // back to the current token. nullopt when signed out.
    std::optional<std::string> getValidToken();
    // Single-flight refresh (concurrent callers share one request). Yields the new token; the old
    // one if the service was unreachable; nullopt without a refresh token or on rejection.
    std::optional<std::string> refreshTokenIfNeeded();

    void signIn(const std::string& email, const std::string& password);
    SignUpOutcome signUp(const std::string& email, const std::string& password);
    // A sign-in that leaves the busy flag and the error alone; true when new tokens were stored.
    // `stillWanted`, when given, is asked after the service answered: when it says no, the answer
    // is thrown away and nothing is stored (the caller has moved on while the exchange ran).
    bool signInQuietly(const std::string& email, const std::string& password,
                       const std::function<bool()>& stillWanted = {});
    // True when the service answered 200.
    bool resendConfirmation(const std::string& email);
    // Never throws: a sign-out that fails for memory keeps the session and the state, and is logged.
    void signOut() noexcept;
    // Gives up the exchange under way and every later one, as they stand when the application quits
    // (a refresh given up keeps the session, as an unreachable service does): quitting never waits
    // for the sign-in service.
    void abandonExchanges();
    // The sign-in screen's own messages (a refused short password) and their clearing.
    void setErrorMessage(std::optional<std::string> message);

    // The claims of a JSON Web Token (its payload object); nothing for anything else. The signature
    // is not checked: the claims are read for display and expiry only.
    static std::optional<nlohmann::json> decodeJWTPayload(std::string_view token);
    static std::optional<std::string> emailFromJWT(std::string_view token);

  private:
    using Flight = std::shared_future<std::optional<std::string>>;

    // Runs or joins the shared refresh. `seen` is the access token the caller found expired: when
    // the stored token has been replaced by a valid one since, that one is returned and no exchange
    // starts.
    std::optional<std::string> refresh(const std::optional<std::string>& seen);
    // performRefresh that never throws: a failure inside counts as a refresh that produced nothing.
    std::optional<std::string> performRefreshSafely() noexcept;
    std::optional<std::string> performRefresh();
    bool isTokenExpired(std::string_view token) const;
    // Stores a new token pair in one replacement and marks the user signed in.
    void saveSession(const std::string& accessToken, const std::string& refreshToken,
                     const std::optional<std::string>& email);
    // Removes both tokens from the token file's contents.
    static void removeTokens(std::map<std::string, std::string>& tokenFile);
    // Marks the user signed out, once the tokens left the file.
    void publishSignedOut() noexcept;
    HttpRequest request(const std::string& url, const nlohmann::json& body, bool withApiKey) const;
    HttpResult post(const std::string& url, const nlohmann::json& body, bool withApiKey);
    // The exchange, or nothing when it threw (logged): a transport failure to the caller.
    std::optional<HttpResult> exchange(const HttpRequest& outgoing);
    HttpRequest passwordGrant(const std::string& email, const std::string& password) const;
    SignUpOutcome signUpSteps(const std::string& email, const std::string& password, std::string& error);
    // Ends a sign-in or a sign-up: no longer busy, and `error` (when there is one) shown.
    void endBusy(std::string& error) noexcept;
    // Applies `change` to the state and tells the listener of the state after it.
    template <class Change>
    void mutate(Change&& change);
    // mutate for a change that cannot throw, contained: the change lands and the listener is told,
    // once more when memory ran out telling it the first time.
    template <class Change>
    void publish(Change&& change) noexcept;

    HttpClient& http_;
    Clock& clock_;
    MainExecutor& main_;
    const AuthServiceConfig config_;

    mutable std::mutex mutex_;  // the state and the change callback
    AuthState state_;
    std::function<void(const AuthState&)> onChange_;
    bool changedUnheard_ = false;  // the state changed while no change callback was set
    // Guards the flight. Taken before the token file's lock (never inside a token-file update), so
    // the stored token can be read while it is held.
    std::mutex flightMutex_;
    std::optional<Flight> refreshInFlight_;
    std::atomic<bool> abandoned_{false};
    std::thread startupRefresh_;
};

}  // namespace velmora
