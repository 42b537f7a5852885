/*
 * Plays a sign-in service in memory: password and refresh grants, sign-up and resend, with test
 * controls over users, token lifetime and timing. A request is recorded and counted, then checked
 * for its API key, then answered from the path's queue or, if that is empty, by the endpoint's own
 * logic. Server threads and test calls share the state under one mutex, and the helpers that issue
 * tokens expect it to be held already. Token times follow the wall clock, while delayed
 * confirmations follow the clock's now().
 */
#include "sim/standins/StandInSignIn.hpp"

#include <sodium.h>

#include "base/Json.hpp"

namespace velmora::sim {

using Json = nlohmann::json;

namespace {

// The length libsodium reports includes a terminating NUL, so the text is cut at the first one: 3
// bytes need a buffer of 5 and leave 4 characters.
std::string base64Url(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.find('\0'));
    return out;
}

// A missing field, a value that is not a string and a body that is not an object all give an empty
// string, so callers need no checks of their own.
std::string stringField(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ScriptedReply grantError(const std::string& description) {
    return ScriptedReply::json({{"error", "invalid_grant"}, {"error_description", description}}, 400);
}

}  // namespace

// Nothing is signed; the third part is a fixed word. The base64url alphabet has no dot, so the two
// dots always separate the parts, which isValidAccessToken relies on.
std::string StandInSignIn::makeJwt(const Json& claims) {
    return base64Url(R"({"alg":"none","typ":"JWT"})") + "." + base64Url(claims.dump()) + ".unsigned";
}

StandInSignIn::StandInSignIn(const Clock& clock) : clock_(clock) {
    // Started in the constructor body, when the other members are ready, because requests may
    // reach answer from this point on.
    server_ = std::make_unique<StandInServer>([this](const RecordedRequest& r) { return answer(r); });
}

StandInSignIn::~StandInSignIn() {
    // Stops the server and joins its thread first, so no request can touch the mutex or the maps
    // while they are destroyed.
    server_.reset();
}

std::string StandInSignIn::baseURL() const {
    return server_->baseURL();
}

void StandInSignIn::addUser(const std::string& email, const std::string& password, bool confirmed) {
    std::lock_guard lock(mutex_);
    // Replaces an existing entry whole, including its password and any pending confirmation time.
    users_[email] = User{password, confirmed, std::nullopt};
}

void StandInSignIn::confirm(const std::string& email) {
    std::lock_guard lock(mutex_);
    if (auto it = users_.find(email); it != users_.end()) it->second.confirmed = true;
}

bool StandInSignIn::hasUser(const std::string& email) const {
    std::lock_guard lock(mutex_);
    return users_.count(email) > 0;
}

void StandInSignIn::setSignUpMode(SignUpMode mode) {
    std::lock_guard lock(mutex_);
    signUpMode_ = mode;
}

void StandInSignIn::confirmSignUpsAfter(std::optional<Clock::Duration> delay) {
    std::lock_guard lock(mutex_);
    // Read only at sign-up, so accounts already waiting keep the time they were given. Without a
    // value, a new account waits for confirm().
    confirmAfter_ = delay;
}

void StandInSignIn::setAccessTokenLifetime(Clock::Duration lifetime) {
    std::lock_guard lock(mutex_);
    lifetime_ = lifetime;
}

StandInSignIn::Tokens StandInSignIn::issueTokens(const std::string& email) {
    std::lock_guard lock(mutex_);
    return issueLocked(email);
}

// The caller must hold mutex_. With a lifetime of 3600 s and a wall time of 1000.5 s, iat is 1000
// and exp is 4600. The serial keeps two tokens issued in the same second different.
StandInSignIn::Tokens StandInSignIn::issueLocked(const std::string& email) {
    double now = std::chrono::duration<double>(clock_.wallNow().time_since_epoch()).count();
    double exp = now + Clock::toSeconds(lifetime_);
    ++serial_;
    Tokens t;
    t.access = makeJwt({{"sub", "user-" + email},
                        {"email", email},
                        {"exp", static_cast<long long>(exp)},
                        {"iat", static_cast<long long>(now)},
                        {"session_serial", serial_}});
    t.refresh = "refresh-" + std::to_string(serial_);
    refreshOwners_[t.refresh] = email;
    // Only the newest access token of each user is kept, so issuing another one ends the previous
    // one at once. Older refresh tokens stay usable until they are exchanged or revoked.
    newestAccess_[email] = t.access;
    return t;
}

void StandInSignIn::revokeRefreshTokens() {
    std::lock_guard lock(mutex_);
    // Access tokens are left alone and stay valid until they expire or are replaced.
    refreshOwners_.clear();
}

// Accepts a token only if it is some user's newest one and its own exp claim is still ahead of the
// wall clock; at exactly exp it is already invalid.
bool StandInSignIn::isValidAccessToken(const std::string& token) const {
    std::lock_guard lock(mutex_);
    for (const auto& [email, access] : newestAccess_) {
        if (access != token) continue;
        auto parts = token.find('.');
        auto second = token.find('.', parts + 1);
        // For "aa.bbb.unsigned" the dots are at 2 and 6, so this takes 3 characters from index 3:
        // "bbb".
        std::string payload = token.substr(parts + 1, second - parts - 1);
        std::string bytes(payload.size(), '\0');
        std::size_t length = 0;
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), payload.data(),
                              payload.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
            return false;
        // Decoding yields fewer bytes than the base64 text had, so the spare zeros are cut before
        // parsing.
        bytes.resize(length);
        auto claims = json::parse(bytes);
        double now = std::chrono::duration<double>(clock_.wallNow().time_since_epoch()).count();
        return claims && claims->contains("exp") && (*claims)["exp"].get<double>() > now;
    }
    return false;
}

