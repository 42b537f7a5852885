#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "chat/ChatResponse.hpp"
#include "conversation/ConversationEntry.hpp"

namespace velmora {

// What the backend's turn log hears of one finished chat turn: the thread, the request count, one
// item per tool call in call order and, when the user shares conversations, the two messages. The
// items' arguments, summaries, results and image references go only with sharing on. Collected on
// the main thread from the conversation exactly as the turn left it; sent later by TurnLogUploader.
struct TurnLog {
    // The reply text logged for a turn that ended without one.
    static constexpr const char* kStoppedReply = "[stopped by the user before a reply]";
    // A call's result goes into the log cut to this many characters.
    static constexpr std::size_t kResultCharacterLimit = 60000;

    std::string threadID;  // the turn's thread, which also owns the images that may be uploaded
    std::int64_t requestCount = 0;
    json::Json toolCalls = json::Json::array();
    bool shared = false;
    std::optional<std::string> userMessage;
    std::string assistantMessage;

    // The log of the turn that `response` finished. `entries` and `currentThreadID` are what the chat
    // window shows now; `shareConversations` is the user's sharing choice, read once by the caller.
    // The turn's calls are those between the reply (found by its text, newest first) and the user
    // message before it; an empty reply takes the calls since the last user message, but only while
    // its thread is the one shown.
    static TurnLog collect(const ChatResponse& response, const std::vector<ConversationEntry>& entries,
                           const std::string& currentThreadID, bool shareConversations);

    // The log's item for one tool-call entry.
    static json::Json toolItem(const ConversationEntry& entry, bool shared);
};

}  // namespace velmora
