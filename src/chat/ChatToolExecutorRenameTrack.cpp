/*
 * Runs two track tools against Logic: one renames a track, the other makes sure the output track
 * is in the Arrange list. Both hand the work to the shared Logic inspector, turn a failure into a
 * tool error, and on success append a record to toolsUsed before returning a JSON payload that
 * carries the same message.
 */
#include "chat/ChatToolExecutor.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

using json::Json;

AgentToolOutputPayload ChatToolExecutor::executeRenameTrack(const std::string& callID,
                                                            std::string_view argumentsJSON,
                                                            std::vector<ToolExecution>& toolsUsed) {
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, "rename_track", message, std::nullopt, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    // Malformed JSON leaves args empty, so both names stay empty too and the single check below
    // answers it like a missing argument.
    auto current = args ? textArgument(*args, "current_name") : std::nullopt;
    auto wanted = args ? textArgument(*args, "new_name") : std::nullopt;
    if (!current || !wanted) return fail("Missing current_name or new_name.");
    // Both names go to Logic as given: the operation itself refuses an empty or unusable name.
    auto result = s_.logicInspector.renameTrack(*current, *wanted);
    if (!result.success) return fail(result.message);
    toolsUsed.push_back({"rename_track", result.message, true, callID});
    // The name reported by the operation wins over the requested one, which only fills in when
    // none was reported.
    return makeToolOutputFromJson(callID, Json{{"status", "ok"},
                                               {"new_name", result.actualName.value_or(*wanted)},
                                               {"message", result.message}});
}

AgentToolOutputPayload ChatToolExecutor::executeEnsureMasterTrack(const std::string& callID,
                                                                  std::vector<ToolExecution>& toolsUsed) {
    auto result = s_.logicInspector.ensureMasterArrangeTrack();
    // Reads a key only if the result is an object and the value is a string; anything else counts
    // as absent, so a value of another type cannot throw here.
    auto textOf = [&](const char* key) -> std::optional<std::string> {
        if (!result.is_object()) return std::nullopt;
        auto it = result.find(key);
        if (it == result.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (auto error = textOf("error"))
        return makeToolError(callID, "ensure_master_track", *error, std::nullopt, toolsUsed);
    const std::string name = textOf("arrange_track_name").value_or("Stereo Out");
    const std::string message = textOf("message").value_or(name + " is now in the Arrange track list.");
    toolsUsed.push_back({"ensure_master_track", message, true, callID});
    return makeToolOutputFromJson(callID,
                                  Json{{"status", "ok"}, {"arrange_track_name", name}, {"message", message}});
}

}  // namespace velmora
