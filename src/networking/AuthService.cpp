#include "networking/AuthService.hpp"

#include "base/Base64.hpp"
#include "base/Json.hpp"
#include "base/ReadOnlyFolders.hpp"
#include "base/ScopeExit.hpp"
#include "base/Text.hpp"
#include "base/ThreadStart.hpp"
#include "networking/Backend.hpp"
#include "networking/KeychainStore.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

using Json = nlohmann::json;

std::optional<std::string> stringMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The reply body when it is a JSON object.
// The caller dismantles it before it dies.
std::optional<Json> objectBody(const HttpResponse& response) {
    auto parsed = json::parse(response.body);
    if (parsed && parsed->is_object()) return parsed;
    json::dismantle(parsed);
    return std::nullopt;
}

struct TokenPair {
    std::string access;
    std::string refresh;
};

std::optional<TokenPair> tokenPair(const Json& object) {
    auto access = stringMember(object, "access_token");
    auto refresh = stringMember(object, "refresh_token");
    if (!access || !refresh) return std::nullopt;
    return TokenPair{*access, *refresh};
}

std::optional<std::string> find(const KeychainStore::Contents& contents, const char* key) {
    auto it = contents.find(key);
    if (it == contents.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> storedAccessToken() {
    return KeychainStore::read(KeychainStore::kAccessTokenKey);
}

// The e-mail of the "user" object of a password-grant reply, else the address the user typed.
std::string replyEmail(const Json& reply, const std::string& typed) {
    auto user = reply.find("user");
    if (user != reply.end() && user->is_object())
        if (auto email = stringMember(*user, "email")) return *email;
    return typed;
}

}  // namespace

AuthService::AuthService(HttpClient& http, Clock& clock, MainExecutor& mainExecutor, AuthServiceConfig config)
    : http_(http), clock_(clock), main_(mainExecutor), config_(std::move(config)) {
    auto access = storedAccessToken();
    if (!access) return;
    // The token's expiry is not checked here: the refresh below settles it.
    state_.isAuthenticated = true;
    state_.userEmail = emailFromJWT(*access);
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    refreshInFlight_ = promise->get_future().share();
    // Without a thread for it the user stays signed in on the stored token, and the next request that
    // needs a fresh one refreshes it.
    const bool started = runContained("AuthService", "The start-up refresh did not start", [&] {
        startupRefresh_ = startThread([this, promise] {
            promise->set_value(performRefreshSafely());
            std::lock_guard lock(flightMutex_);
            refreshInFlight_.reset();
        });
    });
    if (!started) refreshInFlight_.reset();
}

AuthService::~AuthService() {
    if (startupRefresh_.joinable()) startupRefresh_.join();
}

void AuthService::abandonExchanges() {
    abandoned_ = true;
}

AuthState AuthService::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void AuthService::setOnChange(std::function<void(const AuthState&)> callback) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(callback);
    // The start-up refresh runs from construction on and may have changed the state before anyone
    // listened (a refused session signed out): the listener hears of it now, or it would go on
    // showing the state it read at first.
    if (changedUnheard_ && onChange_) {
        changedUnheard_ = false;
        main_.post([callback = onChange_, after = state_] { callback(after); });
    }
}

template <class Change>
void AuthService::mutate(Change&& change) {
    std::lock_guard lock(mutex_);
    // The change is made whatever telling of it costs: a state that could not be compared counts as
    // changed, and a listener that memory running out kept from hearing of a change hears of the
    // whole state with the next one.
    std::optional<AuthState> before;
    try {
        before.emplace(state_);
    } catch (const std::bad_alloc&) {
        // Told as a change below.
    }
    change(state_);
    if (before && state_ == *before && !changedUnheard_) return;
    changedUnheard_ = true;
    if (!onChange_) return;
    // Posted under the lock so that observers see the changes in the order they happened.
    main_.post([callback = onChange_, after = state_] { callback(after); });
    changedUnheard_ = false;
}

