/*
 * Takes a playback listen from its JSON arguments to its answer, and keeps the notes on faders and
 * writes that listens rely on. A ListenCall is filled step by step: arguments and start bar, then
 * track references, then readiness of each track, then solo, window, playback and result.
 * Readiness means an audible track with Velmora in its chain, added where it is absent. The
 * presence cache and the confirmed flag in state_ carry over between listens and spare repeated
 * scans. Solo comes after readiness, and everything from the solo on is undone by
 * restoreAfterListen.
 */
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <regex>

#include "base/Text.hpp"
#include "capture/ActivityMapStore.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/ChatToolExecutorListenCall.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/ListenToolState.hpp"
#include "conversation/ToolExecution.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/MasterTrackName.hpp"
#include "logic/MixerSnapshot.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr const char* kTool = "listen_to_playback";
// The last bar a listen may start at: the window, the cycle and the re-listen steps add a few dozen
// bars at most to it and keep bars as plain integers.
constexpr std::int64_t kMaxListenStartBar = std::numeric_limits<int>::max() - 100000;

// Trimmed and lowercased first, so " Stereo Out " matches. A project's own name for its output is
// not covered here, so the caller compares the reference with outputName as well.
bool isOutputWord(const std::string& reference) {
    const auto r = text::lowercase(text::trimSpaces(reference));
    return r == "stereo out" || r == "master";
}

// Expects text that begins with "#". The scan starts at index 1 to keep that sign, then takes
// digits up to the first other character: "#12 Bass" gives "#12".
std::string numberPrefix(const std::string& reference) {
    std::string t = text::trimSpaces(reference);
    std::size_t i = 1;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    return t.substr(0, i);
}

}  // namespace

// Gives the stored fader entry for a track in one thread, or null when there is none. The key
// holds only the name, so a name shared by several tracks cannot say which of them was written;
// null is returned when either the caller or the stored entry marks the name as shared. The
// pointer refers to the stored entry itself, not to a copy.
const ListenToolState::FaderLeft* ChatToolExecutor::faderLeftFor(const std::string& threadID,
                                                                 const std::string& track,
                                                                 bool sharedName) const {
    if (sharedName) return nullptr;
    // The thread is part of the key, so threads do not see each other's faders. Thread "t1" and
    // track " Bass " give "t1|bass"; noteFaderLeftAt must build its key the same way.
    auto it = listenState_.fadersLeftAt.find(threadID + "|" + text::lowercase(text::trimSpaces(track)));
    if (it == listenState_.fadersLeftAt.end() || it->second.sharedName) return nullptr;
    return &it->second;
}

void ChatToolExecutor::noteFaderLeftAt(const std::string& threadID, const std::string& trackName, double db,
                                       bool sharedName) {
    // A new write is checked again after the next listen; a track known to be automated stays so,
    // when it is known to be the same track.
    const auto* before = faderLeftFor(threadID, trackName, sharedName);
    // Copied out now because before points at the entry that the next statement overwrites.
    const bool automated = before && before->automated;
    listenState_.fadersLeftAt[threadID + "|" + text::lowercase(text::trimSpaces(trackName))] =
        ListenToolState::FaderLeft{db, s_.clock.now(), trackName, false, automated, sharedName};
}

// Records a write that has no tool call of its own to report it: the write is wrapped as a single
// successful record with an empty call ID, so that stampLogicWrite can handle it like the others.
void ChatToolExecutor::noteLogicWrite(const std::string& toolName, const std::string& argumentsJSON,
                                      const std::string& output) {
    const std::vector<ToolExecution> records{{toolName, output, true, ""}};
    stampLogicWrite(toolName, argumentsJSON, output, 0, records, CallWrites{});
}

std::optional<LogicInspector::SelectedTrack> ChatToolExecutor::lookupTrackForListen(
    const std::string& reference) {
    // The one place the listen finds a track by name; collapsed folders are not opened here.
    return s_.logicInspector.selectTrack(reference);
}

