#include <gtest/gtest.h>

#include "adapters/CurlHttpClient.hpp"
#include "networking/BackendChatService.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "support/AppVersion.hpp"
#include "testing/AllocationFailure.hpp"
#include "velmora/BuildInfo.hpp"

namespace velmora {
namespace {

using sim::ScriptedReply;
using sim::StandInBackend;
using Json = nlohmann::json;

constexpr const char* kToken = "tok-secret-123";

class BackendReportsTest : public ::testing::Test {
  protected:
    BackendReportsTest() : service(backend.chatURL(), backend.audioURL(), http) {
        backend.acceptToken(kToken);
        signIn(true);
    }

    // Replaces the whole set of providers, so a test can sign out halfway through. The flag is
    // captured by value because the lambda is called after this function has returned.
    void signIn(bool in) {
        BackendChatService::Providers p;
        p.authTokenProvider = [in] { return in ? std::optional<std::string>(kToken) : std::nullopt; };
        // The application wires the version headers on the same client; the uploads leave them out.
        p.versionHeadersProvider = [] {
            return std::map<std::string, std::string>{{"X-Velmora-Version", "1.4.0"},
                                                      {"X-Velmora-Plugin-Version", "0.9.1"},
                                                      {"X-Velmora-Logic-Version", "12.0.1"}};
        };
        service.setProviders(p);
    }

    // Nothing a diagnostic upload carries in its body may hold the token.
    void expectNoTokenInBodies() {
        // Headers are left out of the search, since the token belongs in Authorization.
        for (const auto& r : backend.requests()) EXPECT_EQ(r.body.find(kToken), std::string::npos) << r.path;
    }

    // Declared ahead of the service because its constructor takes this backend's addresses and the
    // client, and members are constructed in declaration order.
    StandInBackend backend;
    CurlHttpClient http;
    BackendChatService service;
};

// A stand-in that keeps the newest three requests of a path keeps those, in order, while a wait
// still counts every request that arrived.
TEST_F(BackendReportsTest, AStandInKeepingTheNewestRequestsCountsThemAll) {
    backend.keepNewestRequests(3);
    for (const char* tool : {"a", "b", "c", "d", "e"})
        ASSERT_TRUE(service.submitToolFailureReport("t-1", tool, "{}", "failed"));
    auto kept = backend.requests(StandInBackend::kReportPath);
    ASSERT_EQ(kept.size(), 3u);
    // Of a, b, c, d and e, the newest three are c, d and e, oldest first.
    EXPECT_EQ(kept[0].json()["tool_name"], "c");
    EXPECT_EQ(kept[2].json()["tool_name"], "e");
    // The submissions have already returned, so a zero wait is enough. The count of 5 includes the
    // two requests no longer kept, and 6 shows that nothing extra was sent.
    EXPECT_TRUE(backend.waitForRequests(StandInBackend::kReportPath, 5, std::chrono::seconds(0)));
    EXPECT_FALSE(backend.waitForRequests(StandInBackend::kReportPath, 6, std::chrono::seconds(0)));
}

TEST_F(BackendReportsTest, ToolFailureReportsCarryTheArgumentsAsJsonOrText) {
    EXPECT_TRUE(service.submitToolFailureReport("t-1", "set_track_volume", "{}", "{\"status\":\"error\"}"));
    // Arguments that parse as JSON are sent as that value, so "{}" arrives as an object; text that
    // does not parse is sent as a plain string. The tool's output stays a string even when it
    // holds JSON.
    EXPECT_TRUE(service.submitToolFailureReport("t-1", "add_plugin", "not json", "failed"));
    auto seen = backend.requests(StandInBackend::kReportPath);
    ASSERT_EQ(seen.size(), 2u);
    Json first = seen[0].json();
    EXPECT_EQ(first["tool_input"], Json::object());
    EXPECT_EQ(first["failure_type"], "tool_failure");
    EXPECT_EQ(first["tool_output"], "{\"status\":\"error\"}");
    EXPECT_TRUE(first.contains("app_version"));
    EXPECT_EQ(seen[1].json()["tool_input"], "not json");
    EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kToken);
    expectNoTokenInBodies();
}

TEST_F(BackendReportsTest, StatusesAndSignedOutBehaviour) {
    // Success is not limited to status 200: a 201 counts as well.
    backend.enqueue(StandInBackend::kReportPath, ScriptedReply::json({{"ok", true}}, 201));
    EXPECT_TRUE(service.submitToolFailureReport("t", "x", "{}", "o"));
    backend.enqueue(StandInBackend::kReportPath, ScriptedReply::error(401, "expired"));
    EXPECT_FALSE(service.submitToolFailureReport("t", "x", "{}", "o"));
    EXPECT_EQ(backend.requests(StandInBackend::kReportPath).size(), 2u);  // the 401 is not repeated

    // Emptied so that the check below sees just the signed-out calls.
    backend.clearRequests();
    signIn(false);
    // Tool failure reports and turn logs need a token; without one they fail before any request is
    // made.
    EXPECT_FALSE(service.submitToolFailureReport("t", "x", "{}", "o"));
    EXPECT_FALSE(service.submitTurnLog("t", "standard", 1, Json::array(), false, std::nullopt, "a"));
    EXPECT_TRUE(backend.requests().empty());
    // An error report still goes out, without the header; the stand-in refuses it, as the backend may.
    EXPECT_FALSE(service.submitErrorReport("t", std::nullopt, "a", Json::array(), "broken", std::nullopt));
    auto seen = backend.requests(StandInBackend::kReportPath);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].header("Authorization"));
    // An absent user message is sent as an empty string, while an absent snapshot leaves its key
    // out altogether.
    EXPECT_EQ(seen[0].json()["user_message"], "");
    EXPECT_FALSE(seen[0].json().contains("conversation_snapshot"));
}

