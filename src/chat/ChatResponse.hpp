#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/ModelTier.hpp"
#include "conversation/ConversationSummary.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

// The final result of one chat turn.
struct ChatResponse {
    bool ok = true;  // stays true when a backend failure was papered over with a fallback reply
    std::string assistantMessage;
    std::vector<ToolExecution> toolsUsed;  // in execution order
    std::optional<std::string> activitySummary;
    std::string threadID;
    std::string threadTitle;
    std::vector<ConversationSummary> availableThreads;
    std::int64_t requestCount = 0;
    ModelTier modelTier = ModelTier::standard;

    json::Json encode() const;
    static std::optional<ChatResponse> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
