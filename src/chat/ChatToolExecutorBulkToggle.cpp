/*
 * Switches one header button on or off for a list of tracks, such as one the caller names through
 * buttonHint. The arguments are checked whole before Logic is touched, then each track is selected
 * and its button clicked in turn. A track that fails does not stop the others: its reason is
 * collected and joined into the one message that reports both outcomes.
 */
#include "base/Text.hpp"
#include "chat/ActionResult.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

using json::Json;

// Resolves the reference again after a failed selection to learn why it failed. The order of the
// tests matters: a failed read comes before a duplicate name, and a header that was found means
// the track exists but the selection did not take. The kind is appended as a tag, as in
// "[error_kind: duplicate_track_name]".
std::string ChatToolExecutor::trackSelectionFailureReason(const std::string& reference) {
    auto resolution = s_.logicInspector.resolveTrack(LogicInspector::normalizeTrackRef(reference));
    std::string kind = "track_not_found";
    if (resolution.readFailure)
        kind = resolution.readFailure->kind();
    else if (resolution.duplicate)
        kind = "duplicate_track_name";
    else if (resolution.header)
        kind = "selection_did_not_land";
    return resolution.errorMessage(reference).value_or(
               "track exists but selection didn't land \u2014 try again.") +
           " [error_kind: " + kind + "]";
}

std::string ChatToolExecutor::bulkFailureList(
    const std::vector<std::pair<std::string, std::string>>& failures) {
    std::vector<std::string> items;
    for (const auto& [name, reason] : failures) items.push_back("'" + name + "' \u2014 " + reason);
    return text::join(items, "; ");
}

AgentToolOutputPayload ChatToolExecutor::executeBulkTrackToggle(
    const std::string& callID, std::string_view argumentsJSON, std::vector<ToolExecution>& toolsUsed,
    const std::string& toolName, const std::string& buttonHint, const std::string& verbPast,
    const std::string& verbPastNegated) {
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, toolName, message, std::nullopt, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    if (!args || !args->contains("enabled") || !(*args)["enabled"].is_boolean())
        return fail("Missing `enabled` parameter (boolean).");
    const bool enabled = (*args)["enabled"].get<bool>();
    auto list = args->find("track_names");
    // An empty array passes this test and is refused further down, where no names are left; one
    // item that is not a string refuses the whole call.
    bool allStrings = list != args->end() && list->is_array();
    if (allStrings)
        for (const auto& item : *list) allStrings = allStrings && item.is_string();
    if (!allStrings) return fail("Missing `track_names` parameter (array of track name strings).");
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> failures;
    for (const auto& item : *list)
        if (auto name = text::trimSpaces(item.get<std::string>()); !name.empty()) names.push_back(name);
    if (names.empty()) return fail("No valid track names provided in `track_names`.");

    auto& logic = s_.logicInspector;
    // Checked before the first track, so that a window holding the keyboard gives one clear
    // refusal instead of the same selection failure for every name.
    if (auto window = logic.findMainWindow())
        if (auto blocking = logic.windowBlockingKeyboard(*window))
            return fail("Logic's '" + *blocking +
                        "' window is in front and is taking the keystrokes, so no track can be selected. "
                        "Nothing was changed. Tell the user to close that window in Logic (Escape, or its "
                        "Cancel button), then try again. [error_kind: window_in_front]");

    std::vector<std::string> successes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& name = names[i];
        // A stop ends the batch: the answer tells only what was done.
        if (cancellation_.isCancelled()) break;
        auto selected = selectTrackHuntingFolders(name);
        if (!selected) {
            failures.emplace_back(name, trackSelectionFailureReason(name));
            continue;
        }
        // Passes the wanted state along with the button, and uses the header and window this
        // selection returned, not those of an earlier track.
        auto pressed =
            logic.clickTrackHeaderButton(selected->header, buttonHint, enabled, selected->mainWindow);
        if (pressed.success())
            successes.push_back(selected->header.name);
        else
            failures.emplace_back(selected->header.name, "could not toggle " + buttonHint);
    }

    const std::string verb = enabled ? verbPast : verbPastNegated;
    std::string message = successes.empty() ? "No tracks were " + text::lowercase(verb) + "."
                                            : verb + " " + text::join(successes, ", ") + ".";
    if (!failures.empty()) message += " Failed: " + bulkFailureList(failures);
    // One success is enough for the call to count as done; the result is then "partial" if any
    // track failed. An error is returned only when no track was switched.
    toolsUsed.push_back({toolName, message, !successes.empty(), callID});
    if (successes.empty()) return makeErrorToolOutput(callID, message);
    return makeToolOutput(callID, ActionResult{failures.empty() ? "ok" : "partial", message});
}

}  // namespace velmora
