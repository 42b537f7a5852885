/*
 * Moves a tool-call card to its outcome, overwriting its result fields from the record, the answer
 * and the saved artifacts.
 */
#include "conversation/ToolCallInfo.hpp"

namespace velmora {

void ToolCallInfo::finish(const ToolExecution* record, const AgentToolOutputPayload* answer,
                          std::optional<std::vector<ArtifactRef>> savedArtifacts) {
    // A null record gives failed here but leaves succeeded unset below, which keeps it distinct
    // from a reported failure.
    status = record && record->succeeded ? ToolCallStatus::completed : ToolCallStatus::failed;
    summary = record ? std::optional<std::string>(record->summary) : std::nullopt;
    succeeded = record ? std::optional<bool>(record->succeeded) : std::nullopt;
    resultJSON = answer ? std::optional<std::string>(answer->outputJSON) : std::nullopt;
    artifacts = std::move(savedArtifacts);
}

}  // namespace velmora
