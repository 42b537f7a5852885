/*
 * Adds a named plug-in to a track's insert chain by driving the host's window, then reports the
 * chain it reads back. Control runs from argument parsing and track selection to a baseline read,
 * the refusals, the insertion, the move to the asked slot, the return of the companion to the
 * bottom, and a final check before state is recorded. The baseline `initial` has to be read before
 * the first edit, because the new slot and the success of the add are both worked out by comparing
 * later reads with it. `current` is read again after edits, since indices shift with each one.
 * Slots are told apart by name and position alone.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/PluginSlotResolver.hpp"
#include "conversation/ToolExecution.hpp"
#include "platform/Log.hpp"
#include "plugins/PluginInspector.hpp"

namespace velmora {

using json::Json;

namespace {

std::vector<std::string> namesOf(const std::vector<PluginSlot>& chain) {
    std::vector<std::string> names;
    for (const auto& slot : chain) names.push_back(slot.name);
    return names;
}

// The index is the position from the top, counted from 0, the same numbering that slot_index uses,
// so a row can be quoted back in a later call. An empty chain gives an array without rows.
Json chainRows(const std::vector<PluginSlot>& chain) {
    Json rows = Json::array();
    for (std::size_t i = 0; i < chain.size(); ++i)
        rows.push_back({{"index", i}, {"name", chain[i].name}, {"bypassed", chain[i].bypassed}});
    return rows;
}

std::optional<std::size_t> firstCompanion(const std::vector<PluginSlot>& chain) {
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (LogicInspector::isVelmoraSlot(chain[i].name)) return i;
    return std::nullopt;
}

// Scans from the bottom. The test comes before the decrement, so three slots are visited as 2, 1,
// 0 and an empty chain ends at once instead of wrapping the unsigned index.
std::optional<std::size_t> lastCompanion(const std::vector<PluginSlot>& chain) {
    for (std::size_t i = chain.size(); i-- > 0;)
        if (LogicInspector::isVelmoraSlot(chain[i].name)) return i;
    return std::nullopt;
}

// The requested slot: an integral JSON number that a 64-bit integer holds; anything else (a fraction,
// a text, a number beyond that range) counts as not given.
std::optional<std::int64_t> slotRequest(const Json& args) {
    auto it = args.find("slot_index");
    if (it == args.end()) return std::nullopt;
    return json::integerInRange(*it, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max());
}

}  // namespace

// An absent slot_index or -1 means the end of the chain; 0 and up count from the top. Errors go
// through makeToolError with toolsUsed, while the two success paths append their own entry to
// toolsUsed before returning.
AgentToolOutputPayload ChatToolExecutor::executeAddPlugin(const std::string& callID,
                                                          std::string_view argumentsJSON,
                                                          std::vector<ToolExecution>& toolsUsed) {
    const std::string tool = "add_plugin";
    // Covers failures without an error code. The full-chain refusal calls makeToolError directly
    // because it carries one.
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, tool, message, std::nullopt, toolsUsed);
    };
    // Arguments that don't parse leave both names empty, so they take the same exit as a missing
    // name. That exit is also what makes the later dereference of args valid.
    auto args = parseArgs(argumentsJSON);
    auto trackArg = args ? textArgument(*args, "track_name") : std::nullopt;
    auto pluginArg = args ? textArgument(*args, "plugin_name") : std::nullopt;
    if (!trackArg || !pluginArg) return fail("Missing track_name or plugin_name parameter.");
    const std::string& pluginName = *pluginArg;
    const auto request = slotRequest(*args);
    const bool addingCompanion = LogicInspector::isVelmoraSlot(pluginName);
    auto matches = [&](const PluginSlot& slot) {
        return PluginSlotResolver::nameMatches(pluginName, slot.name);
    };

    auto selected = selectTrackHuntingFolders(*trackArg);
    if (!selected) return makeTrackSelectionError(callID, tool, *trackArg, toolsUsed);
    // The name comes from the selected header rather than from the argument, so cache entries,
    // keys and messages agree on one spelling even if the caller wrote it differently.
    const std::string trackName = selected->header.name;
    const AXElement window = selected->mainWindow;
    auto& logic = s_.logicInspector;

    const auto initial = logic.findTrackPluginSlotsSettled(window, 2.0);
    logTagged(tool, "'" + trackName + "' existing slots: " + text::join(namesOf(initial), ", "));

    // Asking for a companion that is already there is answered as ok with alreadyPresent, not as
    // an error. This comes before the refusals below, so a track with 15 occupied slots, one of
    // them the companion, still gets this answer.
    if (addingCompanion) {
        if (auto k = firstCompanion(initial)) {
            updateVelmoraCache(trackName, initial);
            noteChainShown(trackName);
            const std::string message = initial[*k].name + " is already on " + trackName + " at slot " +
                                        std::to_string(*k) + " \u2014 skipped add to avoid duplicate.";
            toolsUsed.push_back({tool, message, true, callID});
            return makeToolOutputFromJson(callID, Json{{"status", "ok"},
                                                       {"alreadyPresent", true},
                                                       {"message", message},
                                                       {"existingSlot", *k},
                                                       {"existingName", initial[*k].name},
                                                       {"updatedPlugins", chainRows(initial)}});
        }
    }
    if (auto refusal = logic.addPluginVersionRefusal()) return fail(*refusal);
    // With 14 slots one more may be added; with 15 the add is refused before the chain is touched.
    // The companion counts as one of the 15, which the extra sentence explains so that nobody
    // removes it to gain room.
    if (initial.size() >= 15) {
        std::string message = LogicInspector::insertSlotsFullMessage(pluginName, namesOf(initial));
        if (firstCompanion(initial))
            message += " Velmora holds one of those slots and has to stay there for this track to be heard.";
        return makeToolError(callID, tool, message, std::string("insert_slots_full"), toolsUsed);
    }

    // A plug-in for the end of a full-to-the-companion strip would land below it: take the companion
    // out first and put it back after.
    bool roomMade = false;
    // Applies just to requests for the end of the chain. The first companion being last also means
    // there is only one. An unknown number of empty slots is not equal to 0, so in doubt the chain
    // is left alone.
    if (!addingCompanion && (!request || *request == -1)) {
        const auto k = firstCompanion(initial);
        if (k && *k + 1 == initial.size() && logic.emptySlotsAboveVelmora(window) == std::optional<int>(0)) {
            auto vacated = logic.removePlugin(window, initial[*k]);
            const auto after = logic.findTrackPluginSlotsSettled(window, 2.0);
            // Needs both a reported success and a fresh read without the companion. This flag is
            // what triggers the put-back after the insertion.
            roomMade = vacated.success && !firstCompanion(after);
            logTagged(tool, "no empty slot above Velmora on '" + trackName +
                                "' \u2014 vacated it first: " + (roomMade ? "ok" : "FAILED") +
                                " (chain now: " + text::join(namesOf(after), ", ") + ")");
        }
    }

    LogicInspector::ChainEditResult inserted;
    // For a chain of 4, requests 0 to 3 insert at that line, while 4 and above are appended and
    // moved later. The sign is tested before the cast, because a negative value would turn into a
    // huge unsigned one.
    if (request && *request != -1 && *request >= 0 && static_cast<std::size_t>(*request) < initial.size()) {
        inserted = logic.addPlugin(window, pluginName, static_cast<int>(*request), true, false);
        // Only this message leads to a second try, at the end of the chain; the placement step
        // further down then drags the plug-in to the asked slot. Other failures keep their own
        // message.
        if (!inserted.success && inserted.message == "insert-line-unavailable")
            inserted = logic.addPlugin(window, pluginName, -1, false, false);
    } else {
        inserted = logic.addPlugin(window, pluginName, -1, false, false);
    }

    bool companionLost = false;
    std::string failure = inserted.message;
    // Runs whether or not the insertion worked, so a failed add still tries to restore the
    // companion. It has to follow the insertion, since the companion belongs below the new
    // plug-in. One retry is made after a short pause.
    if (roomMade) {
        auto putBack = logic.addPlugin(window, "Velmora", -1, false, false);
        if (!putBack.success) {
            s_.clock.sleepSeconds(0.5);
            putBack = logic.addPlugin(window, "Velmora", -1, false, false);
        }
        logTagged(tool, "Velmora re-added after vacate: " +
                            (putBack.success ? std::string("ok") : putBack.message));
        // A lost companion is reported in one of two places: as a note on the answer if the add
        // worked, or as part of the error text if it didn't.
        if (inserted.success)
            companionLost = !putBack.success;
        else if (!putBack.success)
            failure +=
                " Velmora was also removed and could not be re-added; the next listen_to_playback re-adds "
                "it.";
    }
    if (!inserted.success) {
        const auto lower = text::lowercase(inserted.message);
        // Suggestions are looked up only when the menu had no such plug-in. The test reads the
        // insertion's own message, not `failure`, which may already hold text about the companion.
        if (text::contains(lower, "could not find") && text::contains(lower, "plugin menu")) {
            const auto close = suggestClosestInstalledPlugins(pluginName, 3);
            if (close.size() == 1) {
                failure += " Closest match in your installed plugins: '" + close[0] +
                           "'. Want me to use that instead?";
            } else if (close.size() > 1) {
                std::vector<std::string> items;
                for (const auto& name : close) items.push_back("'" + name + "'");
                failure += " Closest matches in your installed plugins: " + text::join(items, ", ") +
                           ". Want me to use one of those?";
            }
        }
        return fail(failure);
    }

    // Where the new plug-in sits: the first name that changed when the chain grew by exactly one.
    auto newPluginIndex = [&](const std::vector<PluginSlot>& read) -> std::optional<std::size_t> {
        // From [EQ, Delay] to [EQ, Gate, Delay] the first difference is at 1. If the old names all
        // match, the new one is at the end, here 2. The size test also keeps read[i] within
        // bounds.
        if (read.size() != initial.size() + 1) return std::nullopt;
        for (std::size_t i = 0; i < initial.size(); ++i)
            if (read[i].name != initial[i].name) return i;
        return initial.size();
    };
    auto lastMatching = [&](const std::vector<PluginSlot>& chain) -> std::optional<std::size_t> {
        for (std::size_t i = chain.size(); i-- > 0;)
            if (matches(chain[i])) return i;
        return std::nullopt;
    };

    std::optional<std::string> placementNote;
    auto current = logic.findTrackPluginSlotsSettled(window, 2.0);
    if (request && *request >= 0) {
        const auto landed = newPluginIndex(current);
        // The first read may be too early to show the plug-in, so a missing or different position
        // leads to a wait before anything is dragged. If the wait runs out, the search uses one
        // direct read instead.
        if (!landed || *landed != static_cast<std::size_t>(*request)) {
            const auto waited = waitForPluginAtEnd(window, pluginName, 5.0);
            const auto searched = waited ? *waited : logic.findTrackPluginSlots(window);
            std::optional<std::size_t> position = newPluginIndex(searched);
            if (!position) {
                // Looser than the position comparison: either name may contain the other, so
                // "channel eq" finds a slot called "EQ". Empty names are skipped because any text
                // contains an empty one. The lowest hit wins, as an appended plug-in sits near the
                // end.
                const auto wanted = text::lowercase(pluginName);
                for (std::size_t i = searched.size(); i-- > 0 && !position;) {
                    const auto name = text::lowercase(searched[i].name);
                    if (!name.empty() && (text::contains(name, wanted) || text::contains(wanted, name)))
                        position = i;
                }
            }
            if (!position || *position == static_cast<std::size_t>(*request)) {
                if (!waited)
                    placementNote =
                        "AX tree didn't settle within 5s \u2014 couldn't locate the new plugin to "
                        "reorder; left at end of chain.";
            } else {
                auto drag = logic.reorderPluginAttempt(window, static_cast<int>(*position), *request, false);
                // A failed drag doesn't fail the call, because the plug-in is on the track. It
                // becomes a note, worded according to whether the wait had succeeded.
                if (!drag.success)
                    placementNote =
                        waited ? drag.message
                               : "AX tree didn't settle within 5s and the best-effort reorder failed "
                                 "\u2014 plugin is at slot " +
                                     std::to_string(*position) + ", wanted slot " + std::to_string(*request) +
                                     ".";
                current = logic.findTrackPluginSlotsSettled(window, 2.0);
            }
        }
    }

    std::optional<std::string> companionNote;
    // The companion must be last, as its readings miss whatever sits below it. The repair goes
    // from a drag to removing and re-adding, then to a warning, and each step is judged by a new
    // read of the chain, not by the call's own result.
    if (!addingCompanion) {
        const auto c = lastCompanion(current);
        if (c && *c + 1 != current.size()) {
            logTagged(tool, "Velmora at slot " + std::to_string(*c) + " is no longer last (chain size " +
                                std::to_string(current.size()) + "); dragging to end");
            const auto drag = logic.reorderPluginAttempt(window, static_cast<int>(*c),
                                                         static_cast<int>(current.size()) - 1, false);
            current = logic.findTrackPluginSlotsSettled(window, 2.0);
            const auto i = firstCompanion(current);
            if (i && *i + 1 != current.size()) {
                logTagged(tool, "Velmora reposition by drag FAILED (" + drag.message +
                                    ") \u2014 still at slot " + std::to_string(*i) + " of " +
                                    std::to_string(current.size()) + "; removing and re-adding at the end");
                const auto reinsert = repositionVelmoraByReinsert(window, current, static_cast<int>(*i));
                current = logic.findTrackPluginSlotsSettled(window, 2.0);
                const auto j = firstCompanion(current);
                // Three outcomes: still too high gives a warning with ready-made indices (slot 2
                // of 6 suggests from 2 to 5), gone gives a note, and last is just logged.
                if (j && *j + 1 != current.size()) {
                    logTagged(tool, "Velmora re-add fallback FAILED (" + reinsert.message +
                                        ") \u2014 still at slot " + std::to_string(*j) + " of " +
                                        std::to_string(current.size()));
                    companionNote =
                        "WARNING: Velmora sits at slot " + std::to_string(*j) +
                        " but must be LAST \u2014 its level readings currently miss everything below "
                        "it. Automatic repositioning failed (drag: " +
                        drag.message + "; re-add: " + reinsert.message +
                        "). Try reorder_plugin(from_index: " + std::to_string(*j) +
                        ", to_index: " + std::to_string(current.size() - 1) +
                        "); if that also fails, ask the user to drag Velmora to the bottom of the chain.";
                } else if (!j) {
                    companionNote = "NOTE: Velmora is no longer on this track (" + reinsert.message +
                                    "). The next listen_to_playback re-adds it automatically.";
                } else {
                    logTagged(tool, "Velmora re-add fallback OK: " + reinsert.message);
                }
            }
        }
    }
    const auto& finalChain = current;

    // The insertion's reported success is not enough: the name must show up in the chain as read
    // last.
    if (std::none_of(finalChain.begin(), finalChain.end(), matches))
        return fail(
            "Logic accepted the menu press but '" + pluginName + "' didn't end up in " + trackName +
            "'s chain. Current chain: " +
            (finalChain.empty() ? std::string("(empty)") : text::join(namesOf(finalChain), ", ")) +
            ". The user may have clicked during the menu walk \u2014 retry, or ask the user to add it "
            "manually.");
    // A plug-in that was there before counts as added only when there are more of it now.
    const auto before = std::count_if(initial.begin(), initial.end(), matches);
    const auto now = std::count_if(finalChain.begin(), finalChain.end(), matches);
    // One copy before and two now passes; one before and one now is an error. With none before,
    // the presence check above has already settled it.
    if (before > 0 && before >= now)
        return fail("'" + pluginName + "' was not added: " + trackName + " already had " +
                    std::to_string(before) + " and still has " + std::to_string(now) +
                    ". Current chain: " + text::join(namesOf(finalChain), ", ") +
                    ". Nothing was changed. Retry once, or ask the user to add it by hand.");

    updateVelmoraCache(trackName, finalChain);
    // The earlier loss is checked against the final chain, so no note appears if the companion is
    // there after all. A note from the repositioning takes precedence.
    if (!companionNote && companionLost && !firstCompanion(finalChain))
        companionNote =
            "NOTE: Velmora is no longer on this track (it was moved out to make room and could not be "
            "put back). The next listen_to_playback re-adds it automatically.";
    const Json rows = chainRows(finalChain);

    // The compared position counts only if the name there matches; otherwise the lowest match is
    // used, for example when a lost companion keeps the chain at its old size. A match was proven
    // above, so this ends up set.
    std::optional<std::size_t> landed;
    {
        std::optional<std::size_t> guess = newPluginIndex(finalChain);
        if (!guess) guess = lastMatching(finalChain);
        if (guess && *guess < finalChain.size() && matches(finalChain[*guess]))
            landed = guess;
        else
            landed = lastMatching(finalChain);
    }

    // A new Compressor starts with Auto Gain on, which hides what the threshold does: switch it off.
    // A failed write leaves no trace in the answer.
    std::optional<std::string> autoGainNote;
    const std::string askedLower = text::lowercase(pluginName);
    if ((askedLower == "compressor" || askedLower == "compressor2") && landed && readTools.pluginInspector &&
        text::startsWith(text::lowercase(finalChain[*landed].name), "compress")) {
        // Works on a copy, since the chain is const here and the slot needs its track name filled
        // in before the write.
        PluginSlot added = finalChain[*landed];
        added.track = trackName;
        if (readTools.pluginInspector->writeParameter(added, window, "Auto Gain", "off").success)
            autoGainNote = "Auto Gain \u2192 off";
    }

    (void)logic.closeGapAboveVelmora(window, false);

    markPluginSeen(state_.currentThreadID, trackName, pluginName);
    // Slots are recorded as added by us only if the track had no match before; otherwise old and
    // new copies couldn't be told apart. Keys look like "vocals|compressor", in lower case.
    if (before == 0)
        for (const auto& slot : finalChain)
            if (matches(slot))
                state_.pluginsAddedByUs.insert(text::lowercase(trackName) + "|" + text::lowercase(slot.name));
    // The host may show a name that differs from the one asked for, so slots sharing its first six
    // characters are marked as seen too: "Compressor" gives "compre".
    const auto stem = text::prefixCharacters(text::lowercase(pluginName), 6);
    for (const auto& slot : finalChain)
        if (text::startsWith(text::lowercase(slot.name), stem))
            markPluginSeen(state_.currentThreadID, trackName, slot.name);

    std::string message = "Added " + pluginName + " to " + trackName;
    if (landed) message += " at slot " + std::to_string(*landed);
    message += ".";
    const bool placedAsAsked =
        !request || *request < 0 || (landed && *landed == static_cast<std::size_t>(*request));
    if (request && *request >= 0 && landed && *landed != static_cast<std::size_t>(*request))
        message += " (You asked for slot " + std::to_string(*request) + " but it landed at " +
                   std::to_string(*landed) + ".)";
    // The note is dropped if the final read shows the asked slot after all, so a timed-out wait
    // isn't mentioned once the position is right.
    if (!placedAsAsked && placementNote && !placementNote->empty()) message += " " + *placementNote;
    if (autoGainNote) message += " (" + *autoGainNote + ")";
    if (companionNote) message += " " + *companionNote;
    // Asked for slot 1 but landed at 3 is "partial": the add itself worked, so toolsUsed still
    // records a success.
    const bool partial = request && *request >= 0 && landed && *landed != static_cast<std::size_t>(*request);

    // The advice about moving it goes only into the returned output; the toolsUsed entry keeps the
    // plain message.
    std::string output = message;
    if (partial) output += " Use reorder_plugin to move it, or leave it and tell the user where it sits.";
    noteChainShown(trackName);
    toolsUsed.push_back({tool, message, true, callID});
    return makeToolOutputFromJson(
        callID, Json{{"status", partial ? "partial" : "ok"}, {"message", output}, {"updatedPlugins", rows}});
}

}  // namespace velmora
