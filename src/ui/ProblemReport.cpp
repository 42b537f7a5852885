#include "ui/ProblemReport.hpp"

#include "base/Text.hpp"

namespace velmora {

json::Json ProblemReport::toolCallSummary(const ConversationEntry& entry) {
    json::Json summary = json::Json::object();
    if (entry.toolName) summary["name"] = *entry.toolName;
    if (entry.arguments) summary["arguments"] = *entry.arguments;
    if (entry.succeeded) summary["succeeded"] = *entry.succeeded;
    if (entry.summary) summary["summary"] = *entry.summary;
    return summary;
}

json::Json ProblemReport::serializeEntries(const std::vector<ConversationEntry>& entries) {
    json::Json snapshot = json::Json::array();
    for (const auto& entry : entries) {
        if (entry.role == ConversationRole::tool || entry.role == ConversationRole::system) continue;
        json::Json object{{"timestamp", entry.timestamp}, {"role", rawValue(entry.role)}};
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
    return snapshot;
}

std::optional<ProblemReport> ProblemReport::feedback(std::string_view userDescription,
                                                     bool attachConversation,
                                                     const std::string& currentThreadID,
                                                     const std::vector<ConversationEntry>& entries) {
    std::string trimmed = text::trim(userDescription);
    if (trimmed.empty()) return std::nullopt;
    ProblemReport report;
    report.threadID = currentThreadID;
    report.userDescription = std::move(trimmed);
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

    std::size_t found = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].timestamp == reported.timestamp && entries[i].role == reported.role) {
            found = i;
            break;
        }
    }
    std::vector<json::Json> calls;
    for (std::size_t i = found < entries.size() ? found : 0; i-- > 0;) {
        const auto& entry = entries[i];
        if (entry.role == ConversationRole::toolCall) {
            calls.push_back(toolCallSummary(entry));
        } else if (entry.role == ConversationRole::user) {
            report.userMessage = entry.content;
            break;
        }
    }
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
