/*
 * Points a plug-in's side-chain input at a chosen source and remembers that choice for later. The
 * source is resolved first, then the track is selected, a bus source is compared with the track's
 * own output, the slot is picked from the settled chain, and only then is the menu entry set. A
 * refusal at any of these steps returns through the shared error path before the stored keys
 * change. The fallback source and the table of keys live in state_ and so outlast the call.
 */
#include <variant>

#include "base/Text.hpp"
#include "chat/ActionResult.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/PluginSlotResolver.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

using json::Json;

AgentToolOutputPayload ChatToolExecutor::executeSetPluginSidechain(const std::string& callID,
                                                                   std::string_view argumentsJSON,
                                                                   std::vector<ToolExecution>& toolsUsed) {
    const std::string tool = "set_plugin_sidechain";
    auto fail = [&](const std::string& message, std::optional<std::string> guard = std::nullopt) {
        return makeToolError(callID, tool, message, guard, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    auto trackArg = args ? textArgument(*args, "track_name") : std::nullopt;
    auto sourceArg = args ? textArgument(*args, "source") : std::nullopt;
    if (!trackArg || !sourceArg)
        return fail("Missing parameters. Need: track_name, plugin_name or plugin_index, source.");

    // Cleared before the source is resolved, so that the value handed to setPluginSidechain
    // further down cannot stem from an earlier call.
    state_.sidechainFallbackSource.reset();
    auto source = resolveSidechainSource(*sourceArg);
    if (!source.resolved)
        return fail(source.error.value_or("Could not resolve sidechain source '" + *sourceArg + "'."));

    auto& logic = s_.logicInspector;
    auto selected = selectTrackHuntingFolders(*trackArg);
    if (!selected) return makeTrackSelectionError(callID, tool, *trackArg, toolsUsed);
    const std::string trackName = selected->header.name;
    AXElement window = selected->mainWindow;

    // Keying a track from the bus it outputs to would duck it from the whole mix, itself included.
    if (text::startsWith(text::lowercase(*source.resolved), "bus ")) {
        if (auto verified = logic.selectAndVerifyTrack(trackName)) {
            // The verified window replaces the one from the selection, so the slot lookup and the
            // write below work on the window whose output was compared. If the track cannot be
            // verified, the comparison is skipped and the first window stays in use.
            window = *verified;
            auto output = logic.readTrackOutput(*verified);
            if (output &&
                text::equalsIgnoringCase(text::trimSpaces(*output), text::trimSpaces(*source.resolved)))
                return fail(
                    "Not set: " + *source.resolved + " is the bus '" + trackName +
                        "' itself outputs to, so keying from it would duck this track from the whole mix, "
                        "including itself. Use the source track's own bus or name (the kick, the drum bus it "
                        "feeds), never the destination bus.",
                    std::string("sidechain_own_bus"));
        }
    }

    auto chain = logic.findTrackPluginSlotsSettled(window, 2.0);
    auto resolved = PluginSlotResolver::resolve(*args, chain, trackName);
    // The variant holds either an error text or a slot. The text has to be ruled out first,
    // because std::get on the wrong alternative throws.
    if (auto* error = std::get_if<std::string>(&resolved)) return fail(*error);
    const PluginSlot slot = std::get<PluginSlot>(resolved);

    // The words that switch the side chain off all pick the menu's "Internal" entry.
    std::string menuName = *source.resolved;
    if (const auto low = text::lowercase(menuName); low == "off" || low == "none" || low == "no side chain")
        menuName = "Internal";
    auto result = logic.setPluginSidechain(window, slot, menuName, state_.sidechainFallbackSource);
    if (!result.success) {
        std::string message = result.message;
        // A failed bus source gets a second look: if the track's own sends include the same bus
        // number, the cause is known and is added to the message. A source without a bus number
        // keeps the plain failure text.
        if (auto n = LogicInspector::busNumber(*source.resolved)) {
            auto strip = logic.readChannelStrip(window);
            auto sends = strip.is_object() ? strip.find("sends") : strip.end();
            if (strip.is_object() && sends != strip.end() && sends->is_array())
                for (const auto& send : *sends)
                    if (send.is_string() && LogicInspector::busNumber(send.get<std::string>()) == n) {
                        // One matching send is enough, and the break keeps the explanation from
                        // being added twice when two sends share a bus.
                        message +=
                            " The reason: " + trackName + " itself sends to Bus " + std::to_string(*n) +
                            ", and Logic never offers a track a bus it feeds as its own key. Key from the "
                            "source TRACK instead (pass its name or #N as `source`), which needs no bus at "
                            "all.";
                        break;
                    }
        }
        return fail(message);
    }

    std::string message = slot.name + " on " + trackName + ": " + result.message;
    if (source.note) message += " (" + *source.note + ")";
    // What is remembered is the source as the caller worded it, with a track number turned into
    // the track's name where that is possible, not the entry chosen in the menu.
    std::string keyedFrom = *sourceArg;
    const std::string reference = LogicInspector::normalizeTrackRef(keyedFrom);
    if (auto name = trackNumberToName(reference)) keyedFrom = *name;
    keyedFrom = text::trimSpaces(keyedFrom);
    // Track and plug-in names are lowercased, so a later call with other capitals reaches the same
    // entry: "Lead Vox" and "Compressor" give "lead vox|compressor".
    const std::string key = text::lowercase(trackName) + "|" + text::lowercase(slot.name);
    const std::string lower = text::lowercase(keyedFrom);
    // Switching the side chain off removes the entry instead of storing "off" as if it were a
    // source. "internal" is tested here too, since the caller may use the menu's own word.
    if (lower == "internal" || lower == "none" || lower == "off" || lower == "no side chain")
        state_.sidechainKeys.erase(key);
    else
        state_.sidechainKeys[key] = keyedFrom;
    toolsUsed.push_back({tool, message, true, callID});
    return makeToolOutput(callID, ActionResult{"ok", message});
}

}  // namespace velmora
