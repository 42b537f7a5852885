/*
 * Builds the JSON payloads that tools hand back, for success and for failure, and adds context to
 * failures. Handlers report an error through makeToolError, which also records it in toolsUsed.
 * enrichedIfError takes a finished payload and, when its status is "error", adds the tool's name,
 * the arguments it was given and advice on how to recover.
 */
#include "chat/ChatToolExecutor.hpp"

#include "base/Text.hpp"
#include "conversation/AgentToolCall.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

using json::Json;

namespace {
// Walks arrays and objects to their full depth, so a single bad number nested inside a record is
// enough to return true.
bool holdsNonFiniteNumber(const Json& j) {
    if (j.is_number_float()) return !json::finiteNumber(j).has_value();
    if (j.is_structured())
        for (const auto& item : j)
            if (holdsNonFiniteNumber(item)) return true;
    return false;
}
}  // namespace

// Goes out as the `recovery` field of an error that brings no advice of its own.
const char* const ChatToolExecutor::kRecoveryText =
    "Read `message` and `args_received` carefully and fix the actual cause before retrying. If a "
    "track/plugin/parameter name failed to resolve, re-read current state (list_tracks, get_track_details, "
    "get_plugin_parameters) and pass the exact name. Never retry the identical call \u2014 if the same "
    "approach "
    "fails twice, tell the user honestly what failed and what you tried.";

AgentToolOutputPayload ChatToolExecutor::makeToolOutputFromJson(const std::string& callID,
                                                                const Json& record) {
    // nlohmann would write a non-finite number as null; such a record has no faithful encoding.
    if (holdsNonFiniteNumber(record)) return {callID, R"({"status":"ok"})", std::nullopt};
    return {callID, json::dumpCompact(record), std::nullopt};
}

AgentToolOutputPayload ChatToolExecutor::makeErrorToolOutput(const std::string& callID,
                                                             const std::string& message) {
    return {callID, json::dumpCompact(Json{{"status", "error"}, {"message", message}}), std::nullopt};
}

AgentToolOutputPayload ChatToolExecutor::makeToolError(const std::string& callID, const std::string& tool,
                                                       const std::string& message,
                                                       const std::optional<std::string>& guardName,
                                                       std::vector<ToolExecution>& toolsUsed) {
    // The failure is recorded before the payload is built, with success set to false, so callers
    // must not add a second entry for the same call.
    toolsUsed.push_back(ToolExecution{tool, message, false, callID});
    // The guard field appears only when a named rule refused the call, which lets a reader tell a
    // refusal from an ordinary failure.
    if (!guardName) return makeErrorToolOutput(callID, message);
    Json j = {{"status", "error"}, {"message", message}, {"guard", *guardName}};
    return {callID, json::dumpCompact(j), std::nullopt};
}

AgentToolOutputPayload ChatToolExecutor::enrichedIfError(const AgentToolOutputPayload& payload,
                                                         const AgentToolCall& toolCall) {
    auto parsed = json::parse(payload.outputJSON);
    // Text that does not parse to an object goes back untouched, as does an object whose status is
    // not the string "error".
    if (!parsed || !parsed->is_object()) return payload;
    Json& j = *parsed;
    auto status = j.find("status");
    if (status == j.end() || !status->is_string() || status->get<std::string>() != "error") return payload;
    // The `tool` field doubles as the mark of a payload already enriched, so passing one through
    // twice changes nothing.
    if (j.contains("tool")) return payload;
    j["tool"] = toolCall.name;
    auto args = text::trim(toolCall.argumentsJSON);
    constexpr std::size_t kArgsLimit = 600;
    // The limit counts characters and not bytes, so a multi-byte character is not cut in half.
    // Arguments of 601 characters become the first 600 plus an ellipsis, while 600 pass whole.
    if (text::characterCount(args) > kArgsLimit) args = text::prefixCharacters(args, kArgsLimit) + "\u2026";
    j["args_received"] = args;
    if (!j.contains("recovery")) j["recovery"] = kRecoveryText;
    // Starts from a copy so that the payload's other fields stay as they were and only the JSON
    // text changes.
    AgentToolOutputPayload out = payload;
    out.outputJSON = json::dumpCompact(j);
    return out;
}

}  // namespace velmora