template <class Change>
void AuthService::publish(Change&& change) noexcept {
    if (runContained("AuthService", "Telling of a sign-in change failed", [&] { mutate(change); })) return;
    // The change was made; the listener is told once more.
    runContained("AuthService", "Telling of a sign-in change failed", [&] { mutate([](AuthState&) {}); });
}

std::optional<std::string> AuthService::getValidToken() {
    auto access = storedAccessToken();
    if (!access) {
        mutate([](AuthState& s) { s.isAuthenticated = false; });
        return std::nullopt;
    }
    if (!isTokenExpired(*access)) return access;
    if (auto fresh = refresh(access)) return fresh;
    return access;
}

std::optional<std::string> AuthService::refreshTokenIfNeeded() {
    return refresh(std::nullopt);
}

std::optional<std::string> AuthService::refresh(const std::optional<std::string>& seen) {
    std::shared_ptr<std::promise<std::optional<std::string>>> promise;
    Flight flight;
    {
        std::lock_guard lock(flightMutex_);
        if (refreshInFlight_) {
            flight = *refreshInFlight_;
        } else {
            // A refresh may have finished between the caller's read and this lock: its token is
            // stored before its flight is cleared, so the file now tells.
            if (seen) {
                auto stored = storedAccessToken();
                if (stored && stored != seen && !isTokenExpired(*stored)) return stored;
            }
            promise = std::make_shared<std::promise<std::optional<std::string>>>();
            flight = promise->get_future().share();
            refreshInFlight_ = flight;
        }
    }
    if (!promise) return flight.get();
    // The result is published before the flight is cleared, so a caller arriving in between joins
    // this refresh instead of starting another one.
    promise->set_value(performRefreshSafely());
    {
        std::lock_guard lock(flightMutex_);
        refreshInFlight_.reset();
    }
    return flight.get();
}

std::optional<std::string> AuthService::performRefreshSafely() noexcept {
    std::optional<std::string> token;
    runContained("AuthService", "Token refresh failed", [&] { token = performRefresh(); });
    return token;
}

std::optional<std::string> AuthService::performRefresh() {
    auto sent = find(KeychainStore::readAll(), KeychainStore::kRefreshTokenKey);
    if (!sent) {
        mutate([](AuthState& s) { s.isAuthenticated = false; });
        return std::nullopt;
    }
    // The service hands out a new refresh token and retires the old one. A run that only reads the
    // profile (another running Velmora holds it) leaves the renewal to that run: renewing here would
    // retire the token the other run holds and sign it out. A run that holds the profile sends the
    // refresh even when the token file cannot take the new pair: the renewed access token serves this
    // call, and the next refresh, refused for the retired token, signs out where the user sees it.
    if (!writableAt(KeychainStore::storeURL())) return storedAccessToken();
    HttpResult result = post(config_.supabaseURL + "/auth/v1/token?grant_type=refresh_token",
                             Json{{"refresh_token", *sent}}, true);
    // Unreachable service (or the exchange given up at quit), no answer, rate limit or server
    // trouble: the session stays and a later call tries again.
    if (!result.ok()) return storedAccessToken();
    const int status = result.response().status;
    if (status < 100 || status == 429 || status > 499) return storedAccessToken();
    // Any other answer but both new tokens in a JSON object under 200 means the session cannot be
    // renewed: the refresh token is revoked or unknown, or the reply is not the service's.
    std::optional<TokenPair> pair;
    if (status == 200)
        if (auto reply = objectBody(result.response())) pair = tokenPair(*reply);

    // Act only while the file still holds the refresh token that was sent: the user may have signed
    // out, or in as someone else, while the exchange ran.
    // The renewed session is published only once its save was made: a save that throws leaves the
    // state as it was.
    std::optional<std::string> email;
    bool applied = KeychainStore::update(
        [&](KeychainStore::Contents& c) {
            if (find(c, KeychainStore::kRefreshTokenKey) != sent) return false;
            if (pair) {
                c[KeychainStore::kAccessTokenKey] = pair->access;
                c[KeychainStore::kRefreshTokenKey] = pair->refresh;
                email = emailFromJWT(pair->access);
            } else {
                removeTokens(c);
            }
            return true;
        },
        [&] {
            // The file first, then the state, as a sign-out does.
            if (!pair) return publishSignedOut();
            publish([&](AuthState& s) {
                s.isAuthenticated = true;
                if (email) s.userEmail = std::move(email);
            });
        });
    if (!applied) return storedAccessToken();
    if (pair) return pair->access;
    return std::nullopt;
}

