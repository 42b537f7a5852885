#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"
#include "conversation/ConversationEntry.hpp"
#include "networking/BackendChatService.hpp"

namespace velmora {

// One message from the user to the maker through the backend's error-report endpoint: general
// feedback from the feedback sheet, or a problem report on one assistant reply with the user message
// and tool calls behind it. Everything is taken when the user presses Send; later changes of the
// conversation do not reach a report already built.
struct ProblemReport {
    std::string threadID;
    std::optional<std::string> userMessage;
    std::string assistantMessage;
    json::Json toolCalls = json::Json::array();  // tool-call summaries, oldest first
    std::string userDescription;
    std::optional<json::Json> conversationSnapshot;

    ProblemReport() = default;
    ProblemReport(const ProblemReport&) = default;
    ProblemReport(ProblemReport&&) noexcept = default;
    ProblemReport& operator=(const ProblemReport&) = default;
    ProblemReport& operator=(ProblemReport&&) noexcept = default;
    ~ProblemReport();

    // General feedback with the trimmed text; nothing when the text is blank (nothing is to be sent).
    static std::optional<ProblemReport> feedback(std::string_view userDescription, bool attachConversation,
                                                 const std::string& currentThreadID,
                                                 const std::vector<ConversationEntry>& entries);

    // A report on `reported`, found in `entries` by its time stamp and role; the user message is the
    // nearest user entry before it and the tool calls are those in between. A reply no longer in the
    // entries is still reported, without either. The description goes as typed, even empty.
    static ProblemReport aboutReply(const ConversationEntry& reported, std::string userDescription,
                                    bool attachConversation, const std::string& currentThreadID,
                                    const std::vector<ConversationEntry>& entries);

    // The whole conversation for "conversation_snapshot": one object per entry, tool results and
    // system notes left out, nothing cut.
    static json::Json serializeEntries(const std::vector<ConversationEntry>& entries);

    // A tool-call entry as a report lists it: "name", "arguments", "succeeded", "summary" when known.
    static json::Json toolCallSummary(const ConversationEntry& entry);

    // Sends the report once, without a retry; blocks until the backend answers. True only when the
    // backend accepted it: a refusal or a failed transport is false.
    bool send(BackendChatService& backend) const;
};

}  // namespace velmora