// Walks the headers from top to bottom and keeps a stack of the folders open at that point, so
// nesting is worked out from indentation alone. This depends on the headers arriving in display
// order.
std::optional<std::string> ChatToolExecutor::mutedAncestorFolder(std::int64_t trackNumber,
                                                                 const AXElement& mainWindow) {
    // The folders that enclose the current header, outermost first. A header closes every open folder
    // indented as deep as itself or deeper.
    const auto headers = s_.logicInspector.findTrackHeadersWithIndent(mainWindow);
    // Holds pointers into headers, which must therefore not be changed or reallocated during the
    // walk.
    std::vector<const TrackHeaderWithIndent*> enclosing;
    // With folder A at indent 0, folder B at 1 and a track at 2, the stack is A, B when the track
    // is reached. A following track at indent 1 closes B and leaves only A.
    for (const auto& h : headers) {
        while (!enclosing.empty() && enclosing.back()->indentLevel >= h.indentLevel) enclosing.pop_back();
        if (h.header.trackNumber == trackNumber) {
            // Unmuting an inner folder leaves the track silent while an outer one stays muted: name the
            // outermost.
            for (const auto* folder : enclosing)
                if (folder->header.isMuted) return folder->header.name;
            return std::nullopt;
        }
        // Pushed only after the number check above, so a folder is never counted as its own
        // ancestor.
        if (h.header.isFolder) enclosing.push_back(&h);
    }
    // A track number that no header carries ends here too, with the same answer as a track that
    // has no muted folder around it.
    return std::nullopt;
}

// Regions are looked up by track number, so the name is first matched to a header, ignoring case.
// The first match decides; with no match the list is empty.
std::vector<std::vector<int>> ChatToolExecutor::regionSpansForListen(const std::string& trackName,
                                                                     const AXElement& mainWindow) {
    for (const auto& header : s_.logicInspector.findTrackHeaders(mainWindow))
        if (text::equalsIgnoringCase(header.name, trackName))
            return ListenPieces::wellFormedSpans(regionSpansWithMembers(header.trackNumber, mainWindow));
    return {};
}

