/*
 * Pins the texts a reply falls back on and the small helpers that sort tool calls and parse answer
 * options. The first test feeds backend errors and a stop reason to the composer, the second feeds
 * it tool records, and the third checks the call, output and option helpers. Each check is a
 * direct call on literal input with no fixture or shared state. Most texts are compared whole, so
 * rewording a reply means changing it here too.
 */
#include <gtest/gtest.h>

#include "chat/AgentReplyUtilities.hpp"
#include "chat/ChatResponseComposer.hpp"

namespace velmora {
namespace {

namespace composer = ChatResponseComposer;
namespace replies = AgentReplyUtilities;

TEST(ChatResponseComposer, FallbackReplies) {
    const std::string busy = "The AI service is busy right now. Give it a moment and send that again.";
    const std::string generic = "Something went wrong on my side. Send that again.";
    struct Case {
        BackendChatError error;
        std::string reply;
    };
    // The rows show when the server's own message reaches the user. It does for 500 and 413, even
    // behind a leading `<html>`, but text after the JSON object, an empty message or a body that
    // is an array gives the busy line. For 429 and 401 the fixed sentence wins over the message.
    // 599 is still busy while 600 is generic.
    const std::vector<Case> cases = {
        {BackendChatError::http(500, R"(<html>{"message":"Down for upgrade"})"), "Down for upgrade"},
        {BackendChatError::http(500, R"({"message":"x"} trailing)"), busy},
        {BackendChatError::http(599, R"({"message":""})"), busy},
        {BackendChatError::http(502, "[1]"), busy},
        {BackendChatError::http(600, ""), generic},
        {BackendChatError::http(429, R"({"message":"slow"})"),
         "That was a lot of requests in a short time. Give it a few seconds and send that again."},
        {BackendChatError::http(413, R"({"message":"Too big"})"), "Too big"},
        {BackendChatError::http(401, R"({"message":"m"})"),
         "Your sign-in has expired. Open Settings, choose Sign Out, then sign back in and send that once "
         "more."},
        {BackendChatError::notAuthenticated(),
         "Your sign-in has expired. Open Settings, choose Sign Out, then sign back in and send that once "
         "more."},
        {BackendChatError::transportFailure({HttpErrorCode::TimedOut, "t"}),
         "That took too long to come back. Send that again."},
        {BackendChatError::transportFailure({HttpErrorCode::NotConnectedToInternet, "o"}),
         "You look offline. Check your connection and send that again."},
        {BackendChatError::transportFailure({HttpErrorCode::CannotConnectToHost, "c"}),
         "Network hiccup on my end. Send that again in a second."},
        {BackendChatError::invalidResponse("bad"), generic},
    };
    for (const auto& c : cases) EXPECT_EQ(composer::makeFallbackAssistantReply(c.error), c.reply) << c.reply;
    EXPECT_EQ(composer::makeFallbackAssistantReply("The agent loop reached its ROUND LIMIT."),
              "That one ran long. Give it a listen and tell me how you want to continue.");
}

TEST(ChatResponseComposer, LandedChangesAndPlan) {
    // One read that succeeded and one change that failed: neither counts as landed, for different
    // reasons.
    std::vector<ToolExecution> used = {{"get_track_details", "read", true, ""},
                                       {"set_track_volume", "Bass -3 dB", false, ""}};
    EXPECT_TRUE(composer::landedChanges(used).empty());
    EXPECT_EQ(composer::makeActivitySummary(used),
              "Ran tools with partial failures; composed a fallback reply.");
    EXPECT_EQ(composer::makeActivitySummary({}), "Composed a reply.");
    // A rename changes no sound: it is no landed change.
    EXPECT_TRUE(composer::landedChanges({{"rename_track", "Renamed Gtr", true, ""}}).empty());
    // Both records succeeded, but the first has only blanks as its summary. It drops out of the
    // landed changes, while the second is kept with its outer blanks trimmed.
    used = {{"set_track_pan", "  ", true, ""}, {"set_send_level", " Gtr send -12 dB ", true, ""}};
    EXPECT_EQ(composer::landedChanges(used), (std::vector<std::string>{"Gtr send -12 dB"}));
    auto plan = composer::landedPlanFallback(used);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->title, "What landed");
    EXPECT_EQ(plan->state, "landed");
    // The plan is built from the same two records yet keeps a move for the blank one, with an
    // empty change text. The size is asserted first because the next lines index into the moves.
    ASSERT_EQ(plan->moves.size(), 2u);
    EXPECT_EQ(plan->moves[0].change, "");
    EXPECT_EQ(plan->moves[1].status, "done");
    // A plug-in that was added successfully yields no plan here.
    EXPECT_FALSE(composer::landedPlanFallback({{"add_plugin", "Added EQ", true, ""}}));
}

TEST(AgentReplyUtilities, CallsOutputsAndOptions) {
    std::vector<AgentToolCall> calls = {
        {"a", "set_track_volume", "{}"}, {"b", "respond", "{}"}, {"c", "respond", "{}"}};
    EXPECT_EQ(replies::firstRespondCall(calls)->callID, "b");
    EXPECT_FALSE(replies::allCallsAreRespond(calls));
    // An empty list passes, as no call in it is anything other than `respond`; callers that need
    // at least one call must check for that themselves.
    EXPECT_TRUE(replies::allCallsAreRespond({}));
    // Two outputs share the id "b": the lookup returns the first, and the call is still counted
    // once among the calls with outputs.
    std::vector<AgentToolOutputPayload> outputs = {{"b", "1", std::nullopt}, {"b", "2", std::nullopt}};
    EXPECT_EQ(replies::outputForCallID("b", outputs)->outputJSON, "1");
    EXPECT_EQ(replies::callsWithOutputs(calls, outputs).size(), 1u);
    auto notRun = replies::notRunOutputs(calls, "say \"no\"");
    ASSERT_EQ(notRun.size(), 3u);
    // The reason is escaped as JSON, so quotes inside it cannot end the string early.
    EXPECT_EQ(notRun[0].outputJSON, R"({"status":"error","message":"say \"no\""})");

    // Options with a blank label or a number as label are skipped one by one, which leaves "Go"
    // and "x".
    EXPECT_EQ(
        replies::responseOptions(
            R"({"options":[{"label":"  "},{"label":" Go ","detail":" keep "},{"label":5},{"label":"x"}]})")
            ->size(),
        2u);
    // Six valid options are cut to the first four, in their given order.
    auto six = replies::responseOptions(
        R"({"options":[{"label":"1"},{"label":"2"},{"label":"3"},{"label":"4"},{"label":"5"},{"label":"6"}]})");
    ASSERT_EQ(six->size(), 4u);
    EXPECT_EQ((*six)[3].label, "4");
    auto kept = replies::responseOptions(R"({"options":[{"label":" Go ","detail":" keep "}]})");
    EXPECT_EQ((*kept)[0].label, "Go");
    EXPECT_EQ((*kept)[0].detail, " keep ");
    EXPECT_FALSE(replies::responseOptions(R"({"options":{"label":"x"}})"));
    // An element that is no object rejects the whole list, unlike an object with a bad label,
    // which is merely skipped.
    EXPECT_FALSE(replies::responseOptions(R"({"options":[{"label":"x"}, 3]})"));
    EXPECT_FALSE(replies::responseOptions(R"({"options":[]})"));
}

}  // namespace
}  // namespace velmora
