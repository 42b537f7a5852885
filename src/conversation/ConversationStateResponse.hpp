#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversation/ConversationEntry.hpp"
#include "conversation/ConversationSummary.hpp"

namespace velmora {

// Snapshot of a thread that the conversation store hands to the chat window.
struct ConversationStateResponse {
    bool ok = true;
    std::string currentThreadID;  // empty when there is no current thread
    std::string currentThreadTitle;
    std::vector<ConversationSummary> threads;  // most recently updated first
    std::vector<ConversationEntry> entries;    // of the current thread
    std::int64_t pendingCaptureCount = 0;
    std::optional<std::string> songBrief;

    json::Json encode() const;
    static std::optional<ConversationStateResponse> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
