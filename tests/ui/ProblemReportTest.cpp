#include "ui/ProblemReport.hpp"

#include <gtest/gtest.h>

#include "adapters/CurlHttpClient.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "ui/ReportConfirmation.hpp"

namespace velmora {
namespace {

using Json = nlohmann::json;
using sim::ScriptedReply;
using sim::StandInBackend;

ConversationEntry entry(ConversationRole role, std::string timestamp, std::string content = "") {
    ConversationEntry e;
    e.role = role;
    e.timestamp = std::move(timestamp);
    e.content = std::move(content);
    return e;
}

// Content is left empty and the result JSON is always filled in. The tests below rely on both: a
// snapshot carries the result but no content for a call, while a report's own call list carries
// neither.
ConversationEntry toolCall(std::string timestamp, std::string name, std::optional<bool> succeeded,
                           std::optional<std::string> summary) {
    auto e = entry(ConversationRole::toolCall, std::move(timestamp));
    e.toolName = std::move(name);
    e.arguments = "{\"track\":\"Kick\"}";
    e.succeeded = succeeded;
    e.summary = std::move(summary);
    e.resultJSON = "{\"status\":\"ok\"}";
    return e;
}

// A thread of two turns; the second reply follows a user message, two calls and a system note.
std::vector<ConversationEntry> thread() {
    // The tests address these entries by position: index 4 is the call at t5 and index 8 the reply
    // at t9. Inserting or reordering entries shifts those indices and the expected snapshot size.
    return {
        entry(ConversationRole::user, "t1", "First question"),
        toolCall("t2", "list_tracks", true, "12 tracks"),
        entry(ConversationRole::assistant, "t3", "First answer"),
        entry(ConversationRole::user, "t4", "Tame the kick"),
        toolCall("t5", "get_plugin_parameters", true, "EQ read"),
        entry(ConversationRole::tool, "t6", "{\"raw\":true}"),
        toolCall("t7", "set_plugin_parameter", false, std::nullopt),
        entry(ConversationRole::system, "t8", "note for the model"),
        entry(ConversationRole::assistant, "t9", "Lowered the kick."),
        entry(ConversationRole::update, "t10", "Kick changed"),
    };
}

TEST(ProblemReport, AReportCarriesTheUserMessageAndTheCallsBeforeTheReply) {
    auto entries = thread();
    // Going back from t9, the report takes the calls t7 and t5 and ends at the user message t4.
    // The tool and system entries in between are passed over without ending the search, and the
    // call at t2 stays out because it belongs to the earlier turn.
    auto report = ProblemReport::aboutReply(entries[8], "", false, "T1", entries);
    EXPECT_EQ(report.threadID, "T1");
    EXPECT_EQ(report.userMessage, "Tame the kick");
    EXPECT_EQ(report.assistantMessage, "Lowered the kick.");
    EXPECT_EQ(report.userDescription, "");
    EXPECT_EQ(report.conversationSnapshot, std::nullopt);
    // Calls are listed oldest first. The second has no summary, so its key is absent rather than
    // null, and the result JSON appears in neither.
    EXPECT_EQ(report.toolCalls, Json::array({{{"name", "get_plugin_parameters"},
                                              {"arguments", "{\"track\":\"Kick\"}"},
                                              {"succeeded", true},
                                              {"summary", "EQ read"}},
                                             {{"name", "set_plugin_parameter"},
                                              {"arguments", "{\"track\":\"Kick\"}"},
                                              {"succeeded", false}}}));

    // No user entry before the reply: the calls found, no user message.
    std::vector<ConversationEntry> headless(entries.begin() + 4, entries.end());
    // The reply comes from the full thread but is looked up in the shortened one, where it sits at
    // index 4. This works because the match does not depend on position or object identity.
    auto partial = ProblemReport::aboutReply(entries[8], "  wrong  ", false, "T1", headless);
    EXPECT_EQ(partial.userMessage, std::nullopt);
    EXPECT_EQ(partial.toolCalls.size(), 2u);
    EXPECT_EQ(partial.userDescription, "  wrong  ") << "a report's description goes as typed";

    // A reply that is gone from the shown thread is reported alone.
    auto gone = ProblemReport::aboutReply(entry(ConversationRole::assistant, "t99", "Old reply"), "x", false,
                                          "T1", entries);
    EXPECT_EQ(gone.userMessage, std::nullopt);
    EXPECT_TRUE(gone.toolCalls.empty());
    EXPECT_EQ(gone.assistantMessage, "Old reply");

    // The match is on time stamp and role, from the oldest.
    auto first = ProblemReport::aboutReply(entry(ConversationRole::assistant, "t3", "edited"), "x", false,
                                           "T1", entries);
    // The differing content "edited" does not prevent the match with t3, so the turn found is t1
    // with the single call t2.
    EXPECT_EQ(first.userMessage, "First question");
    EXPECT_EQ(first.toolCalls.size(), 1u);
}

TEST(ProblemReport, SnapshotLeavesOutToolAndSystemEntriesAndCutsNothing) {
    auto entries = thread();
    // A result this large would expose any length limit; the comparison below expects all 200000
    // characters back.
    entries[4].resultJSON = std::string(200000, 'x');
    auto snapshot = ProblemReport::serializeEntries(entries);
    // Ten entries less the tool entry t6 and the system entry t8 leave eight.
    ASSERT_EQ(snapshot.size(), 8u);
    EXPECT_EQ(snapshot[0], (Json{{"timestamp", "t1"}, {"role", "user"}, {"content", "First question"}}));
    EXPECT_EQ(snapshot[3]["content"], "Tame the kick");
    EXPECT_EQ(snapshot[4], (Json{{"timestamp", "t5"},
                                 {"role", "toolCall"},
                                 {"tool_name", "get_plugin_parameters"},
                                 {"arguments", "{\"track\":\"Kick\"}"},
                                 {"summary", "EQ read"},
                                 {"succeeded", true},
                                 {"result_json", std::string(200000, 'x')}}));
    // Index 5 is now the call at t7, since t6 was dropped. Its unset summary and empty content
    // produce no keys at all.
    EXPECT_FALSE(snapshot[5].contains("summary"));
    EXPECT_FALSE(snapshot[5].contains("content"));
    EXPECT_EQ(snapshot[7], (Json{{"timestamp", "t10"}, {"role", "update"}, {"content", "Kick changed"}}));

    std::vector<ConversationEntry> small = {
        entry(ConversationRole::user, "a", "hi"), toolCall("b", "x", true, "s"),
        entry(ConversationRole::tool, "c", "{}"), entry(ConversationRole::assistant, "d", "hello")};
    EXPECT_EQ(ProblemReport::serializeEntries(small).size(), 3u);
}

TEST(ProblemReport, FeedbackIsTrimmedAndBlankFeedbackIsNothing) {
    auto entries = thread();
    // The no-break space counts as blank too, and asking for a snapshot does not turn blank text
    // into a report.
    EXPECT_EQ(ProblemReport::feedback(" \n\t\u00A0", true, "T1", entries), std::nullopt);
    auto sent = ProblemReport::feedback("\n  The fader jumped  \n", false, "T7", entries);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->userDescription, "The fader jumped");
    EXPECT_EQ(sent->threadID, "T7");
    EXPECT_EQ(sent->userMessage, std::nullopt);
    // Feedback concerns no reply, so the assistant message is an empty string, whereas the user
    // message is an absent optional.
    EXPECT_EQ(sent->assistantMessage, "");
    EXPECT_TRUE(sent->toolCalls.empty());
    EXPECT_EQ(sent->conversationSnapshot, std::nullopt);
    auto attached = ProblemReport::feedback("Idea", true, "T7", entries);
    EXPECT_EQ(attached->conversationSnapshot, ProblemReport::serializeEntries(entries));
}

TEST(ProblemReport, SendSaysWhetherTheBackendAcceptedIt) {
    StandInBackend backend;
    backend.acceptToken("tok");
    CurlHttpClient http;
    BackendChatService service(backend.chatURL(), backend.audioURL(), http);
    BackendChatService::Providers p;
    // This must equal the token the backend was told to accept above, so that the first send can
    // succeed.
    p.authTokenProvider = [] { return std::optional<std::string>("tok"); };
    service.setProviders(p);

    auto entries = thread();
    auto report = ProblemReport::aboutReply(entries[8], "Wrong track", true, "T1", entries);
    EXPECT_TRUE(report.send(service));
    // The body is parsed JSON of the first request on the report path, showing the key names used
    // on the wire.
    auto body = backend.requests(StandInBackend::kReportPath).at(0).json();
    EXPECT_EQ(body["thread_id"], "T1");
    EXPECT_EQ(body["user_message"], "Tame the kick");
    EXPECT_EQ(body["assistant_message"], "Lowered the kick.");
    EXPECT_EQ(body["tool_calls"], report.toolCalls);
    EXPECT_EQ(body["user_description"], "Wrong track");
    EXPECT_EQ(body["conversation_snapshot"].size(), 8u);

    // A scripted reply answers the next request on that path. An HTTP error and a dropped
    // connection both come back as false, not as an exception.
    backend.enqueue(StandInBackend::kReportPath, ScriptedReply::error(500, "down"));
    EXPECT_FALSE(report.send(service));
    backend.enqueue(StandInBackend::kReportPath, ScriptedReply::dropped());
    EXPECT_FALSE(ProblemReport::feedback("Idea", false, "T1", entries)->send(service));
}

TEST(ReportConfirmation, ShowsForThreeSecondsFromTheFirstOfOverlappingSends) {
    sim::VirtualClock clock;
    sim::QueuedMainExecutor main(clock);
    std::vector<bool> changes;
    ReportConfirmation confirmation(main, [&](bool shown) { changes.push_back(shown); });
    EXPECT_FALSE(confirmation.shown());

    confirmation.confirm();
    EXPECT_TRUE(confirmation.shown());
    clock.advanceSeconds(1);
    confirmation.confirm();
    // The clock now stands at 2.999 s, one millisecond before the first wait ends. Had the second
    // confirm at 1 s restarted the wait, the message would last until 4 s and the check after the
    // next step would fail.
    clock.advanceSeconds(1.999);
    EXPECT_TRUE(confirmation.shown());
    clock.advanceSeconds(0.001);
    EXPECT_FALSE(confirmation.shown()) << "3 s after the first send";
    clock.advanceSeconds(5);
    main.drain();
    // The repeated confirm while already shown reports no second true either.
    EXPECT_EQ(changes, (std::vector<bool>{true, false})) << "the second wait's end changes nothing";

    // Once hidden, a new confirm starts a full three-second wait again, unaffected by the earlier
    // overlapping ones.
    confirmation.confirm();
    clock.advanceSeconds(3);
    EXPECT_FALSE(confirmation.shown());
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
}

TEST(ReportConfirmation, AWaitOutlivingItsOwnerDoesNothing) {
    sim::VirtualClock clock;
    sim::QueuedMainExecutor main(clock);
    int changes = 0;
    {
        ReportConfirmation confirmation(main, [&](bool) { ++changes; });
        confirmation.confirm();
    }
    // Four seconds passes the end of the wait, whose owner was destroyed with the block above. The
    // single change counted is the showing; a late hide would make it two, or touch a dead object.
    clock.advanceSeconds(4);
    main.drain();
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace velmora