void AuthService::saveSession(const std::string& accessToken, const std::string& refreshToken,
                              const std::optional<std::string>& email) {
    // Signed in only once the save was made: a save that throws (memory running out) leaves the
    // state as it was, so the gate never opens on a session that was not kept. Once it was made, the
    // state follows the file whatever memory is left: the address is copied before the save and moved
    // in after it. A write that fails without a throw is logged by the store and otherwise ignored.
    std::optional<std::string> shownEmail = email;
    KeychainStore::update(
        [&](KeychainStore::Contents& c) {
            c[KeychainStore::kAccessTokenKey] = accessToken;
            c[KeychainStore::kRefreshTokenKey] = refreshToken;
            return true;
        },
        [&] {
            publish([&](AuthState& s) {
                s.isAuthenticated = true;
                s.errorMessage.reset();
                s.userEmail = std::move(shownEmail);
            });
        });
}

void AuthService::signIn(const std::string& email, const std::string& password) {
    std::string error;
    // On every way out the sign-in ends: no longer busy, and its error shown.
    ScopeExit finish([&] { endBusy(error); });
    runOrFail(
        "AuthService", "Sign-in failed",
        [&] {
            mutate([](AuthState& s) {
                s.isLoading = true;
                s.errorMessage.reset();
            });
            const auto result = exchange(passwordGrant(email, password));
            std::optional<Json> reply;
            const json::DismantleOnExit replyGoes(reply);
            if (!result || !result->ok()) {
                error = "Network error. Check your connection.";
            } else if (result->response().status < 100) {
                error = "No response from server.";
            } else if (reply = objectBody(result->response()); !reply) {
                error = "Invalid response.";
            } else if (result->response().status == 200) {
                if (auto pair = tokenPair(*reply))
                    saveSession(pair->access, pair->refresh, replyEmail(*reply, email));
                else
                    error = "Missing tokens in response.";
            } else {
                error = stringMember(*reply, "error_description")
                            .value_or(stringMember(*reply, "msg").value_or("Sign in failed."));
            }
        },
        [&](std::exception_ptr) { error = "Sign in failed."; });
}

bool AuthService::signInQuietly(const std::string& email, const std::string& password,
                                const std::function<bool()>& stillWanted) {
    // A throw anywhere is a sign-in that did not happen, as a failed exchange is.
    bool signedIn = false;
    runContained("AuthService", "Quiet sign-in failed", [&] {
        const auto result = exchange(passwordGrant(email, password));
        if (!result || !result->ok() || result->response().status != 200) return;
        auto reply = objectBody(result->response());
        const json::DismantleOnExit replyGoes(reply);
        if (!reply) return;
        auto pair = tokenPair(*reply);
        if (!pair) return;
        if (stillWanted && !stillWanted()) return;
        saveSession(pair->access, pair->refresh, replyEmail(*reply, email));
        signedIn = true;
    });
    return signedIn;
}

