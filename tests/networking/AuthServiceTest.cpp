#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>
#include <thread>

#include "adapters/CurlHttpClient.hpp"
#include "base/AtomicFile.hpp"
#include "base/Base64.hpp"
#include "base/ReadOnlyFolders.hpp"
#include "networking/AuthService.hpp"
#include "networking/BackendChatService.hpp"
#include "networking/KeychainStore.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "sim/standins/StandInSignIn.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/FileWritesFail.hpp"
#include "testing/Gate.hpp"
#include "testing/HookedHttpClient.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

using sim::ScriptedReply;
using sim::StandInSignIn;
using Json = nlohmann::json;
namespace K = KeychainStore;

bool isRefreshExchange(const HttpRequest& request) {
    return request.url.find("grant_type=refresh_token") != std::string::npos;
}

// A clock that can stop one thread the next time it reads the calendar time, until the test lets
// it go on: a way to hold a caller exactly between two steps.
class PausingClock final : public Clock {
  public:
    explicit PausingClock(Clock& inner) : inner_(inner) {}
    TimePoint now() const override { return inner_.now(); }
    void sleep(Duration d) override { inner_.sleep(d); }
    WallTime wallNow() const override {
        bool stop = false;
        {
            std::lock_guard lock(mutex_);
            if (pausedThread_ == std::this_thread::get_id()) {
                pausedThread_.reset();
                stop = true;
            }
        }
        if (stop) gate_->arriveAndWait();
        return inner_.wallNow();
    }
    // The next calendar read on `thread` waits at `gate`.
    void pauseNextWallRead(std::thread::id thread, testing::Gate& gate) {
        std::lock_guard lock(mutex_);
        pausedThread_ = thread;
        gate_ = &gate;
    }

  private:
    Clock& inner_;
    mutable std::mutex mutex_;
    mutable std::optional<std::thread::id> pausedThread_;
    testing::Gate* gate_ = nullptr;
};

const std::string kEmail = "ana@example.com";
const std::string kPassword = "correct horse";

class AuthServiceTest : public ::testing::Test {
  protected:
    AuthServiceTest() : main(clock), signIn(clock) {
        signIn.addUser(kEmail, kPassword);
        config.supabaseURL = signIn.baseURL();
        config.supabaseAnonKey = StandInSignIn::kApiKey;
        config.validateEmailURL = backend.validateEmailURL();
        // No "?" in it: the stand-in's HTTP server refuses a request line whose target holds a
        // second one (the hosted service would take it), and the application's address has none.
        config.signUpRedirectURL = "https://velmora.app/auth/confirmed";
    }

    std::unique_ptr<AuthService> make(Clock* useClock = nullptr) {
        auto auth = std::make_unique<AuthService>(hooked, useClock ? *useClock : clock, main, config);
        auth->setOnChange([this](const AuthState& s) {
            EXPECT_TRUE(main.isMainThread());
            published.push_back(s);
        });
        return auth;
    }

    void seedSession(Clock::Duration lifetime) {
        signIn.setAccessTokenLifetime(lifetime);
        auto t = signIn.issueTokens(kEmail);
        K::save(t.access, K::kAccessTokenKey);
        K::save(t.refresh, K::kRefreshTokenKey);
        signIn.setAccessTokenLifetime(Clock::seconds(3600));
    }

    testing::ScopedSupportDir support;
    testing::ScopedCapturingLog log;
    sim::VirtualClock clock;
    sim::QueuedMainExecutor main;
    StandInSignIn signIn;
    sim::StandInBackend backend;
    CurlHttpClient http;
    testing::HookedHttpClient hooked{http};
    AuthServiceConfig config;
    std::vector<AuthState> published;
};

unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(AuthServiceTest, SignInStoresBothTokensOwnerOnlyAndPublishesTheState) {
    auto auth = make();
    auth->signIn(kEmail, kPassword);
    EXPECT_EQ(auth->state(), (AuthState{true, false, kEmail, std::nullopt}));
    auto stored = K::readAll();
    EXPECT_TRUE(signIn.isValidAccessToken(stored[K::kAccessTokenKey]));
    EXPECT_FALSE(stored[K::kRefreshTokenKey].empty());
    EXPECT_EQ(modeOf(K::storeURL()), 0600u);
    EXPECT_EQ(modeOf(K::storeURL().parent_path()), 0700u);

    main.drain();
    ASSERT_FALSE(published.empty());
    EXPECT_TRUE(published.front().isLoading);
    EXPECT_EQ(published.back(), auth->state());

    auth->signOut();
    EXPECT_FALSE(auth->state().isAuthenticated);
    EXPECT_FALSE(auth->state().userEmail);
    EXPECT_TRUE(K::readAll().empty());
}

