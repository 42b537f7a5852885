#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.hpp"
#include "sim/standins/StandInServer.hpp"

namespace velmora::sim {

// The hosted sign-in service, standing in on 127.0.0.1: password and refresh-token grants, sign-up
// and resend, with the service's reply shapes. It issues unsigned JSON Web Tokens whose "exp" comes
// from `clock` plus a chosen lifetime, rotates the refresh token on every refresh (a used one is
// refused), counts the exchanges, and can be scripted per path like the backend stand-in. Passwords
// are never kept in its request records.
class StandInSignIn {
  public:
    static constexpr const char* kApiKey = "sb_publishable_StandInSignInServiceKey_000001";
    static constexpr const char* kTokenPath = "/auth/v1/token";
    static constexpr const char* kSignUpPath = "/auth/v1/signup";
    static constexpr const char* kResendPath = "/auth/v1/resend";

    // How a sign-up of a new address ends.
    enum class SignUpMode { ConfirmationRequired, ImmediateSession };

    struct Tokens {
        std::string access;
        std::string refresh;
    };

    explicit StandInSignIn(const Clock& clock);
    ~StandInSignIn();

    std::string baseURL() const;

    void addUser(const std::string& email, const std::string& password, bool confirmed = true);
    void confirm(const std::string& email);
    bool hasUser(const std::string& email) const;
    void setSignUpMode(SignUpMode mode);
    // From now on an address signed up under `ConfirmationRequired` confirms itself `delay` after
    // its sign-up, as when its owner clicks the mailed link then; nothing (the default) leaves every
    // such address unconfirmed until `confirm`.
    void confirmSignUpsAfter(std::optional<Clock::Duration> delay);
    // Lifetime of the access tokens issued from now on; negative issues tokens already expired.
    void setAccessTokenLifetime(Clock::Duration lifetime);
    // Issues a session as a sign-in would, without an exchange (to seed a token file).
    Tokens issueTokens(const std::string& email);
    // Every refresh token issued so far is refused from now on.
    void revokeRefreshTokens();
    // Whether the backend should let this access token in: issued here, the newest of its session
    // and not expired.
    bool isValidAccessToken(const std::string& token) const;

    // Replies for a path ("/auth/v1/token" covers both grants), used before the normal handling.
    void enqueue(const std::string& path, ScriptedReply reply);
    // A delay before every refresh-token answer (to hold a refresh in flight).
    void setRefreshDelay(Clock::Duration delay);

    int refreshExchangeCount() const;
    int passwordExchangeCount() const;
    std::vector<RecordedRequest> requests() const;

    // An unsigned token with the given claims ("alg" "none", a placeholder signature).
    static std::string makeJwt(const nlohmann::json& claims);

  private:
    ScriptedReply answer(const RecordedRequest& request);
    Tokens issueLocked(const std::string& email);
    ScriptedReply sessionReply(const std::string& email);

    const Clock& clock_;
    mutable std::mutex mutex_;
    struct User {
        std::string password;
        bool confirmed = true;
        std::optional<Clock::TimePoint> confirmsAt;  // an unconfirmed address that confirms itself then
    };
    std::map<std::string, User> users_;
    SignUpMode signUpMode_ = SignUpMode::ConfirmationRequired;
    std::optional<Clock::Duration> confirmAfter_;
    Clock::Duration lifetime_ = Clock::seconds(3600);
    Clock::Duration refreshDelay_{};
    std::map<std::string, std::string> refreshOwners_;  // live refresh token -> e-mail
    std::map<std::string, std::string> newestAccess_;   // e-mail -> newest access token
    std::map<std::string, std::deque<ScriptedReply>> queues_;
    int refreshCount_ = 0;
    int passwordCount_ = 0;
    int serial_ = 0;
    std::vector<RecordedRequest> requests_;
    std::unique_ptr<StandInServer> server_;  // last: stops before the state above goes
};

}  // namespace velmora::sim