TEST_F(BackendReportsTest, EveryUploadNamesTheBuildsVersionInItsBodyAndSendsNoVersionHeaders) {
    EXPECT_EQ(versionOr("", "unknown"), "unknown");
    EXPECT_EQ(versionOr("2.4.1", "unknown"), "2.4.1");
    // Worked out by the same fallback as tested above, so the test holds whether or not the build
    // was given a version.
    const std::string expected = versionOr(build::kAppVersion, "unknown");
    EXPECT_TRUE(service.submitToolFailureReport("t", "x", "{}", "o"));
    EXPECT_TRUE(service.submitErrorReport("t", std::nullopt, "a", Json::array(), "broken", std::nullopt));
    EXPECT_TRUE(service.submitTurnLog("t", "standard", 1, Json::array(), false, std::nullopt, "a"));
    // Asked for without a path, so reports and turn logs come back in one list and get the same
    // checks.
    const auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& request : seen) {
        EXPECT_EQ(request.json()["app_version"], expected) << request.path;
        for (const char* header :
             {"X-Velmora-Version", "X-Velmora-Plugin-Version", "X-Velmora-Logic-Version"})
            EXPECT_FALSE(request.header(header)) << request.path << " carries " << header;
    }
}

TEST_F(BackendReportsTest, ErrorReportCarriesTheSnapshot) {
    Json calls = Json::array({{{"name", "list_tracks"}, {"succeeded", true}}});
    Json snapshot = Json::array({{{"role", "user"}, {"content", "hi"}}});
    EXPECT_TRUE(service.submitErrorReport("t-9", std::string("hi"), "hello", calls, "It froze", snapshot));
    Json body = backend.requests(StandInBackend::kReportPath)[0].json();
    EXPECT_EQ(body["tool_calls"], calls);
    // The snapshot and the tool calls arrive as they were passed in, with no reshaping.
    EXPECT_EQ(body["conversation_snapshot"], snapshot);
    EXPECT_EQ(body["user_description"], "It froze");
}