TEST_F(AuthServiceTest, SignInFailuresSetTheirText) {
    struct Case {
        ScriptedReply reply;
        std::string message;
    };
    const Case cases[] = {
        {ScriptedReply::json({{"error_description", "Invalid login credentials"}, {"msg", "other"}}, 400),
         "Invalid login credentials"},
        {ScriptedReply::json({{"msg", "Only msg"}}, 422), "Only msg"},
        {ScriptedReply::json({{"code", 500}}, 500), "Sign in failed."},
        {ScriptedReply::json({{"access_token", "a"}}), "Missing tokens in response."},
        {ScriptedReply::raw(200, "<html></html>", "text/html"), "Invalid response."},
        {ScriptedReply::dropped(), "Network error. Check your connection."},
    };
    auto auth = make();
    for (const auto& c : cases) {
        signIn.enqueue(StandInSignIn::kTokenPath, c.reply);
        auth->signIn(kEmail, kPassword);
        EXPECT_EQ(auth->state(), (AuthState{false, false, std::nullopt, c.message})) << c.message;
    }
    EXPECT_TRUE(K::readAll().empty());
}

TEST_F(AuthServiceTest, PasswordsReachNeitherTheLogNorTheStandInsRecords) {
    auto auth = make();
    auth->signIn(kEmail, kPassword);
    auth->signUp("new@example.com", "another secret");
    for (const auto& line : log->lines()) {
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find("another secret"), std::string::npos) << line;
    }
    ASSERT_FALSE(signIn.requests().empty());
    for (const auto& r : signIn.requests()) {
        EXPECT_EQ(r.body.find(kPassword), std::string::npos);
        EXPECT_EQ(r.body.find("another secret"), std::string::npos);
    }
}

TEST_F(AuthServiceTest, ReadsTheClaimsOfAToken) {
    const std::string header = "eyJhbGciOiJub25lIn0";
    // {"email":"","user_metadata":{"email":"m@x.io"},"exp":1}, URL-safe without padding.
    std::string payload =
        StandInSignIn::makeJwt({{"email", ""}, {"user_metadata", {{"email", "m@x.io"}}}, {"exp", 1}});
    EXPECT_EQ(AuthService::emailFromJWT(payload), "m@x.io");
    EXPECT_EQ(AuthService::emailFromJWT(StandInSignIn::makeJwt({{"email", "a@b.c"}})), "a@b.c");
    for (const std::string& bad : {header + ".e30", header + ".!!!.sig", header + ".WzFd.sig",
                                   std::string("a.b.c.d"), std::string("")}) {
        EXPECT_FALSE(AuthService::decodeJWTPayload(bad)) << bad;
        EXPECT_FALSE(AuthService::emailFromJWT(bad)) << bad;
    }
    // "e30" is {} : a token with empty pieces between dots still counts its three non-empty pieces.
    EXPECT_EQ(AuthService::decodeJWTPayload(header + "..e30.sig"), Json::object());
}

