/*
 * Reads the parameters of one plugin, or of a track's whole chain, and returns them as JSON with
 * advice on which values may be written back. A call checks its arguments, locates the track's
 * slots, then either walks the chain or resolves a single slot. Both routes read through the
 * inspector and pass the result to the same enrichment step, which edits the encoded JSON and
 * collects notes. Those notes travel in the recorded tool message, and in the chain route also in
 * the returned one. In a chain walk a slot that cannot be read becomes a failure entry, while in
 * the single route it fails the call.
 */
#include <algorithm>
#include <map>
#include <variant>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/CompressorMath.hpp"
#include "chat/PluginSlotResolver.hpp"
#include "conversation/ToolExecution.hpp"
#include "kernel/NumberText.hpp"
#include "logic/MixerSessionEnd.hpp"
#include "platform/Log.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginReadResult.hpp"
#include "support/CompanionPluginNames.hpp"

namespace velmora {

using json::Json;

namespace {

constexpr const char* kTool = "get_plugin_parameters";

// A slot labelled with the first ten characters of the companion plug-in's name as Logic shows it,
// letter case counting ("Velmora Pl"): the full name or one shortened in a narrow slot.
bool isCompanionSlotLabel(const std::string& name) {
    static const std::string start = text::prefixCharacters(CompanionPluginNames::kDisplayName, 10);
    return text::startsWith(name, start);
}

// Nothing on the chain but the companion plug-in: every slot's name begins with "Velmora", letter case
// counting; true for an empty chain.
bool onlyCompanionPlugIn(const std::vector<PluginSlot>& slots) {
    return std::all_of(slots.begin(), slots.end(),
                       [](const PluginSlot& s) { return text::startsWith(s.name, "Velmora"); });
}

// The pointer refers into the read result's own list, so it is good only while that result lives
// unchanged. With duplicate ids the first entry wins; null means the id is absent.
const ParameterEntry* firstWithId(const PluginReadResult& read, const std::string& id) {
    for (const auto& p : read.parameters)
        if (p.def.id == id) return &p;
    return nullptr;
}

// Labels are compared exactly, letter case included, and null means no such control. Callers have
// to check for it, since not every plugin exposes the label asked for.
const ParameterEntry* firstWithLabel(const PluginReadResult& read, const std::string& label) {
    for (const auto& p : read.parameters)
        if (p.def.label == label) return &p;
    return nullptr;
}

// The label replies name the track by: "#N" and the located name when the model named it by number.
std::string trackLabel(const std::string& reference, const std::string& locatedName) {
    const std::string trimmed = text::trim(reference);
    const std::string word = trimmed.substr(0, trimmed.find(' '));
    // For "#2 the bass" and a located name of "Bass" the first word is "#2", so the result is "#2
    // Bass". A lone "#" or a word such as "#2b" fails the test and yields just the located name.
    // When there is no space, substr takes the whole string.
    if (word.size() > 1 && word[0] == '#' &&
        std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return word + " " + locatedName;
    return locatedName;
}

// Detects displays showing a value in the open interval (0, 1), i.e. an unlabelled knob position
// or a fraction the model could mistake for a raw slider value.
bool showsFraction(const std::optional<std::string>& display) {
    if (!display) return false;
    const auto value = text::parseDouble(text::trimSpaces(NumberText::normalized(*display)));
    // Both ends are excluded: 0.3 counts, while 0 and 1 do not, as they read the same on a knob
    // and on a fraction. Text that does not parse as a number never counts.
    return value && *value > 0 && *value < 1;
}

}  // namespace

// Encodes the read, then amends that JSON in place, so the typed read result stays untouched and
// remains the source for every lookup. The second member gathers the advice as one string. The
// track name is used to find audio captures, so it has to be the located name and not the "#N"
// label.
std::pair<Json, std::optional<std::string>> ChatToolExecutor::enrichPluginRead(const PluginReadResult& read,
                                                                               const PluginSlot& slot,
                                                                               const std::string& trackName) {
    Json dict = PluginReadCoding::encode(read);
    std::vector<std::string> notes;

    if (auto params = dict.find("parameters"); params != dict.end() && params->is_array()) {
        // Displays by parameter id, lowercased for comparison. A parameter without a display gets
        // no entry, and try_emplace keeps the first display when an id repeats.
        std::map<std::string, std::string> current;
        for (const auto& p : read.parameters)
            if (p.currentDisplay) current.try_emplace(p.def.id, text::lowercase(*p.currentDisplay));
        std::vector<std::string> unavailable;
        for (std::size_t f = 0; f < params->size(); ++f) {
            Json& param = (*params)[f];
            if (!param.is_object()) continue;
            // These keys are stripped from every definition, whether or not a map was applied, so
            // this has to stay ahead of the check that skips unmapped reads.
            if (auto def = param.find("def"); def != param.end() && def->is_object())
                for (const char* internal : {"editorAX", "stateProbe", "writePrereq"}) def->erase(internal);
            // The JSON array and the typed list are walked by the same index, which relies on the
            // encoder keeping their order. The size test guards the typed access, and dependencies
            // are evaluated only for mapped reads.
            if (!read.mapApplied || f >= read.parameters.size()) continue;
            const auto& entry = read.parameters[f];
            for (const auto& dependency : entry.def.dependsOn.value_or(std::vector<Dependency>{})) {
                const ParameterEntry* switchParam = firstWithId(read, dependency.parameterId);
                // An unknown switch, or one with no readable display, proves nothing about
                // availability, so the parameter is left unmarked.
                if (!switchParam) continue;
                auto value = current.find(dependency.parameterId);
                if (value == current.end()) continue;
                std::vector<std::string> allowed;
                bool holds = false;
                // The values of one dependency are alternatives, but every dependency has to hold.
                // Values are option ids while the display shows labels, so each id is translated
                // first and used as it stands if no option has it. If the allowed labels are
                // Vintage and Studio and Circuit displays "Modern", the text reads "not offered
                // while Circuit is Modern; exists only on Vintage, Studio."
                for (const auto& v : dependency.values) {
                    std::optional<std::string> optionLabel;
                    for (const auto& option :
                         switchParam->def.options.value_or(std::vector<ParameterOption>{}))
                        if (option.id == v) {
                            optionLabel = option.label;
                            break;
                        }
                    allowed.push_back(optionLabel.value_or(v));
                    if (value->second == text::lowercase(optionLabel.value_or(v))) holds = true;
                }
                if (holds) continue;
                // Prefers the display in its original letter case. The lowercased copy serves when
                // the first entry with this id has no display but a later duplicate does.
                const std::string shown = switchParam->currentDisplay.value_or(value->second);
                param["unavailable"] = "not offered while " + switchParam->def.label + " is " + shown +
                                       "; exists only on " + text::join(allowed, ", ") + ". Do not write it.";
                unavailable.push_back(entry.def.label);
            }
        }
        if (!unavailable.empty())
            notes.push_back("Not available on the current circuit (do not write): " +
                            text::join(unavailable, ", ") + ".");
    }

    bool knobPositions = false;
    for (const auto& note : read.notes.value_or(std::vector<std::string>{}))
        knobPositions = knobPositions || text::contains(note, "raw 0 to 1 knob positions");
    // The display-units advice would contradict a read whose own notes say the values are raw knob
    // positions, so such a read suppresses it. Mapped reads do not get it either.
    if (!knobPositions && !read.mapApplied &&
        std::any_of(read.parameters.begin(), read.parameters.end(),
                    [](const ParameterEntry& p) { return showsFraction(p.currentDisplay); }))
        notes.push_back(
            "Values are the plugin's DISPLAY units and that is what you write back: a control showing 0.3 is "
            "30% "
            "and takes 0.3 (or 30%), never the raw slider number.");
    if (!read.mapApplied && std::any_of(read.parameters.begin(), read.parameters.end(),
                                        [](const ParameterEntry& p) { return p.def.displayMax.has_value(); }))
        notes.push_back(
            "Each parameter's displayMin/displayMax is that control's real range on this plugin (learned "
            "live); "
            "write inside it.");

    // Matches on the start of the slot name in any letter case, so "Compressor" and a shortened
    // "Compr" both qualify while "Multipressor" does not. The estimate also needs a capture store.
    if (text::startsWith(text::lowercase(slot.name), "compr") && readTools.audioSnapshots) {
        const auto captures = readTools.audioSnapshots->snapshots(trackName);
        // The empty check has to come first, because front() on an empty list is undefined.
        // Everything below that uses front() runs only when levels were obtained, which implies a
        // capture exists.
        const auto levels =
            captures.empty() ? std::nullopt
                             : CompressorMath::levels(captures.front().pcm, captures.front().levelOffsetDb);
        if (levels) {
            // Returns a view into the read result's own string, not a copy, so it stays valid for
            // the calls below. A missing control or display gives nullopt, which is handed on to
            // the parsers.
            auto displayOf = [&](const char* label) -> std::optional<std::string_view> {
                const ParameterEntry* p = firstWithLabel(read, label);
                if (!p || !p->currentDisplay) return std::nullopt;
                return std::string_view(*p->currentDisplay);
            };
            // Age of the capture in seconds, fractions included, since duration<double> counts in
            // seconds by default.
            const double age =
                std::chrono::duration<double>(s_.clock.now() - captures.front().capturedAt).count();
            Json estimate =
                CompressorMath::estimateNote(*levels, CompressorMath::parseDb(displayOf("Threshold")),
                                             CompressorMath::parseRatio(displayOf("Ratio")), age);
            // Taken from the estimate before it is moved into the result two statements later;
            // reading it afterwards would find a moved-from value. The note is added only when the
            // reduction is a number.
            if (auto reduction = estimate.find("estimatedReductionDb");
                reduction != estimate.end() && reduction->is_number())
                notes.push_back(fmt::format("Estimated reduction on the last capture: {:.1f} dB.",
                                            reduction->get<double>()));
            dict["gainReductionEstimate"] = std::move(estimate);
        }
    }

    // No advice is reported as nullopt rather than an empty string, so callers can append the note
    // without leaving stray spacing.
    if (notes.empty()) return {std::move(dict), std::nullopt};
    return {std::move(dict), text::join(notes, " ")};
}

AgentToolOutputPayload ChatToolExecutor::executeGetPluginParameters(const std::string& callID,
                                                                    std::string_view argumentsJSON,
                                                                    std::vector<ToolExecution>& toolsUsed) {
    // Each failure that goes through here is both recorded as an unsuccessful execution and
    // returned as an error output, which keeps the record and the reply in step.
    auto fail = [&](const std::string& message) {
        toolsUsed.push_back({kTool, message, false, callID});
        return makeErrorToolOutput(callID, message);
    };
    auto args = parseArgs(argumentsJSON);
    if (!args || !args->contains("track_name") || !(*args)["track_name"].is_string())
        return fail("Missing track_name parameter.");
    auto* inspector = readTools.pluginInspector;
    if (!inspector)
        return fail("Plugin parameters cannot be read in this session: the plugin reader is not set up.");
    const std::string reference = (*args)["track_name"].get<std::string>();

    // Comes after the argument and inspector checks because the lookup may open a Mixer session,
    // which a call that cannot succeed should not do.
    auto target = locateTrackSlots(reference, false);
    if (!target) return makeTrackSelectionError(callID, kTool, reference, toolsUsed);
    // The Mixer session the lookup opened ends with the call, whatever its outcome.
    MixerSessionEnd sessionEnd{s_.logicInspector, target->openedMixerSession};

    const std::string label = trackLabel(reference, target->trackName);
    std::string pluginName;
    // A missing or non-string name stays empty, which is not a chain request and is left for the
    // slot resolver to judge.
    if (auto it = args->find("plugin_name"); it != args->end() && it->is_string())
        pluginName = text::trimSpaces(it->get<std::string>());
    const std::string threadID = state_.currentThreadID;

    if (pluginName == "*" || text::lowercase(pluginName) == "all" || text::lowercase(pluginName) == "chain") {
        Json plugins = Json::array();
        Json failures = Json::array();
        std::vector<std::string> chainNotes;
        // The index is the slot's position in the whole chain and is reported as it stands.
        // Skipped companion slots leave gaps: with the companion at 1, the plugins around it are
        // reported as 0 and 2.
        for (std::size_t i = 0; i < target->slots.size(); ++i) {
            // A stop ends the walk; what was read so far is still reported.
            if (cancellation_.isCancelled()) break;
            const auto& slot = target->slots[i];
            if (isCompanionSlotLabel(slot.name)) continue;
            // A bypassed slot still gets an entry, with an empty parameter list and a note, so the
            // reply does not make it look absent from the chain.
            if (slot.bypassed) {
                plugins.push_back(
                    {{"pluginName", slot.name},
                     {"pluginIndex", i},
                     {"isBypassed", true},
                     {"parameters", Json::array()},
                     {"note",
                      "bypassed, so it is doing nothing to the sound and was not opened; read it "
                      "on its own if turning it on is part of the plan"}});
                continue;
            }
            auto read = inspector->readPlugin(slot, target->mainWindow, target->trackName);
            if (!read) {
                // A failed read does not end the walk. The reason is fetched straight away, before
                // the next slot's read can replace it.
                failures.push_back(
                    {{"pluginIndex", i},
                     {"pluginName", slot.name},
                     {"error", inspector->lastReadFailure().value_or("the plugin window did not open")}});
                continue;
            }
            // A window that opened but gave no parameters counts as a failure here, so the slot is
            // neither enriched nor marked as seen.
            if (read->parameters.empty()) {
                failures.push_back(
                    {{"pluginIndex", i},
                     {"pluginName", slot.name},
                     {"error",
                      "exposes NO parameters through Logic's interface \u2014 Velmora cannot read or "
                      "adjust it; describe changes by hand inside its own window, never suggest "
                      "replacing it"}});
                continue;
            }
            // The binding holds its own copy of the returned pair, so the JSON can be extended and
            // then moved into the array.
            auto [dict, note] = enrichPluginRead(*read, slot, target->trackName);
            dict["pluginIndex"] = i;
            dict["isBypassed"] = false;
            plugins.push_back(std::move(dict));
            markPluginSeen(threadID, target->trackName, slot.name);
            if (note) chainNotes.push_back(slot.name + " [" + std::to_string(i) + "]: " + *note);
        }
        // Also true for an empty chain, because all_of holds when there is nothing to test; such a
        // track gets the "No plugins" message.
        const bool nothingButCompanion =
            std::all_of(target->slots.begin(), target->slots.end(),
                        [](const PluginSlot& s) { return isCompanionSlotLabel(s.name); });
        std::string message;
        if (nothingButCompanion) {
            message = "No plugins besides Velmora on " + label +
                      "; nothing to read. Add one with add_plugin if the user wants processing here.";
        } else {
            // Bypassed slots are part of this count, since they have entries in the array. The
            // sizes have to be read before both arrays are moved into the output below.
            message = "Read " + std::to_string(plugins.size()) + " plugins on " + label + " in one call" +
                      (failures.empty()
                           ? std::string(".")
                           : "; " + std::to_string(failures.size()) + " could not be read (see failures).");
        }
        if (!chainNotes.empty()) message += " " + text::join(chainNotes, " ");
        const Json output{{"status", "ok"},
                          {"trackName", label},
                          {"plugins", std::move(plugins)},
                          {"failures", std::move(failures)},
                          {"message", message}};
        // Asks the output object because the local array has been moved from. A walk in which
        // every slot failed is recorded as unsuccessful, while a track with nothing to read counts
        // as a success.
        toolsUsed.push_back(
            {kTool, message, !output["plugins"].empty() || onlyCompanionPlugIn(target->slots), callID});
        return {callID, json::dumpCompact(output), std::nullopt};
    }

    // The resolver's texts name the track by its label ("#2 Bass"); the slot carries the track's own
    // name, which is what a plug-in window's title shows.
    auto resolved = PluginSlotResolver::resolve(*args, target->slots, label);
    if (auto* error = std::get_if<std::string>(&resolved)) return fail(*error);
    // Points into the resolver's result, so that variable must outlive each use of the slot and
    // must not be reassigned.
    PluginSlot* slot = std::get_if<PluginSlot>(&resolved);
    slot->track = target->trackName;
    auto read = inspector->readPlugin(*slot, target->mainWindow, target->trackName);
    if (!read)
        return fail("Failed to read plugin '" + slot->name + "' on '" + label + "'" +
                    (inspector->lastReadFailure() ? ": " + *inspector->lastReadFailure() : std::string()) +
                    ". Retry once; if it fails again, tell the user which plugin window would not open.");
    logTagged(kTool, "Read " + std::to_string(read->parameters.size()) + " parameters from " + slot->name +
                         " on " + label + " (mapApplied=" + (read->mapApplied ? "yes" : "no") + ", view=" +
                         (read->viewUsed == PluginViewPreference::controls ? "controls" : "editor") + ")");
    // Treated as an error even though the read itself worked, so the model gets the instruction to
    // explain the limit instead of an empty list.
    if (read->parameters.empty())
        return fail(
            "'" + slot->name +
            "' exposes NO parameters through Logic's interface \u2014 Velmora cannot read or adjust it. "
            "This plugin has controls, they just aren't reachable from here. Tell the user plainly and "
            "describe what to change by hand inside " +
            slot->name +
            "'s own window; do not claim the plugin has no settings and do not suggest replacing it.");
    auto [dict, note] = enrichPluginRead(*read, *slot, target->trackName);
    // Reached only after a read that returned parameters, the same condition as in the chain walk.
    markPluginSeen(threadID, target->trackName, slot->name);
    // The notes are added to the recorded message; the returned payload is the enriched JSON
    // alone.
    toolsUsed.push_back({kTool,
                         "Read " + std::to_string(read->parameters.size()) + " parameters from " +
                             slot->name + " on " + label + " (" + (read->mapApplied ? "mapped" : "runtime") +
                             ")." + (note ? " " + *note : std::string()),
                         true, callID});
    return {callID, json::dumpCompact(dict), std::nullopt};
}

}  // namespace velmora
