#include <atomic>

#include <gtest/gtest.h>

#include "adapters/CurlHttpClient.hpp"
#include "base/Text.hpp"
#include "networking/BackendChatService.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "sim/standins/StandInServer.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/HookedHttpClient.hpp"

namespace velmora {
namespace {

using sim::ScriptedReply;
using sim::StandInBackend;
using Json = nlohmann::json;

// The body is empty on purpose: a redirect that is not followed ends as an error whose text stops
// right after the status.
ScriptedReply redirect(int status, const std::string& location) {
    ScriptedReply r = ScriptedReply::raw(status, "");
    r.headers["Location"] = location;
    return r;
}

class BackendChatServiceTest : public ::testing::Test {
  protected:
    BackendChatServiceTest() : service(backend.chatURL(), backend.audioURL(), hooked) {
        // Both the cached and the refreshed token are accepted, so a 401 in these tests comes from
        // a queued reply, at the moment the test wants it.
        backend.acceptToken("good");
        backend.acceptToken("fresh");
        wire("good");
    }

    // An empty token stands for being signed out, and an empty refreshed value for a refresh that
    // yields no token. The providers are replaced as a whole, so version headers set earlier are
    // gone after this call.
    void wire(std::optional<std::string> token, std::optional<std::string> refreshed = "fresh") {
        BackendChatService::Providers p;
        p.authTokenProvider = [token] { return token; };
        p.authTokenRefresher = [this, refreshed] {
            ++refreshes;
            return refreshed;
        };
        service.setProviders(p);
    }

    BackendResult<Json> send(std::optional<double> timeout = std::nullopt) {
        return service.sendRequest(Json{{"kind", "agent"}, {"input", "hi"}}, timeout);
    }