TEST_F(AuthServiceTest, APayloadReadsInEitherAlphabetAndOnlyWithThePaddingItsLengthNeeds) {
    const std::string header = "eyJhbGciOiJub25lIn0.";
    const double now = std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();
    // Both "+" and "/" in the standard alphabet, and no padding: the e-mail holds "?" and ">" where
    // their last six bits make a character of their own.
    const std::string claims =
        Json{{"email", "a?aa>@x.io"}, {"exp", static_cast<long long>(now) + 3600}}.dump();
    const std::string standard = encodeBase64(claims);
    ASSERT_NE(standard.find('+'), std::string::npos);
    ASSERT_NE(standard.find('/'), std::string::npos);
    K::save(header + standard + ".sig", K::kAccessTokenKey);
    K::save("refresh-kept", K::kRefreshTokenKey);
    auto auth = make();
    EXPECT_EQ(auth->state().userEmail, "a?aa>@x.io");
    EXPECT_EQ(auth->getValidToken(), header + standard + ".sig");
    EXPECT_EQ(signIn.refreshExchangeCount(), 0);
    const std::string urlSafe = encodeBase64(claims, Base64Variant::UrlSafeNoPadding);
    ASSERT_NE(urlSafe.find('-'), std::string::npos);
    ASSERT_NE(urlSafe.find('_'), std::string::npos);
    EXPECT_EQ(AuthService::decodeJWTPayload(header + urlSafe + ".sig"), Json::parse(claims));

    // {"a":1} is seven bytes: 4k+2 characters unpadded. {"a":12} is eight: 4k+3. {"a":123} is nine.
    struct Case {
        std::string payload;
        bool reads;
    };
    const Case cases[] = {
        {"eyJhIjoxfQ", true},        {"eyJhIjoxfQ==", true},   {"eyJhIjoxfQ=", true},
        {"eyJhIjoxfQ===", false},    {"eyJhIjoxMn0", true},    {"eyJhIjoxMn0=", true},
        {"eyJhIjoxMn0==", false},    {"eyJhIjoxMjN9", true},   {"eyJhIjoxMjN9=", false},
        {"eyJhIjoxMjN9====", false}, {"eyJhIjoxMjN9e", false}, {"eyJhIjoxfQ=x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AuthService::decodeJWTPayload(header + c.payload + ".sig").has_value(), c.reads)
            << c.payload;
}

TEST_F(AuthServiceTest, TokenCloseToExpiryIsRefreshedFirst) {
    auto auth = make();
    for (auto [lifetime, refreshed] : {std::pair{61, false}, std::pair{59, true}}) {
        signIn.setAccessTokenLifetime(Clock::seconds(lifetime));
        auth->signIn(kEmail, kPassword);
        std::string stored = *K::read(K::kAccessTokenKey);
        signIn.setAccessTokenLifetime(Clock::seconds(3600));
        int before = signIn.refreshExchangeCount();
        auto token = auth->getValidToken();
        EXPECT_EQ(signIn.refreshExchangeCount() - before, refreshed ? 1 : 0) << lifetime;
        EXPECT_EQ(*token == stored, !refreshed) << lifetime;
        EXPECT_EQ(*token, *K::read(K::kAccessTokenKey));
    }
}

TEST_F(AuthServiceTest, TenConcurrentCallersShareOneRefresh) {
    auto auth = make();
    signIn.setAccessTokenLifetime(Clock::seconds(-10));
    auth->signIn(kEmail, kPassword);
    signIn.setAccessTokenLifetime(Clock::seconds(3600));
    testing::Gate exchange;
    hooked.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        if (isRefreshExchange(request)) exchange.arriveAndWait();
        return std::nullopt;
    });

    std::vector<std::optional<std::string>> tokens(10);
    std::vector<std::thread> callers;
    for (int i = 0; i < 10; ++i) callers.emplace_back([&, i] { tokens[i] = auth->getValidToken(); });
    // Callers that come while the exchange is held join it; callers that come after it find its
    // token. Either way there is one exchange.
    exchange.waitForArrivals(1);
    exchange.open();
    for (auto& t : callers) t.join();

    EXPECT_EQ(signIn.refreshExchangeCount(), 1);
    EXPECT_EQ(exchange.arrived(), 1);
    const std::string fresh = *K::read(K::kAccessTokenKey);
    EXPECT_TRUE(signIn.isValidAccessToken(fresh));
    for (const auto& t : tokens) EXPECT_EQ(t, fresh);
}

TEST_F(AuthServiceTest, CallerThatSawTheOldTokenJustBeforeARefreshEndedStartsNoSecond) {
    signIn.setAccessTokenLifetime(Clock::seconds(-10));
    PausingClock pausing(clock);
    auto auth = make(&pausing);
    auth->signIn(kEmail, kPassword);
    signIn.setAccessTokenLifetime(Clock::seconds(3600));

    // The late caller reads the expired token and stops right after, before it asks for a refresh.
    testing::Gate afterRead;
    std::optional<std::string> lateToken;
    std::thread late([&] {
        pausing.pauseNextWallRead(std::this_thread::get_id(), afterRead);
        lateToken = auth->getValidToken();
    });
    afterRead.waitForArrivals(1);
    // Meanwhile another caller refreshes, from start to end.
    auto fresh = auth->getValidToken();
    ASSERT_EQ(signIn.refreshExchangeCount(), 1);
    afterRead.open();
    late.join();

    EXPECT_EQ(signIn.refreshExchangeCount(), 1);
    EXPECT_EQ(lateToken, fresh);
    EXPECT_EQ(lateToken, K::read(K::kAccessTokenKey));
}

TEST_F(AuthServiceTest, RefreshThatThrowsEndsItsFlightAndTheNextOneRuns) {
    signIn.setAccessTokenLifetime(Clock::seconds(-10));
    auto auth = make();
    auth->signIn(kEmail, kPassword);
    signIn.setAccessTokenLifetime(Clock::seconds(3600));
    const std::string expired = *K::read(K::kAccessTokenKey);

    hooked.setHook([](const HttpRequest& request) -> std::optional<HttpResult> {
        if (isRefreshExchange(request)) throw std::runtime_error("transport fault");
        return std::nullopt;
    });
    EXPECT_FALSE(auth->refreshTokenIfNeeded());
    EXPECT_EQ(auth->getValidToken(), expired) << "a failed refresh keeps the stored token";
    EXPECT_TRUE(auth->state().isAuthenticated);
    EXPECT_TRUE(log->contains("[AuthService] Token refresh failed: transport fault"));

    hooked.setHook(nullptr);
    auto fresh = auth->getValidToken();
    EXPECT_TRUE(fresh && signIn.isValidAccessToken(*fresh)) << "the flight was not left behind";
    EXPECT_EQ(signIn.refreshExchangeCount(), 1);
}