TEST_F(BackendReportsTest, TurnLogsReachTheBackend) {
    Json calls =
        Json::array({{{"name", "analyze_audio"}, {"succeeded", true}, {"artifacts", Json::array({"a"})}}});
    // The result is the message id from the reply. The flag before the user message decides
    // whether the conversation's text is included: with true both messages are sent, an absent
    // user message as an empty string.
    auto id = service.submitTurnLog("t-2", "standard", 3, calls, true, std::nullopt, "Done.");
    ASSERT_EQ(id, "msg-1");
    Json body = backend.requests(StandInBackend::kTurnLogPath)[0].json();
    EXPECT_EQ(body["request_count"], 3);
    EXPECT_EQ(body["tier"], "standard");
    EXPECT_EQ(body["user_message"], "");
    EXPECT_EQ(body["assistant_message"], "Done.");

    // The id is taken from the body even under status 500, so a returned id does not prove that
    // the backend answered with success.
    backend.enqueue(StandInBackend::kTurnLogPath, ScriptedReply::json({{"message_id", "m-500"}}, 500));
    EXPECT_EQ(
        service.submitTurnLog("t", "standard", 1, Json::array(), false, std::string("private"), "secret"),
        "m-500");
    // With the flag false both message keys are missing, although texts were passed in.
    Json privateLog = backend.requests(StandInBackend::kTurnLogPath).back().json();
    EXPECT_FALSE(privateLog.contains("user_message"));
    EXPECT_FALSE(privateLog.contains("assistant_message"));
    // A reply without a message id gives an empty result, even though the request itself went
    // through.
    backend.enqueue(StandInBackend::kTurnLogPath, ScriptedReply::json({{"ok", true}}));
    EXPECT_FALSE(service.submitTurnLog("t", "standard", 1, Json::array(), false, std::nullopt, ""));
    expectNoTokenInBodies();
}

// Stands outside the fixture because it needs a service built on a different chat address.
TEST(BackendReportsAddressTest, ReportsFollowAnOverriddenChatEndpoint) {
    StandInBackend backend;
    backend.acceptToken(kToken);
    CurlHttpClient http;
    // A chat endpoint two levels deeper than the default: reports go under its path less two components.
    BackendChatService service(backend.baseURL() + "/v2/api/ai/chat", backend.audioURL(), http);
    BackendChatService::Providers p;
    p.authTokenProvider = [] { return std::optional<std::string>(kToken); };
    service.setProviders(p);
    // Dropping "ai/chat" from "/v2/api/ai/chat" leaves "/v2/api", and "errors/report" goes under
    // that. The recorded path is what counts here, so the return value is not looked at.
    service.submitToolFailureReport("t", "x", "{}", "o");
    ASSERT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(backend.requests()[0].path, "/v2/api/errors/report");
}

// Memory running out at any allocation of an error report, on the thread that sends it: the report
// is refused or its error thrown to the caller, never the end of the program.
TEST_F(BackendReportsTest, AnErrorReportShortOfMemoryEndsAsAFailedSend) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    // Built before the lambda, so that preparing these values is not itself subject to the failing
    // allocations.
    const Json calls = Json::array({{{"name", "list_tracks"}, {"succeeded", true}}});
    const std::optional<Json> snapshot = Json::array({{{"role", "user"}, {"content", "hi"}}});
    // The lower bound keeps the test from passing when hardly any allocation was reached, for
    // instance if the send gave up at once.
    EXPECT_GT(testing::failEachAllocationInTurn([&] {
                  service.submitErrorReport("t-9", std::string("hi"), "hello", calls, "It froze", snapshot);
              }),
              10u);
    // Sends the same report once more under normal conditions, to show that the failures left the
    // service and its client usable.
    EXPECT_TRUE(service.submitErrorReport("t-9", std::string("hi"), "hello", calls, "It froze", snapshot));
}

}  // namespace
}  // namespace velmora
