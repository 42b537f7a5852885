#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversation/AgentToolCall.hpp"
#include "conversation/AgentToolOutputPayload.hpp"
#include "conversation/ConversationEntry.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

enum class ToolCallStatus { running, completed, failed };

// Display model for a tool-call card (title, icon, argument preview), updated from "running" to
// its result.
struct ToolCallInfo {
    std::string id;  // the call's callID
    std::string toolName;
    std::string displayName;
    std::string arguments;  // the call's argumentsJSON
    std::int64_t roundIndex = 0;
    ToolCallStatus status = ToolCallStatus::running;
    std::optional<std::string> summary;
    std::optional<bool> succeeded;
    std::optional<std::string> resultJSON;
    std::optional<std::vector<ArtifactRef>> artifacts;

    // The running card of a call asked for in the given round.
    static ToolCallInfo started(const AgentToolCall& call, std::int64_t roundIndex);
    // Fills in the outcome: the call's record (nothing when it left none, which shows as failed),
    // its answer, and the images the artifact store saved from that answer.
    void finish(const ToolExecution* record, const AgentToolOutputPayload* answer,
                std::optional<std::vector<ArtifactRef>> savedArtifacts);

    // Title, symbol name and one-line argument summary of a card. Pure; never fail. These, and the
    // running card above, are defined with the tool titles in the chat area.
    static std::string displayNameFor(const std::string& toolName);
    static std::string icon(const std::string& toolName);
    std::optional<std::string> argumentPreview() const;
};

}  // namespace velmora