TEST_F(AuthServiceTest, StartUpRefreshThatThrowsLeavesTheSessionAndTheServiceUsable) {
    seedSession(Clock::seconds(-3600));
    const std::string oldAccess = *K::read(K::kAccessTokenKey);
    hooked.setHook([](const HttpRequest& request) -> std::optional<HttpResult> {
        if (isRefreshExchange(request)) throw std::runtime_error("transport fault");
        return std::nullopt;
    });
    auto auth = make();  // its refresh runs on its own thread and must not end the program
    EXPECT_FALSE(auth->refreshTokenIfNeeded());  // joins it
    EXPECT_TRUE(auth->state().isAuthenticated);
    EXPECT_EQ(K::read(K::kAccessTokenKey), oldAccess);

    // The start-up thread ends its flight just after publishing its result; until then a caller
    // joins the finished flight. Once it has, a refresh runs again.
    hooked.setHook(nullptr);
    std::optional<std::string> fresh;
    for (int i = 0; i < 100000 && signIn.refreshExchangeCount() == 0; ++i) {
        fresh = auth->refreshTokenIfNeeded();
        std::this_thread::yield();
    }
    EXPECT_EQ(signIn.refreshExchangeCount(), 1);
    EXPECT_TRUE(fresh && signIn.isValidAccessToken(*fresh));
}

// Only new tokens renew the session, and only trouble on the way keeps it, with the old token, for a
// later try: every other answer (a revoked or unknown refresh token, a missing page, an answer that is
// not the service's) signs out.
TEST_F(AuthServiceTest, EveryRefreshAnswerButNewTokensOrTroubleOnTheWaySignsOut) {
    struct Case {
        ScriptedReply reply;
        bool signsOut;
    };
    const Case cases[] = {
        {ScriptedReply::json({{"error_description", "Invalid Refresh Token"}}, 400), true},
        {ScriptedReply::json({{"msg", "bad jwt"}}, 401), true},
        {ScriptedReply::json({{"msg", "forbidden"}}, 403), true},
        {ScriptedReply::raw(404, "<html>not here</html>", "text/html"), true},
        {ScriptedReply::json({{"msg", "refresh token already used"}}, 422), true},
        {ScriptedReply::raw(200, "<html>captive portal</html>", "text/html"), true},
        {ScriptedReply::json({{"access_token", "only one"}}), true},
        {ScriptedReply::error(503, "busy"), false},
        {ScriptedReply::error(429, "slow"), false},
        {ScriptedReply::dropped(), false},
    };
    // Made before any session is stored, so it starts no refresh of its own: the one refresh of each
    // case is the test's, and it takes the case's reply.
    auto auth = make();
    for (const auto& c : cases) {
        signIn.setAccessTokenLifetime(Clock::seconds(-3600));
        auth->signIn(kEmail, kPassword);
        signIn.setAccessTokenLifetime(Clock::seconds(3600));
        const std::string oldAccess = *K::read(K::kAccessTokenKey);
        signIn.enqueue(StandInSignIn::kTokenPath, c.reply);
        auto token = auth->refreshTokenIfNeeded();
        if (c.signsOut) {
            EXPECT_FALSE(token) << c.reply.body;
            EXPECT_FALSE(auth->state().isAuthenticated) << c.reply.body;
            EXPECT_TRUE(K::readAll().empty()) << c.reply.body;
        } else {
            EXPECT_EQ(token, oldAccess) << c.reply.body;
            EXPECT_TRUE(auth->state().isAuthenticated) << c.reply.body;
            EXPECT_EQ(K::read(K::kAccessTokenKey), oldAccess) << c.reply.body;
            // The refresh has ended, so the next call sends one of its own, and the service,
            // answering as usual now, renews the session.
            auto again = auth->refreshTokenIfNeeded();
            EXPECT_TRUE(again && *again != oldAccess && signIn.isValidAccessToken(*again)) << c.reply.body;
        }
    }
}

TEST_F(AuthServiceTest, RefreshThatTimesOutKeepsTheSession) {
    config.requestTimeout = std::chrono::milliseconds(200);
    seedSession(Clock::seconds(-3600));
    const std::string oldAccess = *K::read(K::kAccessTokenKey);
    std::optional<Clock::Duration> timeoutAsked;
    hooked.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        if (!isRefreshExchange(request)) return std::nullopt;
        timeoutAsked = request.timeout;
        return HttpError{HttpErrorCode::TimedOut, "The request timed out."};
    });
    auto auth = make();
    EXPECT_EQ(auth->getValidToken(), oldAccess);
    EXPECT_TRUE(auth->state().isAuthenticated);
    EXPECT_EQ(timeoutAsked, std::chrono::milliseconds(200));
}

