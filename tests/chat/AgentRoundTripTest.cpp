#include <gtest/gtest.h>

#include "adapters/CurlHttpClient.hpp"
#include "chat/BackendChatRequestBuilder.hpp"
#include "chat/BackendChatResponseParser.hpp"
#include "networking/BackendChatService.hpp"
#include "sim/standins/StandInBackend.hpp"

namespace velmora {
namespace {

using sim::StandInBackend;
using Builder = BackendChatRequestBuilder;

// Two rounds of one turn over real HTTP: the first carries the model input and the reply's calls come
// back parsed; the second carries only the tool output and the previous reply's id.
TEST(AgentRoundTripTest, FirstRoundCallsAndContinuationReachTheBackend) {
    StandInBackend backend;
    backend.acceptToken("good");
    // The backend is told to require the header that versionHeadersProvider supplies below, so
    // both the token and this header have to reach the wire.
    backend.requireHeaderOn(StandInBackend::kChatPath, "X-Velmora-Version");
    CurlHttpClient http;
    BackendChatService service(backend.chatURL(), backend.audioURL(), http);
    BackendChatService::Providers p;
    p.authTokenProvider = [] { return std::optional<std::string>("good"); };
    p.versionHeadersProvider = [] {
        return std::map<std::string, std::string>{{"X-Velmora-Version", "2.0"}};
    };
    service.setProviders(p);
    // Replies are queued before the requests go out and are handed out in order, resp-1 to the
    // first request and resp-2 to the second.
    backend.enqueueChatKind(
        "agent", StandInBackend::functionCalls("resp-1", {{"call-1", "list_tracks", json::Json::object()}}));
    backend.enqueueChatKind("agent", StandInBackend::message("resp-2", "Three tracks."));

    auto first = service.sendRequest(Builder::makeAgentBody(
        false, Builder::buildInitialAgentInput({}, "What's here?", std::nullopt, {}, std::nullopt),
        std::nullopt));
    ASSERT_TRUE(first.ok()) << first.error().errorDescription();
    auto step = BackendChatResponseParser::parseAgentStep(first.value());
    ASSERT_TRUE(step.ok());
    ASSERT_EQ(step.value().toolCalls.size(), 1u);
    EXPECT_EQ(step.value().toolCalls[0].name, "list_tracks");
    // An empty argument object comes back as the JSON text "{}", not as an empty string.
    EXPECT_EQ(step.value().toolCalls[0].argumentsJSON, "{}");

    // The continuation has no user message; the output is tied to its call by "call-1" and to the
    // conversation by the first reply's id.
    auto second = service.sendRequest(Builder::makeAgentBody(
        false,
        Builder::buildContinuationInput({{"call-1", R"({"status":"ok"})", std::nullopt}}, std::nullopt),
        step.value().responseID));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(BackendChatResponseParser::parseAgentStep(second.value()).value().assistantText,
              "Three tracks.");

    auto seen = backend.requests(StandInBackend::kChatPath);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].json()["kind"], "agent");
    EXPECT_EQ(seen[0].json()["input"][0]["content"][0]["text"], "What's here?");
    EXPECT_EQ(seen[1].json()["previous_response_id"], "resp-1");
    EXPECT_EQ(seen[1].json()["input"][0]["type"], "function_call_output");
}

}  // namespace
}  // namespace velmora
