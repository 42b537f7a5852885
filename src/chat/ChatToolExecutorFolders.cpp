/*
 * Opens or closes one folder track in Logic and keeps the turn's list of opened folders in step.
 * The name in the arguments is resolved to a track header, the header has to be a folder, and only
 * then is Logic asked to change it. A folder opened here is noted for closing at the turn's end,
 * and one closed here is taken off that list.
 */
#include <algorithm>

#include "base/Text.hpp"
#include "chat/ActionResult.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

AgentToolOutputPayload ChatToolExecutor::executeSetFolderExpanded(const std::string& callID,
                                                                  std::string_view argumentsJSON,
                                                                  const std::string& toolName,
                                                                  std::vector<ToolExecution>& toolsUsed) {
    // Whichever name the model used, the calls are one tool in the turn's record.
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, "set_folder_expanded", message, std::nullopt, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    if (!args) return fail("Missing track_name or expanded parameter.");
    std::optional<std::string> reference;
    // The first key that holds a string wins, even when the string is empty: an empty track_name
    // beside a filled name is refused, not skipped.
    for (const char* key : {"track_name", "name", "folder", "folder_name"}) {
        auto it = args->find(key);
        if (it != args->end() && it->is_string()) {
            reference = it->get<std::string>();
            break;
        }
    }
    if (!reference || reference->empty())
        return fail("Missing track_name parameter (the folder's exact name).");
    auto expandedField = args->find("expanded");
    // A boolean in the arguments decides, whatever the tool name. Anything else, such as "false"
    // in quotes, counts as absent; then collapse_folder closes and other names open.
    const bool expand = expandedField != args->end() && expandedField->is_boolean()
                            ? expandedField->get<bool>()
                            : toolName != "collapse_folder";

    auto& logic = s_.logicInspector;
    if (!logic.findMainWindow()) return fail("Logic Pro is not running.");
    auto resolution = logic.resolveTrack(*reference);
    // A resolution can carry an error or simply no header, so both are ruled out before the header
    // is dereferenced.
    if (auto error = resolution.errorMessage(*reference)) return fail(*error);
    if (!resolution.header) return fail("Track '" + *reference + "' could not be found.");
    const auto& header = *resolution.header;
    if (!header.isFolder)
        return fail("'" + header.name +
                    "' does not show a folder disclosure control in Logic's track header, so Velmora cannot "
                    "expand or collapse it (it may be a summing stack or a plain track). Do NOT call this "
                    "again for the same name \u2014 the answer will not change. If the user needs its child "
                    "tracks reachable, ask them to open the stack in Logic themselves, then re-read.");
    auto result = logic.setFolderExpanded(header, expand);
    if (!result.success) return fail(result.message);
    auto& opened = state_.foldersExpandedThisTurn;
    if (expand) {
        // Only a folder this call opened is closed again at the turn's end.
        if (result.changed) noteFolderExpanded(header.name);
    } else {
        // Done even when the folder was already closed, as there is nothing left to close for it.
        // Each entry that matches goes, whatever its case.
        opened.erase(std::remove_if(opened.begin(), opened.end(),
                                    [&](const std::string& name) {
                                        return text::equalsIgnoringCase(name, header.name);
                                    }),
                     opened.end());
    }
    toolsUsed.push_back({"set_folder_expanded", result.message, true, callID});
    return makeToolOutput(callID, ActionResult{"ok", result.message});
}

}  // namespace velmora
