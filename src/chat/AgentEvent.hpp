#pragma once

#include <string>
#include <variant>

#include "chat/ChatResponse.hpp"
#include "conversation/ToolCallInfo.hpp"

namespace velmora {

// The phase of a turn the chat window shows.
enum class AgentPhase { idle, thinking, executingTools, streaming };

// What a running turn reports on its stream of events.
struct AgentEvent {
    struct ToolCallStarted {
        ToolCallInfo info;  // running, no outcome yet
    };
    struct ToolCallCompleted {
        ToolCallInfo info;
    };
    struct FinalResponse {
        ChatResponse response;
    };
    struct Error {
        std::string description;
    };
    // The turn waits on the model again.
    struct Thinking {};

    std::variant<ToolCallStarted, ToolCallCompleted, FinalResponse, Error, Thinking> value;
};

}  // namespace velmora
