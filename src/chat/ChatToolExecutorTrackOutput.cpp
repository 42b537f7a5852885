/*
 * Carries out one tool call that routes a group of tracks to a bus, an aux or the main output. The
 * arguments become two parallel lists, the tracks are switched one after another through the Logic
 * inspector, and each outcome lands either in the list of changes or in the list of refusals. For
 * a bus, the aux behind it is then looked up, turned into an Arrange track if possible, and given
 * an output if it has none. The reply is built last from those lists and ends with lines that can
 * undo the routing.
 */
#include <algorithm>
#include <set>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

using json::Json;

namespace {

// A name as a JSON string, so that an undo line stays one valid call whatever the name holds.
std::string quoted(const std::string& name) {
    // Serializing through JSON escapes quotes and backslashes: a track called Kick "In" comes out
    // as "Kick \"In\"".
    return json::dumpCompact(Json(name));
}

}  // namespace

AgentToolOutputPayload ChatToolExecutor::executeSetTrackOutput(const std::string& callID,
                                                               std::string_view argumentsJSON,
                                                               std::vector<ToolExecution>& toolsUsed) {
    const std::string tool = "set_track_output";
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, tool, message, std::nullopt, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    auto outputArg = args ? textArgument(*args, "output") : std::nullopt;
    const std::string output = outputArg ? text::trimSpaces(*outputArg) : "";
    // Arguments that fail to parse also end here, because they leave the output empty. Past this
    // line args holds a value and may be dereferenced.
    if (output.empty()) return fail("Missing output: 'Bus N', an aux name, 'new', or 'Stereo Out'.");
    // Both lists are filled together, so index i means the same track in each. The trimmed name
    // goes to Logic, while the untouched targets are recorded in the spelling the arguments used.
    std::vector<std::string> tracks;
    std::vector<std::string> given;  // each track as the arguments name it
    auto keep = [&](const std::string& argument) {
        if (auto name = text::trimSpaces(argument); !name.empty()) {
            tracks.push_back(name);
            given.push_back(argument);
        }
    };
    auto list = args->find("tracks");
    // One element that is not a string disqualifies the whole list, and track_name is tried
    // instead. An empty array passes the test, so it ends in "Missing tracks." even when
    // track_name is present.
    const bool listOfTexts =
        list != args->end() && list->is_array() &&
        std::all_of(list->begin(), list->end(), [](const Json& j) { return j.is_string(); });
    if (listOfTexts) {
        for (const auto& item : *list) keep(item.get<std::string>());
    } else if (auto single = textArgument(*args, "track_name")) {
        keep(*single);
    }
    if (tracks.empty()) return fail("Missing tracks.");
    leaveOutTargetsNotTaken(*args, given);

    auto& logic = s_.logicInspector;
    // The main output may carry another name in the project, so the name is read from the window,
    // then taken from the last one remembered, and falls back to the default text.
    std::string mainOutput = "Stereo Out";
    if (auto window = logic.findMainWindow())
        mainOutput = logic.outputTrackName(*window);
    else if (logic.lastOutputName)
        mainOutput = logic.lastOutputName->second;

    // Starts as the caller's wording and is narrowed once a bus number is known: with "new", if
    // the first track gets bus 12, the second is asked for "Bus 12" and not for another new bus.
    std::string request = output;
    std::vector<LogicInspector::OutputChange> changes;
    std::vector<std::string> notChanged;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& name = tracks[i];
        // A stopped turn leaves the remaining tracks unchanged and unreported.
        if (cancellation_.isCancelled()) {
            callWrites_.untouched.insert(callWrites_.untouched.end(), given.begin() + i, given.end());
            break;
        }
        // The main output is itself a channel that can be named as a track. Refusing it here keeps
        // the rest of the group going.
        if (LogicInspector::sameTrackName(name, mainOutput) ||
            LogicInspector::sameTrackName(name, "Master")) {
            notChanged.push_back(name + " is the main output; it has no output to change.");
            callWrites_.untouched.push_back(given[i]);
            continue;
        }
        // A result without a change is a failure for this track alone. A track that already had
        // the requested output still returns a change, with its changed flag false.
        auto result = logic.setTrackOutput(name, request);
        if (!result.change) {
            notChanged.push_back(result.error.value_or(name + ": the output could not be changed."));
            callWrites_.untouched.push_back(given[i]);
            continue;
        }
        // "new" makes one bus for the whole group: the tracks after the first follow it there.
        if (result.change->busNumber) request = "Bus " + std::to_string(*result.change->busNumber);
        changes.push_back(*result.change);
    }
    // Fails only when no track has the requested output. With at least one success the call goes
    // on and reports the refusals next to the changes.
    if (changes.empty()) return fail(text::join(notChanged, " "));

    // These are pointers into changes, so changes must not grow or be reordered from here on.
    std::vector<const LogicInspector::OutputChange*> changed, unchanged;
    for (const auto& c : changes) (c.changed ? changed : unchanged).push_back(&c);
    std::optional<std::string> busText;
    std::optional<std::string> auxName;
    // The first bus number and the first aux name found speak for the whole group, and they may
    // come from different tracks. Without a bus number, the aux work below is skipped.
    for (const auto& c : changes) {
        if (!busText && c.busNumber) busText = "Bus " + std::to_string(*c.busNumber);
        if (!auxName && c.auxName) auxName = c.auxName;
    }

    std::optional<std::string> arrangeName;
    std::string auxNote, fixNote;
    if (busText) {
        if (auto window = logic.findMainWindow()) {
            // The aux is found by its place beside the selected track, so this lookup depends on
            // the selection the routing loop left behind. Its name replaces the one taken from the
            // changes.
            if (auto aux = logic.outputAuxBesideSelectedTrack(*window)) {
                auxName = aux->second;
                // The aux's output is read before the aux is made into a track, so the value
                // describes the aux as the routing left it.
                auto auxOutput = logic.outputOfAuxBesideSelectedTrack(*window);
                auto [name, error] = arrangeTrackForOutputAux(changes.back().track, *aux, *window);
                arrangeName = name;
                if (error) auxNote = " The aux could not be made a track: " + *error;
                // An output that could not be read is an empty optional and does not equal "No
                // Output", so the repair runs only after the missing output was really seen.
                if (auxOutput == std::optional<std::string>("No Output")) {
                    std::optional<std::string> reason = "the aux is not a track";
                    bool fixed = false;
                    // The output is set by track name, so an aux that did not become an Arrange
                    // track cannot be repaired this way and keeps the first reason. The reason
                    // reaches the text only when the repair failed.
                    if (arrangeName) {
                        auto fix = logic.setTrackOutput(*arrangeName, "Stereo Out");
                        fixed = fix.change.has_value();
                        reason = fix.error.value_or("the output could not be changed");
                    }
                    fixNote =
                        fixed
                            ? "Logic made that aux with no output, so Velmora pointed it at " + mainOutput +
                                  ": the group reaches the mix through it."
                            : "WARNING: the aux for " + *busText +
                                  " has NO OUTPUT and Velmora could not give "
                                  "it one (" +
                                  *reason +
                                  "). Every track routed to it is SILENT in the mix "
                                  "right now. Put them back with the UNDO line below in this turn, then tell "
                                  "the user the bus could not be set up.";
                }
            }
        }
    }

    // Reads like "Bus 12 ('Drums')" for a bus with a known aux. Otherwise the first change's
    // resulting output is used, which exists because an empty list returned earlier.
    std::string target =
        busText ? *busText + (auxName ? " ('" + *auxName + "')" : "") : changes.front().after;
    auto namesOf = [](const std::vector<const LogicInspector::OutputChange*>& entries) {
        std::vector<std::string> names;
        for (const auto* e : entries) names.push_back(e->track);
        return names;
    };
    // Distinct former outputs in sorted order. If Kick and Snare came from "Stereo Out" and Hat
    // from "Bus 3", the text says "was Bus 3 / Stereo Out" and two UNDO lines follow.
    std::set<std::string> befores;
    for (const auto* c : changed) befores.insert(c->before);

    std::vector<std::string> lines;
    if (!changed.empty())
        lines.push_back("Output of " + text::join(namesOf(changed), ", ") + " now goes to " + target +
                        " (was " +
                        text::join(std::vector<std::string>(befores.begin(), befores.end()), " / ") + ").");
    if (!unchanged.empty()) lines.push_back(text::join(namesOf(unchanged), ", ") + " already went there.");
    if (busText && !changed.empty()) {
        // One track that caused the aux to be made is enough, since the others in the group join
        // the same bus.
        const bool createdAux =
            std::any_of(changed.begin(), changed.end(), [](auto* c) { return c->createdAux; });
        lines.push_back(createdAux
                            ? "Logic made a new aux for " + *busText +
                                  "; its fader is at 0 dB with no plugins, so the group should sound as it "
                                  "did; that aux's fader and plugins now act on all of these tracks together."
                            : "These tracks now pass through that aux's plugins and fader, which can change "
                              "their level and tone: listen before saying how it sounds.");
    }
    if (arrangeName) {
        const bool createdAux =
            std::any_of(changes.begin(), changes.end(), [](auto& c) { return c.createdAux; });
        lines.push_back("The aux is Arrange track '" + *arrangeName + "'" +
                        (createdAux ? "; rename it to what the user called the group." : "."));
    }
    if (auto note = text::trim(auxNote); !note.empty()) lines.push_back(note);
    if (!fixNote.empty()) lines.push_back(fixNote);
    if (!notChanged.empty()) lines.push_back("NOT changed: " + text::join(notChanged, " "));
    // One undo call can set only one output, so the changed tracks are grouped by where they came
    // from. Tracks that already had the target output are left out, as there is nothing to
    // restore.
    for (const auto& before : befores) {
        std::vector<std::string> names;
        for (const auto* c : changed)
            if (c->before == before) names.push_back(quoted(c->track));
        lines.push_back("UNDO: set_track_output tracks [" + text::join(names, ", ") + "] output " +
                        quoted(before));
    }

    const std::string summary =
        !changed.empty() ? "Routed " + text::join(namesOf(changed), ", ") + " to " + target + "."
                         : text::join(namesOf(unchanged), ", ") + " already output to " + target + ".";
    Json out = {{"status", notChanged.empty() ? "ok" : "partial"},
                {"message", text::join(lines, "\n")},
                {"changed", namesOf(changed)}};
    if (busText) out["bus_label"] = *busText;
    if (arrangeName) out["arrange_track_name"] = *arrangeName;
    // A partly completed call is logged as not successful, yet the last flag still records that
    // some tracks were changed.
    toolsUsed.push_back({tool, summary, notChanged.empty(), callID, /*changedSomeTargets=*/!changed.empty()});
    return makeToolOutputFromJson(callID, out);
}

}  // namespace velmora