TEST_F(AuthServiceTest, ConstructionWithStoredTokensShowsSignedInThenSettles) {
    seedSession(Clock::seconds(-86400));
    auto holdRefreshAt = [&](testing::Gate& gate) {
        hooked.setHook([&gate](const HttpRequest& request) -> std::optional<HttpResult> {
            if (isRefreshExchange(request)) gate.arriveAndWait();
            return std::nullopt;
        });
    };
    testing::Gate renewing;
    holdRefreshAt(renewing);
    {
        auto auth = make();
        renewing.waitForArrivals(1);  // the start-up refresh is on its way
        EXPECT_TRUE(auth->state().isAuthenticated);
        EXPECT_EQ(auth->state().userEmail, kEmail);
        renewing.open();
    }  // waits for the start-up refresh to end
    EXPECT_EQ(signIn.refreshExchangeCount(), 1);
    EXPECT_TRUE(signIn.isValidAccessToken(*K::read(K::kAccessTokenKey)));

    signIn.revokeRefreshTokens();
    testing::Gate refused;
    holdRefreshAt(refused);
    auto auth = make();
    refused.waitForArrivals(1);
    EXPECT_TRUE(auth->state().isAuthenticated);
    refused.open();
    EXPECT_FALSE(auth->refreshTokenIfNeeded());
    EXPECT_FALSE(auth->state().isAuthenticated);
    main.drain();
    ASSERT_FALSE(published.empty());
    EXPECT_FALSE(published.back().isAuthenticated);
}

// The start-up refresh runs from construction on, so it may change the state before the screen has
// set its listener: the listener still hears of it, or the screen would go on showing a session that
// the service has refused.
TEST_F(AuthServiceTest, AChangeMadeBeforeTheListenerWasSetReachesIt) {
    seedSession(Clock::seconds(-3600));
    signIn.revokeRefreshTokens();
    AuthService auth(hooked, clock, main, config);
    EXPECT_FALSE(auth.refreshTokenIfNeeded());  // returns once the start-up refresh has ended
    ASSERT_FALSE(auth.state().isAuthenticated);
    auth.setOnChange([&](const AuthState& s) { published.push_back(s); });
    main.drain();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FALSE(published.front().isAuthenticated);
    EXPECT_FALSE(published.front().userEmail);
}

TEST_F(AuthServiceTest, LateRefreshAfterSignOutOrAnotherSignInChangesNothing) {
    seedSession(Clock::seconds(-3600));
    signIn.addUser("ben@example.com", "ben's secret");
    testing::Gate exchange;
    hooked.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        if (isRefreshExchange(request)) exchange.arriveAndWait();
        return std::nullopt;
    });
    auto auth = make();
    exchange.waitForArrivals(1);  // its refresh is now held on its way to the service
    auth->signOut();
    auth->signIn("ben@example.com", "ben's secret");
    const auto bensTokens = K::readAll();
    exchange.open();
    auth.reset();  // waits for the late refresh to end

    EXPECT_EQ(signIn.refreshExchangeCount(), 1);
    EXPECT_EQ(K::readAll(), bensTokens);
    main.drain();
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().userEmail, "ben@example.com");
    EXPECT_TRUE(published.back().isAuthenticated);
}

// A run beside another Velmora only reads the profile: renewing would retire the refresh token that
// the other run holds and sign it out, so this run sends no refresh, at start or later, and keeps
// the stored session as it is.
TEST_F(AuthServiceTest, ARunThatOnlyReadsTheProfileNeverRefreshes) {
    seedSession(Clock::seconds(-3600));
    const auto stored = K::readAll();
    ReadOnlyFolder held(support.path(), "another Velmora holds its profile");
    auto auth = make();
    EXPECT_EQ(auth->getValidToken(), stored.at(K::kAccessTokenKey));
    EXPECT_EQ(auth->refreshTokenIfNeeded(), stored.at(K::kAccessTokenKey));
    EXPECT_TRUE(auth->state().isAuthenticated);
    auth.reset();  // the start-up refresh, if still running, has ended
    EXPECT_EQ(signIn.refreshExchangeCount(), 0);
    EXPECT_EQ(K::readAll(), stored);
}

