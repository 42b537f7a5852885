/*
 * Builds the reports a user sends and hands them to the backend. feedback() and aboutReply() fill
 * a ProblemReport by copying from the conversation entries, using serializeEntries() for the
 * optional snapshot and toolCallSummary() for the calls behind a reply; send() then passes the
 * finished fields on. JSON values under construction are guarded, so that leaving early through an
 * exception dismantles them as well.
 */
#include "ui/ProblemReport.hpp"

#include "base/ScopeExit.hpp"
#include "base/Text.hpp"

namespace velmora {

// What a report holds is built member by member, and every value of it is taken apart before it
// dies (see json::dismantle): one that dies holding members allocates in its destructor, where memory
// running out ends the program.
ProblemReport::~ProblemReport() {
    json::dismantle(toolCalls);
    json::dismantle(conversationSnapshot);
}

json::Json ProblemReport::toolCallSummary(const ConversationEntry& entry) {
    json::Json summary = json::Json::object();
    // Covers an exception from the assignments below. It must be released before the return, or it
    // would dismantle the value being handed back.
    ScopeExit takenApart([&] { json::dismantle(summary); });
    // A field the entry lacks leaves its key out altogether, so a missing "succeeded" differs from
    // one that is false.
    if (entry.toolName) summary["name"] = *entry.toolName;
    if (entry.arguments) summary["arguments"] = *entry.arguments;
    if (entry.succeeded) summary["succeeded"] = *entry.succeeded;
    if (entry.summary) summary["summary"] = *entry.summary;
    takenApart.release();
    return summary;
}

json::Json ProblemReport::serializeEntries(const std::vector<ConversationEntry>& entries) {
    json::Json snapshot = json::Json::array();
    ScopeExit takenApart([&] { json::dismantle(snapshot); });
    for (const auto& entry : entries) {
        if (entry.role == ConversationRole::tool || entry.role == ConversationRole::system) continue;
        json::Json object = json::Json::object();
        // Runs at the end of each pass, on the moved-from object or, if push_back throws before
        // taking it, on the full one.
        const json::DismantleOnExit objectGoes(object);
        object["timestamp"] = entry.timestamp;
        object["role"] = rawValue(entry.role);
        // Tool calls are written without "content". Their name goes under "tool_name" here but
        // under "name" in toolCallSummary(), so the two shapes are not interchangeable.
        if (entry.role == ConversationRole::toolCall) {
            if (entry.toolName) object["tool_name"] = *entry.toolName;
            if (entry.arguments) object["arguments"] = *entry.arguments;
            if (entry.summary) object["summary"] = *entry.summary;
            if (entry.succeeded) object["succeeded"] = *entry.succeeded;
            if (entry.resultJSON) object["result_json"] = *entry.resultJSON;
        } else {
            object["content"] = entry.content;
        }
        snapshot.push_back(std::move(object));
    }
    takenApart.release();
    return snapshot;
}

std::optional<ProblemReport> ProblemReport::feedback(std::string_view userDescription,
                                                     bool attachConversation,
                                                     const std::string& currentThreadID,
                                                     const std::vector<ConversationEntry>& entries) {
    // "  too loud " is sent as "too loud", while text of blanks alone yields no report.
    std::string trimmed = text::trim(userDescription);
    if (trimmed.empty()) return std::nullopt;
    ProblemReport report;
    report.threadID = currentThreadID;
    report.userDescription = std::move(trimmed);
    // Without the attachment the snapshot stays nullopt, which is distinct from the empty array an
    // empty conversation gives.
    if (attachConversation) report.conversationSnapshot = serializeEntries(entries);
    return report;
}

ProblemReport ProblemReport::aboutReply(const ConversationEntry& reported, std::string userDescription,
                                        bool attachConversation, const std::string& currentThreadID,
                                        const std::vector<ConversationEntry>& entries) {
    ProblemReport report;
    report.threadID = currentThreadID;
    report.assistantMessage = reported.content;
    report.userDescription = std::move(userDescription);

    // The size serves as the "not found" mark. If several entries share the time stamp and role,
    // the first one wins.
    std::size_t found = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].timestamp == reported.timestamp && entries[i].role == reported.role) {
            found = i;
            break;
        }
    }
    std::vector<json::Json> calls;
    // Never released, so it also runs on a normal return, when the calls have already been moved
    // into the report.
    ScopeExit callsTakenApart([&] {
        for (auto& call : calls) json::dismantle(call);
    });
    // The test precedes the decrement: with the reply at index 3 the body sees 2, 1 and 0. A reply
    // that was not found, or stands first, starts at 0 and the body does not run. Entries of other
    // roles are passed over without ending the walk.
    for (std::size_t i = found < entries.size() ? found : 0; i-- > 0;) {
        const auto& entry = entries[i];
        if (entry.role == ConversationRole::toolCall) {
            json::Json call = toolCallSummary(entry);
            const json::DismantleOnExit callGoes(call);
            calls.push_back(std::move(call));
        } else if (entry.role == ConversationRole::user) {
            report.userMessage = entry.content;
            break;
        }
    }
    // The walk went backwards, so calls A, B, C were gathered as C, B, A; reading them in reverse
    // restores the oldest-first order.
    for (auto call = calls.rbegin(); call != calls.rend(); ++call)
        report.toolCalls.push_back(std::move(*call));
    if (attachConversation) report.conversationSnapshot = serializeEntries(entries);
    return report;
}

bool ProblemReport::send(BackendChatService& backend) const {
    return backend.submitErrorReport(threadID, userMessage, assistantMessage, toolCalls, userDescription,
                                     conversationSnapshot);
}

}  // namespace velmora