    StandInBackend backend;
    CurlHttpClient http;
    // Must stay between http, which it wraps, and the service, which is constructed with it.
    testing::HookedHttpClient hooked{http};
    BackendChatService service;
    testing::ScopedCapturingLog log;
    int refreshes = 0;
};

TEST_F(BackendChatServiceTest, SendsTokenAndHeadersAndReturnsTheReplyObject) {
    // Starts from the current providers so that the token set by wire() is kept; setting a new set
    // with only the headers would leave the service signed out.
    auto p = service.providers();
    p.versionHeadersProvider = [] {
        return std::map<std::string, std::string>{{"X-Velmora-Version", "1.2.3"},
                                                  {"content-type", "text/json"}};
    };
    service.setProviders(p);
    backend.requireHeader("X-Velmora-Version");
    backend.enqueueChat(StandInBackend::message("resp-1", "Hello"));

    auto reply = send();
    ASSERT_TRUE(reply.ok()) << reply.error().errorDescription();
    EXPECT_EQ(reply.value()["id"], "resp-1");
    auto seen = backend.requests(StandInBackend::kChatPath);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer good");
    // A provided header replaces one of the same name, whatever its letter case.
    EXPECT_EQ(seen[0].header("Content-Type"), "text/json");
    EXPECT_EQ(seen[0].json(), (Json{{"kind", "agent"}, {"input", "hi"}}));
}

TEST_F(BackendChatServiceTest, WithoutATokenNothingIsSent) {
    // Two ways to have no token: here there is no provider at all, and below there is one that
    // returns nothing. Both must give the same sign-in error before anything is sent.
    service.setProviders({});
    auto unwired = send();
    wire(std::nullopt);
    auto signedOut = send();
    for (const auto* r : {&unwired, &signedOut}) {
        ASSERT_FALSE(r->ok());
        EXPECT_EQ(r->error().errorDescription(), "Not authenticated. Sign in via the companion.");
        EXPECT_TRUE(r->error().requiresSignIn());
    }
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(BackendChatServiceTest, RepeatsOnceWithARefreshedTokenAfter401) {
    backend.enqueueChat(ScriptedReply::error(401, "expired"));
    backend.enqueueChat(StandInBackend::message("resp-2", "ok"));
    auto reply = send();
    ASSERT_TRUE(reply.ok()) << reply.error().errorDescription();
    EXPECT_EQ(reply.value()["id"], "resp-2");
    auto seen = backend.requests(StandInBackend::kChatPath);
    ASSERT_EQ(seen.size(), 2u);
    // The repeat must carry the new token; sending the refused one again would only earn another
    // 401.
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer fresh");
    EXPECT_TRUE(log->contains("[chat] 401 with the cached token — refreshed, retrying once"));
}

TEST_F(BackendChatServiceTest, RefusedSignInEndsAsSignInError) {
    backend.enqueueChat(ScriptedReply::error(401, "expired"));
    // The refreshed token is refused as well. The call then ends after two requests instead of
    // refreshing again, which could go on without end.
    backend.enqueueChat(ScriptedReply::error(401, "still expired"));
    auto twice = send();
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().errorDescription(),
              "Backend response could not be parsed: Not authenticated. Please sign in.");
    EXPECT_TRUE(twice.error().requiresSignIn());
    EXPECT_EQ(backend.requests().size(), 2u);

    backend.clearRequests();
    // Without a new token there is nothing to repeat with, so the first 401 is final and one
    // request is recorded.
    wire("good", std::nullopt);
    backend.enqueueChat(ScriptedReply::error(401, "expired"));
    auto noRefresh = send();
    ASSERT_FALSE(noRefresh.ok());
    EXPECT_TRUE(noRefresh.error().requiresSignIn());
    EXPECT_EQ(backend.requests().size(), 1u);
}

TEST_F(BackendChatServiceTest, LostConnectionIsRetriedOnceAndATimeOutIsNot) {
    // Only the loss is queued; the repeat is answered by the backend's default reply.
    backend.enqueueChat(ScriptedReply::dropped());
    auto recovered = send();
    ASSERT_TRUE(recovered.ok()) << recovered.error().errorDescription();
    EXPECT_EQ(backend.requests().size(), 2u);
    EXPECT_TRUE(log->contains("[chat] connection lost before a reply (-1005) — retrying once"));

    backend.clearRequests();
    // Two losses in a row use up the single repeat, so the second one reaches the caller with its
    // transport code.
    backend.enqueueChat(ScriptedReply::dropped());
    backend.enqueueChat(ScriptedReply::dropped());
    auto lost = send();
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().transport->code, HttpErrorCode::NetworkConnectionLost);
    EXPECT_EQ(backend.requests().size(), 2u);

    // The time limit goes with the request; a time-out is not repeated.
    std::vector<Clock::Duration> timeouts;
    hooked.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        timeouts.push_back(request.timeout);
        return HttpError{HttpErrorCode::TimedOut, "The request timed out."};
    });
    // The hook answers without touching the network, so no real waiting is involved. The list
    // compared below must hold exactly one entry, 0.2 s as 200 ms, which proves both the limit and
    // the single send.
    auto timedOut = send(0.2);
    ASSERT_FALSE(timedOut.ok());
    EXPECT_EQ(timedOut.error().transport->code, HttpErrorCode::TimedOut);
    EXPECT_EQ(timeouts, std::vector<Clock::Duration>{std::chrono::milliseconds(200)});
    EXPECT_TRUE(log->contains("[chat] request failed: URLError -1001 The request timed out."));
}

TEST_F(BackendChatServiceTest, AnyTimeoutBecomesAUsableLimit) {
    std::vector<Clock::Duration> timeouts;
    hooked.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
        timeouts.push_back(request.timeout);
        // Returning nothing sends the request on, so each limit must also work in the real client
        // and not just look right here.
        return std::nullopt;
    });
    const double defaultSeconds = BackendChatService::kDefaultTimeoutSeconds;
    // Finite values too large for the clock are cut to its longest duration, and 30 passes
    // unchanged. Zero, negative values, infinity and NaN do not count as limits and give the
    // default; infinity in particular does not become the longest duration.
    const double asked[] = {1e300,
                            9.3e9,
                            30,
                            0,
                            -5,
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    const Clock::Duration expected[] = {Clock::kLongest,
                                        Clock::kLongest,
                                        std::chrono::seconds(30),
                                        Clock::seconds(defaultSeconds),
                                        Clock::seconds(defaultSeconds),
                                        Clock::seconds(defaultSeconds),
                                        Clock::seconds(defaultSeconds)};
    for (double timeout : asked) {
        backend.enqueueChat(StandInBackend::message("r", "x"));
        auto r = send(timeout);
        EXPECT_TRUE(r.ok()) << timeout << ": " << r.error().errorDescription();
    }
    EXPECT_EQ(timeouts, std::vector<Clock::Duration>(std::begin(expected), std::end(expected)));
}

