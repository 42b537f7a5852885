/*
 * Builds the log of one finished turn by finding where the turn ends in the conversation and
 * walking back to the user message that began it. The walk's end point depends on whether the
 * response carries a reply; without an end point the log holds no calls and no user message. Each
 * tool call met on the way becomes one JSON item, whose detail depends on the sharing choice.
 */
#include "ui/TurnLog.hpp"

#include "base/Text.hpp"

namespace velmora {

json::Json TurnLog::toolItem(const ConversationEntry& entry, bool shared) {
    json::Json item = json::Json::object();
    if (entry.toolName) item["name"] = *entry.toolName;
    if (entry.succeeded) item["succeeded"] = *entry.succeeded;
    // Without sharing, an item carries at most the tool's name and whether it succeeded.
    if (!shared) return item;
    if (entry.arguments) item["arguments"] = *entry.arguments;
    if (entry.summary) item["summary"] = *entry.summary;
    if (entry.resultJSON) item["result"] = text::prefixCharacters(*entry.resultJSON, kResultCharacterLimit);
    if (entry.artifacts && !entry.artifacts->empty()) {
        json::Json artifacts = json::Json::array();
        for (const auto& artifact : *entry.artifacts)
            artifacts.push_back(
                {{"kind", artifact.kind}, {"track_name", artifact.trackName}, {"path", artifact.path}});
        item["artifacts"] = std::move(artifacts);
    }
    return item;
}

TurnLog TurnLog::collect(const ChatResponse& response, const std::vector<ConversationEntry>& entries,
                         const std::string& currentThreadID, bool shareConversations) {
    TurnLog log;
    log.threadID = response.threadID;
    log.requestCount = response.requestCount;
    log.shared = shareConversations;

    // The walk back starts just before this position; nothing to walk when it stays empty.
    std::optional<std::size_t> walkFrom;
    // Trimming serves only this test; the untrimmed reply is what gets logged and compared with
    // the entries.
    if (!text::trim(response.assistantMessage).empty()) {
        log.assistantMessage = response.assistantMessage;
        for (std::size_t i = entries.size(); i-- > 0;) {
            if (entries[i].role == ConversationRole::assistant &&
                entries[i].content == response.assistantMessage) {
                walkFrom = i;
                break;
            }
        }
    } else {
        log.assistantMessage = kStoppedReply;
        // A list that already ends in an assistant reply has no unanswered calls at its end, so no
        // walk is made.
        bool endsWithReply = !entries.empty() && entries.back().role == ConversationRole::assistant;
        if (!endsWithReply && currentThreadID == response.threadID) walkFrom = entries.size();
    }
    if (!walkFrom) return log;

    std::vector<json::Json> items;
    // With user, call A, call B, reply, the walk starts from 3, meets B, then A, and stops at the
    // user message. Entries of other roles are passed over.
    for (std::size_t i = *walkFrom; i-- > 0;) {
        const auto& entry = entries[i];
        if (entry.role == ConversationRole::toolCall) {
            items.push_back(toolItem(entry, shareConversations));
        } else if (entry.role == ConversationRole::user) {
            log.userMessage = entry.content;
            break;
        }
    }
    // The walk collected the newest call first, so reversing restores call order.
    for (auto item = items.rbegin(); item != items.rend(); ++item) log.toolCalls.push_back(std::move(*item));
    return log;
}

}  // namespace velmora