AuthService::SignUpOutcome AuthService::signUp(const std::string& email, const std::string& password) {
    SignUpOutcome outcome = SignUpOutcome::Failed;
    std::string error;
    // On every way out the sign-up ends: no longer busy, and its error shown.
    ScopeExit finish([&] { endBusy(error); });
    runOrFail(
        "AuthService", "Sign-up failed",
        [&] {
            mutate([](AuthState& s) {
                s.isLoading = true;
                s.errorMessage.reset();
            });
            outcome = signUpSteps(email, password, error);
        },
        [&](std::exception_ptr) {
            outcome = SignUpOutcome::Failed;
            error = "Sign up failed.";
        });
    return outcome;
}

AuthService::SignUpOutcome AuthService::signUpSteps(const std::string& email, const std::string& password,
                                                    std::string& error) {
    auto failed = [&](std::string text) {
        error = std::move(text);
        return SignUpOutcome::Failed;
    };
    // The pre-check only ever stops a sign-up with the backend's own explanation; its failures
    // don't, a throw included.
    std::optional<std::string> refusal;
    runContained("AuthService", "The e-mail pre-check failed", [&] {
        const std::string checkURL =
            config_.validateEmailURL.empty() ? Backend::validateEmailURL() : config_.validateEmailURL;
        Json body = Json::object();
        const json::DismantleOnExit bodyGoes(body);
        body["email"] = email;
        const auto check = exchange(request(checkURL, body, false));
        if (!check || !check->ok()) return;
        auto reply = objectBody(check->response());
        const json::DismantleOnExit replyGoes(reply);
        if (reply) {
            auto ok = reply->find("ok");
            auto issue = stringMember(*reply, "issue");
            if (ok != reply->end() && ok->is_boolean() && !ok->get<bool>() && issue) refusal = *issue;
        }
    });
    if (refusal) return failed(*refusal);

    Json body = Json::object();
    const json::DismantleOnExit bodyGoes(body);
    body["email"] = email;
    body["password"] = password;
    body["data"] = Json::object();
    body["data"]["signup_source"] = "app";
    const auto result = exchange(request(
        config_.supabaseURL + "/auth/v1/signup?redirect_to=" + config_.signUpRedirectURL, body, true));
    if (!result || !result->ok()) return failed("Network error. Check your connection.");
    auto reply = result->response().status < 100 ? std::nullopt : objectBody(result->response());
    const json::DismantleOnExit replyGoes(reply);
    if (!reply) return failed("No response from server.");
    if (result->response().status != 200) {
        return failed(stringMember(*reply, "msg")
                          .value_or(stringMember(*reply, "error_description").value_or("Sign up failed.")));
    }
    if (auto pair = tokenPair(*reply)) {
        saveSession(pair->access, pair->refresh, email);
        return SignUpOutcome::SignedIn;
    }
    auto identities = reply->find("identities");
    if (identities != reply->end() && identities->is_array() && identities->empty()) {
        // Sign-up rejected because the e-mail is already registered.
        if (signInQuietly(email, password)) return SignUpOutcome::SignedInExisting;
        error = "That email already has an account. Enter its password to sign in.";
        return SignUpOutcome::ExistingAccount;
    }
    return SignUpOutcome::ConfirmationSent;
}

bool AuthService::resendConfirmation(const std::string& email) {
    // A throw is a request that did not go through, as a failed exchange is.
    bool sent = false;
    runContained("AuthService", "Resending the confirmation failed", [&] {
        const auto result =
            exchange(request(config_.supabaseURL + "/auth/v1/resend?redirect_to=" + config_.signUpRedirectURL,
                             Json{{"type", "signup"}, {"email", email}}, true));
        sent = result && result->ok() && result->response().status == 200;
    });
    return sent;
}

void AuthService::endBusy(std::string& error) noexcept {
    // No longer busy on every way out: the flag and the moved text cannot fail.
    publish([&](AuthState& s) {
        s.isLoading = false;
        if (!error.empty()) s.errorMessage = std::move(error);
    });
}