// A run that holds its profile but cannot write the token file still renews: the new access token
// serves it, and the stored refresh token, retired by that renewal, is refused next time, which
// signs the user out.
TEST_F(AuthServiceTest, RefreshWithAnUnwritableTokenFileRenewsThenSignsOutOnTheRetiredToken) {
    auto auth = make();  // made before the session is stored: no refresh of its own at start
    seedSession(Clock::seconds(-3600));
    const auto stored = K::readAll();
    {
        testing::FileWritesFail noWrites;
        auto token = auth->refreshTokenIfNeeded();
        EXPECT_EQ(signIn.refreshExchangeCount(), 1);
        ASSERT_TRUE(token);
        EXPECT_NE(token, stored.at(K::kAccessTokenKey));
        EXPECT_TRUE(auth->state().isAuthenticated);
        EXPECT_EQ(K::readAll(), stored);

        EXPECT_FALSE(auth->refreshTokenIfNeeded());
        EXPECT_EQ(signIn.refreshExchangeCount(), 2);
        EXPECT_FALSE(auth->state().isAuthenticated);
    }
    EXPECT_EQ(K::readAll(), stored);
}

TEST_F(AuthServiceTest, MissingTokensSignOut) {
    auto auth = make();
    auth->signIn(kEmail, kPassword);
    K::remove(K::kRefreshTokenKey);
    EXPECT_FALSE(auth->refreshTokenIfNeeded());
    EXPECT_FALSE(auth->state().isAuthenticated);
    EXPECT_EQ(signIn.refreshExchangeCount(), 0);

    auth->signIn(kEmail, kPassword);
    K::remove(K::kAccessTokenKey);
    EXPECT_FALSE(auth->getValidToken());
    EXPECT_FALSE(auth->state().isAuthenticated);
}

TEST_F(AuthServiceTest, SignUpVariants) {
    using O = AuthService::SignUpOutcome;
    auto auth = make();

    EXPECT_EQ(auth->signUp("new@example.com", "secret1"), O::ConfirmationSent);
    EXPECT_FALSE(auth->state().isAuthenticated);
    auto signUps = [&] {
        std::vector<sim::RecordedRequest> out;
        for (const auto& r : signIn.requests())
            if (r.path == StandInSignIn::kSignUpPath) out.push_back(r);
        return out;
    };
    ASSERT_EQ(signUps().size(), 1u);
    // The redirect address goes into the query as it is, not percent-encoded.
    EXPECT_EQ(signUps()[0].query, "redirect_to=https://velmora.app/auth/confirmed");
    EXPECT_EQ(signUps()[0].json()["data"], (Json{{"signup_source", "app"}}));
    EXPECT_EQ(backend.requests(sim::StandInBackend::kValidateEmailPath).back().json(),
              (Json{{"email", "new@example.com"}}));

    EXPECT_EQ(auth->signUp(kEmail, "wrong password"), O::ExistingAccount);
    EXPECT_EQ(auth->state().errorMessage,
              "That email already has an account. Enter its password to sign in.");
    EXPECT_EQ(auth->signUp(kEmail, kPassword), O::SignedInExisting);
    EXPECT_TRUE(auth->state().isAuthenticated);
    auth->signOut();

    signIn.setSignUpMode(StandInSignIn::SignUpMode::ImmediateSession);
    EXPECT_EQ(auth->signUp("now@example.com", "secret2"), O::SignedIn);
    EXPECT_EQ(auth->state().userEmail, "now@example.com");
    auth->signOut();

    signIn.enqueue(StandInSignIn::kSignUpPath,
                   ScriptedReply::json({{"msg", "Password too weak"}, {"error_description", "other"}}, 422));
    EXPECT_EQ(auth->signUp("weak@example.com", "x"), O::Failed);
    EXPECT_EQ(auth->state().errorMessage, "Password too weak");
    EXPECT_FALSE(auth->state().isLoading);
}

TEST_F(AuthServiceTest, PreCheckStopsSignUpOnlyWithItsOwnExplanation) {
    using O = AuthService::SignUpOutcome;
    auto auth = make();
    const std::string path = sim::StandInBackend::kValidateEmailPath;
    auto signUpsSent = [&] {
        int n = 0;
        for (const auto& r : signIn.requests()) n += r.path == StandInSignIn::kSignUpPath;
        return n;
    };

    backend.enqueue(path, ScriptedReply::json({{"ok", false}, {"issue", "Use your real address."}}, 400));
    EXPECT_EQ(auth->signUp("a@tempmail.example", "secret1"), O::Failed);
    EXPECT_EQ(auth->state().errorMessage, "Use your real address.");
    EXPECT_EQ(signUpsSent(), 0);

    int sent = 0;
    for (auto reply : {ScriptedReply::json({{"ok", false}}), ScriptedReply::raw(502, "Bad gateway"),
                       ScriptedReply::dropped()}) {
        backend.enqueue(path, reply);
        EXPECT_EQ(auth->signUp("u" + std::to_string(sent) + "@example.com", "secret1"), O::ConfirmationSent);
        EXPECT_EQ(signUpsSent(), ++sent);
    }
}