void StandInSignIn::enqueue(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    // Queues go by path alone: a reply queued for the token path is taken by whichever grant
    // arrives next.
    queues_[path].push_back(std::move(reply));
}

void StandInSignIn::setRefreshDelay(Clock::Duration delay) {
    std::lock_guard lock(mutex_);
    refreshDelay_ = delay;
}

int StandInSignIn::refreshExchangeCount() const {
    std::lock_guard lock(mutex_);
    return refreshCount_;
}

int StandInSignIn::passwordExchangeCount() const {
    std::lock_guard lock(mutex_);
    return passwordCount_;
}

std::vector<RecordedRequest> StandInSignIn::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Needs mutex_ held. Building the reply already issues the tokens, so the user's previous access
// token is invalid before the client reads this one.
ScriptedReply StandInSignIn::sessionReply(const std::string& email) {
    Tokens t = issueLocked(email);
    return ScriptedReply::json({{"access_token", t.access},
                                {"refresh_token", t.refresh},
                                {"token_type", "bearer"},
                                {"expires_in", static_cast<long long>(Clock::toSeconds(lifetime_))},
                                {"user", {{"email", email}}}});
}

// Delays are only written into the reply here; the server waits them out after the lock is
// released, so a slow refresh does not block other requests.
ScriptedReply StandInSignIn::answer(const RecordedRequest& request) {
    Json body = request.json();
    std::lock_guard lock(mutex_);
    // The record keeps everything but the password.
    RecordedRequest kept = request;
    if (body.is_object() && body.contains("password")) {
        Json masked = body;
        masked["password"] = "<redacted>";
        kept.body = masked.dump();
    } else if (!body.is_object()) {
        // Masking works by key, so a body that is not an object is replaced whole, JSON arrays and
        // empty bodies included.
        kept.body = "<not JSON>";
    }
    requests_.push_back(kept);

    // The query must match exactly; a token request with extra parameters counts as neither grant.
    const bool refresh = request.path == kTokenPath && request.query == "grant_type=refresh_token";
    const bool password = request.path == kTokenPath && request.query == "grant_type=password";
    // Counted before any check, so refused exchanges and those answered from the queue are
    // included.
    if (refresh) ++refreshCount_;
    if (password) ++passwordCount_;

    // A request with a missing or wrong key leaves the queue untouched for the next one.
    if (request.header("apikey") != std::optional<std::string>(kApiKey))
        return ScriptedReply::json({{"message", "Invalid API key"}}, 401);

    Clock::Duration delay = refresh ? refreshDelay_ : Clock::Duration{};
    if (auto& queue = queues_[request.path]; !queue.empty()) {
        ScriptedReply reply = std::move(queue.front());
        queue.pop_front();
        // A queued reply's own delay wins. With a refresh delay of 200 ms, a reply set to 50 ms
        // keeps 50, and one without a delay gets 200.
        if (reply.delay == Clock::Duration{}) reply.delay = delay;
        return reply;
    }

    std::string email = stringField(body, "email");
    if (password) {
        auto user = users_.find(email);
        if (user == users_.end() || user->second.password != stringField(body, "password"))
            return grantError("Invalid login credentials");
        // No timer runs; a due confirmation takes effect at the next password sign-in. Signed up
        // at 10 s with a 5 s delay, the user is refused at 14 s and let in at 15 s.
        if (!user->second.confirmed && user->second.confirmsAt && clock_.now() >= *user->second.confirmsAt)
            user->second.confirmed = true;
        if (!user->second.confirmed) return grantError("Email not confirmed");
        return sessionReply(email);
    }
    if (refresh) {
        auto owner = refreshOwners_.find(stringField(body, "refresh_token"));
        if (owner == refreshOwners_.end())
            return grantError("Invalid Refresh Token: Already Used").after(delay);
        // Copied because the erase below destroys the entry. The token is used up before the delay
        // is served, so a second exchange of it meanwhile gets the 400.
        std::string who = owner->second;
        refreshOwners_.erase(owner);  // rotation: a refresh token works once
        return sessionReply(who).after(delay);
    }
    if (request.path == kSignUpPath) {
        std::string pass = stringField(body, "password");
        if (email.empty() || pass.size() < 6)
            return ScriptedReply::json({{"code", 422}, {"msg", "Signup requires a valid password"}}, 422);
        // A known email gets a success status with an empty identities list, where a new account
        // has one entry. The stored user and password stay unchanged.
        if (users_.count(email))
            return ScriptedReply::json(
                {{"id", "user-" + email}, {"email", email}, {"identities", Json::array()}});
        // An immediate session also makes the account confirmed, so confirmAfter_ plays no part in
        // that mode.
        bool immediate = signUpMode_ == SignUpMode::ImmediateSession;
        users_[email] = User{pass, immediate, std::nullopt};
        if (!immediate && confirmAfter_) users_[email].confirmsAt = clock_.now() + *confirmAfter_;
        if (immediate) return sessionReply(email);
        return ScriptedReply::json({{"id", "user-" + email},
                                    {"email", email},
                                    {"identities", Json::array({{{"provider", "email"}}})}});
    }
    // Answers the same for known and unknown emails and confirms nobody.
    if (request.path == kResendPath) return ScriptedReply::json(Json::object());
    return ScriptedReply::json({{"message", "Not found"}}, 404);
}

}  // namespace velmora::sim
