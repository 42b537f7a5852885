#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "chat/AgentStep.hpp"
#include "networking/BackendChatError.hpp"

namespace velmora {

// Reads an agent reply of the backend into an AgentStep. Malformed parts are dropped silently; only a
// reply without an id fails.
namespace BackendChatResponseParser {

BackendResult<AgentStep> parseAgentStep(const json::Json& reply);
std::optional<std::string> extractAssistantText(const json::Json& reply);
std::vector<AgentToolCall> parseToolCalls(const json::Json& reply);

}  // namespace BackendChatResponseParser

}  // namespace velmora
