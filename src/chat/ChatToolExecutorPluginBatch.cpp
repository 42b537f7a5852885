/*
 * Writes a list of values to one plug-in on one track and reports line by line what landed.
 * Entries pass through argument checks, a lookup of the track and slot, and a series of guards
 * before each write. Afterwards, equalizer bands that landed only in part are put back, and values
 * the plug-in did not hold are moved to the failures. The report lines double as data: they begin
 * with the control's name and a colon, and the rollback, the clean-up and the UNDO line all find
 * their controls by that prefix.
 */
#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include "base/Text.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/ActionResult.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/CompressorMath.hpp"
#include "chat/CompressorTargetReduction.hpp"
#include "chat/ParameterWriteGuards.hpp"
#include "chat/PluginSlotResolver.hpp"
#include "conversation/ToolExecution.hpp"
#include "kernel/RawValue.hpp"
#include "logic/MixerSessionEnd.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginReadResult.hpp"

namespace velmora {

using json::Json;

namespace {

constexpr const char* kBatchTool = "set_plugin_parameters";
// The leading space belongs to the suffix, so cutting " Gain" from "Band 3 Gain" leaves "Band 3"
// with no blank at its end.
const char* const kBandSuffixes[] = {" Frequency", " Gain", " Q"};

// "Band 3" of "Band 3 Gain"; nothing for a name that is no band control.
std::optional<std::string> bandOfControl(const std::string& name) {
    for (const char* suffix : kBandSuffixes)
        if (text::endsWith(name, suffix)) return name.substr(0, name.size() - std::string(suffix).size());
    return std::nullopt;
}

// Where the text after the last "<label>: " in `s` begins, the label matched without regard to case;
// nothing when the label is not followed by ": " anywhere. A value that holds ": " itself stays whole.
std::optional<std::size_t> afterLastLabel(const std::string& s, const std::string& label) {
    // Tries the last ": " first and works towards the front, testing each start before it. For
    // "Set Threshold: -20.0 dB" and label "Threshold", the colon is at 13, the match starts at 4,
    // and 15 is returned, where "-20.0 dB" begins. The test for colon 0 keeps colon - 1 from
    // wrapping round to a huge position.
    for (auto colon = s.rfind(": "); colon != std::string::npos;
         colon = colon == 0 ? std::string::npos : s.rfind(": ", colon - 1)) {
        for (std::size_t start = 0; start <= colon; ++start) {
            if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;  // inside a character
            if (text::equalsIgnoringCase(std::string_view(s).substr(start, colon - start), label))
                return colon + 2;
        }
    }
    return std::nullopt;
}

// An empty array passes, which lets the caller answer it with a message of its own.
bool isArrayOfObjects(const Json& j) {
    if (!j.is_array()) return false;
    return std::all_of(j.begin(), j.end(), [](const Json& item) { return item.is_object(); });
}

}  // namespace

// Reads the earlier values back out of success lines, giving name and value pairs in line order.
// With "Threshold" among the names, "Threshold: -20.0 dB → -24.0 dB" gives the pair "Threshold"
// and "-20.0 dB". A line that shows no earlier value is skipped, so the result can be shorter than
// the input.
std::vector<std::pair<std::string, std::string>> ChatToolExecutor::undoParameters(
    const std::vector<std::string>& successLines, const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string> taken;
    for (const auto& line : successLines) {
        std::string name;
        // The longest fitting name wins, because a name may itself hold a colon: with "EQ" and
        // "EQ:Gain" both known, a line starting "EQ:Gain:" belongs to the second.
        for (const auto& n : names)
            if (text::startsWith(line, n + ":") && n.size() > name.size()) name = n;
        std::string rest;
        if (!name.empty()) {
            rest = line.substr(name.size() + 1);
        } else {
            // With no known name to go by, the text before the first colon serves as the name.
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            name = text::trim(line.substr(0, colon));
            rest = line.substr(colon + 1);
        }
        std::string earlier;
        if (const auto arrow = rest.find(" \u2192 "); arrow != std::string::npos) {
            earlier = rest.substr(0, arrow);
            // The text before the arrow may repeat the control's label; only what follows that
            // label is the value.
            if (const auto cut = afterLastLabel(earlier, name)) earlier = earlier.substr(*cut);
        } else if (const auto was = rest.find("(was "); was != std::string::npos) {
            // The other form a line can take: in "Ratio: 4.0 (was 2.0)" the five characters of
            // "(was " are skipped and the text up to the bracket, "2.0", is kept.
            const auto close = rest.find(')', was);
            if (close == std::string::npos) continue;
            earlier = rest.substr(was + 5, close - was - 5);
        } else {
            continue;
        }
        earlier = text::trim(earlier);
        earlier.erase(std::remove(earlier.begin(), earlier.end(), '"'), earlier.end());
        // The first line for a name wins, so a control written twice goes back to its value before
        // the first write. A value equal to the control's own name is dropped because it is a
        // label and not a setting.
        if (earlier.empty() || name == "Target Gain Reduction" || text::equalsIgnoringCase(earlier, name) ||
            taken.count(name))
            continue;
        taken.insert(name);
        out.emplace_back(name, earlier);
    }
    return out;
}

std::string ChatToolExecutor::undoLine(const std::string& trackName, const std::string& pluginName,
                                       std::size_t pluginIndex,
                                       const std::vector<std::pair<std::string, std::string>>& restore) {
    // Names and values go through the JSON writer so that quotes or backslashes in them cannot
    // break the params list.
    auto quoted = [](const std::string& s) { return json::dumpCompact(json::Json(s)); };
    std::vector<std::string> items;
    for (const auto& [name, value] : restore)
        items.push_back("{\"parameter_name\":" + quoted(name) + ",\"value\":" + quoted(value) + "}");
    return "UNDO: set_plugin_parameters track_name " + quoted(trackName) + " plugin_name " +
           quoted(pluginName) + " plugin_index " + std::to_string(pluginIndex) + " params [" +
           text::join(items, ",") + "] \u2014 restores every value above exactly.";
}

// Makes the one-line summary for toolsUsed. Failures are mentioned in brackets after the writes
// that landed, or by themselves when nothing landed.
std::string ChatToolExecutor::makeBatchParameterSummary(
    const std::string& plugin, const std::string& track,
    const std::vector<std::pair<std::string, std::string>>& written, std::size_t failures) {
    std::string s = plugin + " on " + track;
    if (!written.empty()) {
        std::vector<std::string> items;
        for (const auto& [name, value] : written) items.push_back(name + " to " + value);
        // At most four are named; the list reads "a", "a and b" or "a, b, and c".
        const std::size_t shown = std::min<std::size_t>(items.size(), 4);
        std::string list;
        if (shown == 1) {
            list = items[0];
        } else if (shown == 2) {
            list = items[0] + " and " + items[1];
        } else {
            // Joins all but the last shown item with commas; three items give "a, b" here and ",
            // and c" on the next line.
            for (std::size_t i = 0; i + 1 < shown; ++i) list += (i == 0 ? "" : ", ") + items[i];
            list += ", and " + items[shown - 1];
        }
        // Six items read as four names followed by "and 2 more".
        if (items.size() > 4) list += " and " + std::to_string(items.size() - 4) + " more";
        s += " \u2014 set " + list;
        if (failures) s += " (" + std::to_string(failures) + " failed)";
    } else if (failures) {
        s += " \u2014 " + std::to_string(failures) + (failures == 1 ? " write" : " writes") + " failed";
    }
    return s;
}

// Entries that cannot be used become failure lines and the rest go on, but a problem with the
// track, the slot or the inspector ends the call before anything is written. Once writing has
// begun the result is "ok" or "partial", with one line for each outcome.
AgentToolOutputPayload ChatToolExecutor::executeSetPluginParameters(const std::string& callID,
                                                                    std::string_view argumentsJSON,
                                                                    const std::string& threadID,
                                                                    std::vector<ToolExecution>& toolsUsed) {
    auto fail = [&](const std::string& message, const std::optional<std::string>& guard = std::nullopt) {
        return makeToolError(callID, kBatchTool, message, guard, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    auto trackArg = args ? textArgument(*args, "track_name") : std::nullopt;
    // Points into args, so args has to stay alive and unchanged for as long as params is used.
    const Json* params = nullptr;
    if (args)
        if (auto p = args->find("params"); p != args->end() && isArrayOfObjects(*p)) params = &*p;
    if (!trackArg || !params)
        return fail(
            "Missing parameters. Need: track_name, plugin_name or plugin_index, params: [{parameter_name, "
            "value}, ...].");

    // A bad entry is noted with its position in the array and does not stop the others.
    std::vector<CompressorTargetReduction::Entry> entries;
    std::vector<std::string> invalid;
    for (std::size_t i = 0; i < params->size(); ++i) {
        const Json& e = (*params)[i];
        auto name = textArgument(e, "parameter_name");
        auto value = textArgument(e, "value");
        if (name && value)
            entries.push_back({*name, *value});
        else
            invalid.push_back("params[" + std::to_string(i) + "]: missing parameter_name or value");
    }
    if (entries.empty())
        return fail(invalid.empty()
                        ? "params array is empty \u2014 pass at least one {parameter_name, value} entry."
                        : "No valid params: " + text::join(invalid, "; "));

    auto& logic = s_.logicInspector;
    auto located = locateTrackSlots(*trackArg);
    if (!located) return makeTrackSelectionError(callID, kBatchTool, *trackArg, toolsUsed);
    // Created as soon as the lookup has succeeded, so that each return below also ends the scope
    // of this object.
    MixerSessionEnd sessionEnd{logic, located->openedMixerSession};
    auto resolved = PluginSlotResolver::resolve(*args, located->slots, located->trackName);
    if (auto* error = std::get_if<std::string>(&resolved)) return fail(*error);
    const PluginSlot slot = std::get<PluginSlot>(resolved);
    // Asked before any write; a refusal carries the guard name "blind_write" in its payload.
    if (auto blind = blindWriteRejection(threadID, located->trackName, slot.name))
        return fail(*blind, "blind_write");
    if (!readTools.pluginInspector)
        return fail("The plug-in inspector is not available, so nothing on " + slot.name + " was written.");
    PluginInspector& plugins = *readTools.pluginInspector;

    // The label follows the caller's wording when a name was given; slot.name is what the plug-in
    // is really called, and the report uses that.
    const std::string pluginLabel = textArgument(*args, "plugin_name").value_or(slot.name);
    // Stays at -1 when the caller gave no usable number, which keeps that case apart from slot 0
    // in the plug-in key.
    std::int64_t pluginIndex = -1;
    if (auto index = args->find("plugin_index"); index != args->end() && index->is_number())
        if (auto truncated = raw::truncated(index->get<double>())) pluginIndex = *truncated;
    const std::string pluginKey = ParameterWriteGuards::pluginKey(pluginLabel, pluginIndex);

    // Starts with the unusable entries, so they count as failures in the report and in its status.
    std::vector<std::string> successes, failures = invalid;
    // Compressor batches get an extra step that may rewrite the entries before they are written.
    // The prefix is compared in lower case, so "Compressor" and "COMPRESSOR" both qualify.
    if (text::startsWith(text::lowercase(slot.name), "compr")) {
        // The sources are callbacks that capture locals by reference, so they must not be kept
        // beyond this block.
        CompressorTargetReduction::Sources sources;
        sources.readPluginDisplays = [&] {
            std::map<std::string, std::string> shown;
            // A failed read gives an empty map, and controls without a display text are left out.
            // If a label occurs twice, emplace keeps the first one.
            if (auto read = plugins.readPlugin(slot, located->mainWindow, located->trackName))
                for (const auto& p : read->parameters)
                    if (p.currentDisplay) shown.emplace(p.def.label, *p.currentDisplay);
            return shown;
        };
        sources.storedKeySource = [&]() -> std::optional<std::string> {
            // Keys are the track and the slot name in lower case with a bar between them, such as
            // "lead vox|compressor"; code that fills sidechainKeys has to build them alike.
            auto it = state_.sidechainKeys.find(text::lowercase(located->trackName) + "|" +
                                                text::lowercase(slot.name));
            if (it == state_.sidechainKeys.end()) return std::nullopt;
            return it->second;
        };
        sources.latestCapture =
            [&](const std::string& track) -> std::optional<CompressorTargetReduction::Capture> {
            // No snapshot store and no snapshot for the track both mean that no capture is
            // available.
            if (!readTools.audioSnapshots) return std::nullopt;
            auto snapshot = readTools.audioSnapshots->latestSnapshot(track);
            if (!snapshot) return std::nullopt;
            return CompressorTargetReduction::Capture{
                CompressorMath::levels(snapshot->pcm, snapshot->levelOffsetDb),
                snapshot->truePeakDbfs.has_value(), snapshot->levelOffsetDb, snapshot->hitCaptureCeiling()};
        };
        if (auto outcome = CompressorTargetReduction::apply(entries, located->trackName, sources)) {
            // The list is replaced as a whole, so anything derived from the entries has to be
            // computed after this block, as pairs and names are.
            entries = outcome->entries;
            if (outcome->successLine) successes.push_back(*outcome->successLine);
            if (outcome->failureLine) failures.push_back(*outcome->failureLine);
        }
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> names;
    for (const auto& e : entries) {
        pairs.emplace_back(e.name, e.value);
        names.push_back(e.name);
    }
    // Worked out for the whole batch before the first write, because afterwards the plug-in would
    // no longer show what the bands held at the start.
    const auto retarget =
        eqBandRetargetRefusals(slot, located->mainWindow, located->trackName, *trackArg, pairs);

    plugins.beginWriteBatch();
    // Closes the write batch on each way out of the function, and then returns the plug-in to the
    // editor view if it was left in the controls view. Being declared after sessionEnd, it is
    // destroyed first, so the batch is over before that object goes.
    struct BatchEnd {
        PluginInspector& plugins;
        LogicInspector& logic;
        AXElement mainWindow;
        ~BatchEnd() {
            plugins.endWriteBatch();
            if (plugins.currentView == PluginViewPreference::controls)
                if (auto app = logic.logicApplicationElement())
                    plugins.switchAndReacquire(*app, mainWindow, PluginViewPreference::editor);
        }
    } batchEnd{plugins, logic, located->mainWindow};

    // Holds the requested values of the writes that landed; it has to be trimmed together with
    // successes below, or the summary would name controls that no longer hold their values.
    std::vector<std::pair<std::string, std::string>> written;
    for (const auto& entry : entries) {
        // A stop ends the batch: what landed stays, and the controls not yet written get no line.
        if (cancellation_.isCancelled()) break;
        if (!retarget.empty()) {
            // Trimmed as the refusals' bands are, so blanks around a label do not get its write past them.
            const std::string band = text::trim(bandOfControl(entry.name).value_or(entry.name));
            if (auto refused = retarget.find(band); refused != retarget.end()) {
                // Several controls of one refused band share a single failure line: Frequency,
                // Gain and Q of "Band 3" add it once, though all three are skipped.
                if (std::find(failures.begin(), failures.end(), refused->second) == failures.end())
                    failures.push_back(refused->second);
                continue;
            }
        }
        // The same key is checked here and handed to recordParameterAdjustment after a write that
        // lands, so the two uses have to stay identical.
        const std::string controlKey = ParameterWriteGuards::controlKey(*trackArg, pluginKey, entry.name);
        if (auto n = ParameterWriteGuards::runaway(state_, threadID, controlKey)) {
            failures.push_back(entry.name + ": " +
                               ParameterWriteGuards::runawayText(*n, entry.name, pluginLabel, *trackArg));
            continue;
        }
        // A control whose label says nothing useful is refused ahead of the write, and its attempt
        // is not recorded as an adjustment.
        if (ParameterWriteGuards::isOpaqueParameterLabel(entry.name, slot.name)) {
            failures.push_back(ParameterWriteGuards::opaqueBatchLine(entry.name));
            continue;
        }
        const auto band = ParameterWriteGuards::eqBand(entry.name);
        const std::string bandKey =
            band ? ParameterWriteGuards::bandKey(located->trackName, slot.name, *band) : "";
        // Switching a band off is a case of its own: refuseBandOff may turn it down, and when it
        // lands it does not count as placing the band.
        const bool switchOff = band && ParameterWriteGuards::isBandOffWrite(entry.name, entry.value);
        if (switchOff &&
            ParameterWriteGuards::refuseBandOff(state_, bandKey, located->trackName, slot.name)) {
            failures.push_back(entry.name + ": " + ParameterWriteGuards::bandNotOursText(*band, slot.name));
            continue;
        }
        const auto result = plugins.writeParameter(slot, located->mainWindow, entry.name, entry.value);
        if (result.success) {
            // The line must start with the exact entry name and a colon, since the steps after
            // this loop search for that prefix.
            successes.push_back(entry.name + ": " + result.message +
                                directionNote(entry.name, entry.value, result.message));
            written.emplace_back(entry.name, entry.value);
            recordParameterAdjustment(threadID, controlKey, entry.value);
            // Uses the bandKey that refuseBandOff is given, so a band set here can be recognized
            // when a later call wants it off.
            if (band && !switchOff) state_.bandsPlacedByUs.insert(bandKey);
        } else {
            // Built with the same prefix as a success line, which is how the rollback below learns
            // which control failed.
            std::string line = entry.name + ": " + result.message;
            if (result.error) {
                line += " [error_kind: " + result.error->kind() + "]";
                if (auto hint = result.error->recoveryHint()) line += " Recovery: " + *hint;
            }
            failures.push_back(line);
        }
    }

    // A band one of whose writes failed is put back as it was.
    std::map<std::string, std::string> failedBands;
    // Collected in a separate pass because the rollback appends to failures, which must not happen
    // while that list is being walked. Lines such as "params[2]: missing parameter_name or value"
    // drop out, as their prefix is not a control name. If two controls of a band failed, the later
    // one is named.
    for (const auto& line : failures) {
        const std::string name = line.substr(0, line.find(':'));
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        if (auto band = bandOfControl(name)) failedBands[*band] = name;
    }
    for (const auto& [band, failed] : failedBands) {
        // Gathers the lines of this band's controls that landed, since they hold the values from
        // before the writes.
        std::vector<std::string> landed;
        for (const auto& line : successes)
            for (const char* suffix : kBandSuffixes)
                if (text::startsWith(line, band + suffix + ":")) landed.push_back(line);
        const auto earlier = undoParameters(landed, names);
        // Nothing of the band landed, or no line shows an earlier value, so there is nothing to
        // write back.
        if (earlier.empty()) continue;
        std::vector<std::string> restored, notRestored;
        // Goes back in reverse order of writing. If Frequency and Gain landed and Q failed, Gain
        // is restored first and then Frequency.
        for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
            if (plugins.writeParameter(slot, located->mainWindow, it->first, it->second).success)
                restored.push_back(it->first + " " + it->second);
            else
                notRestored.push_back(it->first);
        }
        // Compares whole names, so "Band 1" does not also catch controls of "Band 10".
        auto ofBand = [&, &band = band](const std::string& name) {
            return std::any_of(std::begin(kBandSuffixes), std::end(kBandSuffixes),
                               [&](const char* suffix) { return name == band + suffix; });
        };
        // The band's lines go even if some control could not be put back; the failure line added
        // below names those, and the UNDO line will not offer them.
        successes.erase(
            std::remove_if(successes.begin(), successes.end(),
                           [&](const std::string& l) { return ofBand(l.substr(0, l.find(':'))); }),
            successes.end());
        written.erase(
            std::remove_if(written.begin(), written.end(), [&](const auto& w) { return ofBand(w.first); }),
            written.end());
        std::string line =
            band + ": " + failed + " did not land, so the rest of this band was put back as it was (" +
            text::join(restored, ", ") +
            "). A band with only part of its settings is a different move from the one planned; " + band +
            " is unchanged. Re-plan it inside what this plugin can do, or leave it out, and report "
            "it as not landed.";
        if (!notRestored.empty())
            line += " COULD NOT put back: " + text::join(notRestored, ", ") +
                    "; read the plugin and tell the user what " + band + " holds now.";
        failures.push_back(line);
    }

    // Values the plug-in put back after a verified write are not done. The re-read judges the word
    // values (On, an option's name), so every written pair goes to it, as the one-control tool does.
    if (!written.empty())
        for (const auto& back : plugins.reverted(written, slot, located->mainWindow)) {
            // The colon in the prefix keeps a control called "Gain" from also removing the lines
            // of "Gain 2".
            successes.erase(
                std::remove_if(successes.begin(), successes.end(),
                               [&](const std::string& l) { return text::startsWith(l, back.name + ":"); }),
                successes.end());
            written.erase(std::remove_if(written.begin(), written.end(),
                                         [&](const auto& w) { return w.first == back.name; }),
                          written.end());
            failures.push_back(
                back.name + ": was set and verified, then the plugin put it back; it now reads '" +
                back.nowReads +
                "'. This plugin does not hold that value from here. Tell the user the exact setting to "
                "choose on the plugin themselves, and do not report it as done.");
        }

    // Comes after the rollback and the re-read, so both numbers describe the final state.
    const std::string summary =
        makeBatchParameterSummary(slot.name, located->trackName, written, failures.size());
    toolsUsed.push_back({kBatchTool, summary, !successes.empty(), callID});

    // The total is the sum of both lists: three OK lines and two FAIL lines read "3/5 writes
    // succeeded." A band that was put back adds a line too, so the total can differ from the
    // number of entries passed in.
    std::vector<std::string> lines;
    lines.push_back(slot.name + twinNote(slot, located->slots) + " on " + located->trackName + " \u2014 " +
                    std::to_string(successes.size()) + "/" +
                    std::to_string(successes.size() + failures.size()) + " writes succeeded." +
                    bypassedNote(slot));
    for (const auto& l : successes) lines.push_back("OK    " + l);
    for (const auto& l : failures) lines.push_back("FAIL  " + l);
    // Built from the lines still standing, so it leaves out values already put back by the
    // rollback or by the plug-in.
    const auto undo = undoParameters(successes, names);
    if (!undo.empty()) {
        // The caller's index, or 0 without one, is only a fallback. The loop looks up where the
        // slot really sits, comparing the element as well as the name, because a chain may hold
        // the same plug-in twice.
        std::size_t position = static_cast<std::size_t>(std::max<std::int64_t>(pluginIndex, 0));
        for (std::size_t i = 0; i < located->slots.size(); ++i)
            if (located->slots[i].name == slot.name && located->slots[i].element == slot.element) {
                position = i;
                break;
            }
        lines.push_back(undoLine(located->trackName, slot.name, position, undo));
    }
    // One failure line is enough for "partial", even when no write landed.
    return makeToolOutput(callID, ActionResult{failures.empty() ? "ok" : "partial", text::join(lines, "\n")});
}

}  // namespace velmora
