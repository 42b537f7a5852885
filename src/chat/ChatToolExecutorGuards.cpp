/*
 * Decides whether a listen_to_playback call may run. Two rules apply: one listen per round,
 * tracked by a flag the caller owns, and no third run of the same arguments in a turn unless Logic
 * was written to since the last one. The second rule compares the count and time kept for each
 * signature with the time of the last write.
 */
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "conversation/AgentToolCall.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

using json::Json;

// Calls that differ only in key order or spacing share a signature. Text that is not a JSON object
// stands for itself.
std::string ChatToolExecutor::listenSignature(std::string_view argumentsJSON) {
    auto parsed = json::parse(argumentsJSON);
    if (!parsed || !parsed->is_object()) return std::string(argumentsJSON);
    return json::dumpCompact(*parsed);  // the writer sorts keys
}

AgentToolOutputPayload ChatToolExecutor::guardRefusal(const AgentToolCall& call, const std::string& guard,
                                                      const std::string& message,
                                                      std::vector<ToolExecution>& toolsUsed) {
    return makeToolError(call.callID, call.name, message, guard, toolsUsed);
}

std::optional<AgentToolOutputPayload> ChatToolExecutor::checkListenGuards(
    const AgentToolCall& call, bool& listenFlag, std::vector<ToolExecution>& toolsUsed) {
    if (listenFlag) {
        return guardRefusal(
            call, "one_listen_per_round",
            "Rejected: listen_to_playback was already called in this round. Only ONE listen per "
            "round \u2014 the playback head and solo state are shared, so parallel listens would "
            "race. Listen to one track at a time across multiple rounds, observing each result "
            "before the next listen.",
            toolsUsed);
    }
    // Set before the second rule is tried, so a listen refused as identical still uses up the
    // round.
    listenFlag = true;
    const auto signature = listenSignature(call.argumentsJSON);
    auto it = state_.listensThisTurn.find(signature);
    const auto& lastWrite = state_.lastLogicWriteAt;
    if (it != state_.listensThisTurn.end() && it->second.count >= 2 &&
        (!lastWrite || *lastWrite < it->second.lastAt)) {
        return guardRefusal(
            call, "identical_listen",
            "Rejected: this exact listen (same bars, tracks and solo) already ran " +
                std::to_string(it->second.count) +
                " times this turn and nothing in Logic has changed since, so the audio is the "
                "same. Re-listening will not produce a different capture. Use the capture you "
                "have (analyze_audio), change something, or call respond.",
            toolsUsed);
    }
    // Without a write the counts run 1, 2, and the third call is refused above; a write after the
    // last listen starts again at 1.
    int count = 1;
    if (it != state_.listensThisTurn.end()) {
        const bool changedSince = lastWrite && *lastWrite > it->second.lastAt;
        count = changedSince ? 1 : it->second.count + 1;
    }
    state_.listensThisTurn[signature] = {count, s_.clock.now()};
    return std::nullopt;
}

}  // namespace velmora