TEST_F(BackendChatServiceTest, UnusableRepliesBecomeTheirErrors) {
    struct Case {
        ScriptedReply reply;
        BackendChatError::Kind kind;
        std::string description;
    };
    // An error status decides the kind before the body is looked at, and bytes that are not valid
    // UTF-8 show as "unknown error". With status 200 the body decides: "[1,2]" is valid JSON of
    // the wrong shape and gives InvalidResponse, while an empty or HTML body gives ReplyNotJson.
    const Case cases[] = {
        {ScriptedReply::raw(500, "Internal trouble"), BackendChatError::Kind::Http,
         "Backend response could not be parsed: HTTP 500: Internal trouble"},
        {ScriptedReply::raw(503, "\xFF\xFE\xFD"), BackendChatError::Kind::Http,
         "Backend response could not be parsed: HTTP 503: unknown error"},
        {ScriptedReply::error(413, "Too big"), BackendChatError::Kind::Http,
         R"(Backend response could not be parsed: HTTP 413: {"message":"Too big"})"},
        {ScriptedReply::error(429, "Slow down"), BackendChatError::Kind::Http,
         R"(Backend response could not be parsed: HTTP 429: {"message":"Slow down"})"},
        // The body is shown whole, image data and length included.
        {ScriptedReply::raw(500, std::string(9000, 'e')), BackendChatError::Kind::Http,
         "Backend response could not be parsed: HTTP 500: " + std::string(9000, 'e')},
        {ScriptedReply::raw(500, "bad data:image/png;base64,iVBORw0K"), BackendChatError::Kind::Http,
         "Backend response could not be parsed: HTTP 500: bad data:image/png;base64,iVBORw0K"},
        {ScriptedReply::raw(200, "[1,2]", "application/json"), BackendChatError::Kind::InvalidResponse,
         "Backend response could not be parsed: response was not a JSON object"},
        {ScriptedReply::raw(200, "", "application/json"), BackendChatError::Kind::ReplyNotJson, ""},
        {ScriptedReply::raw(200, "<html>proxy</html>", "text/html"), BackendChatError::Kind::ReplyNotJson,
         ""},
    };
    for (const auto& c : cases) {
        backend.enqueueChat(c.reply);
        auto r = send();
        ASSERT_FALSE(r.ok()) << c.reply.body;
        EXPECT_EQ(r.error().kind, c.kind) << c.reply.body;
        // An empty description marks the cases where the wording is left unchecked and only the
        // kind counts.
        if (!c.description.empty()) {
            EXPECT_EQ(r.error().errorDescription(), c.description);
        }
        EXPECT_FALSE(r.error().requiresSignIn());
    }
}