// A transport that throws is a network failure: the sign-in and the sign-up show the network error
// and are no longer busy, a pre-check that throws lets the sign-up go on, and a quiet sign-in and a
// resend answer false.
TEST_F(AuthServiceTest, AnExchangeThatThrowsIsATransportFailure) {
    using O = AuthService::SignUpOutcome;
    auto throwOn = [&](std::string path) {
        hooked.setHook([path](const HttpRequest& request) -> std::optional<HttpResult> {
            if (request.url.find(path) != std::string::npos) throw std::runtime_error("transport fault");
            return std::nullopt;
        });
    };
    auto auth = make();
    const AuthState networkError{false, false, std::nullopt, "Network error. Check your connection."};

    throwOn(StandInSignIn::kTokenPath);
    auth->signIn(kEmail, kPassword);
    EXPECT_EQ(auth->state(), networkError);
    EXPECT_FALSE(auth->signInQuietly(kEmail, kPassword));

    throwOn(StandInSignIn::kSignUpPath);
    EXPECT_EQ(auth->signUp("new@example.com", "secret1"), O::Failed);
    EXPECT_EQ(auth->state(), networkError);

    throwOn(StandInSignIn::kResendPath);
    EXPECT_FALSE(auth->resendConfirmation("new@example.com"));

    throwOn(sim::StandInBackend::kValidateEmailPath);
    EXPECT_EQ(auth->signUp("other@example.com", "secret1"), O::ConfirmationSent);
    EXPECT_EQ(auth->state(), AuthState{});
    EXPECT_TRUE(K::readAll().empty());
}

// Memory that runs out while the request is made (a long password here) ends the attempt with its
// general failure text, sends nothing and leaves nothing busy.
TEST_F(AuthServiceTest, AnAttemptThatRunsOutOfMemoryEndsWithItsFailureText) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "allocations cannot be made to fail here";
    using O = AuthService::SignUpOutcome;
    auto auth = make();
    const std::string longPassword(8 << 20, 'p');
    auto sent = [&](const char* path) {
        int n = 0;
        for (const auto& r : signIn.requests()) n += r.path == path;
        return n;
    };
    {
        testing::FailLargeAllocations failing(1 << 20, testing::FailLargeAllocations::Threads::thoseThatAsk);
        testing::failAllocationsOnThisThread();
        auth->signIn(kEmail, longPassword);
        EXPECT_EQ(auth->state(), (AuthState{false, false, std::nullopt, "Sign in failed."}));
        EXPECT_FALSE(auth->signInQuietly(kEmail, longPassword));
        EXPECT_EQ(auth->signUp("new@example.com", longPassword), O::Failed);
        EXPECT_EQ(auth->state(), (AuthState{false, false, std::nullopt, "Sign up failed."}));
    }
    EXPECT_EQ(sent(StandInSignIn::kTokenPath), 0);
    EXPECT_EQ(sent(StandInSignIn::kSignUpPath), 0);

    // The next attempt runs as ever.
    auth->signIn(kEmail, kPassword);
    EXPECT_TRUE(auth->state().isAuthenticated);
    EXPECT_FALSE(auth->state().isLoading);
}

// Memory that runs out at any allocation of a sign-in, a sign-up or a sign-out, with the screen
// listening or not, leaves the state with the file: signed in exactly while both tokens are kept,
// never busy once the call returned, the screen told of the state the service holds; the next
// attempt works.
TEST_F(AuthServiceTest, MemoryRunningOutAnywhereInASessionChangeLeavesTheStateWithTheFile) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "allocations cannot be made to fail here";
    signIn.setSignUpMode(StandInSignIn::SignUpMode::ImmediateSession);
    enum class Press { signIn, signUp, signOut };
    std::size_t failAt = 0;
    int address = 0;
    auto press = [&](AuthService& auth, Press p) {
        const std::string fresh = "new" + std::to_string(++address) + "@example.com";
        const std::string password = "secret1";
        testing::failNthAllocationOnThisThread(failAt);
        if (p == Press::signIn) auth.signIn(kEmail, kPassword);
        if (p == Press::signUp) auth.signUp(fresh, password);
        if (p == Press::signOut) auth.signOut();
        testing::failNthAllocationOnThisThread(0);
    };
    for (const bool listening : {false, true}) {
        for (const Press p : {Press::signIn, Press::signUp, Press::signOut}) {
            SCOPED_TRACE(std::string(listening ? "listening, " : "") + (p == Press::signIn   ? "sign-in"
                                                                        : p == Press::signUp ? "sign-up"
                                                                                             : "sign-out"));
            std::size_t failures = 0;
            for (std::size_t n = 1;; ++n) {
                K::remove(K::kAccessTokenKey);
                K::remove(K::kRefreshTokenKey);
                auto auth = listening ? make() : std::make_unique<AuthService>(hooked, clock, main, config);
                if (p == Press::signOut) {
                    auth->signIn(kEmail, kPassword);
                    ASSERT_TRUE(auth->state().isAuthenticated);
                }
                main.drain();
                published.clear();
                const auto failedBefore = testing::nthAllocationsFailed();
                failAt = n;
                press(*auth, p);
                failAt = 0;
                main.drain();
                const bool failed = testing::nthAllocationsFailed() != failedBefore;

                const AuthState state = auth->state();
                const bool kept = K::read(K::kAccessTokenKey).has_value();
                ASSERT_EQ(K::read(K::kRefreshTokenKey).has_value(), kept) << n;
                ASSERT_EQ(state.isAuthenticated, kept) << n;
                ASSERT_FALSE(state.isLoading) << n;
                if (kept) {
                    ASSERT_TRUE(state.userEmail.has_value()) << n;
                    if (p != Press::signOut) {
                        ASSERT_FALSE(state.errorMessage.has_value()) << n;
                    }
                }
                if (listening && !published.empty()) {
                    ASSERT_EQ(published.back(), state) << n;
                }
                if (!failed) break;
                ++failures;

                press(*auth, p);
                main.drain();
                ASSERT_EQ(auth->state().isAuthenticated, p != Press::signOut) << n;
                ASSERT_FALSE(auth->state().isLoading) << n;
                if (listening) {
                    ASSERT_EQ(published.back(), auth->state()) << n;
                }
            }
            EXPECT_GT(failures, 20u);
        }
    }
}

