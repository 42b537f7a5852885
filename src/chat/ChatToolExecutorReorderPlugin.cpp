#include <cmath>
#include <limits>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

using json::Json;

namespace {

// An index argument cut toward zero, or what is wrong with it: nothing given (a text such as "2" is
// no index), or a number no chain position could ever be.
struct IndexArgument {
    std::optional<int> index;
    std::optional<std::string> problem;
};

IndexArgument indexArgument(const Json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return {};
    const double value = it->get<double>();
    if (!std::isfinite(value)) return {};
    const double cut = std::trunc(value);
    if (std::fabs(cut) > 1'000'000)
        return {std::nullopt, std::string(key) + " " + text::formatNumber(value) +
                                  " is not a slot of any chain: pass the slot's index as listed in "
                                  "updatedPlugins (0 is the top slot)."};
    return {static_cast<int>(cut), std::nullopt};
}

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
    const auto fromArg = args ? indexArgument(*args, "from_index") : IndexArgument{};
    const auto toArg = args ? indexArgument(*args, "to_index") : IndexArgument{};
    if (fromArg.problem) return fail(*fromArg.problem);
    if (toArg.problem) return fail(*toArg.problem);
    if (!trackArg || !fromArg.index || !toArg.index)
        return fail("Missing track_name, from_index, or to_index.");
    const int from = *fromArg.index;
    const int to = *toArg.index;

    auto selected = selectTrackHuntingFolders(*trackArg);
    if (!selected) return makeTrackSelectionError(callID, tool, *trackArg, toolsUsed);
    const std::string trackName = selected->header.name;
    const AXElement window = selected->mainWindow;
    auto& logic = s_.logicInspector;

    const auto chain = logic.findTrackPluginSlotsSettled(window, 2.0);
    const int n = static_cast<int>(chain.size());
    const auto companion = companionIndex(chain);
    const bool fromInChain = from >= 0 && from < n;
    state_.reorderMovedOnlyVelmora = fromInChain && companion && static_cast<int>(*companion) == from;

    if (companion && fromInChain && to >= 0) {
        const int c = static_cast<int>(*companion);
        std::vector<int> order;
        for (int i = 0; i < n; ++i) order.push_back(i);
        order.erase(order.begin() + from);
        order.insert(order.begin() + std::min(to, n - 1), from);
        const bool companionLast = order.back() == c;
        std::optional<std::string> refusal;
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
    if (!moved && companion && static_cast<int>(*companion) == from && to == n - 1) {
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
    const auto after = logic.findTrackPluginSlotsSettled(window, 2.0);
    noteChainShown(trackName);
    const std::string message = "Moved plugin on " + trackName + " from slot " + std::to_string(from) +
                                " to slot " + std::to_string(to) + ".";
    toolsUsed.push_back({tool, message, true, callID});
    return makeToolOutputFromJson(
        callID, Json{{"status", "ok"}, {"message", message}, {"updatedPlugins", chainRows(after)}});
}

}  // namespace velmora
