/*
 * Selects the track a write is meant for and, when that fails, builds the error reply. The error
 * path resolves the reference afresh and turns what it finds into one tool error.
 */
#include "chat/ChatToolExecutor.hpp"

namespace velmora {

using json::Json;

std::optional<LogicInspector::SelectedTrack> ChatToolExecutor::selectTrackForWrite(
    const std::string& reference) {
    return s_.logicInspector.selectTrack(reference);
}

AgentToolOutputPayload ChatToolExecutor::trackSelectionError(const std::string& callID,
                                                             const std::string& tool,
                                                             const std::string& reference,
                                                             std::vector<ToolExecution>& toolsUsed) {
    // Logic is asked again, so the error names the real reason the selection failed.
    auto resolution = s_.logicInspector.resolveTrack(reference);
    // The order matters: a failed read says nothing about the name, so it is tested before
    // duplicates. A header found here means the track exists and only the selection failed, while
    // no header means the name is unknown.
    LogicAXError error = [&] {
        if (resolution.readFailure) return *resolution.readFailure;
        if (resolution.duplicate) {
            std::vector<int> numbers;
            for (auto n : resolution.duplicate->trackNumbers) numbers.push_back(static_cast<int>(n));
            return LogicAXError::duplicateTrackName(resolution.duplicate->name, numbers);
        }
        if (resolution.header) return LogicAXError::selectionDidNotLand(reference, std::nullopt);
        return LogicAXError::trackNotFound(reference, resolution.availableNames);
    }();
    const std::string message = resolution.errorMessage(reference).value_or(error.message());
    toolsUsed.push_back({tool, message, false, callID});
    Json fields = error.toolOutputFields();
    // The error's own fields are kept, but its message is overwritten so that the log entry and
    // the reply say the same.
    fields["message"] = message;
    return {callID, json::dumpCompact(fields), std::nullopt};
}

}  // namespace velmora
