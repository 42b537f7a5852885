/*
 * Gathers evidence about one track, which is its plug-in chain, the ear's text and the mixer
 * strips, and sends it as a single text to the backend, whose written read becomes the tool's
 * answer. executeStudyTrack resolves the name, turns away a track changed this turn, and when no
 * usable capture exists runs a listen and then calls itself a second time. Child tools run through
 * route. When a fresh capture and the user's consent are both there, readEarBesideChain overlaps
 * ear and chain, passing logicTurn_ from one to the other. An unreadable chain ends the study; a
 * missing backend read still returns a partial result.
 */
#include <algorithm>
#include <future>
#include <mutex>
#include <tuple>

#include <re2/re2.h>

#include "base/Text.hpp"
#include "base/ThreadStart.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/BackendChatRequestBuilder.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorCallContext.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/ListenToolState.hpp"
#include "conversation/AgentToolCall.hpp"
#include "conversation/ConversationStore.hpp"
#include "conversation/ToolExecution.hpp"
#include "logic/MasterTrackName.hpp"
#include "logic/MixerSnapshot.hpp"
#include "networking/BackendChatService.hpp"
#include "platform/Log.hpp"

namespace velmora {

using json::Json;

namespace {

// Starts with a space because it is appended to a finished sentence, both in the refusal after a
// cancel and in the one after a failed listen.
constexpr const char* kChainOnlyHint =
    " If the ask is about the chain itself (its order, a setting, what a plugin is doing) and not about how "
    "the "
    "track sounds, call study_track again with `chain_only: true` instead; no listen is needed for that.";

// Tools whose past calls are quoted as changes already made on the track. Mute, solo, output and
// rename calls are not in the set, so they stay out of that block even when their summary names
// the track.
const std::set<std::string>& changeTools() {
    static const std::set<std::string> names = {
        "set_track_volume",      "set_track_pan",     "set_send_level",       "set_plugin_parameter",
        "set_plugin_parameters", "set_plugin_bypass", "set_plugin_sidechain", "add_plugin",
        "remove_plugin",         "reorder_plugin"};
    return names;
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kStudyNumberPrefix(R"(^#\d+\s+)");
}  // namespace

// Turns "#3 Bass" into "Bass". A bare "#3" stays as it is, because the pattern needs white space
// after the digits, and a "#" later in the name is not touched.
std::string withoutNumberPrefix(const std::string& name) {
    std::string clean = name;
    RE2::Replace(&clean, kStudyNumberPrefix, "");
    return clean;
}

// Gives a value only when the object is there and the key holds a string. A missing key, a null
// and a number all come back as nullopt, so callers can chain value_or without testing types.
std::optional<std::string> stringField(const std::optional<Json>& object, const char* key) {
    if (!object) return std::nullopt;
    auto it = object->find(key);
    if (it == object->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// One line per plug-in of the chain read, then one for the plug-ins whose read failed.
std::vector<std::string> chainLines(const Json& chain) {
    // The caller must have checked that "plugins" is an array of objects, as executeStudyTrack
    // does with chainUsable. A bypassed plug-in at index 2 named Comp, with Ratio showing 4:1,
    // becomes "[slot 2] Comp (BYPASSED)", a line break, three spaces and "Ratio=4:1".
    std::vector<std::string> lines;
    for (const auto& plugin : chain["plugins"]) {
        // A missing or non-integer index prints as slot -1, so the plug-in still appears in the
        // text instead of being dropped.
        std::string line =
            "[slot " +
            std::to_string(plugin.contains("pluginIndex") && plugin["pluginIndex"].is_number_integer()
                               ? plugin["pluginIndex"].get<std::int64_t>()
                               : -1) +
            "] " + plugin.value("pluginName", std::string("?"));
        if (plugin.value("isBypassed", false) == true) line += " (BYPASSED)";
        // Remarks come from three places, the gain reduction note, a single "note" and a "notes"
        // list. Each is type-checked and joined to the same line with a bar, so a plug-in can
        // carry several.
        if (auto gr = plugin.find("gainReductionEstimate");
            gr != plugin.end() && gr->is_object() && gr->contains("note") && (*gr)["note"].is_string())
            line += " | " + (*gr)["note"].get<std::string>();
        if (auto note = plugin.find("note"); note != plugin.end() && note->is_string())
            line += " | " + note->get<std::string>();
        if (auto notes = plugin.find("notes"); notes != plugin.end() && notes->is_array())
            for (const auto& n : *notes)
                if (n.is_string()) line += " | " + n.get<std::string>();
        std::vector<std::string> parameters;
        if (auto params = plugin.find("parameters"); params != plugin.end() && params->is_array())
            for (const auto& p : *params) {
                // A parameter is listed only with a text label and a non-empty display value.
                // Others are skipped without a trace, so the list can be shorter than what the
                // plug-in reported.
                if (!p.is_object() || !p.contains("def") || !p["def"].is_object()) continue;
                const auto& def = p["def"];
                if (!def.contains("label") || !def["label"].is_string()) continue;
                if (!p.contains("currentDisplay") || !p["currentDisplay"].is_string()) continue;
                const auto display = p["currentDisplay"].get<std::string>();
                if (display.empty()) continue;
                parameters.push_back(def["label"].get<std::string>() + "=" + display);
            }
        // A plug-in with no listable parameters still gets its entry, with nothing after the
        // indent, which keeps the signal order complete.
        lines.push_back(line + "\n   " + text::join(parameters, "; "));
    }
    std::vector<std::string> failed;
    if (auto failures = chain.find("failures"); failures != chain.end() && failures->is_array())
        for (const auto& f : *failures) {
            if (!f.is_object()) continue;
            std::string entry = f.value("pluginName", std::string("?"));
            if (f.contains("pluginIndex") && f["pluginIndex"].is_number_integer())
                entry += " (slot " + std::to_string(f["pluginIndex"].get<std::int64_t>()) + ")";
            if (f.contains("error") && f["error"].is_string()) entry += ": " + f["error"].get<std::string>();
            failed.push_back(entry);
        }
    // All failures share this one closing line, so the number of lines is not the number of
    // plug-ins. The summary record therefore counts the JSON array.
    if (!failed.empty()) lines.push_back("COULD NOT BE READ: " + text::join(failed, "; "));
    return lines;
}

}  // namespace

// Runs the ear on a task of its own and the chain read on the calling thread, with logicTurn_
// keeping their work in Logic apart. The calling thread waits for a signal before it locks,
// because otherwise it could win the mutex before the new task had taken it. The result holds the
// ear first and the chain second.
std::pair<AgentToolOutputPayload, AgentToolOutputPayload> ChatToolExecutor::readEarBesideChain(
    const std::function<AgentToolOutputPayload(const std::string&, const std::string&,
                                               std::vector<ToolExecution>&)>& runChild,
    const std::string& earArgs, const std::string& chainArgs) {
    std::promise<void> letGo;
    auto earLetGo = letGo.get_future();
    // The signal can come from inside the ear and again when the task ends. A promise throws if
    // its value is set twice, so call_once turns the later signal into nothing.
    std::once_flag once;
    auto signalLetGo = [&] { std::call_once(once, [&] { letGo.set_value(); }); };
    // A start the system refuses throws before anything is begun: the study fails as a tool whose step
    // threw does.
    auto ear = startTask([&] {
        // Declared first, so it runs last: the hold is given up before the study is told.
        struct AtEnd {
            std::function<void()> run;
            // A destructor runs on a throw as well as on a return, so the wait below ends even
            // when the ear fails before letting go by itself.
            ~AtEnd() { run(); }
        } tellStudy{signalLetGo};
        std::unique_lock hold(logicTurn_);
        // Publishes the lock and the signal in a member, which is how code running deeper in the
        // ear can reach them and let go early. The pointer is to a local of this task and is valid
        // only while the task runs.
        earBesideChain_ = EarBesideChain{&hold, signalLetGo};
        // Declared after the hold and therefore destroyed before it, so the member is emptied
        // while the lock object it points to still exists.
        struct Forget {
            std::optional<EarBesideChain>& slot;
            ~Forget() { slot.reset(); }
        } forget{earBesideChain_};
        std::vector<ToolExecution> records;
        return runChild("analyze_audio", earArgs, records);
    });
    // The ear reads from Logic what it needs first; the chain read starts once it has let go.
    earLetGo.wait();
    AgentToolOutputPayload chain;
    {
        // The signal only says that the ear has had its turn. The mutex is still taken here and
        // kept for the whole chain read, so an ear that has signalled but not yet unlocked is
        // waited for.
        std::lock_guard hold(logicTurn_);
        std::vector<ToolExecution> records;
        chain = runChild("get_plugin_parameters", chainArgs, records);
    }
    // Waits for the ear to finish. Its task uses the promise, the flag and the arguments by
    // reference, so it has to end before this frame does.
    return {ear.get(), std::move(chain)};
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kEarPeak(R"((\d+(?:\.\d+)?)Hz prom=)");
}  // namespace

// Runs in one or two passes. The first comes from route with afterOwnListen false; if the track
// has to be heard first, a successful listen leads to a second pass with it true. That flag opens
// the gate, so the recursion goes no deeper than one level. The second pass works out name,
// capture and staleness afresh, because the listen may have changed them.
AgentToolOutputPayload ChatToolExecutor::executeStudyTrack(
    const std::string& callID, std::string_view argumentsJSON, const ChatRequest& request,
    const std::string& threadID, const std::optional<std::string>& currentProjectName, bool afterOwnListen,
    std::vector<ToolExecution>& toolsUsed) {
    auto refuse = [&](const std::string& message, const std::optional<std::string>& guard = std::nullopt) {
        return makeToolError(callID, "study_track", message, guard, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    std::string trackName;
    if (args && args->contains("track_name") && (*args)["track_name"].is_string())
        trackName = text::trimSpaces((*args)["track_name"].get<std::string>());
    // Arguments that do not parse end here too, since they leave the name empty. Below this line
    // args holds a value and may be used without a test.
    if (trackName.empty()) return refuse("Pass `track_name` (and `question`: what the user is asking).");
    const std::string question = text::trim(stringField(args, "question").value_or(""));
    // Only a JSON boolean counts. The text "true" leaves chainOnly false, and the track then has
    // to be heard.
    const bool chainOnly = args->contains("chain_only") && (*args)["chain_only"].is_boolean() &&
                           (*args)["chain_only"].get<bool>();

    auto& logic = s_.logicInspector;
    auto* store = readTools.audioSnapshots;
    // The one spelling under which this turn's writes and gate refusals are looked up. Remembered
    // asks are stored under a key built the same way, so a change to the normalizing must reach
    // each of them.
    const std::string lookupKey = text::lowercase(LogicInspector::normalizeTrackRef(trackName));
    const auto shared = sharedNameRef(trackName);
    std::string studyName = trackName;
    if (shared) {
        // With a shared name the text alone cannot tell the copies apart, so the number stands for
        // the track from here on, in the ear's request as well as in messages.
        studyName = "#" + std::to_string(shared->number);
    } else if (text::startsWith(trackName, "#")) {
        // "#4 Lead Vox" becomes "Lead Vox". A bare "#4" is looked up by number and stays "#4" when
        // no name is found.
        if (auto space = trackName.find(' '); space != std::string::npos)
            studyName = text::trimSpaces(trackName.substr(space + 1));
        else
            studyName = trackNumberToName(trackName).value_or(trackName);
    }

    std::optional<std::string> instanceID;
    if (shared && readTools.instanceForTrack)
        instanceID = readTools.instanceForTrack(shared->number, shared->name);
    bool hasCapture = false;
    if (store) {
        // A shared name counts as captured only through the instance tied to that track number. A
        // capture found by name could come from another copy, so without an instance the answer is
        // no.
        if (shared)
            hasCapture = instanceID && store->latestSnapshotForInstance(*instanceID);
        else
            hasCapture = !store->snapshots(studyName).empty();
    }
    const std::string mixName = mixReferenceName();
    bool mixSubstitution = false;
    // The mix capture can stand in for the track only when the track is the sole source of sound.
    // The arrangement is read last, after the cheaper tests have shown that a mix capture exists
    // and is needed.
    if (store && !hasCapture && !shared && !chainOnly && store->latestSnapshot(mixName)) {
        if (auto window = logic.findMainWindow()) {
            const auto withRegions = tracksWithContent(logic.readArrangement(*window));
            // With two tracks holding regions the mix says nothing definite about either, so
            // exactly one is required, and it must be the track being studied.
            if (withRegions.size() == 1 && LogicInspector::sameTrackName(withRegions.front(), studyName)) {
                logTagged("study_track", "'" + studyName + "' is the only track with regions; the " +
                                             mixName + " capture stands in for it");
                mixSubstitution = hasCapture = true;
            }
        }
    }

    // Comes before any listening or reading, so a refused study costs no playback. It does not
    // look at chainOnly, so a chain-only ask on a changed track is refused as well.
    if (state_.tracksWrittenThisTurn.count(lookupKey))
        return refuse(
            "'" + studyName +
                "' was changed earlier in this turn. study_track is for understanding a track before a "
                "treatment, not for checking one. Report what landed and hand it to the user's ears. Only "
                "if they asked you to check the change: `listen_to_playback` on it at the same bars, then "
                "`analyze_audio`.",
            "study_after_write");

    // A capture older than the last write to Logic describes a sound that no longer exists. With a
    // write at second 50, a capture from second 40 is stale and one from second 50 or later is
    // not.
    bool stale = false;
    if (hasCapture && !mixSubstitution && state_.lastLogicWriteAt && store) {
        std::optional<AudioSnapshotStore::Snapshot> newest;
        if (shared && instanceID) newest = store->latestSnapshotForInstance(*instanceID);
        // Used when the instance gave nothing or the name is not shared. It relies on the store
        // listing the newest snapshot first.
        if (!newest)
            if (auto list = store->snapshots(studyName); !list.empty()) newest = list.front();
        stale = newest && newest->capturedAt < *state_.lastLogicWriteAt;
    }
    // Decides most of what follows: whether the ear runs, whether level and measurements are
    // worked out, and which text describes the listen.
    const bool fresh = hasCapture && !stale;
    // A listen later than the refusal opens the gate, whichever tracks it covered. Without this, a
    // track that delivers no audio would send the model round between listening and being refused.
    bool listenedSinceRefusal = false;
    if (auto refused = state_.studyGateRefusedAt.find(lookupKey); refused != state_.studyGateRefusedAt.end())
        for (const auto& [signature, listen] : state_.listensThisTurn)
            if (listen.lastAt > refused->second) listenedSinceRefusal = true;

    const CallContext context{request, threadID, 0, currentProjectName};
    // Runs another tool for this one with a record list of its own, so that the turn's list gets one
    // record per call the model made.
    auto runChild = [&](const std::string& tool, const std::string& childArgs,
                        std::vector<ToolExecution>& records) {
        // The child reuses the study's callID, and its output lands in a local list, so it does
        // not reach the turn's outputs. Should that list be empty, "{}" is returned, which the
        // chain check below rejects as unusable.
        std::vector<AgentToolOutputPayload> outputs;
        route(AgentToolCall{callID, tool, childArgs}, context, outputs, records);
        return outputs.empty() ? AgentToolOutputPayload{callID, "{}", std::nullopt} : outputs.back();
    };

    if (!(chainOnly || fresh || listenedSinceRefusal || afterOwnListen)) {
        // After a cancel no playback is started and no refusal time is stored. The model is told
        // to listen by itself instead.
        if (cancellation_.isCancelled())
            return refuse(
                (stale ? "The last capture of '" + studyName +
                             "' is from before a change made to the project since, so it cannot say how "
                             "things sound now. Play first: `listen_to_playback` on this track and Stereo "
                             "Out, then call study_track again. Do not read the chain yourself in the "
                             "meantime."
                       : "Nothing has been heard on '" + studyName +
                             "' yet, and a read without the sound is half a read. Play first: "
                             "`get_arrangement` for a bar inside this track's regions, `listen_to_playback` "
                             "on this track and Stereo Out, then call study_track again. Do not read the "
                             "chain yourself in the meantime.") +
                kChainOnlyHint);
        // Stamped before the listen starts, so a listen that ends later compares as newer. If this
        // one fails and another runs later in the turn, the next study passes the gate.
        state_.studyGateRefusedAt[lookupKey] = s_.clock.now();
        std::int64_t startBar = 0;
        // Starts where the playhead stands, or at 0 when there is no main window or no readable
        // position.
        if (auto window = logic.findMainWindow()) startBar = logic.currentPlayheadBar(*window).value_or(0);
        // Track and mix are captured in one listen, so that the ear can later compare them over
        // the same bars.
        const Json listenArgs{{"duration_seconds", 10},
                              {"solo_track", ""},
                              {"start_bar", startBar},
                              {"tracks", Json::array({trackName, mixName})}};
        logTagged("study_track", "'" + studyName + "' not heard yet (stale: " + (stale ? "yes" : "no") +
                                     "); listening from bar " + std::to_string(startBar) + " first");
        std::vector<ToolExecution> listenRecords;
        auto listened = runChild("listen_to_playback", json::dumpCompact(listenArgs), listenRecords);
        // Success is read from the child's record and not from its output text. An empty record
        // list counts as a failure.
        if (!listenRecords.empty() && listenRecords.back().succeeded)
            return executeStudyTrack(callID, argumentsJSON, request, threadID, currentProjectName, true,
                                     toolsUsed);
        const std::string reason =
            stringField(json::parse(listened.outputJSON), "message").value_or("the listen did not run");
        return refuse("'" + studyName +
                      "' has not been heard yet, and the listen study_track ran for it did not work: " +
                      reason + kChainOnlyHint);
    }

    // When the mix stands in, only the mix is requested, since the track has no capture of its
    // own. Otherwise the ear gets both, with the user's question as its focus.
    const Json earArgs{
        {"focus", question},
        {"tracks", mixSubstitution ? Json::array({mixName}) : Json::array({studyName, mixName})}};
    const Json chainArgs{{"plugin_index", -1}, {"plugin_name", "*"}, {"track_name", trackName}};
    // Stays "{}" when the ear is not run, which makes the ear text below come out empty with no
    // special case.
    AgentToolOutputPayload ear{callID, "{}", std::nullopt};
    AgentToolOutputPayload chainOutput{callID, "{}", std::nullopt};
    // An unset hook counts as no consent, so the ear and the chain then run one after the other.
    const bool consented = listen_.readConsent && listen_.readConsent() == AudioAnalysisConsent::granted;
    if (fresh && consented) {
        std::tie(ear, chainOutput) =
            readEarBesideChain(runChild, json::dumpCompact(earArgs), json::dumpCompact(chainArgs));
    } else {
        // Without the user's yes the ear may have to ask first: it finishes before any plug-in window
        // opens.
        if (fresh) {
            std::vector<ToolExecution> earRecords;
            ear = runChild("analyze_audio", json::dumpCompact(earArgs), earRecords);
        }
        std::vector<ToolExecution> chainRecords;
        chainOutput = runChild("get_plugin_parameters", json::dumpCompact(chainArgs), chainRecords);
    }
    // Placed after both paths and before the chain is judged, so the hook runs for an unreadable
    // chain too.
    runHook(s_.hooks.closeOpenPluginAndRestoreEditorView);

    auto chain = parseArgs(chainOutput.outputJSON);
    // An empty array passes, so a track without plug-ins is still studied. Every element must be
    // an object because chainLines reads members from each one.
    const bool chainUsable = chain && chain->contains("plugins") && (*chain)["plugins"].is_array() &&
                             std::all_of((*chain)["plugins"].begin(), (*chain)["plugins"].end(),
                                         [](const Json& p) { return p.is_object(); });
    if (!chainUsable) {
        toolsUsed.push_back({"study_track", "Could not read the chain on " + trackName + ".", false, callID});
        // The chain tool's own output is handed on unchanged, so its error text reaches the model.
        // Anything the ear returned is dropped.
        return {callID, chainOutput.outputJSON, std::nullopt};
    }
    const std::string chainName = stringField(chain, "trackName").value_or(trackName);
    const auto lines = chainLines(*chain);

    auto earObject = parseArgs(ear.outputJSON);
    std::string earText = stringField(earObject, "text").value_or("");
    // The note is put into the text itself, so it travels both to the backend and into the "ear"
    // field of the answer.
    if (mixSubstitution && !earText.empty())
        earText = "NOTE: '" + studyName + "' is the only track in this project with regions, so the " +
                  mixName +
                  " capture below IS this track's sound (plus whatever sits on the output). Read it as the "
                  "track.\n\n" +
                  earText;
    // Four cases: listened but nothing fresh arrived, the ear's text cut to 9000 characters, a
    // fresh capture whose ear gave no text, and a chain-only ask. chain_only alone does not lead
    // to the last one: with a fresh capture the ear has run, and its result is used.
    std::string earSection;
    if (!chainOnly && !fresh)
        earSection =
            "LISTENED, BUT NO FRESH AUDIO REACHED VELMORA ON THIS TRACK: the listen ran after the last "
            "change and this "
            "track's own capture did not update, so this read is from the chain alone and blind to the "
            "sound. Do NOT "
            "ask the user to play again. Tell them plainly that no current audio from this track reached "
            "Velmora on "
            "that listen, give the chain-based read as exactly that, and let them decide whether to act on "
            "it.";
    else if (fresh && !earText.empty())
        earSection = text::prefixCharacters(earText, 9000);
    else if (fresh)
        earSection = "NO LISTEN AVAILABLE for this track (" +
                     stringField(earObject, "message").value_or("nothing captured") +
                     "). Judge from the chain alone and say the read is blind to the sound.";
    else
        earSection =
            "NOT LISTENED TO, on purpose: the ask is about the chain itself. Judge from the chain and the "
            "strips, and do not describe how the track sounds.";

    std::string strips;
    if (logic.lastMixerSnapshot)
        strips = BackendChatRequestBuilder::formatMixerStrips(
            ProjectStripsInput::from(*logic.lastMixerSnapshot), {}, {}, s_.clock.wallNow());

    // Number and case are dropped before matching, so for "#3 Bass" a summary that mentions "bass"
    // is picked up.
    const std::string matchName = text::lowercase(withoutNumberPrefix(chainName));
    std::vector<std::string> changes;
    for (const auto& entry : s_.conversationStore.conversationState(threadID).entries) {
        // A call that changed some of its targets made a change too, though it failed as a whole.
        if (entry.role != ConversationRole::toolCall ||
            (entry.succeeded != true && !entry.changedSomeTargets()) || !entry.toolName ||
            !changeTools().count(*entry.toolName) || !entry.summary)
            continue;
        if (text::contains(text::lowercase(*entry.summary), matchName))
            changes.push_back("- " + *entry.summary);
    }
    // Keeps the newest 20. With 27 matches the first 7 are erased, and the rest stay oldest first,
    // as the heading says.
    if (changes.size() > 20) changes.erase(changes.begin(), changes.end() - 20);
    const std::string changesBlock =
        changes.empty()
            ? std::string()
            : "\n== CHANGES VELMORA ALREADY MADE ON THIS TRACK IN THIS CONVERSATION (oldest first) ==\n" +
                  text::join(changes, "\n");

    const std::optional<std::int64_t> sharedNumber =
        shared ? std::optional<std::int64_t>(shared->number) : std::nullopt;
    std::optional<LevelInMix> level;
    // Left empty without a fresh capture, so no level from before a change is presented as
    // current.
    if (fresh) level = levelInMix(chainName, instanceID, sharedNumber);
    const std::string levelSection =
        level ? "\n\n== MEASURED LEVEL (not the ear's opinion) ==\n" + level->line : std::string();

    std::string measured;
    // The measurements describe the track's own capture, so a mix standing in for it is excluded.
    // If askReading has nothing, the block stays empty and its heading is left out of the
    // evidence.
    if (fresh && !earText.empty() && !mixSubstitution) {
        if (auto ask = askReading(chainName, threadID, instanceID, sharedNumber)) {
            const auto targets = AskTarget::parse(args->contains("targets") ? (*args)["targets"] : Json());
            const std::string plain = withoutNumberPrefix(chainName);
            std::vector<double> peaks;
            const std::string lowerEar = text::lowercase(earText);
            if (auto header = lowerEar.find(text::lowercase("== " + plain + " =="));
                header != std::string::npos) {
                // The search starts at this track's heading, so peaks printed in an earlier
                // section are not taken for its own. The label is 12 characters long, which is the
                // offset added next, and the 400-character window limits how far the scan runs
                // into later text.
                if (auto label = earText.find("[DSP] peaks:", header); label != std::string::npos) {
                    const std::string window = text::prefixCharacters(earText.substr(label + 12), 400);
                    re2::StringPiece input(window);
                    std::string value;
                    // Each match moves the input forward. "120.5Hz prom=6 240Hz prom=3" gives
                    // 120.5 and 240, and the loop ends when no further match is found.
                    while (RE2::FindAndConsume(&input, kEarPeak, &value))
                        if (auto hz = text::parseDouble(value)) peaks.push_back(*hz);
                }
            }
            std::vector<std::string> sends;
            // Without a cached snapshot or a matching strip the list stays empty. A bypassed send
            // on Bus 1 showing -12.0 reads "Bus 1 at -12.0 dB (off)"; without a level only the bus
            // name and the off mark remain.
            if (auto snapshot = logic.cachedMixerSnapshot(120))
                if (const auto* strip = snapshot->strip(plain))
                    for (const auto& send : strip->sends)
                        sends.push_back(send.bus +
                                        (send.levelDisplay ? " at " + *send.levelDisplay + " dB" : "") +
                                        (send.isBypassed ? " (off)" : ""));
            const auto neighbours = askNeighbours(ask->snapshot, ask->mix);
            measured = AskMeasure::block(chainName, targets, ask->reading, ask->snapshot.bar,
                                         ask->snapshot.durationSeconds, peaks, sends, neighbours);
            // An ask is kept by name: one made while several tracks carry the name would later be
            // weighed against another copy's capture.
            if (!targets.empty() && !shared && !nameOnSeveralTracks(plain))
                state_.rememberedAsks[threadID][text::lowercase(LogicInspector::normalizeTrackRef(plain))] = {
                    targets, ask->reading, s_.clock.now()};
        }
    }

    // Without a question in the call, the user's message of this turn takes its place, so the
    // backend still learns what was asked.
    const std::string said = question.empty() ? state_.currentTurnUserMessage : question;
    std::string evidence = "USER SAID: \"" + said + "\"";
    if (!measured.empty())
        evidence += "\n\n== THE TRACK, MEASURED (arithmetic on this capture, not the ear) ==\n" + measured;
    evidence += "\n\n== CHAIN ON " + chainName +
                " (in signal order; Velmora is our own meter, ignore it) ==\n" + text::join(lines, "\n");
    evidence +=
        "\n\n== WHAT THE EAR HEARD (this track and the full mix, same bars) ==\n" + earSection + levelSection;
    evidence += "\n\n" + (strips.empty() ? std::string("(other strips not read yet)") : strips);
    evidence += changesBlock;

    std::optional<std::string> read;
    // This text stands when no backend is set. A request that fails replaces it with its own
    // error, and either one is quoted in the partial answer.
    std::string readFailure = "no connection to the Velmora service";
    if (readTools.backend) {
        // The callback keeps its own copy of the cancellation handle, so the request can be asked
        // to stop without going through this object.
        auto reply = readTools.backend->engineerRead(
            evidence, [cancellation = cancellation_] { return cancellation.isCancelled(); });
        if (reply.ok())
            read = reply.value();
        else
            readFailure = reply.error().errorDescription();
    }
    const auto plugins = (*chain)["plugins"].size();
    if (!read) {
        // Recorded as failed although the answer carries usable material, because the read itself
        // is missing. Images from the ear are still attached.
        toolsUsed.push_back(
            {"study_track", "The read did not come back; chain and listen returned instead.", false, callID});
        const Json output{
            {"status", "partial"},
            {"message", "The engineer's read did not come back (" + readFailure +
                            "). The chain settings and the ear's text are below; reason from them "
                            "yourself."},
            {"chain", text::join(lines, "\n")},
            {"ear", earText}};
        return {callID, json::dumpCompact(output), ear.additionalImageAttachments};
    }
    toolsUsed.push_back({"study_track",
                         "Studied " + chainName + ": chain of " + std::to_string(plugins) + ", " +
                             (earText.empty() ? "no listen" : "with the ear's read") + ".",
                         true, callID});
    Json output{{"status", "ok"},
                {"trackName", chainName},
                {"engineers_read", *read},
                {"note",
                 "This is a colleague's read built from the chain settings and the listen below. Build your "
                 "reply from it: what you understood first, then the treatment (every move, naming slots), "
                 "or 'leave it', or the one question. Every plugin on this chain now counts as read; re-read "
                 "a plugin only if a write is refused for stale values."}};
    if (level) output["level_in_mix"] = level->line;
    if (!measured.empty()) output["measured"] = measured;
    // Where the study's own listen actually played, when it moved the window a moment ago.
    if (const auto& aim = listenState_.lastListenAimNote;
        afterOwnListen && aim && s_.clock.now() - aim->second < Clock::seconds(180))
        output["where_it_listened"] = aim->first;
    if (!earText.empty()) {
        // Returned in full, while the text sent to the backend was cut at 9000 characters.
        output["ear"] = earText;
    } else if (!fresh) {
        output["heard"] = false;
        // Replaces the note set above, which speaks of a listen that did not take place in this
        // case.
        output["note"] =
            "This is a colleague's read of the chain settings and the project, WITHOUT a listen, because the "
            "ask is "
            "about the chain itself. Build your reply from it and do not describe how the track sounds. If a "
            "move's "
            "numbers depend on the sound (a threshold, a cut frequency), listen first and study again "
            "without "
            "chain_only. Every plugin on this chain now counts as read.";
    } else if (auto message = stringField(earObject, "message")) {
        // Reached only when a capture was fresh and the ear still gave no text, so its message is
        // the reason the user should hear.
        output["ear_problem"] =
            "The ear could not run, so this read is from the chain alone. Tell the user why, in their "
            "terms: " +
            *message;
    }
    return {callID, json::dumpCompact(output), ear.additionalImageAttachments};
}

// Names of tracks that hold regions, used to decide whether the mix can stand in for one track.
// Malformed rows and rows without a true hasContent are skipped, and the master is left out
// because it would spoil the count. Equal names are kept: two tracks called "Audio 1" give a size
// of 2, so no substitution takes place.
std::vector<std::string> ChatToolExecutor::tracksWithContent(const std::vector<json::Json>& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        auto name = row.find("name");
        auto content = row.find("hasContent");
        if (name == row.end() || !name->is_string() || content == row.end() || !content->is_boolean() ||
            !content->get<bool>())
            continue;
        if (!isMasterTrackName(name->get<std::string>())) names.push_back(name->get<std::string>());
    }
    return names;
}

}  // namespace velmora