TEST_F(AuthServiceTest, ResendAnswersWhetherTheServiceAgreed) {
    auto auth = make();
    EXPECT_TRUE(auth->resendConfirmation("new@example.com"));
    signIn.enqueue(StandInSignIn::kResendPath, ScriptedReply::error(429, "rate limited"));
    EXPECT_FALSE(auth->resendConfirmation("new@example.com"));
    ASSERT_EQ(signIn.requests().size(), 2u);
    EXPECT_EQ(signIn.requests().back().query, "redirect_to=https://velmora.app/auth/confirmed");
    EXPECT_EQ(signIn.requests().back().json(), (Json{{"type", "signup"}, {"email", "new@example.com"}}));
}

// The backend client wired to the sign-in service as the application does it: an expired token is
// refused by the backend, refreshed once through the sign-in service, and the request goes through.
TEST_F(AuthServiceTest, BackendRefusalIsMendedByOneRefresh) {
    auto auth = std::shared_ptr<AuthService>(make());
    auth->signIn(kEmail, kPassword);
    backend.setTokenValidator([this](const std::string& t) { return signIn.isValidAccessToken(t); });
    BackendChatService service(backend.chatURL(), backend.audioURL(), http);
    // Wired as the application wires the client: the token functions call the sign-in service
    // directly while it lives.
    std::weak_ptr<AuthService> weak = auth;
    BackendChatService::Providers providers;
    providers.authTokenProvider = [weak]() -> std::optional<std::string> {
        auto service = weak.lock();
        return service ? service->getValidToken() : std::nullopt;
    };
    providers.authTokenRefresher = [weak]() -> std::optional<std::string> {
        auto service = weak.lock();
        return service ? service->refreshTokenIfNeeded() : std::nullopt;
    };
    providers.versionHeadersProvider = [] {
        return std::map<std::string, std::string>{{"X-Velmora-Version", "1.4.0"},
                                                  {"X-Velmora-Plugin-Version", "0.0.0"},
                                                  {"X-Velmora-Logic-Version", "11.1"}};
    };
    service.setProviders(providers);
    backend.requireHeader("X-Velmora-Version");

    // The token looks valid here but the backend has already let it go (a revoked session).
    backend.enqueueChat(ScriptedReply::error(401, "revoked"));
    auto reply = service.sendRequest(Json{{"kind", "title"}});
    ASSERT_TRUE(reply.ok()) << reply.error().errorDescription();
    EXPECT_EQ(signIn.refreshExchangeCount(), 1);
    auto seen = backend.requests(sim::StandInBackend::kChatPath);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer " + *K::read(K::kAccessTokenKey));
    EXPECT_EQ(seen[1].header("X-Velmora-Plugin-Version"), "0.0.0");
    EXPECT_EQ(seen[1].header("X-Velmora-Logic-Version"), "11.1");

    std::weak_ptr<AuthService> gone = auth;
    auth.reset();
    EXPECT_TRUE(gone.expired());
    auto signedOut = service.sendRequest(Json{{"kind", "title"}});
    ASSERT_FALSE(signedOut.ok());
    EXPECT_EQ(signedOut.error().kind, BackendChatError::Kind::NotAuthenticated);
}

}  // namespace
}  // namespace velmora