TEST_F(BackendChatServiceTest, TheErrorTextHidesTheSentTokenAndKeepsEveryOtherWord) {
    struct Case {
        std::string token;
        std::string body;
        std::string shown;
    };
    const Case cases[] = {
        {"good", R"({"Authorization":"Bearer good","seen":"Bearer fresh"})",
         R"({"Authorization":"Bearer <redacted>","seen":"Bearer fresh"})"},
        {"good", "Invalid Bearer token", "Invalid Bearer token"},
        {"good", "bearer abc.def rejected", "bearer abc.def rejected"},
        // Spelled with JSON escapes, the token is hidden whole; other escapes stay as they came.
        {"good", R"({"echo":"g\u006fod, \"goo\u0064\"\n"})", R"({"echo":"<redacted>, \"<redacted>\"\n"})"},
        // Spelled as sent right after a backslash that an escape could start with.
        {"bad", R"(C:\bad)", R"(C:\<redacted>)"},
        {"beef-cafe", R"(id \ubeef-cafe)", R"(id \u<redacted>)"},
    };
    for (const auto& [token, body, shown] : cases) {
        backend.acceptToken(token);
        wire(token);
        // Cleared for each case, so that the trace lines checked below come from this call.
        log->clear();
        backend.enqueueChat(ScriptedReply::raw(502, body));
        auto r = send();
        ASSERT_FALSE(r.ok()) << body;
        EXPECT_EQ(r.error().errorDescription(), "Backend response could not be parsed: HTTP 502: " + shown);
        EXPECT_EQ(r.error().body, body) << "callers read the reply as it came";
        EXPECT_TRUE(log->contains("[API] API Proxy response"));
        EXPECT_FALSE(log->contains(token)) << body;
    }
    // The loop left its last token wired; the next part needs "good" as the cached token and
    // "fresh" as the refreshed one.
    wire("good");

    // After a refused token the answered request carried the refreshed one; the refused one was
    // sent too, and is hidden as well.
    backend.enqueueChat(ScriptedReply::error(401, "expired"));
    // Names both tokens in one body: hiding just the token of the answered request would leave
    // "good" readable.
    backend.enqueueChat(ScriptedReply::raw(500, "token fresh, was good"));
    auto refreshed = send();
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error().errorDescription(),
              "Backend response could not be parsed: HTTP 500: token <redacted>, was <redacted>");
}

