/*
 * Moves a plug-in from one slot to another on a track while keeping Velmora last in the chain. The
 * arguments are checked, the track is selected and its chain is read; the requested order is then
 * worked out in memory, and a move that would break the rule is refused before any plug-in is
 * dragged. Otherwise the drag runs, with a remove-and-re-add retry for one case, and the chain is
 * read again for the reply.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

using json::Json;

namespace {

// Rows carry zero-based slot positions, the same numbering the refusal texts use for to_index.
Json chainRows(const std::vector<PluginSlot>& chain) {
    Json rows = Json::array();
    for (std::size_t i = 0; i < chain.size(); ++i)
        rows.push_back({{"index", i}, {"name", chain[i].name}, {"bypassed", chain[i].bypassed}});
    return rows;
}

std::optional<std::size_t> companionIndex(const std::vector<PluginSlot>& chain) {
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (LogicInspector::isVelmoraSlot(chain[i].name)) return i;
    return std::nullopt;
}

}  // namespace

AgentToolOutputPayload ChatToolExecutor::executeReorderPlugin(const std::string& callID,
                                                              std::string_view argumentsJSON,
                                                              std::vector<ToolExecution>& toolsUsed) {
    const std::string tool = "reorder_plugin";
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, tool, message, std::nullopt, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    auto trackArg = args ? textArgument(*args, "track_name") : std::nullopt;
    // Any 64-bit index goes on: one beyond the chain is answered by the drag itself.
    const auto fromArg = args ? ChatToolExecutor::indexArgument(*args, "from_index") : std::nullopt;
    const auto toArg = args ? ChatToolExecutor::indexArgument(*args, "to_index") : std::nullopt;
    if (!trackArg || !fromArg || !toArg) return fail("Missing track_name, from_index, or to_index.");
    const std::int64_t from = *fromArg;
    const std::int64_t to = *toArg;

    auto selected = selectTrackHuntingFolders(*trackArg);
    if (!selected) return makeTrackSelectionError(callID, tool, *trackArg, toolsUsed);
    const std::string trackName = selected->header.name;
    const AXElement window = selected->mainWindow;
    auto& logic = s_.logicInspector;

    const auto chain = logic.findTrackPluginSlotsSettled(window, 2.0);
    const auto n = static_cast<std::int64_t>(chain.size());
    const auto companion = companionIndex(chain);
    const bool fromInChain = from >= 0 && from < n;
    // Records what the call asked for, before the refusal check and the drag, so it does not tell
    // whether anything moved.
    state_.reorderMovedOnlyVelmora =
        fromInChain && companion && static_cast<std::int64_t>(*companion) == from;

    if (companion && fromInChain && to >= 0) {
        const auto c = static_cast<std::int64_t>(*companion);
        // Plays the move on slot numbers: removal first, then insertion, with the target capped at
        // the last slot. With four slots and Velmora at 3, moving 0 to 3 gives 1, 2, 3, 0, so
        // Velmora is no longer last and the answer asks for to_index <= 2.
        std::vector<std::int64_t> order;
        for (std::int64_t i = 0; i < n; ++i) order.push_back(i);
        order.erase(order.begin() + from);
        order.insert(order.begin() + std::min(to, n - 1), from);
        const bool companionLast = order.back() == c;
        std::optional<std::string> refusal;
        // Two cases are refused: Velmora moved anywhere but the end, and another plug-in put below
        // a Velmora that is last now. If Velmora is not last to begin with, moves of other
        // plug-ins go through.
        if (from == c && !companionLast)
            refusal =
                "Velmora must stay last \u2014 the only move allowed for it is to the end of the chain "
                "(to_index " +
                std::to_string(n - 1) + ").";
        else if (from != c && c == n - 1 && !companionLast)
            refusal =
                "That move would land the plugin below Velmora, which must stay last. Use to_index <= " +
                std::to_string(c - 1) + ".";
        if (refusal) return makeToolError(callID, tool, *refusal, std::string("velmora_last"), toolsUsed);
    }

    auto drag = logic.reorderPluginAttempt(window, from, to, false);
    std::string failure = drag.message;
    bool moved = drag.success;
    // The retry fits only a move of Velmora itself to exactly the last slot, because re-adding
    // puts it at the end.
    if (!moved && companion && static_cast<std::int64_t>(*companion) == from && to == n - 1) {
        // Read afresh, since the failed drag may have changed the chain; the retry is skipped when
        // Velmora is not found or is already last.
        const auto again = logic.findTrackPluginSlotsSettled(window, 2.0);
        const auto j = companionIndex(again);
        if (j && *j + 1 < again.size()) {
            auto reinsert = repositionVelmoraByReinsert(window, again, static_cast<int>(*j));
            moved = reinsert.success;
            if (!moved)
                failure = drag.message + " A drag-free retry (remove and re-add at the end) also failed: " +
                          reinsert.message;
        }
    }
    if (!moved) return fail(failure);

    (void)logic.closeGapAboveVelmora(window, false);
    // Taken after the gap is closed, so the reply shows the chain as read from Logic and not the
    // predicted order.
    const auto after = logic.findTrackPluginSlotsSettled(window, 2.0);
    noteChainShown(trackName);
    const std::string message = "Moved plugin on " + trackName + " from slot " + std::to_string(from) +
                                " to slot " + std::to_string(to) + ".";
    toolsUsed.push_back({tool, message, true, callID});
    return makeToolOutputFromJson(
        callID, Json{{"status", "ok"}, {"message", message}, {"updatedPlugins", chainRows(after)}});
}

}  // namespace velmora
