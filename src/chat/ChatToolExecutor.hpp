#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"
#include "conversation/AgentToolCall.hpp"
#include "conversation/AgentToolOutputPayload.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

// The tool dispatch's output writers and argument readers. Every tool call ends in one JSON object
// with a "status" key; these shape it, and read the model's argument text into values. None of
// them throws or keeps state.
class ChatToolExecutor {
  public:
    // A success record's JSON (`payload.encode()`), compact. A record that holds a number that is
    // not finite gives {"status":"ok"} instead.
    template <class Record>
    static AgentToolOutputPayload makeToolOutput(const std::string& callID, const Record& payload) {
        return makeToolOutputFromJson(callID, payload.encode());
    }
    static AgentToolOutputPayload makeToolOutputFromJson(const std::string& callID, const json::Json& record);

    // {"message":…,"status":"error"}.
    static AgentToolOutputPayload makeErrorToolOutput(const std::string& callID, const std::string& message);

    // Records the failed call in `toolsUsed` (with its call id) and answers with the error form,
    // with "guard" added when a guard refused the call.
    static AgentToolOutputPayload makeToolError(const std::string& callID, const std::string& tool,
                                                const std::string& message,
                                                const std::optional<std::string>& guardName,
                                                std::vector<ToolExecution>& toolsUsed);

    // An error output without "tool" gains "tool", "args_received" (the argument text, at most 600
    // characters and "…") and, unless it has one, "recovery". Anything else comes back unchanged.
    static AgentToolOutputPayload enrichedIfError(const AgentToolOutputPayload& payload,
                                                  const AgentToolCall& toolCall);
    static const char* const kRecoveryText;

    // The argument text as a JSON object; nothing for anything else.
    static std::optional<json::Json> parseArgs(std::string_view argumentsJSON);
    // A list argument sent as an array of texts, as the text of a JSON array, or as comma-separated
    // text; items trimmed, empty ones dropped. `value` null or absent (nullptr) gives the empty list.
    static std::vector<std::string> decodeStringList(const json::Json* value);
    // The first decibel figure in a display text ("-6.5 dB", "gain 2,5 dB", "−3"); nothing for
    // "-∞", for text without a number and for a figure that is not finite.
    static std::optional<double> parseDbNumber(std::string_view text);
    // The tracks a write call names: "track_name", then the names in "tracks" (objects or texts).
    static std::vector<std::string> trackNames(const json::Json* writeArgs);
};

}  // namespace velmora