// A token the backend refused may still be good: the error text of a call hides every token the call
// sent (the cached one and each refreshed one, over a repeat after a lost connection too), on the
// chat and the audio endpoint alike.
TEST_F(BackendChatServiceTest, TheErrorTextHidesEveryTokenTheCallSent) {
    const std::string cached = "EXPIRED-TOKEN-AAAA";
    const std::vector<std::string> refreshed = {"FRESH-TOKEN-BBBB", "FRESH-TOKEN-CCCC"};
    backend.acceptToken(cached);
    for (const auto& token : refreshed) backend.acceptToken(token);
    struct Case {
        const char* name;
        bool audio;
        bool connectionLost;  // the first repeat with a refreshed token loses its connection
        std::string body;     // of the last reply, a 500
        std::string shown;
    };
    const std::string both = "failed; earlier EXPIRED-TOKEN-AAAA now Bearer FRESH-TOKEN-BBBB";
    const std::string bothShown = "failed; earlier <redacted> now Bearer <redacted>";
    const std::string three = "failed: EXPIRED-TOKEN-AAAA then FRESH-TOKEN-BBBB then FRESH-TOKEN-CCCC.";
    const std::string threeShown = "failed: <redacted> then <redacted> then <redacted>.";
    // The lost connection adds a third token. The first refresh gives BBBB, whose request is lost;
    // the repeat is refused once more, and the second refresh gives CCCC, which gets the 500. The
    // last body names all three, so a list of sent tokens that started afresh with the repeat
    // would leave some of them readable.
    const Case cases[] = {
        {"chat", false, false, both, bothShown},
        {"audio", true, false, both, bothShown},
        {"chat, connection lost once", false, true, three, threeShown},
        {"audio, connection lost once", true, true, three, threeShown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t refreshCount = 0;
        BackendChatService::Providers p;
        p.authTokenProvider = [&] { return std::optional<std::string>(cached); };
        p.authTokenRefresher = [&] {
            // The first refresh gives BBBB, the second CCCC. The index is capped at the last
            // entry, so a further refresh would repeat CCCC instead of reading past the end.
            return std::optional<std::string>(refreshed[std::min(refreshCount++, refreshed.size() - 1)]);
        };
        service.setProviders(p);
        bool lost = false;
        // Set anew in each pass, like the providers above, because the lambdas refer to locals of
        // that pass.
        hooked.setHook([&](const HttpRequest& request) -> std::optional<HttpResult> {
            // Loses just the first request that carries the first refreshed token. That request
            // never reaches the backend, so it uses up none of the queued replies.
            if (!c.connectionLost || lost || request.headers.get("Authorization") != "Bearer " + refreshed[0])
                return std::nullopt;
            lost = true;
            return HttpError{HttpErrorCode::NetworkConnectionLost, "The network connection was lost."};
        });
        const std::string path = c.audio ? StandInBackend::kAudioPath : StandInBackend::kChatPath;
        backend.enqueue(path, ScriptedReply::raw(401, "refused Bearer " + cached));
        // The repeat after the loss is refused too, which needs a second 401 in the queue ahead of
        // the 500.
        if (c.connectionLost) backend.enqueue(path, ScriptedReply::raw(401, "refused Bearer " + cached));
        backend.enqueue(path, ScriptedReply::raw(500, c.body));

        // The chat and audio calls return different result types, so the error is taken out here
        // to share the checks below.
        std::optional<BackendChatError> error;
        if (c.audio) {
            AudioAnalysisRequest request;
            request.threadID = "t-1";
            AudioAnalysisItemRequest clip;
            clip.trackName = "Vox";
            clip.audioBase64 = "AAAA";
            clip.durationSeconds = 4.5;
            request.items.push_back(clip);
            auto r = service.analyzeAudio(request);
            if (!r.ok()) error = r.error();
        } else {
            auto r = send();
            if (!r.ok()) error = r.error();
        }
        ASSERT_TRUE(error);
        // Guards the test itself: if the hook had not fired, the three-token cases would pass
        // through without the loss they are about.
        EXPECT_EQ(lost, c.connectionLost);
        EXPECT_EQ(error->errorDescription(), "Backend response could not be parsed: HTTP 500: " + c.shown);
        // The hiding applies to the error text alone; the body field keeps the reply unchanged,
        // tokens included.
        EXPECT_EQ(error->body, c.body) << "callers read the reply as it came";
    }
}

TEST_F(BackendChatServiceTest, BodyWithANonFiniteNumberIsNotSent) {
    // JSON has no NaN, and nlohmann::json would write it as null. Without a check before sending,
    // the server would get a changed value and nobody would notice.
    auto r = service.sendRequest(Json{{"x", std::numeric_limits<double>::quiet_NaN()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, BackendChatError::Kind::BodyNotWritable);
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(BackendChatServiceTest, TraceHoldsNeitherTokenNorImage) {
    const std::string image = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB";
    // The reply repeats the token, so masking only the request side of the trace would not be
    // enough.
    backend.enqueueChat(ScriptedReply::json({{"id", "r"}, {"echo", "Bearer good"}}));
    auto r = service.sendRequest(
        Json{{"input", {{{"type", "input_image"}, {"image_url", image}}}}, {"note", "Bearer good"}});
    ASSERT_TRUE(r.ok());
    bool sawRequest = false, sawReply = false;
    for (const auto& line : log->lines()) {
        EXPECT_EQ(line.find("iVBORw0KGgo"), std::string::npos) << line;
        EXPECT_EQ(line.find("Bearer good"), std::string::npos) << line;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Seeing both entries matters: with an empty log the two checks above would pass
        // without proving anything.
        sawRequest |= line.rfind("[API] API Proxy request\n  POST " + backend.chatURL(), 0) == 0;
        sawReply |=
            line.rfind("[API] API Proxy response\n  " + backend.chatURL() + "\n  status: 200", 0) == 0;
    }
    EXPECT_TRUE(sawRequest && sawReply);
    // The server did get the real image: only the trace masks it.
    EXPECT_EQ(backend.requests()[0].json()["input"][0]["image_url"], image);
}

TEST_F(BackendChatServiceTest, OnlyARedirectThatKeepsTheTokenWithTheBackendIsFollowed) {
    const std::string moved = "/api/ai/chat-moved";
    // Covers both forms of Location: an absolute URL first, then a bare path with a query. The
    // second leads back to the same path, so two requests are recorded there.
    backend.enqueueChat(redirect(307, backend.baseURL() + moved));
    backend.enqueue(moved, redirect(308, moved + "?again"));
    backend.enqueue(moved, StandInBackend::message("resp-moved", "ok"));
    auto followed = send();
    ASSERT_TRUE(followed.ok()) << followed.error().errorDescription();
    EXPECT_EQ(followed.value()["id"], "resp-moved");
    auto there = backend.requests(moved);
    ASSERT_EQ(there.size(), 2u);
    // 307 and 308 require the method and body to be kept. Both hops are checked, since a client
    // could turn the POST into a GET or drop the token along the way.
    for (const auto& r : there) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Authorization"), "Bearer good");
        EXPECT_EQ(r.json(), (Json{{"kind", "agent"}, {"input", "hi"}}));
    }

    // Another origin (another port, or the same server under another host name) and the redirects
    // that may change the method are answered as errors, and nothing follows them.
    std::atomic<int> elsewhere{0};
    sim::StandInServer other([&](const sim::RecordedRequest&) {
        ++elsewhere;
        return StandInBackend::message("resp-other", "stolen");
    });
    // Reaches the same server under another name. Origins are compared by host name and not by the
    // address behind it, so this counts as another origin.
    const std::string localhost = text::replaceAll(backend.baseURL(), "127.0.0.1", "localhost") + moved;
    // The first two are refused for where they lead. The last three stay within the backend and
    // are refused for their status alone, as 301, 302 and 303 allow a POST to be repeated as a
    // GET.
    const std::pair<int, std::string> refused[] = {
        {307, other.baseURL() + moved},
        {308, localhost},
        {301, backend.baseURL() + moved},
        {302, moved},
        {303, moved},
    };
    backend.clearRequests();
    for (const auto& [status, location] : refused) {
        backend.enqueueChat(redirect(status, location));
        auto r = send();
        ASSERT_FALSE(r.ok()) << status << " " << location;
        EXPECT_EQ(r.error().status, status);
        EXPECT_EQ(r.error().errorDescription(),
                  "Backend response could not be parsed: HTTP " + std::to_string(status) + ": ");
    }
    // The errors above would also appear if a redirect had been followed and had failed there, so
    // the targets themselves are checked for having received nothing.
    EXPECT_EQ(elsewhere, 0);
    EXPECT_TRUE(backend.requests(moved).empty());
}

TEST_F(BackendChatServiceTest, FiveRedirectsWithinTheBackendAreFollowedAndASixthIsNot) {
    auto hop = [](int n) { return "/api/ai/hop-" + std::to_string(n); };
    for (const int hops : {5, 6}) {
        backend.clearRequests();
        backend.enqueueChat(redirect(307, hop(1)));
        // Builds a chain: the chat path leads to hop 1, and each hop to the next. With hops at 5
        // that is one redirect from the chat path and four from hops 1 to 4, five in all. With 6,
        // hop 5 redirects as well, and that sixth one is the one to refuse.
        for (int n = 1; n < hops; ++n) backend.enqueue(hop(n), redirect(307, hop(n + 1)));
        backend.enqueue(hop(hops), StandInBackend::message("resp-hops", "ok"));
        auto r = send();
        if (hops == 5) {
            ASSERT_TRUE(r.ok()) << r.error().errorDescription();
            EXPECT_EQ(r.value()["id"], "resp-hops");
        } else {
            ASSERT_FALSE(r.ok());
            // The caller gets the refused redirect itself as the error, with its own status, and
            // not a separate error about too many redirects.
            EXPECT_EQ(r.error().errorDescription(), "Backend response could not be parsed: HTTP 307: ");
            EXPECT_TRUE(backend.requests(hop(6)).empty());
        }
        // Hop 5 is reached once in both passes, which places the cut right after the fifth
        // redirect and not earlier.
        EXPECT_EQ(backend.requests(hop(5)).size(), 1u) << hops;
    }
}

}  // namespace
}  // namespace velmora
