/*
 * Switches the bypass of one or more plug-ins on a track and checks that each press took effect.
 * The chain is read from the mixer strip when a mixer session can be had, and otherwise from the
 * selected track. Entries are then resolved against that chain one after another: a slot already
 * in the wanted state is left alone, and another has its button pressed and its state read back.
 * The counts gathered on the way decide between success, a partial result and an error.
 */
#include <variant>

#include "base/Text.hpp"
#include "chat/ActionResult.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/PluginSlotResolver.hpp"
#include "conversation/ToolExecution.hpp"
#include "logic/MixerSessionEnd.hpp"
#include "logic/MixerStripTarget.hpp"
#include "platform/AXBackend.hpp"

namespace velmora {

using json::Json;

namespace {

// An empty array counts as a valid list; the caller then finds no entries and says so.
bool isArrayOfObjects(const Json& j) {
    if (!j.is_array()) return false;
    for (const auto& item : j)
        if (!item.is_object()) return false;
    return true;
}

// Brings mixer inserts into the slot type the track path uses, so resolving and re-reading need no
// second version.
std::vector<PluginSlot> asSlots(const std::vector<LogicInspector::InsertSlot>& inserts) {
    std::vector<PluginSlot> slots;
    for (const auto& s : inserts) slots.push_back(PluginSlot{s.name, s.element, s.isBypassed});
    return slots;
}

const char* stateWord(bool bypassed) {
    return bypassed ? "bypassed" : "enabled";
}

// The state a slot's bypass button shows: bypassed only when its value renders as "1" (a number 1, a
// true flag or the text "1"); nothing when the value cannot be read.
std::optional<bool> bypassShown(AXBackend& ax, const AXElement& button) {
    auto read = ax.copyAttributeValue(button, "AXValue");
    if (!read.ok()) return std::nullopt;
    if (const double* n = read.value.number()) return *n == 1.0;
    if (const bool* b = read.value.boolean()) return *b;
    if (const std::string* t = read.value.text()) return *t == "1";
    // The attribute was read but holds another type, which counts as enabled and not as
    // unreadable.
    return false;
}

}  // namespace

AgentToolOutputPayload ChatToolExecutor::executeSetPluginBypass(const std::string& callID,
                                                                std::string_view argumentsJSON,
                                                                std::vector<ToolExecution>& toolsUsed) {
    const std::string tool = "set_plugin_bypass";
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, tool, message, std::nullopt, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    auto trackArg = args ? textArgument(*args, "track_name") : std::nullopt;
    if (!trackArg) return fail("Missing track_name parameter.");
    std::vector<Json> entries;
    // Reading args is fine here because trackArg can only be set when the arguments were parsed.
    auto plugins = args->find("plugins");
    // The list may come as an array or as a string holding one. In other cases the arguments
    // themselves are the single entry, so the plug-in fields can stand at the top level.
    std::optional<Json> list;
    if (plugins != args->end() && isArrayOfObjects(*plugins)) list = *plugins;
    if (plugins != args->end() && plugins->is_string())
        if (auto parsed = json::parse(plugins->get<std::string>()); parsed && isArrayOfObjects(*parsed))
            list = parsed;
    if (list)
        for (const auto& e : *list) entries.push_back(e);
    else
        entries.push_back(*args);
    if (entries.empty()) return fail("Pass at least one entry in `plugins`.");

    auto& logic = s_.logicInspector;
    const bool sessionBegan = logic.beginMixerSession();
    // Given whether the session was begun here, and placed before the returns below so that its
    // scope covers them.
    MixerSessionEnd sessionEnd{logic, sessionBegan};

    std::vector<PluginSlot> chain;
    std::string trackName;
    std::optional<AXElement> mainWindow;
    // True only when a session was begun and the strip was found; the lambda fills chain and
    // trackName on that path alone, and the block below fills them otherwise.
    const bool mixerMode = [&] {
        if (!sessionBegan) return false;
        auto target = logic.mixerStripTarget(*trackArg);
        if (!target) return false;
        chain = asSlots(logic.mixerInsertSlots(target->strip));
        trackName = target->name;
        return true;
    }();
    // mainWindow is set on this path alone, so code that reads it must first know that mixerMode
    // is false.
    if (!mixerMode) {
        auto selected = selectTrackHuntingFolders(*trackArg);
        if (!selected) return makeTrackSelectionError(callID, tool, *trackArg, toolsUsed);
        mainWindow = selected->mainWindow;
        chain = logic.findTrackPluginSlotsSettled(*mainWindow, 2.0);
        trackName = selected->header.name;
    }
    // Reads the chain by the same route as the first time, since positions in the two lists are
    // compared. A strip that has vanished gives an empty chain.
    auto rereadChain = [&]() -> std::vector<PluginSlot> {
        if (!mixerMode) return logic.findTrackPluginSlots(*mainWindow);
        auto target = logic.mixerStripTarget(*trackArg);
        return target ? asSlots(logic.mixerInsertSlots(target->strip)) : std::vector<PluginSlot>{};
    };

    std::vector<std::string> lines;
    int applied = 0, failures = 0, switched = 0;  // `applied` counts entries already as asked too
    for (const auto& entry : entries) {
        auto resolved = PluginSlotResolver::resolve(entry, chain, trackName);
        if (auto* error = std::get_if<std::string>(&resolved)) {
            lines.push_back("FAILED: " + *error);
            ++failures;
            continue;
        }
        const PluginSlot slot = std::get<PluginSlot>(resolved);
        auto wanted = entry.find("bypassed");
        // Without a boolean `bypassed` there is no wanted state to compare, so the button is
        // pressed and the slot simply toggles.
        if (wanted != entry.end() && wanted->is_boolean() && wanted->get<bool>() == slot.bypassed) {
            lines.push_back(slot.name + ": already " + stateWord(slot.bypassed) + ", no-op.");
            ++applied;
            continue;
        }
        auto button = logic.findChildButton(slot.element, "bypass");
        if (!button) {
            lines.push_back("FAILED: no bypass button found on '" + slot.name + "'.");
            ++failures;
            continue;
        }
        // Kept from before the press; success is later judged as a change away from this value.
        const bool was = slot.bypassed;
        // The result of the press is not looked at, because what counts is the state read back
        // afterwards.
        logic.services().ax.performAction(*button, "AXPress");
        const auto pressed = s_.clock.now();

        // The button's own value first, then the chain read again, each for at most 0.6 s.
        std::optional<bool> shown = bypassShown(logic.services().ax, *button);
        // Keeps asking while the button is unreadable or still shows the old state, about every
        // 0.05 s, and stops as soon as it shows a change.
        while ((!shown || *shown == was) && s_.clock.now() - pressed < std::chrono::milliseconds(600)) {
            s_.clock.sleepSeconds(0.05);
            shown = bypassShown(logic.services().ax, *button);
        }
        // Tells a button that could not be read at the end of the wait from one that was read and
        // had not changed, as the two are reported differently.
        const bool unreadable = !shown;
        std::optional<std::size_t> position;
        // Found by element and not by name, since two slots can hold the same plug-in.
        for (std::size_t i = 0; i < chain.size(); ++i)
            if (chain[i].element == slot.element) position = i;
        auto stateInChain = [&]() -> std::optional<bool> {
            if (!position) return std::nullopt;
            auto again = rereadChain();
            // If the length or the name at that position differs, the position may point to
            // another plug-in, so no state is given.
            if (again.size() != chain.size() || again[*position].name != slot.name) return std::nullopt;
            return again[*position].bypassed;
        };
        std::optional<bool> state = shown;
        // The chain is consulted only when the button was readable and still shows the old state.
        // For example, with was false and shown false, a chain that reports the slot as bypassed
        // turns state to true and the press counts.
        if (shown && *shown == was) {
            if (auto inChain = stateInChain()) state = inChain;
            const auto rereadStart = s_.clock.now();
            while (state == was && s_.clock.now() - rereadStart < std::chrono::milliseconds(600)) {
                s_.clock.sleepSeconds(0.1);
                if (auto inChain = stateInChain()) state = inChain;
            }
        }
        if (state && *state != was) {
            lines.push_back(slot.name + ": " + (was ? "bypassed \u2192 enabled" : "enabled \u2192 bypassed"));
            ++applied;
            ++switched;
        } else if (unreadable) {
            // A press whose effect cannot be read counts as applied and switched, and the line
            // tells the user that it was not confirmed.
            lines.push_back(slot.name + ": " + (was ? "bypassed \u2192 enabled" : "enabled \u2192 bypassed") +
                            " (pressed; the new state could not be read back)");
            ++applied;
            ++switched;
        } else {
            lines.push_back("FAILED: " + slot.name + " is still " + stateWord(was) +
                            "; the press did not take. Nothing changed.");
            ++failures;
        }
    }

    const std::string message = trackName + ": " + text::join(lines, " \u00B7 ");
    // With nothing applied the whole call is an error, and fail() makes the toolsUsed entry in
    // place of the one below.
    if (applied == 0) return fail(message);
    // One entry shows its full line; with three entries of which two were applied, the summary
    // reads "Vox: 2/3 bypass changes applied." for a track named Vox.
    const std::string summary = entries.size() == 1
                                    ? message
                                    : trackName + ": " + std::to_string(applied) + "/" +
                                          std::to_string(entries.size()) + " bypass changes applied.";
    // A switch that was pressed changed Logic, whatever became of the others; one already in the
    // state asked for did not.
    toolsUsed.push_back({tool, summary, failures == 0, callID, /*changedSomeTargets=*/switched > 0});
    // The reply carries the line of each entry even when the summary gives only the counts.
    return makeToolOutput(callID, ActionResult{failures == 0 ? "ok" : "partial", message});
}

}  // namespace velmora
