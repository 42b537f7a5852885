/*
 * Closes a listen pass, keeps its audio, and turns the outcome into the text the chat model reads.
 * endListenPass stops playback, stores a snapshot per sounding plug-in instance and may loop once
 * through startListenPlayback for a better bar. What it gathers in the ListenCall is then read by
 * composeListenResult, which must therefore run after it and which explains, track by track, why
 * something asked for is missing. Tracks with a shared name go through copyStatus, where they are
 * told apart by instance. After playback, fadersMovedDuringPlayback also checks whether earlier
 * fader writes held.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/Difference.hpp"
#include "base/Text.hpp"
#include "capture/ActivityMapStore.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/ChatToolExecutorListenCall.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/ListenResult.hpp"
#include "chat/ListenToolState.hpp"
#include "conversation/MemoryStore.hpp"
#include "kernel/LogicAXError.hpp"
#include "logic/MixerSessionEnd.hpp"
#include "logic/MixerStripTarget.hpp"
#include "platform/Log.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

constexpr const char* kTool = "listen_to_playback";
constexpr const char* kSupportAddress = "support@velmora.app";

// Copies one instance's latest measurements. Without an analysis the measurement fields keep their
// defaults; the caller here passes only instances with signal, which have one.
AudioAnalysisToolResult::TrackAnalysisInfo buildTrackAnalysisInfo(const CompanionInstanceState& state) {
    AudioAnalysisToolResult::TrackAnalysisInfo info;
    info.trackName = state.trackName;
    info.isMaster = state.isMaster;
    if (const auto& a = state.analysis) {
        info.shortTermLufs = a->shortTermLufs;
        info.momentaryLufs = a->momentaryLufs;
        info.peakDbfs = a->peakDbfs;
        info.rmsDbfs = a->rmsDbfs;
        info.headroomDb = a->headroomDb;
        info.crestDb = a->crestDb;
        info.spectralTiltDb = a->spectralTiltDb;
        info.subBandRatio = a->subBandRatio;
        info.bassBandRatio = a->bassBandRatio;
        info.lowMidBandRatio = a->lowMidBandRatio;
        info.highMidBandRatio = a->highMidBandRatio;
        info.airBandRatio = a->airBandRatio;
        info.stereoWidth = a->stereoWidth;
        info.phaseCorrelation = a->phaseCorrelation;
    }
    return info;
}

// An instance without an analysis, or at -90 LUFS and below, counts as silent.
bool hasSignal(const CompanionInstanceState& state) {
    return state.analysis && state.analysis->shortTermLufs > -90;  // NaN compares false
}

bool containsIgnoringCase(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const auto& n) { return text::equalsIgnoringCase(n, name); });
}

}  // namespace

// Collects a finished pass. No value means the listen is complete, with or without captures; an
// error payload means it was cancelled, Logic quit, or the re-listen could not start. The loop
// runs at most twice, because firstPass is cleared before the second pass and a later pass returns
// as soon as its audio is stored.
std::optional<AgentToolOutputPayload> ChatToolExecutor::endListenPass(ListenCall& call) {
    auto& logic = s_.logicInspector;
    const AXElement& window = call.mainWindow;
    while (true) {
        auto putPlayheadBack = [&] {
            // Where the playhead stood before the listen; when that could not be read, the bar the
            // listen was asked for.
            logic.movePlayhead(call.playheadBefore.value_or(call.startBarBeforeChoice), 1, window);
        };
        // Checked before anything is stored, so a stopped turn keeps no audio from this pass.
        // Playback is still stopped and a moved playhead put back.
        if (isCancelled()) {
            logic.setTransportPlaying(false, window);
            if (call.playheadMoved) putPlayheadBack();
            return makeToolError(
                call.callID, kTool,
                "Listen cancelled by the user \u2014 playback stopped, nothing captured this pass.",
                std::nullopt, *call.toolsUsed);
        }
        // The analyses are read before the stop below, while they still describe playing audio.
        auto states = listen_.trackAnalysisProvider ? listen_.trackAnalysisProvider()
                                                    : std::vector<CompanionInstanceState>{};
        call.stopFailed = false;
        // A failed stop does not discard the capture. The flag is reset on each pass and makes
        // composeListenResult add a note that Logic may still be playing.
        if (!logic.setTransportPlaying(false, window).ok) {
            logLine("[listen_to_playback] could not stop playback after capture");
            call.stopFailed = true;
        }
        // Playing carries the playhead forward, so a listen from a known playhead position needs
        // this even when the code never moved it.
        if (call.playheadMoved || (call.playheadAtStart && call.startBarArgument < 1)) putPlayheadBack();

        AudibilityReport report = listen_.audibilityReportProvider ? listen_.audibilityReportProvider(states)
                                                                   : AudibilityReport::empty();
        call.identityNotes = report.notes;
        // passAnalyses, passNames and leads describe the current pass alone and are emptied here
        // and below. The captured, memory-full and heard-silent collections build up over both
        // passes.
        call.passAnalyses.clear();
        for (const auto& state : states)
            if (!report.inaudible.count(state.id) && hasSignal(state))
                call.passAnalyses.push_back(buildTrackAnalysisInfo(state));

        call.passEnd = s_.clock.now();
        // The start is worked out backwards from the end instead of being noted when Play was
        // pressed. The snapshots below are cut with the same end and duration, so both describe
        // one stretch of time.
        call.passStart = call.passEnd - Clock::seconds(call.passDuration);
        listenState_.lastPassStart = call.passStart;
        call.passNames.clear();
        call.leads.clear();
        // Logic quit during the pass: its plug-ins stopped posting with it, so what their rings hold
        // ends before the pass did and is mostly older audio (an earlier listen's). Nothing of it is
        // this pass's capture, no re-listen can play, and nothing here says a track was silent: the
        // call fails the way any Logic operation does when Logic is gone.
        if (!logic.logicApplication()) {
            logLine("[listen_to_playback] Logic quit during the pass \u2014 nothing captured");
            call.passAnalyses.clear();
            return makeToolError(call.callID, kTool, LogicAXError::logicNotRunning().message(), std::nullopt,
                                 *call.toolsUsed);
        }
        // Instances whose audio of this pass was dropped for want of memory.
        const auto refused = readTools.audioSnapshots
                                 ? readTools.audioSnapshots->refusedForMemory(call.passStart)
                                 : std::map<std::string, std::string>{};
        for (const auto& state : states) {
            if (report.inaudible.count(state.id)) continue;
            if (hasSignal(state)) {
                if (!readTools.audioSnapshots) continue;
                // Stored under the pass bar and marked as a listen. chooseListenWindow matches on
                // exactly these two when it looks for a capture from before a change.
                auto finalized = readTools.audioSnapshots->finalizeSnapshot(
                    state.id, state.trackName, static_cast<int>(call.passBar), call.passDuration,
                    call.passEnd, state.isMaster, call.soloEngaged, SnapshotOrigin::Listen);
                const auto& snapshot = finalized.snapshot;
                if (!snapshot) {
                    // Memory can run out while finalising or earlier during the pass, so both
                    // signs are checked. A snapshot missing for another reason is left out without
                    // being recorded here.
                    if (finalized.memoryFull || refused.contains(state.id)) {
                        call.memoryFullInstanceIDs.insert(state.id);
                        if (!containsIgnoringCase(call.memoryFullNames, state.trackName))
                            call.memoryFullNames.push_back(state.trackName);
                    }
                    continue;
                }
                // Recorded by instance as well as by name, because copyStatus must tell apart
                // tracks that share a name.
                call.capturedInstanceIDs.insert(state.id);
                call.passNames.push_back(state.trackName);
                // Leading silence matters on the first pass alone, since only that pass can lead
                // to a re-listen. A capture with no audible second adds no lead.
                if (call.firstPass) {
                    if (auto lead =
                            ListenPieces::firstAudibleSecond(snapshot->pcm, snapshot->sampleRate, -45))
                        call.leads.emplace_back(state.trackName, *lead);
                }
            } else if (state.analysis && call.passEnd - state.lastUpdateTime < Clock::seconds(3)) {
                // The plug-in reported within the last three seconds but measured no signal, so it
                // is working and the track was silent. composeListenResult relies on this to rule
                // out a plug-in problem.
                call.heardSilentNames.insert(text::lowercase(text::trimSpaces(state.trackName)));
            }
        }
        if (!call.passNames.empty())
            logLine(fmt::format("[listen_to_playback] finalized {} audio snapshots: {}",
                                call.passNames.size(), text::join(call.passNames, ", ")));
        for (const auto& name : call.passNames)
            if (!containsIgnoringCase(call.capturedTrackNames, name)) call.capturedTrackNames.push_back(name);

        // A second pass is final, whatever it caught.
        if (!call.firstPass || isCancelled()) return std::nullopt;

        // Late start: ≥ 2 s of silence at the head of every capture.
        std::optional<std::int64_t> relistenBar;
        double relistenDuration = call.passDuration;
        double smallestLead = 0;
        if (!call.leads.empty()) {
            // The shortest lead decides, so the new start does not skip the opening of whichever
            // track comes in first.
            smallestLead = call.leads.front().second;
            for (const auto& [name, lead] : call.leads) smallestLead = std::min(smallestLead, lead);
        }
        // When the bar is kept for a comparison with an earlier capture, silence at the head does
        // not move it.
        if (!call.leads.empty() && smallestLead >= 2.0 && !call.keepBar) {
            // Whole bars of silence, rounded down, but at least one. A lead of 5 s at 2 s per bar
            // is 2.5 bars and skips 2, so bar 9 becomes bar 11. A lead of 2 s at 4 s per bar would
            // round to 0 and skips 1.
            const auto skip =
                std::max<std::int64_t>(1, static_cast<std::int64_t>(smallestLead / call.secondsPerBar));
            const std::int64_t newBar = call.passBar + skip;
            call.autoRelistenNote = fmt::format(
                "NOTE: the first {:.1f}s at bar {} were silent, so the capture was redone from bar {} where "
                "the audio "
                "actually enters. Use bar {}+ for future listens here.",
                smallestLead, call.passBar, newBar, newBar);
            logLine(fmt::format(
                "[listen_to_playback] first {:.1f}s silent at bar {} \u2014 re-listening from bar {}",
                smallestLead, call.passBar, newBar));
            // The memory key includes the project name, so nothing is remembered when that name is
            // unknown or empty.
            if (call.projectName && !call.projectName->empty()) {
                for (const auto& [name, lead] : call.leads) {
                    if (lead < 2.0) continue;
                    // Each track's note uses its own lead rather than the shortest one, so a track
                    // entering later is remembered at its later bar.
                    const auto k =
                        std::max<std::int64_t>(1, static_cast<std::int64_t>(lead / call.secondsPerBar));
                    auto memories = s_.memoryStore.trackMemories(name, *call.projectName);
                    // One such note per track is enough: an existing one is neither repeated nor
                    // updated.
                    if (std::any_of(memories.begin(), memories.end(),
                                    [](const auto& m) { return text::contains(m.note, "audio enters"); }))
                        continue;
                    s_.memoryStore.add("track:" + name + "@" + *call.projectName,
                                       "This track's audio enters ~bar " + std::to_string(call.passBar + k) +
                                           " \u2014 start listens there, earlier is silence.");
                }
            }
            relistenBar = newBar;
        } else {
            relistenBar = std::nullopt;
            // Nothing came through from any track the call asked for.
            std::set<std::string> passLower;
            for (const auto& n : call.passNames) passLower.insert(text::lowercase(n));
            bool namedHeard = false;
            // The output does not count as heard here, because it can carry sound while the named
            // tracks stay silent.
            for (const auto& r : call.references) {
                const auto n = text::lowercase(call.displayName(r));
                if (n != "stereo out" && n != "master" && passLower.count(n)) namedHeard = true;
            }
            // With at least one named track heard, the pass stands as it is. If the call named no
            // tracks, the loop below has nothing to try and no re-listen follows.
            if (!namedHeard && !call.keepBar) {
                std::set<std::string> refusedLower, failed, memoryFull;
                for (const auto& [r, reason] : call.refusals) refusedLower.insert(text::lowercase(r));
                for (const auto& r : call.addFailures) failed.insert(text::lowercase(r));
                for (const auto& n : call.memoryFullNames) memoryFull.insert(text::lowercase(n));
                // The first track that was silent without a known reason and has readable regions
                // decides the new bar; the loop then ends, since there is one re-listen at most.
                for (const auto& candidate : call.references) {
                    if (isCancelled()) break;
                    const auto lower = text::lowercase(candidate);
                    // Passed over because the track was heard, or because a refusal or a failed
                    // plug-in add already explains its silence. Another pass would change neither.
                    if (passLower.count(lower) || refusedLower.count(lower) || failed.count(lower)) continue;
                    // Its audio was dropped for want of memory: another pass would not hear it either.
                    if (memoryFull.count(lower) ||
                        memoryFull.count(text::lowercase(call.displayName(candidate))))
                        continue;
                    // Only the track's own regions say where to listen again; a track without any
                    // readable regions is passed over.
                    auto spans = ListenPieces::wellFormedSpans(pruneActivityMap(candidate, window));
                    if (spans.empty()) spans = regionSpansForListen(candidate, window);
                    if (spans.empty()) continue;
                    // Half the listen's seconds, used as a number of bars and at least 1: a 16 s
                    // listen gives 8.
                    const int w = std::max(1, static_cast<int>(call.listenLength / 2));
                    const int pass = static_cast<int>(call.passBar);
                    std::optional<int> best;
                    if (readTools.activityMap)
                        best = readTools.activityMap->bestListenBar(candidate, std::pair{pass, pass + w});
                    // The bar from the activity map is taken only if it differs from the one just
                    // tried and lies within two bars of one of the track's regions. For a region
                    // {17, 25} that allows bars 15 to 27, so history from a region that is gone
                    // cannot steer the re-listen.
                    const bool bestUsable = best && *best >= 1 && *best != pass &&
                                            std::any_of(spans.begin(), spans.end(), [&](const auto& s) {
                                                return s[0] - 2 <= *best && *best <= s[1] + 2;
                                            });
                    if (bestUsable) {
                        relistenBar = *best;
                        call.autoRelistenNote =
                            "NOTE: '" + candidate + "' captured NO audio at bar " + std::to_string(pass) +
                            ", so the capture was automatically redone at bar " + std::to_string(*best) +
                            " \u2014 where that track's sound has actually been heard to begin this "
                            "session.";
                        logLine(fmt::format(
                            "[listen_to_playback] '{}' silent at bar {} \u2014 activity map retry at bar {}",
                            candidate, pass, *best));
                    } else {
                        // Sorted by start so that the search below finds the nearest later region
                        // and not just any later one.
                        std::stable_sort(spans.begin(), spans.end(),
                                         [](const auto& a, const auto& b) { return a[0] < b[0]; });
                        // The same bar is the fallback when nothing better turns up.
                        int o = pass;
                        auto later = std::find_if(spans.begin(), spans.end(),
                                                  [&](const auto& s) { return s[0] > pass + w; });
                        if (later != spans.end()) {
                            // The first region starting beyond pass + w. With pass 9 and w 8 it
                            // has to start at bar 18 or later.
                            o = (*later)[0];
                        } else {
                            for (const auto& s : spans) {
                                if (s[0] <= pass && pass <= s[1]) {
                                    // No later region, so the pass looks further into the current
                                    // one if enough of it is left. With pass 9 and w 8, a region
                                    // {5, 41} has 32 bars left, more than 16, so the new bar is 9
                                    // + 16 = 25. With exactly 16 left it stays at 9.
                                    o = s[1] - pass > 2 * w ? pass + (s[1] - pass) / 2 : pass;
                                    break;
                                }
                            }
                        }
                        // Keeps the re-listen out of bars beyond the user's cycle as long as the
                        // track has a region that overlaps the cycle; the pass bar is then tried
                        // again instead.
                        if (call.cycle && (o < call.cycle->first || o >= call.cycle->second) &&
                            std::any_of(spans.begin(), spans.end(), [&](const auto& s) {
                                return s[0] < call.cycle->second && call.cycle->first < s[1];
                            }))
                            o = pass;
                        // The wording depends on the final bar, so it is built after the cycle
                        // check, which may have set the bar back to the original.
                        call.autoRelistenNote =
                            o == pass
                                ? "NOTE: '" + candidate + "' captured NO audio at bar " + std::to_string(o) +
                                      " on the first pass, so the capture was redone once at the same bar."
                                : "NOTE: '" + candidate + "' captured NO audio at bar " +
                                      std::to_string(pass) + ", so the capture was redone at bar " +
                                      std::to_string(o) + ", further into its region.";
                        logLine(fmt::format(
                            "[listen_to_playback] '{}' silent at bar {} with nothing known \u2014 second "
                            "pass at bar {}",
                            candidate, pass, o));
                        relistenBar = o;
                    }
                    // A retry for a silent track is kept short, at most 8 s, whereas the
                    // late-start re-listen above keeps the full pass duration.
                    relistenDuration = std::min(call.listenLength, 8.0);
                    break;
                }
            }
        }
        if (!relistenBar) return std::nullopt;
        // startListenPlayback reads the bar and duration from the call, so both are set before it
        // runs. Clearing firstPass is what ends the loop after the next round.
        call.passBar = *relistenBar;
        call.passDuration = relistenDuration;
        call.firstPass = false;
        if (auto failed = startListenPlayback(call, true)) return failed;
    }
}

// Explains the outcome for one copy of a shared name. The name alone cannot say which copy was
// heard, so the copy is matched by its plug-in instance. A captured copy is added to
// capturedByNumber; otherwise the reason goes into the track status or the memory-full labels.
void ChatToolExecutor::copyStatus(ListenCall& call, const SharedNameRef& copy,
                                  const std::set<std::string>& capturedLower,
                                  std::vector<std::string>& capturedByNumber) {
    const std::string n = std::to_string(copy.number);
    const std::string label = "#" + n + " " + copy.name;
    const auto instance =
        readTools.instanceForTrack ? readTools.instanceForTrack(copy.number, copy.name) : std::nullopt;
    // Without an instance nothing captured can be tied to this copy, so the text asks for a listen
    // by number and gives no verdict on its sound.
    if (!instance) {
        call.trackStatus.push_back(
            "'" + label +
            "': several tracks share this name and this copy could not be told apart from "
            "the others (collapsed folder, or no Velmora on it). Expand its folder and "
            "listen again as `#" +
            n + "`; do not judge it from another copy's audio.");
        return;
    }
    if (call.capturedInstanceIDs.count(*instance)) {
        capturedByNumber.push_back("#" + n);
        return;
    }
    if (call.memoryFullInstanceIDs.count(*instance)) {
        // Named once, after the track status: by its number when the name stands for a kept copy.
        if (capturedLower.count(text::lowercase(copy.name)) &&
            std::find(call.memoryFullCopyLabels.begin(), call.memoryFullCopyLabels.end(), label) ==
                call.memoryFullCopyLabels.end())
            call.memoryFullCopyLabels.push_back(label);
        return;
    }
    // Another copy's capture appears in the result under the very same name, so the reader is
    // warned first. One of the lines below then follows as well, saying where this copy plays.
    if (capturedLower.count(text::lowercase(copy.name)))
        call.trackStatus.push_back("'" + label + "': the '" + copy.name +
                                   "' in the captured list is a DIFFERENT copy of this name; this copy (#" +
                                   n + ") captured nothing on this pass.");
    // This copy's own regions, and what its own instance has heard within them.
    const auto spans = ListenPieces::wellFormedSpans(regionSpans(copy.number, call.mainWindow));
    std::vector<std::vector<int>> ranges;
    if (auto* map = readTools.activityMap) {
        // The map is brought into line with the copy's present regions before it is asked, so bars
        // from an old arrangement are not recommended.
        map->reconcileArrangementForInstance(*instance, spans);
        for (const auto& range : map->audibleRangesForInstance(*instance))
            ranges.push_back({range.startBar, range.endBar});
    }
    const std::string pass = std::to_string(call.passBar);
    // Bars where the copy was really heard are the better advice, so they come before its regions,
    // which show where audio sits but not that it sounds.
    if (!ranges.empty())
        call.trackStatus.push_back(
            "'" + label + "': silent at bar " + pass + ", but THIS copy has been heard with energy at bars " +
            ListenPieces::spansText(ranges) + " this session; listen there, still as `#" + n + "`.");
    else if (!spans.empty())
        call.trackStatus.push_back("'" + label + "': captured nothing at bar " + pass +
                                   ". This copy's own regions sit at bars " + ListenPieces::spansText(spans) +
                                   "; listen inside one, still as `#" + n + "`.");
    else
        call.trackStatus.push_back(
            "'" + label +
            "': captured nothing, and this copy has no readable regions (an empty track, or "
            "inside a collapsed folder: expand it and listen again).");
}

// Builds the message from what the passes left in the call: a headline first, then per-track
// reasons, then notes. It also updates state that outlives the call, namely the thread's analyses,
// the plug-in presence cache and the tally of silent listens, so it should run once per listen.
AgentToolOutputPayload ChatToolExecutor::composeListenResult(ListenCall& call) {
    auto& logic = s_.logicInspector;
    const AXElement& window = call.mainWindow;

    // Muted labels: audio that arrived under the name of a muted track belongs to another one.
    std::map<std::string, std::vector<TrackHeader>> byName;
    for (const auto& h : logic.findTrackHeaders(window)) byName[text::lowercase(h.name)].push_back(h);
    std::vector<std::string> kept;
    for (const auto& name : call.capturedTrackNames) {
        auto it = byName.find(text::lowercase(name));
        // A capture is dropped only when exactly one track has the name and it is muted. With
        // several tracks of that name the audio may come from an unmuted one, so it is kept.
        if (it != byName.end() && it->second.size() == 1 && it->second.front().isMuted) {
            call.mutedLabelNames.push_back(name);
            logLine("[listen_to_playback] '" + name +
                    "' is MUTED yet its plugin captured audio \u2014 stale track label, capture excluded");
            continue;
        }
        kept.push_back(name);
    }
    // Replaced before the text is built, so everything below treats a dropped name as not
    // captured.
    call.capturedTrackNames = kept;
    runHook(s_.hooks.activateApplication);

    if (!call.passAnalyses.empty()) {
        auto& passes = state_.listenAnalysisByThread[call.threadID];
        // The newest pass goes to the front, and the history of a thread is held to eight passes
        // by dropping the oldest.
        passes.insert(passes.begin(), call.passAnalyses);
        if (passes.size() > 8) passes.resize(8);
    }
    std::set<std::string> analysed;
    for (const auto& a : call.passAnalyses) analysed.insert(text::lowercase(a.trackName));
    for (const auto& reference : call.references) {
        auto it = state_.velmoraPresenceCache.find(reference);
        if (it != state_.velmoraPresenceCache.end() && it->second &&
            !analysed.count(text::lowercase(reference))) {
            logLine("[listen_to_playback] '" + reference +
                    "' cached has-Velmora but missing from analysis \u2014 invalidating cache");
            // The entry is removed rather than set to false, because passAnalyses holds only
            // instances with signal: a silent track is missing from it too, which does not prove
            // that the plug-in is gone.
            state_.velmoraPresenceCache.erase(it);
        }
    }

    // Tracks that sounded but were not kept because the audio memory was full, unless a pass kept them.
    std::set<std::string> memoryFullLower;
    std::vector<std::string> memoryFullQuoted;
    for (const auto& name : call.memoryFullNames) {
        // A track that lost its audio on one pass but was kept on the other counts as captured and
        // is not reported as lost.
        if (containsIgnoringCase(call.capturedTrackNames, name)) continue;
        memoryFullLower.insert(text::lowercase(name));
        memoryFullQuoted.push_back("'" + name + "'");
    }
    std::string message;
    // The causes are tried from the most specific to the most general, and the first that fits
    // sets the headline. "The tracks were silent" comes last, once failed adds, refusals, a lost
    // connection and full memory are ruled out.
    if (call.capturedTrackNames.empty()) {
        const std::string first = call.firstAddFailure.value_or("unknown");
        bool anyReported = false;
        if (listen_.trackAnalysisProvider) {
            for (const auto& state : listen_.trackAnalysisProvider())
                if (state.lastUpdateTime >= call.passStart - Clock::seconds(2)) anyReported = true;
        }
        if (!call.addFailures.empty() && call.addFailures.size() == call.references.size() &&
            !call.references.empty()) {
            message =
                "Audio captured on 0 tracks. Velmora could not add its plugin to any of the " +
                std::to_string(call.addFailures.size()) + " named tracks (first error: " + first +
                "). Tell the user plainly that the plugin couldn't be added to those tracks this time, ask "
                "them "
                "to quit and reopen Logic with the project open, and try again next turn. Never tell them to "
                "reinstall or re-download anything, and never name settings to check; if it fails again "
                "after "
                "the relaunch: " +
                kSupportAddress + ".";
        } else if (!call.addFailures.empty()) {
            // Some tracks could be monitored, so the failed ones are named and the others are
            // described as possibly silent.
            message = "Audio captured on 0 tracks. Auto-add of Velmora failed on: " +
                      text::join(call.addFailures, ", ") + " (first error: " + first +
                      "). The other tracks may have had no signal during the listen window.";
        } else if (!call.refusals.empty() && call.refusals.size() == call.references.size()) {
            message =
                "Audio captured on 0 tracks \u2014 none of the named tracks could be reached to monitor. "
                "Per-track reasons follow; fix those before re-calling.";
        } else if (!anyReported) {
            // Reached when no add failed and at least one named track was not refused, or none was
            // named, so what is left to explain is why no instance reported at all.
            message =
                std::string(
                    "Audio captured on 0 tracks. Velmora's plugin sits on the named tracks, but nothing "
                    "reached "
                    "the app from ANY track while Logic played this pass: the plugin has lost contact with "
                    "Velmora. This is not silence, not placement and not a permission problem. Tell the user "
                    "plainly that Velmora lost its connection to Logic's plugin, ask them to quit Velmora "
                    "and "
                    "reopen it, then quit and reopen Logic with the project open, then try again (the link "
                    "can "
                    "die on the app's side after an update, so the app restart matters). Never send them to "
                    "settings or a reinstall; if it happens again after both relaunches: ") +
                kSupportAddress + ".";
        } else if (!memoryFullQuoted.empty()) {
            // Tracks sounded, but their audio could not be kept: they were not silent (said below).
            message = "Audio captured on 0 tracks.";
        } else {
            message =
                "Audio captured on 0 tracks. Velmora is on the named tracks and heard nothing in this "
                "window: they were "
                "silent at these bars, or the project has no audio on them at all (get_arrangement "
                "`hasContent: "
                "false` on a track means no regions, nothing to hear). This is not an install or permission "
                "problem; "
                "never send the user to settings or a reinstall. Use the TRACK STATUS lines below to pick "
                "bars where "
                "the track has regions and heard energy, or tell the user those tracks were silent there and "
                "ask what "
                "they want to play.";
        }
    } else {
        // The output's name as Logic shows it now: the listen's track selections change which strips
        // the Inspector shows, so the name read before them may be a fallback.
        const std::string outputNow = s_.logicInspector.outputTrackName();
        // The output is labelled from a fresh reading of its name, while the names used for
        // matching below stay as captured.
        std::vector<std::string> labelled;
        for (const auto& name : call.capturedTrackNames)
            labelled.push_back(ListenPieces::labelOutputTrack(name, outputNow));
        message =
            "Audio captured for analyze_audio: " + text::join(labelled, ", ") +
            ". Nothing has been heard yet: this listen returns no diagnostic information. To fix, improve or "
            "judge ONE track, call study_track on it next (it runs the ear on that track and the output "
            "track "
            "itself; do not call analyze_audio first). For anything else, call analyze_audio with these "
            "track "
            "names.";
        if (!call.referenceNotes.empty()) message += " (" + text::join(call.referenceNotes, "; ") + ".)";
    }
    for (const auto& note : call.identityNotes) message += " IDENTITY CAVEAT: " + note;
    // Refused tracks get their line here, which is why the loop below passes over them.
    for (const auto& [reference, reason] : call.refusals)
        call.trackStatus.push_back("'" + reference + "': NOT MONITORED \u2014 " + reason);

    // Per requested track: why a track that was asked for captured nothing.
    std::set<std::string> capturedLower, failedLower, refusedLower;
    for (const auto& n : call.capturedTrackNames) capturedLower.insert(text::lowercase(n));
    for (const auto& n : call.addFailures) failedLower.insert(text::lowercase(n));
    for (const auto& [r, reason] : call.refusals) refusedLower.insert(text::lowercase(r));
    // The last bar played, inclusive. From bar 9, 16 s at 2 s per bar is 8 bars, so the window is
    // 9 to 16; 3 s rounds up to 2 bars and gives 9 to 10. The lower limit of 0 keeps the end from
    // falling before the start.
    const auto windowEnd =
        call.passBar +
        std::max<std::int64_t>(
            0, static_cast<std::int64_t>(std::ceil(call.passDuration / call.secondsPerBar)) - 1);
    const std::string windowText = std::to_string(call.passBar) + "-" + std::to_string(windowEnd);
    std::vector<std::string> capturedByNumber;
    for (const auto& reference : call.references) {
        const auto r = text::lowercase(reference);
        // Shared names are handed over before the lookups by name below, which could mix one
        // copy's history with another's.
        if (auto shared = sharedNameRef(reference)) {
            copyStatus(call, *shared, capturedLower, capturedByNumber);
            continue;
        }
        const std::string name = call.displayName(reference);
        const auto n = text::lowercase(name);
        // A track whose plug-in add failed but which was captured all the same is treated as
        // captured, so both conditions are needed.
        if (failedLower.count(r) && !capturedLower.count(n)) {
            call.trackStatus.push_back("'" + reference +
                                       "': NOT MONITORED \u2014 Velmora could not be added to it (" +
                                       call.firstAddFailure.value_or("unknown error") + ").");
            continue;
        }
        if (capturedLower.count(n)) {
            // A capture clears the tally of unexplained silences, so a later miss starts again at
            // the milder first message.
            state_.silentListenCount.erase(r);
            continue;
        }
        if (memoryFullLower.count(n)) continue;  // named once, after the track status
        if (refusedLower.count(r)) continue;
        // The activity map cannot separate tracks sharing this name, so its history is not quoted
        // for any of them.
        if (readTools.activityMap && readTools.activityMap->isAmbiguous(name)) {
            call.trackStatus.push_back(
                "'" + reference +
                "': captured nothing here, and several tracks share this name so heard-energy "
                "history can't say where it plays \u2014 address it as '#<track number>' and pick "
                "a bar from ITS region spans");
            continue;
        }
        // The regions first: the map forgets bars of regions that moved before it is asked.
        const auto spans = ListenPieces::wellFormedSpans(pruneActivityMap(name, window));
        std::vector<std::vector<int>> ranges;
        if (readTools.activityMap)
            for (const auto& range : readTools.activityMap->audibleRanges(name))
                ranges.push_back({range.startBar, range.endBar});
        // True when a region touches any bar of the pass. Both ends are compared inclusively, so a
        // region starting on the last bar played also counts.
        const bool spanCovers = std::any_of(spans.begin(), spans.end(), [&](const auto& s) {
            return s[0] <= windowEnd && s[1] >= call.passBar;
        });
        std::set<std::string> heardSilent(call.heardSilentNames.begin(), call.heardSilentNames.end());
        // The branches run from firm knowledge to guesswork: bars heard before, no region here, an
        // empty pass, the output, a working but silent plug-in, and last a silence nothing
        // explains. The order matters, because only the final branch may blame the plug-in's
        // placement.
        if (!ranges.empty()) {
            call.trackStatus.push_back(
                "'" + reference +
                "': silent at the listened bars, but it HAS been heard with energy at bars " +
                ListenPieces::spansText(ranges) + " this session \u2014 listen there instead of guessing");
        } else if (!spans.empty() && !spanCovers) {
            call.trackStatus.push_back(
                "'" + reference + "': no region at bars " + windowText +
                ", so silence here is expected and says nothing about the plugin. Its regions "
                "sit at bars " +
                ListenPieces::spansText(spans) + " \u2014 listen inside one of those");
        } else if (call.capturedTrackNames.empty() && call.references.size() > 1) {
            // When several tracks were asked for and none came through, the pass itself is in
            // doubt, so no single track or plug-in is judged by it.
            call.trackStatus.push_back(
                "'" + reference +
                "': nothing was captured from any track on this pass, so this says nothing "
                "about the plugin on this track. Listen once more, 15 seconds or longer, before "
                "drawing any conclusion");
        } else if (n == "stereo out" || n == "master" || n == "output" ||
                   LogicInspector::sameTrackName(n, call.outputName)) {
            call.trackStatus.push_back(
                "'" + reference +
                "': no audio reached Velmora from the output on this pass while other tracks "
                "were heard. Listen once more before concluding anything; do not send the user "
                "to check plugin placement over one pass");
        } else if (ListenPieces::containsNameOrShortening(heardSilent, n)) {
            // endListenPass saw this plug-in reporting without signal at the end of a pass, which
            // clears the plug-in. The match also accepts shortened names, as the plug-in's label
            // may not equal the track name in full.
            call.trackStatus.push_back(
                "'" + reference +
                "': Velmora is on this track and working; the track itself made no sound at bars " +
                windowText +
                ", though a region covers them (toms, fills, ad-libs and effects are silent for most of "
                "their region). "
                "This is not a plugin problem and the user has nothing to check. Do not listen at this bar "
                "again: pick "
                "other bars inside its regions (" +
                (spans.empty() ? std::string("unread") : ListenPieces::spansText(spans)) +
                "), near a section change or where the user says it plays, or ask them where it comes in");
        } else {
            // The tally is kept per reference and outlasts this call. The first miss asks for
            // another listen; from the second on, the user is asked to check where the plug-in
            // sits.
            const int count = ++state_.silentListenCount[r];
            // A track with regions elsewhere but not here was dealt with above, so at this point
            // the regions are either unread or cover these bars.
            const std::string phrase =
                spans.empty() ? "its regions couldn't be read" : "it has a region at these bars";
            if (count == 1) {
                call.trackStatus.push_back(
                    "'" + reference + "': " + phrase +
                    " but no audio reached Velmora on this pass. A first read can miss \u2014 "
                    "re-listen ONCE at the same bar before concluding anything, and do not tell "
                    "the user their plugin is misplaced yet");
            } else {
                call.trackStatus.push_back(
                    "'" + reference + "': " + phrase + " but no audio reached Velmora on " +
                    std::to_string(count) +
                    " listens now. Say so plainly: Velmora on this track isn't receiving "
                    "signal; ask the user to check it sits on this exact track (for folder "
                    "stacks: the child track, not the folder)");
            }
        }
    }

    // The plain name would be ambiguous for later tools, so the numbers to pass on are spelled
    // out.
    if (!capturedByNumber.empty())
        message +=
            " CAPTURED BY NUMBER: " + text::join(capturedByNumber, ", ") +
            ". These names are shared by several tracks, so pass exactly these `#N` refs to study_track / "
            "analyze_audio: the name alone would pick whichever copy was captured last.";
    if (!call.trackStatus.empty()) message += " TRACK STATUS: " + text::join(call.trackStatus, "; ") + ".";
    // Copy labels join the plain names before the wording is chosen, so singular and plural follow
    // the combined count.
    for (const auto& label : call.memoryFullCopyLabels) memoryFullQuoted.push_back("'" + label + "'");
    if (!memoryFullQuoted.empty()) {
        const bool one = memoryFullQuoted.size() == 1;
        message += " NOT CAPTURED: " + text::join(memoryFullQuoted, ", ") +
                   " \u2014 Velmora's audio memory was full, so the audio of " +
                   (one ? "this track" : "these tracks") +
                   " was not kept on this listen. This is not silence and says nothing about " +
                   (one ? "the track or its plugin" : "the tracks or their plugins") + ": do not call " +
                   (one ? "it" : "them") +
                   " silent and do not send the user to check anything; tell them plainly that Velmora's "
                   "audio memory was full.";
    }
    // Tells the model that the dropped audio belongs to some other track, so that it does not edit
    // the muted one on the strength of it.
    if (!call.mutedLabelNames.empty()) {
        std::vector<std::string> quoted;
        for (const auto& n : call.mutedLabelNames) quoted.push_back("'" + n + "'");
        message +=
            " WARNING: audio arrived labeled " + text::join(quoted, ", ") +
            ", but that track is MUTED in Logic \u2014 the plugin's track label is stale (happens after "
            "duplicating or renaming tracks), so the audio actually belongs to a different track and was "
            "discarded rather than misattributed. Do NOT blame or edit the muted track based on sound. Tell "
            "the "
            "user plainly: closing and reopening the Logic project refreshes the plugin labels.";
    }
    if (call.soloEngaged && call.soloTrackName)
        message +=
            " Captured with '" + *call.soloTrackName + "' soloed" +
            (call.soloSetByListen ? " (now un-soloed)" : "") +
            " \u2014 the Stereo Out capture is that track plus its send effects, isolated from the rest "
            "of the mix.";
    if (call.soloNote) message += " " + *call.soloNote;
    // A start bar argument below 1 means that no bar was given and the listen began at the
    // playhead. When its position was known, endListenPass has already put it back.
    if (call.startBarArgument < 1) {
        message +=
            call.playheadAtStart
                ? " Listened from the playhead, which sat at bar " + std::to_string(*call.playheadAtStart) +
                      "; the playhead was left there."
                : std::string(
                      " Listened from the playhead; its bar could not be read, so bar numbers for this "
                      "pass are unknown and the playhead was not moved.");
    }
    if (call.windowNote) message += " " + *call.windowNote;
    if (listenState_.outputPlacementNote) {
        message += " " + *listenState_.outputPlacementNote;
        // Cleared once delivered, so the next listen does not repeat it.
        listenState_.outputPlacementNote.reset();
    }
    // This check opens a Mixer session, so it runs here, after endListenPass has finished with
    // playback and the snapshots.
    if (auto faders = fadersMovedDuringPlayback(call.threadID)) message += " " + *faders;
    if (call.autoRelistenNote) message += " " + *call.autoRelistenNote;
    if (call.stopFailed)
        message +=
            " NOTE: playback could not be stopped after the capture \u2014 Logic may still be playing. Tell "
            "the user to press Space to stop it.";

    ListenResult result;
    result.durationSeconds = call.listenLength;
    if (call.soloEngaged) result.soloedTrack = call.soloTrackName;
    result.summary = message;
    // Records the call for the turn. The count is of instances with signal on the last pass, not
    // of tracks asked for.
    call.toolsUsed->push_back(
        {kTool,
         "Listened to " +
             (call.references.empty() ? std::string("full mix") : text::join(call.references, ", ")) +
             " for " + fmt::format("{:.0f}", call.listenLength) + "s. " +
             std::to_string(call.passAnalyses.size()) + " tracks monitored.",
         true, call.callID});
    return makeToolOutput(call.callID, result);
}

// Looks for faders set earlier in this thread that no longer stand where they were left, which
// after playback points to volume automation. Returns one note naming them, or no value when none
// moved or nothing could be checked. It handles at most four records per call and marks those it
// managed to read, so they are not checked again.
std::optional<std::string> ChatToolExecutor::fadersMovedDuringPlayback(const std::string& threadID) {
    const auto now = s_.clock.now();
    // The separator is part of the prefix, so thread "7" does not match keys of thread "71".
    const std::string prefix = threadID + "|";
    // The pointers lead into fadersLeftAt itself, so the marks set below persist there. No record
    // may be removed from it while this list is in use.
    std::vector<std::pair<std::string, ListenToolState::FaderLeft*>> waiting;
    for (auto& [key, record] : listenState_.fadersLeftAt) {
        // A write made while other tracks had its name may have been on another of them.
        if (!text::startsWith(key, prefix) || record.checkedAfterPlayback || record.automated ||
            record.sharedName)
            continue;
        // Writes from 15 minutes ago or longer are passed over, as too much else may have moved
        // the fader since.
        if (now - record.at >= Clock::seconds(900)) continue;
        waiting.emplace_back(key, &record);
    }
    // Leaves before a Mixer session is opened when there is nothing to check or the turn was
    // stopped.
    if (waiting.empty() || isCancelled()) return std::nullopt;
    auto& logic = s_.logicInspector;
    MixerSessionEnd session{logic, logic.beginMixerSession()};
    // No record has been marked yet, so a later listen can still check them if they are recent
    // enough.
    if (!session.began()) return std::nullopt;
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const auto& a, const auto& b) { return a.second->at > b.second->at; });
    // Sorted newest first, so the four most recent writes are checked now. The others stay
    // unmarked for a later listen.
    if (waiting.size() > 4) waiting.resize(4);
    // Since the write the user may have renamed or dragged tracks: the name is looked up in what
    // Logic shows now, its headers and a Mixer read of this check. A name now on several tracks says
    // nothing of which one was written, now or at a later write.
    std::vector<TrackHeader> headers;
    // Without a main window the list stays empty, and the strips read in this session are left to
    // show whether the name is shared.
    if (auto window = logic.findMainWindow()) headers = logic.findTrackHeaders(*window);
    std::vector<std::string> moved;
    for (auto& [key, record] : waiting) {
        const auto onHeaders = LogicInspector::headersNamed(headers, record->name);
        const auto onStrips = logic.mixerStripsNamedInThisSession(record->name);
        if (onHeaders > 1 || (onStrips && *onStrips > 1)) {
            // This mark stays on the record, so later calls skip it even if the tracks are renamed
            // again.
            record->sharedName = true;
            continue;
        }
        // Strips that could not be read prove nothing. From here to the level check, each early
        // exit leaves the record unmarked, so the next listen tries it again.
        if (!onStrips) continue;
        auto target = logic.mixerStripTarget(record->name);
        if (!target) continue;
        auto fader = logic.stripChild(target->strip, "AXSlider", {"volumeFader", "volume fader"});
        if (!fader) continue;
        auto level = logic.dbFromDescription(*fader);
        if (!level || !std::isfinite(*level)) continue;
        // Set only once a real, finite level was read, which uses up the record's one check
        // whether or not the fader moved.
        record->checkedAfterPlayback = true;
        // The margin of 0.4 dB absorbs small reading differences: a fader set to -6.0 dB and read
        // at -5.8 dB has not moved.
        if (difference::above(*level, record->db, 0.4)) {
            record->automated = true;
            moved.push_back(
                fmt::format("'{}' (set to {:+.1f} dB, now {:+.1f} dB)", record->name, record->db, *level));
        }
    }
    // The session is ended before the result is built, whether or not a fader moved.
    session.end();
    if (moved.empty()) return std::nullopt;
    return "NOTE: the fader on " + text::join(moved, ", ") +
           " moved by itself while Logic played, so the level change made earlier did NOT hold: the track "
           "has volume "
           "automation. A fader move does not hold on an automated track. Tell the user plainly, and make "
           "the level "
           "change with a Gain plugin at the end of the chain instead (add_plugin: Gain), which the "
           "automation does "
           "not undo.";
}

}  // namespace velmora
