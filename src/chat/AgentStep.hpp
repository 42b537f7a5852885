#pragma once

#include <optional>
#include <string>
#include <vector>

#include "conversation/AgentToolCall.hpp"

namespace velmora {

// One parsed agent reply: its id (sent back as "previous_response_id"), its text and its calls.
struct AgentStep {
    std::string responseID;
    std::optional<std::string> assistantText;
    std::vector<AgentToolCall> toolCalls;
};

}  // namespace velmora