void AuthService::setErrorMessage(std::optional<std::string> message) {
    mutate([&](AuthState& s) { s.errorMessage = std::move(message); });
}

void AuthService::signOut() noexcept {
    // The file first, then the state: a write that throws leaves both as they were (logged), so the
    // screen never shows signed out while the next start would be signed in.
    runContained("AuthService", "Sign-out failed", [&] {
        KeychainStore::update(
            [](KeychainStore::Contents& c) {
                removeTokens(c);
                return true;
            },
            [&] { publishSignedOut(); });
    });
}

void AuthService::removeTokens(std::map<std::string, std::string>& tokenFile) {
    tokenFile.erase(KeychainStore::kAccessTokenKey);
    tokenFile.erase(KeychainStore::kRefreshTokenKey);
}

void AuthService::publishSignedOut() noexcept {
    publish([](AuthState& s) {
        s.isAuthenticated = false;
        s.userEmail.reset();
    });
}

HttpRequest AuthService::passwordGrant(const std::string& email, const std::string& password) const {
    Json body = Json::object();
    const json::DismantleOnExit bodyGoes(body);
    body["email"] = email;
    body["password"] = password;
    return request(config_.supabaseURL + "/auth/v1/token?grant_type=password", body, true);
}

HttpRequest AuthService::request(const std::string& url, const Json& body, bool withApiKey) const {
    HttpRequest out;
    out.method = "POST";
    out.url = url;
    out.timeout = config_.requestTimeout;
    out.headers.set("Content-Type", "application/json");
    if (withApiKey) out.headers.set("apikey", config_.supabaseAnonKey);
    out.body = json::dumpCompact(body);
    // Given up at quit: a refresh under way then keeps the session as an unreachable service does.
    out.cancelled = [this] { return abandoned_.load(); };
    return out;
}

HttpResult AuthService::post(const std::string& url, const Json& body, bool withApiKey) {
    return http_.send(request(url, body, withApiKey));
}

std::optional<HttpResult> AuthService::exchange(const HttpRequest& outgoing) {
    std::optional<HttpResult> result;
    runContained("AuthService", "The exchange failed", [&] { result.emplace(http_.send(outgoing)); });
    return result;
}

std::optional<Json> AuthService::decodeJWTPayload(std::string_view token) {
    std::vector<std::string> pieces;
    for (auto& piece : text::split(token, "."))
        if (!piece.empty()) pieces.push_back(std::move(piece));
    if (pieces.size() != 3) return std::nullopt;
    // Issuers write the payload in either alphabet, padded or not: map it onto the standard one and
    // pad it out, so padding beyond what its length needs leaves it unreadable.
    std::string payload = std::move(pieces[1]);
    for (char& c : payload) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    payload.append((4 - payload.size() % 4) % 4, '=');
    auto bytes = decodeBase64Strict(payload, Base64Variant::Standard);
    if (!bytes) return std::nullopt;
    auto claims = json::parse(*bytes);
    if (!claims || !claims->is_object()) return std::nullopt;
    return claims;
}

std::optional<std::string> AuthService::emailFromJWT(std::string_view token) {
    auto claims = decodeJWTPayload(token);
    if (!claims) return std::nullopt;
    if (auto email = stringMember(*claims, "email"); email && !email->empty()) return email;
    auto meta = claims->find("user_metadata");
    if (meta != claims->end() && meta->is_object())
        if (auto email = stringMember(*meta, "email"); email && !email->empty()) return email;
    return std::nullopt;
}

bool AuthService::isTokenExpired(std::string_view token) const {
    auto claims = decodeJWTPayload(token);
    if (!claims) return true;
    auto exp = claims->find("exp");
    if (exp == claims->end()) return true;
    auto seconds = json::finiteNumber(*exp);
    if (!seconds) return true;
    double now = std::chrono::duration<double>(clock_.wallNow().time_since_epoch()).count();
    return *seconds - 60 < now;
}

}  // namespace velmora