// Arguments are checked before Logic is touched, so a bad call changes nothing in the project.
// Refused tracks, failed plug-in adds and a solo that did not engage do not end the call here;
// they are kept in the ListenCall and the listen goes on.
AgentToolOutputPayload ChatToolExecutor::executeListenToPlayback(
    const std::string& callID, std::string_view argumentsJSON, const std::string& threadID,
    const std::optional<std::string>& currentProjectName, std::vector<ToolExecution>& toolsUsed) {
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, kTool, message, std::nullopt, toolsUsed);
    };
    const std::string missingDuration = "Missing duration_seconds parameter.";
    auto args = parseArgs(argumentsJSON);
    if (!args) return fail(missingDuration);
    // Both numbers must come as JSON numbers: a number written as text counts as missing.
    auto jsonNumber = [&](const char* key) -> std::optional<double> {
        // An absent key and a value of the wrong type both give nullopt, so the caller reports
        // them with the same message.
        auto it = args->find(key);
        if (it == args->end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    auto duration = jsonNumber("duration_seconds");
    if (!duration) return fail(missingDuration);
    auto startBar = jsonNumber("start_bar");
    if (!startBar)
        return fail(
            "Missing start_bar parameter. Call get_arrangement first to find where content exists, then pass "
            "that bar number, or 0 to listen from the playhead.");
    // A bar at or below 0, however far, means the playhead. A bar so far on that the window and
    // re-listen arithmetic would leave the integer range cannot be played from.
    const double truncatedBar = std::trunc(*startBar);
    // The comparison is made on doubles, ahead of the cast to an integer further down, because
    // converting a double that does not fit the integer type is undefined behaviour.
    if (truncatedBar > static_cast<double>(kMaxListenStartBar))
        return fail("start_bar " + text::formatNumber(*startBar) +
                    " is out of range. Pass a bar number from 1 to " + std::to_string(kMaxListenStartBar) +
                    ", or 0 to listen from the playhead.");

    ListenCall call;
    call.callID = callID;
    call.threadID = threadID;
    call.projectName = currentProjectName;
    call.toolsUsed = &toolsUsed;
    // Out-of-range durations are pulled in, not refused: 0.2 becomes 1 second, and anything above
    // the snapshot store's longest listen becomes that length.
    call.duration = std::min(std::max(*duration, 1.0), AudioSnapshotStore::kLongestListenSeconds);
    // Fractions are cut, not rounded: 4.9 starts at bar 4, while 0.7 becomes 0 and so means the
    // playhead.
    call.startBarArgument = truncatedBar >= 1 ? static_cast<std::int64_t>(truncatedBar) : 0;

    auto [window, failure] = mainWindowOrFailure();
    if (!window) return fail(failure.value_or("Logic's Tracks window could not be found."));
    call.mainWindow = *window;
    auto& logic = s_.logicInspector;

    if (call.startBarArgument >= 1) {
        call.startBar = call.startBarArgument;
    } else {
        // When the playhead cannot be read, bar 1 stands in for it, and playheadUnknown keeps that
        // assumed bar apart from a playhead really at bar 1.
        call.playheadAtStart = logic.currentPlayheadBar(call.mainWindow);
        call.startBar = call.playheadAtStart.value_or(1);
        call.playheadUnknown = !call.playheadAtStart;
    }

    auto tracksIt = args->find("tracks");
    // Each reference is taken by value because the loop may rewrite it before storing it.
    for (auto reference : decodeStringList(tracksIt == args->end() ? nullptr : &*tracksIt)) {
        // Only a track number is looked up here: a reference that names no number stays as given,
        // even where a track's own name begins with "#".
        if (text::startsWith(reference, "#")) {
            if (auto numbered = trackNumberToName(reference)) {
                const std::string name = *numbered;
                call.referenceNotes.push_back(reference + " is '" + name + "'");
                // A unique name replaces the number, but a shared name could not pick the right
                // track, so the number stays. If "#3" is the only 'Bass' it becomes "Bass"; if
                // there are two, it stays "#3" and displayNames maps "#3" to "Bass" for messages.
                if (logic.resolveTrack(name).duplicate) {
                    reference = numberPrefix(reference);
                } else {
                    reference = name;
                }
                call.displayNames[reference] = name;
            }
        }
        call.references.push_back(reference);
    }
    // Must be set before readyTracksForListen, which compares each reference with it to recognise
    // the output.
    call.outputName = logic.outputTrackName(call.mainWindow);

    // Runs ahead of the try block because nothing has been soloed yet. It also selects tracks and
    // may add plug-ins, work that is finished before the solo and playback begin.
    readyTracksForListen(call);

    // From the solo on, every way out gives back the cycle and then the solo, also an error that
    // leaves the listen (memory running out while a pass ends, say) before it goes back.
    std::optional<AgentToolOutputPayload> output;
    try {
        auto soloIt = args->find("solo_track");
        const std::string soloTrack =
            soloIt != args->end() && soloIt->is_string() ? text::trimSpaces(soloIt->get<std::string>()) : "";
        // An absent, non-text or blank solo_track all mean a listen without solo, and no note is
        // written.
        if (!soloTrack.empty()) {
            if (auto selected = logic.selectTrack(soloTrack)) {
                auto pressed =
                    logic.clickTrackHeaderButton(selected->header, "solo", true, selected->mainWindow);
                // Success also covers outcomes other than reached, so soloEngaged says the track
                // is soloed while soloSetByListen says who did it.
                if (pressed.success()) {
                    call.soloEngaged = true;
                    // A solo the user had already set stays theirs: the listen releases only its own.
                    call.soloSetByListen = pressed.outcome == LogicInspector::HeaderButtonOutcome::reached;
                    call.soloTrackNumber = selected->header.trackNumber;
                    call.soloTrackName = selected->header.name;
                } else {
                    // The listen carries on without isolation, and this note keeps the full mix
                    // from being taken for the soloed track.
                    call.soloNote =
                        "NOTE: solo on '" + selected->header.name +
                        "' didn't engage (header button unresponsive), so this capture is the FULL MIX, "
                        "not isolated. Analyze it as a full-mix capture.";
                    logLine("[listen_to_playback] solo button failed on '" + selected->header.name +
                            "' \u2014 degrading to full-mix listen");
                }
            } else {
                auto names = logic.resolveTrack(soloTrack).availableNames;
                // Keeps the note short in projects with many tracks: at most the first 12 names
                // are offered.
                if (names.size() > 12) names.resize(12);
                call.soloNote =
                    "NOTE: solo target '" + soloTrack +
                    "' doesn't exist as a track, so this capture is the FULL MIX, not isolated. Analyze it "
                    "as a full-mix capture. To isolate, re-listen with solo_track set to an EXACT name "
                    "from: " +
                    text::join(names, ", ") + ".";
                logLine("[listen_to_playback] solo target '" + soloTrack +
                        "' unresolvable \u2014 degrading to full-mix listen");
            }
        }

        chooseListenWindow(call);
        // A payload from either of the first two steps is already the final answer and skips the
        // rest; the result is composed only when both return nothing. One of the three branches
        // always sets output, which the return below depends on.
        if (auto failed = startListenPlayback(call, false)) {
            output = std::move(failed);
        } else if (auto ended = endListenPass(call)) {
            output = std::move(ended);
        } else {
            output = composeListenResult(call);
        }
    } catch (...) {
        restoreAfterListen(call);
        throw;
    }
    // Kept outside the try block so that an exception thrown here does not enter the handler and
    // start the restore a second time.
    restoreAfterListen(call);
    return std::move(*output);
}

// Goes through the references one by one. Each one handled ends up ready to be heard, in refusals
// with a reason for the model, or in addFailures. One track's trouble does not stop the others.
void ChatToolExecutor::readyTracksForListen(ListenCall& call) {
    auto& logic = s_.logicInspector;
    for (const auto& reference : call.references) {
        // On cancellation the remaining references are left as they are, with neither a refusal
        // nor a failure recorded.
        if (isCancelled()) break;
        // The output has its own path because its plug-in is confirmed by a single flag and its
        // place in the chain matters, unlike on an ordinary track.
        if (isOutputWord(reference) || LogicInspector::sameTrackName(reference, call.outputName)) {
            ensureVelmoraOnOutputForListen();
            continue;
        }
        auto cached = state_.velmoraPresenceCache.find(reference);
        if (cached != state_.velmoraPresenceCache.end() && cached->second) {
            logLine("[listen_to_playback] '" + reference + "' cached: has Velmora \u2014 skipping scan");
            continue;
        }
        auto selected = lookupTrackForListen(reference);
        if (!selected) {
            // The failed selection is explained from most to least specific: a shared name, then a
            // header that exists but would not select, and only then a name with no header.
            // Collapsed folders are opened just in that last case, since it is the only one where
            // the track might be hidden. A successful hunt fills selected, so the check below lets
            // the track go on.
            auto resolution = logic.resolveTrack(reference);
            std::string reason;
            if (resolution.duplicate) {
                std::vector<std::string> numbers;
                for (auto n : resolution.duplicate->trackNumbers) numbers.push_back("#" + std::to_string(n));
                reason = "several tracks share this name (" + text::join(numbers, ", ") +
                         ") \u2014 re-call with the '#<number>' form to pick one";
                logLine("[listen_to_playback] '" + reference + "' unreachable: " + reason);
            } else if (resolution.header) {
                reason =
                    "the track exists but selecting it failed (Logic focus/AX hiccup) \u2014 one re-call is "
                    "worth "
                    "trying; if it fails again, tell the user plainly";
                logLine("[listen_to_playback] '" + reference + "' unreachable: " + reason);
            } else if ((selected = huntCollapsedFolders(reference))) {
                logLine("[listen_to_playback] '" + reference +
                        "' reachable after expanding collapsed folder(s)");
            } else {
                logLine("[listen_to_playback] '" + reference + "' unreachable after polite folder hunt");
                reason =
                    "no track with this name is reachable in the track list, even after checking unmuted "
                    "collapsed folders (muted folders are not opened \u2014 their contents are inaudible). "
                    "Either "
                    "the name is wrong (check list_tracks), the track sits inside a MUTED folder (tell the "
                    "user "
                    "instead of listening to it), or Logic isn't exposing it";
            }
            if (!selected) {
                call.refusals.emplace_back(reference, reason);
                continue;
            }
        }
        // Both mute checks come before the plug-in step, so a track that cannot be heard is
        // refused without anything being added to its chain.
        if (selected->header.isMuted) {
            call.refusals.emplace_back(
                reference,
                "this track is MUTED \u2014 it is not part of the current mix. Don't listen "
                "to it; tell the user, and ask whether they want it unmuted first");
            continue;
        }
        if (auto folder = mutedAncestorFolder(selected->header.trackNumber, call.mainWindow)) {
            call.refusals.emplace_back(
                reference,
                "this track sits inside the MUTED folder '" + *folder +
                    "' \u2014 it is inaudible in the current mix. Don't listen to or analyze it; tell "
                    "the user, and ask whether they want that folder unmuted first");
            logLine("[listen_to_playback] '" + reference + "' refused \u2014 inside muted folder '" +
                    *folder + "'");
            continue;
        }
        const AXElement window = selected->mainWindow;
        // The channel strip may still show the previously selected track, whose plug-ins would
        // then be taken for this one's, so the strip's name is polled first. The slots are read
        // afterwards even if the name never matched.
        SettleWaiter::wait(s_.clock, 1.0, 0.05, [&] {
            auto strip = logic.readChannelStrip(window);
            auto name = strip.find("name");
            return name != strip.end() && name->is_string() &&
                   text::equalsIgnoringCase(name->get<std::string>(), reference);
        });
        auto slots = logic.findTrackPluginSlotsSettled(window, 2.0);
        std::vector<std::string> names;
        for (const auto& slot : slots) names.push_back(slot.name);
        logLine("[listen_to_playback] '" + reference + "' current slots: " + text::join(names, ", "));
        if (std::any_of(slots.begin(), slots.end(),
                        [](const auto& slot) { return LogicInspector::isVelmoraSlot(slot.name); })) {
            logLine("[listen_to_playback] '" + reference + "' already has Velmora \u2014 skipping add");
            state_.velmoraPresenceCache[reference] = true;
            continue;
        }
        // Without an installed callback a failed pair is made up here, so a build that cannot add
        // plug-ins takes the same path as an add that failed.
        auto added =
            listen_.addCompanionPlugin
                ? listen_.addCompanionPlugin(window)
                : std::pair<bool, std::string>{false, "adding plug-ins is not available in this version"};
        if (added.first) {
            logLine("[listen_to_playback] Auto-added Velmora to '" + reference + "'");
            // Gives the new plug-in time to show up in the chain before playback. The cache entry
            // below rests on the add having reported success, not on how this wait ended.
            SettleWaiter::wait(s_.clock, 1.0, 0.05, [&] {
                auto chain = logic.findTrackPluginSlots(window);
                return std::any_of(chain.begin(), chain.end(),
                                   [](const auto& slot) { return LogicInspector::isVelmoraSlot(slot.name); });
            });
            state_.velmoraPresenceCache[reference] = true;
        } else {
            logLine("[listen_to_playback] addPlugin failed for '" + reference + "': " + added.second);
            call.addFailures.push_back(reference);
            // Every failed track is listed, but only the first reason is kept.
            if (!call.firstAddFailure) call.firstAddFailure = added.second;
        }
    }
}

// Looks for the cheapest proof first: the flag from an earlier listen, then an instance already
// reporting under the output's name, and only then an install. Any proof sets the flag.
void ChatToolExecutor::ensureVelmoraOnOutputForListen() {
    // The flag confirms presence, not position. Plug-ins can be added below Velmora later, so its
    // place is checked again on each listen.
    if (state_.outputVelmoraConfirmed) {
        checkVelmoraPlacementOnOutput();
        return;
    }
    auto& logic = s_.logicInspector;
    auto window = logic.findMainWindow();
    const std::string outputName = window ? logic.outputTrackName(*window) : logic.outputTrackName();
    if (listen_.trackAnalysisProvider) {
        for (const auto& state : listen_.trackAnalysisProvider()) {
            if (isMasterTrackName(state.reportedName) ||
                LogicInspector::sameTrackName(state.reportedName, outputName)) {
                state_.outputVelmoraConfirmed = true;
                checkVelmoraPlacementOnOutput();
                return;
            }
        }
    }
    // Both of these returns leave the flag unset, as does a failed install, so the next listen
    // tries again.
    if (logic.addPluginVersionRefusal()) return;
    if (!listen_.installCompanionOnOutput) return;
    auto installed = listen_.installCompanionOnOutput();
    logLine(std::string("[listen_to_playback] Velmora on the output: ") +
            (installed.ok ? (installed.alreadyInstalled ? "already there" : "added") : "NOT added") + " (" +
            installed.message + ")");
    if (installed.ok) state_.outputVelmoraConfirmed = true;
}

// Makes sure that Velmora hears what the output's other plug-ins do. The cached snapshot shows
// whether a move is needed, so the output track is selected only when it is. The outcome is left
// in listenState_ as a note; nothing is written when the order is already right.
void ChatToolExecutor::checkVelmoraPlacementOnOutput() {
    auto& logic = s_.logicInspector;
    auto window = logic.findMainWindow();
    const std::string outputName = window ? logic.outputTrackName(*window) : logic.outputTrackName();
    auto snapshot = logic.cachedMixerSnapshot(60);
    if (!snapshot) return;
    const auto* strip = snapshot->strip(outputName);
    if (!strip || strip->plugins.empty()) return;
    const auto& plugins = strip->plugins;

    // Every number below is a position in the strip's list of plug-ins, counted from 0 like the slots
    // of a chain read; the snapshot's own slot numbers are not used to address the chain.
    std::optional<std::size_t> lowest;
    // Counts down so that the Velmora nearest the end of the chain is found first. The test comes
    // before the decrement because the index is unsigned: with 3 plug-ins it visits 2, 1, 0 and
    // stops.
    for (std::size_t i = plugins.size(); i-- > 0;) {
        if (LogicInspector::isVelmoraSlot(plugins[i].name)) {
            lowest = i;
            break;
        }
    }
    if (!lowest) return;
    // Plug-ins that may stay below Velmora, given as lowercase beginnings of names. Cut-off
    // entries match shortened names as well as full ones, and the space in "nx " keeps longer
    // words with the same letters from matching.
    static const char* const kMayFollow[] = {
        "vsx",     "soundid", "sonarworks", "reference",  "realphones", "canopener",
        "nx ",     "arc ",    "dearvr mon", "multimeter", "level mete", "loudness m",
        "youlean", "insight", "span",       "tuner",      "correlatio"};
    std::vector<std::size_t> below;
    for (std::size_t i = *lowest + 1; i < plugins.size(); ++i) {
        const auto& plugin = plugins[i];
        if (plugin.isBypassed || LogicInspector::isVelmoraSlot(plugin.name)) continue;
        const auto lower = text::lowercase(plugin.name);
        if (std::any_of(std::begin(kMayFollow), std::end(kMayFollow),
                        [&](const char* p) { return text::startsWith(lower, p); }))
            continue;
        below.push_back(i);
    }
    if (below.empty()) return;
    const std::size_t from = *lowest;
    // Moving to the last plug-in that counts clears all of them at once. With EQ, Velmora,
    // Limiter, Span, Clipper, from is 1 and below is 2 and 4, so target is 4 and Velmora ends up
    // last.
    const std::size_t target = below.back();
    std::vector<std::string> names;
    for (auto i : below) names.push_back(plugins[i].name);
    const std::string namesText = text::join(names, ", ");
    const std::string lastName = plugins[target].name;
    logLine(fmt::format("[listen_to_playback] Velmora on {} sits above {}; moving it to slot {}", outputName,
                        namesText, target));

    // An empty string means the move was confirmed; any other text is the cause quoted in the
    // warning.
    auto reason = [&]() -> std::string {
        const std::string notSelected = "the output track could not be selected";
        if (logic.addPluginVersionRefusal()) return notSelected;
        if (logic.ensureMasterArrangeTrack().contains("error")) return notSelected;
        auto selected = logic.selectTrack(outputName);
        if (!selected) return notSelected;
        const AXElement trackWindow = selected->mainWindow;
        auto slots = logic.findTrackPluginSlotsSettled(trackWindow, 2.0);
        // The positions come from a snapshot that may be out of date, so the live chain must have
        // the same length and Velmora at the same place before anything is moved. The length test
        // comes first and also keeps slots[from] within bounds. A mismatch marks the snapshot's
        // values as dirty.
        if (slots.size() != plugins.size() || !LogicInspector::isVelmoraSlot(slots[from].name)) {
            logic.mixerSnapshotValuesDirty = true;
            return "the chain read did not match";
        }
        auto moved =
            logic.reorderPluginAttempt(trackWindow, static_cast<int>(from), static_cast<int>(target), false);
        auto after = logic.findTrackPluginSlotsSettled(trackWindow, 2.0);
        // Set whether or not the move worked, because the attempt may have changed the chain.
        logic.mixerSnapshotValuesDirty = true;
        // The chain read back decides, not the move's own report, whose message is used only when
        // Velmora is not at the target.
        if (target < after.size() && LogicInspector::isVelmoraSlot(after[target].name)) return "";
        return moved.message;
    }();
    if (reason.empty()) {
        listenState_.outputPlacementNote =
            "NOTE: on " + outputName + ", Velmora sat ABOVE " + namesText + ", so every earlier listen of " +
            outputName +
            " heard the mix BEFORE those plugins. It has been moved below them; this listen is "
            "the first that hears their output. Tell the user in one line, and do not rely on earlier " +
            outputName + " captures for anything those plugins do.";
        return;
    }
    // Naming only the last plug-in is enough: once Velmora is below it, it is below the others in
    // the list too.
    listenState_.outputPlacementNote =
        "WARNING: on " + outputName + ", Velmora sits ABOVE " + namesText + ", so this listen of " +
        outputName +
        " hears the mix BEFORE those plugins: nothing they do (including distortion or limiting they add) is "
        "in this capture. Moving it failed (" +
        reason + "). Tell the user plainly and ask them to drag Velmora below " + lastName + " on " +
        outputName + "; do not judge or verify those plugins from this capture.";
}

}  // namespace velmora
