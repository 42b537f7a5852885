/*
 * Removes one plug-in from a track, and only after the user has agreed to it. The chain is read,
 * the index is corrected for removals made earlier in the turn, and the slot is resolved. Then
 * come the consent check, the refusal for the listening plug-in and a second reading that must
 * agree with the first. After the removal the cache and the turn's list of removed indices are
 * updated, and the next call in the same turn depends on that list.
 */
#include <cstdint>
#include <variant>

#include "base/Text.hpp"
#include "chat/ActionResult.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/PluginSlotResolver.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

using json::Json;

namespace {

std::vector<std::string> namesOf(const std::vector<PluginSlot>& chain) {
    std::vector<std::string> names;
    for (const auto& slot : chain) names.push_back(slot.name);
    return names;
}

}  // namespace

AgentToolOutputPayload ChatToolExecutor::executeRemovePlugin(const std::string& callID,
                                                             std::string_view argumentsJSON,
                                                             std::vector<ToolExecution>& toolsUsed) {
    const std::string tool = "remove_plugin";
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, tool, message, std::nullopt, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    auto trackArg = args ? textArgument(*args, "track_name") : std::nullopt;
    if (!trackArg) return fail("Missing track_name parameter.");

    auto selected = selectTrackHuntingFolders(*trackArg);
    if (!selected) return makeTrackSelectionError(callID, tool, *trackArg, toolsUsed);
    const std::string trackName = selected->header.name;
    const std::string trackKey = text::lowercase(trackName);
    const AXElement window = selected->mainWindow;
    auto& logic = s_.logicInspector;

    const auto settled = logic.findTrackPluginSlotsSettled(window, 2.0);

    // An index read before this turn's earlier removals from the track still names the same plug-in.
    // Below 0: no index was given, or a negative one that asks for a match by name.
    const std::int64_t asGiven = indexArgument(*args, "plugin_index").value_or(-1);
    // A copy is corrected, so the original arguments keep the index as given; that value is what
    // gets recorded after the removal.
    Json resolveArgs = *args;
    if (asGiven >= 0) {
        // Counts the removed slots that sat before the given one. With 1 and 3 already removed and
        // 4 given, both are smaller, so the plug-in now sits at 4 - 2 = 2. Removals behind the
        // given index do not move it.
        std::int64_t earlier = 0;
        if (auto removed = state_.removedIndicesThisTurn.find(trackKey);
            removed != state_.removedIndicesThisTurn.end())
            for (std::int64_t index : removed->second) earlier += index < asGiven ? 1 : 0;
        if (earlier > 0) resolveArgs["plugin_index"] = asGiven - earlier;
    }
    auto resolved = PluginSlotResolver::resolve(resolveArgs, settled, trackName);

    const std::string seenKey = state_.currentThreadID + "|" + trackKey;
    const auto seen = state_.chainFirstSeenTurn.find(seenKey);
    // Seen in an earlier turn of this thread, before this call.
    const bool seenEarlier = seen != state_.chainFirstSeenTurn.end() && seen->second < state_.turnCounter;
    noteChainSeen(trackName);

    if (auto* error = std::get_if<std::string>(&resolved)) {
        // Every answer but the missing-argument one shows the chain's indices as they are now.
        if (*error != PluginSlotResolver::kMissingSlotArguments) noteChainShown(trackName);
        return fail(*error);
    }
    const PluginSlot slot = std::get<PluginSlot>(resolved);

    auto confirmed = args->find("user_confirmed");
    const bool userSaidYes = confirmed != args->end() && confirmed->is_boolean() && confirmed->get<bool>();
    // The flag alone is not enough: the chain must also have been seen in an earlier turn of the
    // thread. A call that sets user_confirmed on first contact is refused, because the user cannot
    // yet have answered about this chain.
    if (!userSaidYes || !seenEarlier)
        return makeToolError(
            callID, tool,
            "Not removed. Removing " + slot.name + " from '" + trackName +
                "' can't be undone (its settings are lost), so it needs the user's yes first. "
                "Ask them to confirm this removal in your reply (name every plugin you will "
                "remove, so one yes covers them all), and call again with user_confirmed: true "
                "on their next message.",
            std::string("remove_needs_yes"), toolsUsed);
    if (LogicInspector::isVelmoraSlot(slot.name))
        return makeToolError(
            callID, tool,
            "Velmora stays on '" + trackName +
                "': it's the plugin Velmora listens through, so removing it would blind every "
                "later listen on this track. Every other plugin can be removed. If the user "
                "truly wants it gone, they can remove it in Logic themselves.",
            std::string("velmora_stays"), toolsUsed);

    s_.clock.sleepSeconds(0.12);
    const auto fresh = logic.findTrackPluginSlots(window);
    // The two readings must show the same names in the same order. That makes a position from the
    // first reading valid in the second; a plug-in added, removed or moved in between stops the
    // call before anything is lost.
    if (namesOf(fresh) != namesOf(settled)) {
        noteChainShown(trackName);
        return fail(
            "The plugin chain on " + trackName + " changed while resolving '" + slot.name +
            "' \u2014 nothing was removed. Re-read the chain with get_track_details and retry. Was: [" +
            text::join(namesOf(settled), ", ") + "]. Now: [" + text::join(namesOf(fresh), ", ") + "].");
    }

    std::optional<std::size_t> position;
    // Found by element and not by name, since two plug-ins on the track may share a name.
    for (std::size_t i = 0; i < settled.size() && !position; ++i)
        if (settled[i].element == slot.element) position = i;
    // Uses the slot from the newer reading. The lookup stays in range because equal name lists
    // have equal length. If the element was not found in the first reading, the resolved slot
    // itself is used.
    const PluginSlot target = position ? fresh[*position] : slot;
    auto removed = logic.removePlugin(window, target);
    if (!removed.success) return fail(removed.message);

    s_.clock.sleepSeconds(0.2);
    (void)logic.closeGapAboveVelmora(window, false);
    // The chain is read again after the gap has been dealt with, so the cache holds the layout
    // that results from both steps.
    updateVelmoraCache(trackName, logic.findTrackPluginSlotsSettled(window, 2.0));
    // Counted only after a successful removal; the failures above return before it and leave the
    // indices of later calls uncorrected.
    ++state_.removalsThisTurn;
    // The index as the model gave it when that index chose the slot; otherwise (a match by name,
    // also for an index with a fraction) where the slot sat, which the given index need not name.
    if (asGiven >= 0 && PluginSlotResolver::selectingIndex(resolveArgs))
        state_.removedIndicesThisTurn[trackKey].push_back(asGiven);
    else if (position)
        state_.removedIndicesThisTurn[trackKey].push_back(static_cast<std::int64_t>(*position));
    const std::string message = "Removed " + slot.name + " from " + trackName + ".";
    toolsUsed.push_back({tool, message, true, callID});
    return makeToolOutput(callID, ActionResult{"ok", message});
}

}  // namespace velmora
