/*
 * Turns captured track audio into a written report for the model. A call passes consent and plugin
 * version, then matches the requested names to stored captures, drops silent ones and turns away
 * stale ones, or plays the bars again and calls itself once more. What remains goes to the ear
 * over the network while spectrograms are drawn here. The report then takes one of three forms,
 * depending on the change times, written tracks and unheard changes in state_, and changes that
 * have now been heard are cleared. Reads of Logic and of state_ must stay outside the stretch
 * where the lock is let go.
 */
#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <future>
#include <set>

#include "audio/AudioClipPrep.hpp"
#include "audio/AudioFeatureExtractor.hpp"
#include "audio/ChangeMeasure.hpp"
#include "audio/SpectrogramRenderer.hpp"
#include "base/Base64.hpp"
#include "base/SemanticVersion.hpp"
#include "base/Text.hpp"
#include "base/ThreadStart.hpp"
#include "capture/ActivityMapStore.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/ListenPieces.hpp"
#include "chat/ListenToolState.hpp"
#include "chat/ModelTier.hpp"
#include "conversation/ConversationStore.hpp"
#include "conversation/ToolExecution.hpp"
#include "logic/MasterTrackName.hpp"
#include "platform/Log.hpp"
#include "support/CompanionPluginPage.hpp"

namespace velmora {

namespace {

constexpr const char* kTool = "analyze_audio";

// Goes to the model as the error text of each consent refusal, so it spells out the path through
// the settings for the model to pass on.
const std::string kConsentText =
    "The user has not allowed audio analysis, so playback audio stays on this Mac and you cannot hear it. "
    "Tell them "
    "exactly where the switch is, in Velmora itself (NOT macOS System Settings): click Settings (the gear) "
    "at the "
    "bottom of Velmora's left sidebar, find Privacy, and turn on Audio analysis. Or just ask for a listen "
    "again after "
    "relaunching Velmora and click Allow when it asks.";

// The name is either a plain track name or a label such as "#3 Bass" for one copy of a shared
// name. Its lower-case form is the key into the feature, spectrogram and ambiguity maps.
struct Resolved {
    std::string trackName;
    AudioSnapshotStore::Snapshot snapshot;
};

// Bars 5-5 and 9-12 read as "5, 9-12".
std::string rangesText(const std::vector<ActivityMapStore::BarRange>& ranges) {
    std::vector<std::string> parts;
    for (const auto& r : ranges)
        parts.push_back(r.startBar == r.endBar ? std::to_string(r.startBar)
                                               : std::to_string(r.startBar) + "-" + std::to_string(r.endBar));
    return text::join(parts, ", ");
}

// Every text escaped by the JSON writer; a number that is not finite reads 0.
std::string writeObject(const json::Json& object) {
    return json::dumpCompact(object);
}

// JSON has no way to write NaN or infinity, so such a value becomes 0 before it reaches the
// output.
double finiteOrZero(double v) {
    return std::isfinite(v) ? v : 0;
}

// The time point is on Clock's own scale, so it is turned into wall time through its age. An event
// 90 seconds old at 14:05:10 falls at 14:03:40 and reads "14:03", since seconds are cut off.
std::string clockText(const Clock& clock, Clock::TimePoint at) {
    const auto wall =
        clock.wallNow() - std::chrono::duration_cast<std::chrono::system_clock::duration>(clock.now() - at);
    const std::time_t t = std::chrono::system_clock::to_time_t(wall);
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

// The damage check, the measured change lines and the ear's fresh read, under their headings, as
// both the after-change and the first-look analyses report them.
void appendChangeSections(std::vector<std::string>& lines, const std::vector<std::string>& damage,
                          const std::vector<std::string>& measured,
                          const std::vector<std::string>& earLines) {
    lines.push_back("== DAMAGE CHECK ==");
    lines.insert(lines.end(), damage.begin(), damage.end());
    lines.insert(lines.end(), measured.begin(), measured.end());
    lines.push_back("== WHAT THE EAR HEARS NOW (a fresh description, not a comparison) ==");
    lines.insert(lines.end(), earLines.begin(), earLines.end());
}

}  // namespace

// Refusals come first, in the order arguments, consent, version, track names, freshness, so
// nothing is sent to the ear until all of them are passed. The method sets relistenNote when it
// calls itself after a new listen. That stops a second automatic listen and is handed to the model
// as "note".
AgentToolOutputPayload ChatToolExecutor::executeAnalyzeAudio(const std::string& callID,
                                                             std::string_view argumentsJSON,
                                                             const ChatRequest& request,
                                                             const std::string& threadID,
                                                             const std::optional<std::string>& relistenNote,
                                                             std::vector<ToolExecution>& toolsUsed) {
    auto args = parseArgs(argumentsJSON);
    if (!args) {
        toolsUsed.push_back({kTool, "Could not parse arguments.", false, callID});
        return makeErrorToolOutput(callID, "Could not parse arguments.");
    }

    // Consent: audio leaves the machine only with the user's yes; a refusal is offered again once a run.
    const auto consent = listen_.readConsent ? listen_.readConsent() : AudioAnalysisConsent::notAsked;
    // Without a readConsent hook the state counts as not asked, so the question is put rather than
    // the audio sent.
    if (consent != AudioAnalysisConsent::granted) {
        auto refuse = [&] {
            toolsUsed.push_back({kTool, kConsentText, false, callID});
            return makeErrorToolOutput(callID, kConsentText);
        };
        // A stored refusal is offered again only while the flag is unset. The flag is set before
        // the dialog opens and taken back below if the dialog fails.
        if (consent == AudioAnalysisConsent::denied && listenState_.reofferedAudioConsentThisLaunch)
            return refuse();
        if (consent == AudioAnalysisConsent::denied) listenState_.reofferedAudioConsentThisLaunch = true;
        runHook(s_.hooks.activateApplication);
        // A question that could not be put to the user (it failed on the window's thread) was
        // answered neither way: nothing is stored, the call ends as a refusal does, and a stored
        // refusal's offer again stays owed.
        bool allowed = false;
        if (!runContained("analyze_audio", "asking for the consent failed", [&] {
                allowed = listen_.presentConsentDialog && listen_.presentConsentDialog();
            })) {
            if (consent == AudioAnalysisConsent::denied) listenState_.reofferedAudioConsentThisLaunch = false;
            return refuse();
        }
        // A yes is stored and the call carries on. A no to the first question is stored as denied,
        // while a repeated no stores nothing, as the refusal is already on record.
        if (allowed) {
            if (listen_.storeConsent) listen_.storeConsent(AudioAnalysisConsent::granted);
        } else if (consent == AudioAnalysisConsent::notAsked) {
            if (listen_.storeConsent) listen_.storeConsent(AudioAnalysisConsent::denied);
            return makeToolError(callID, kTool, kConsentText, std::nullopt, toolsUsed);
        } else {
            return refuse();
        }
    }

    // Used both before any work and after the ear has answered. The tool list gets a short line,
    // and the model gets the full message. A missing snapshot or version is put into words, so the
    // text reads whole either way.
    auto versionRefusal = [&](const std::optional<CompanionVersionSnapshot>& snapshot) {
        const std::string message =
            "ear_unavailable: the user's Velmora plugin (" +
            (snapshot && snapshot->pluginRunning ? *snapshot->pluginRunning
                                                 : std::string("an unknown version")) +
            ") is below the minimum supported version (" +
            (snapshot ? snapshot->pluginMinimumSupported : std::string("the latest")) +
            "). Tell the user honestly that audio analysis is disabled until they install the latest plugin "
            "from " +
            kCompanionPluginDownloadPage + " \u2014 do not attempt perceptual claims without it.";
        toolsUsed.push_back({kTool, "Audio analysis unavailable", false, callID});
        return AgentToolOutputPayload{
            callID, writeObject(json::Json{{"status", "error"}, {"message", message}}), std::nullopt};
    };
    auto currentVersion = [&] {
        return listen_.versionSnapshotProvider ? listen_.versionSnapshotProvider() : std::nullopt;
    };
    const auto version = currentVersion();
    // An unknown version does not stop the call here. The ear can still turn it down later with
    // plugin_below_minimum, which leads to the same refusal.
    if (version && version->pluginRunning &&
        compareSemver(*version->pluginRunning, version->pluginMinimumSupported))
        return versionRefusal(version);

    auto tracksIt = args->find("tracks");
    const auto references = decodeStringList(tracksIt == args->end() ? nullptr : &*tracksIt);
    std::optional<std::string> focus;
    if (auto f = args->find("focus"); f != args->end() && f->is_string())
        focus = text::trim(f->get<std::string>());
    if (references.empty())
        return makeToolError(callID, kTool,
                             "Pass at least one track in `tracks`. Use track names from the previous "
                             "listen_to_playback's `Audio captured for analyze_audio:` line.",
                             std::nullopt, toolsUsed);

    // Both stores may be null. Without the snapshot store no reference finds a capture, so each
    // one ends up among the failures; without the activity map there is no history of heard bars
    // to offer.
    auto* store = readTools.audioSnapshots;
    auto* activity = readTools.activityMap;
    auto& logic = s_.logicInspector;
    // Instances whose audio is being dropped because the snapshot store's memory is full: no capture
    // of theirs says anything about silence. A refusal older than the latest listen says nothing of
    // what that listen heard.
    const auto memoryFull =
        store ? store->refusedForMemory(listenState_.lastPassStart.value_or(Clock::TimePoint::min()))
              : std::map<std::string, std::string>{};
    const std::string memoryFullError =
        "no audio of this track was kept: Velmora's audio memory was full when it played. This is not "
        "silence and says nothing about the track or its plugin: do not call it silent and do not send the "
        "user to check anything; tell them plainly that Velmora's audio memory was full.";
    // Explains why a track has no usable audio; the first case that fits wins. Full memory is
    // tested before any text about silence, because audio that was dropped says nothing about
    // silence. A copy whose instance cannot be found falls through to the checks by name.
    auto silentCaptureError = [&](const std::string& name) -> std::string {
        // One copy of a shared name is judged by its own instance's history, never by the name's.
        if (text::startsWith(name, "#")) {
            // "#3 Bass" is cut to "#3"; with no space in it the whole name is kept.
            const std::string first = name.substr(0, name.find(' '));
            if (auto shared = sharedNameRef(first); shared && readTools.instanceForTrack) {
                if (auto instance = readTools.instanceForTrack(shared->number, shared->name)) {
                    // memoryFull maps instance to track name. A copy is looked up by its instance,
                    // as its name would match the other copies too; plain names are compared
                    // further down.
                    if (memoryFull.contains(*instance)) return memoryFullError;
                    const std::string n = std::to_string(shared->number);
                    std::vector<ActivityMapStore::BarRange> ranges;
                    if (activity) {
                        // Bars of this copy's regions that have since moved or gone are forgotten first.
                        if (auto window = logic.findMainWindow())
                            activity->reconcileArrangementForInstance(
                                *instance, ListenPieces::wellFormedSpans(
                                               regionSpansWithMembers(shared->number, *window)));
                        ranges = activity->audibleRangesForInstance(*instance);
                    }
                    if (!ranges.empty())
                        return "the last listen captured NO AUDIO from this copy: it is silent at the "
                               "listened "
                               "bars, not missing. THIS copy has been heard with energy at bars " +
                               rangesText(ranges) +
                               " this session: re-call listen_to_playback there, still as `#" + n + "`.";
                    return "the last listen captured NO AUDIO from this copy. Listen with `#" + n +
                           "` at a bar inside ITS regions (get_arrangement lists each copy's regions by "
                           "track "
                           "number) before concluding anything about it.";
                }
            }
        }
        for (const auto& [instance, track] : memoryFull)
            if (text::equalsIgnoringCase(text::trim(track), text::trim(name))) return memoryFullError;
        // Tested before the history is read, because bars kept under a shared name may belong to
        // any of the tracks that carry it.
        if (activity && activity->isAmbiguous(name))
            return "the last listen captured NO AUDIO from this track. Several tracks share this name, so "
                   "heard-energy "
                   "history can't locate it \u2014 address it as '#<track number>' and listen at a bar "
                   "inside that "
                   "specific track's region spans (get_arrangement).";
        // Bars of regions that have since moved or gone are forgotten before any are offered.
        if (activity)
            if (auto window = logic.findMainWindow()) pruneActivityMap(name, *window);
        auto ranges = activity ? activity->audibleRanges(name) : std::vector<ActivityMapStore::BarRange>{};
        if (!ranges.empty())
            return "the last listen captured NO AUDIO from this track \u2014 it is silent at the listened "
                   "bars, not "
                   "missing. This track HAS been heard with energy at bars " +
                   rangesText(ranges) +
                   " this session: re-call listen_to_playback at one of those bars. If it stays silent even "
                   "there, "
                   "tell the user honestly.";
        // Reached when no audible bars are known. A track that never reported anything points to
        // routing; one with some history but no audible bars gets the last text instead.
        if (!activity || activity->hasNoData(name))
            return "the last listen captured NO AUDIO from this track, and its Velmora instance has never "
                   "reported "
                   "signal this session. If the user says this track is audibly playing, the plugin is not "
                   "in its "
                   "signal path \u2014 tell them honestly and ask them to confirm Velmora sits on this exact "
                   "track (for "
                   "folder stacks: on the child track itself, not the folder). Do not keep re-listening at "
                   "different "
                   "bars; that will not fix a routing gap.";
        return "the last listen captured NO AUDIO from this track \u2014 it is silent at the listened bars, "
               "not "
               "missing. Do NOT immediately re-call listen_to_playback at the same spot: check "
               "get_arrangement for this "
               "track's region spans and listen at a different bar inside them (fills often sit near section "
               "changes). "
               "If it stays silent inside its own regions after two tries, tell the user honestly.";
    };

    // Each reference lands in one of these two lists. Captures that prove silent are moved to the
    // failures afterwards.
    std::vector<Resolved> resolved;
    std::vector<std::pair<std::string, std::string>> failures;
    for (const auto& reference : references) {
        if (auto shared = sharedNameRef(reference)) {
            // A copy of a shared name is looked up by its own instance: another copy's audio never stands in.
            const std::string n = std::to_string(shared->number);
            // The label is kept as the capture's name, so that silentCaptureError later takes its
            // branch for a single copy.
            const std::string label = "#" + n + " " + shared->name;
            auto instanceOf = [&] {
                return readTools.instanceForTrack ? readTools.instanceForTrack(shared->number, shared->name)
                                                  : std::nullopt;
            };
            std::optional<AudioSnapshotStore::Snapshot> snapshot;
            if (auto instance = instanceOf(); instance && store)
                snapshot = store->latestSnapshotForInstance(*instance);
            if (snapshot) {
                resolved.push_back({label, *snapshot});
            } else if (instanceOf()) {
                failures.emplace_back(
                    reference, "nothing has been captured from " + label + " itself yet. Listen with `#" + n +
                                   "` in `tracks`, at a bar inside ITS regions (get_arrangement "
                                   "lists each copy's regions by track number), then analyze `#" +
                                   n + "` again.");
            } else {
                failures.emplace_back(reference,
                                      "several tracks are named '" + shared->name + "' and " + label +
                                          " could not be told apart from the others (it may sit in a "
                                          "collapsed folder, or have no Velmora on it yet). Expand its "
                                          "folder and listen with `#" +
                                          n + "` in `tracks`; do not judge it from another copy's audio.");
            }
            continue;
        }
        std::string lookup = reference;
        // Captures are looked up by name here, so a number is swapped for the name in its track
        // header. If it does not resolve, the reference itself is looked up.
        if (text::startsWith(reference, "#")) {
            auto numbered = logic.resolveTrack(reference);
            if (numbered.header) lookup = numbered.header->name;
        }
        auto snapshot = store ? store->latestSnapshot(lookup) : std::nullopt;
        if (snapshot) {
            resolved.push_back({lookup, *snapshot});
        } else {
            // The failure is listed under the name the model wrote, while the reason is worked out
            // from the name that was looked up.
            failures.emplace_back(reference, silentCaptureError(lookup));
        }
    }
    std::vector<Resolved> usable;
    for (auto& r : resolved) {
        // A peak of -80 dBFS or lower counts as silence: -79.5 is kept and -91 is not. The capture
        // is moved out only on the branch that continues, so the failure text below still reads a
        // whole one.
        const double peak = ListenPieces::capturePeakDbfs(r.snapshot);
        if (peak > -80) {
            usable.push_back(std::move(r));
            continue;
        }
        failures.emplace_back(
            r.trackName,
            "its latest capture (from " +
                std::string(r.snapshot.origin == SnapshotOrigin::Passive ? "the user's own playback"
                                                                         : "the last listen") +
                ", bar " + std::to_string(r.snapshot.bar) + ") is digital silence (peak " +
                std::to_string(std::lround(peak)) +
                " dBFS) and was NOT analyzed. A silent capture is not proof the track is silent in Logic: "
                "do not tell the user this track produces no signal. Instead: " +
                silentCaptureError(r.trackName));
    }
    // Ends the call only when nothing at all is usable. With some usable captures the run goes on,
    // and the failures are listed in the report.
    if (usable.empty()) {
        std::string message = "All requested tracks failed to resolve. Fix and retry.\n";
        for (const auto& [name, error] : failures) message += "  - " + name + ": " + error + "\n";
        auto available = store ? store->availableTrackNames() : std::vector<std::string>{};
        message +=
            available.empty()
                ? "No captures exist yet this session. Call listen_to_playback first, then retry with the "
                  "exact "
                  "track names it reports (a track that was silent or has no Velmora plugin produces no "
                  "capture)."
                : "Captures ready right now: " + text::join(available, ", ") +
                      ". Retry with these exact names, or call listen_to_playback for tracks not listed.";
        return makeToolError(callID, kTool, message, std::nullopt, toolsUsed);
    }

    // Staleness: a capture older than ten minutes, or from before the last write to Logic.
    const auto now = s_.clock.now();
    const auto lastWrite = state_.lastLogicWriteAt;
    // Holds pointers into usable, as touched and firstLook do further down, so usable must not
    // grow, shrink or be reordered from here on. Both limits are strict: a capture exactly 600
    // seconds old, or taken at the very moment of the last write, is still fresh.
    std::vector<const Resolved*> stale;
    for (const auto& r : usable)
        if (now - r.snapshot.capturedAt > Clock::seconds(600) ||
            (lastWrite && r.snapshot.capturedAt < *lastWrite))
            stale.push_back(&r);
    if (!stale.empty()) {
        // An automatic listen happens only if the last write alone made each stale capture stale,
        // and if one pass can replace them all: they come from a listen, unsoloed, at the same
        // valid bar. Stale captures at bars 9 and 17 therefore end in the error below.
        bool relisten = !relistenNote && !isCancelled() && lastWrite.has_value();
        for (const auto* r : stale) {
            const auto& s = r->snapshot;
            relisten = relisten && s.capturedAt < *lastWrite && now - s.capturedAt <= Clock::seconds(600) &&
                       s.origin == SnapshotOrigin::Listen && s.bar >= 1 && !s.wasSoloed &&
                       s.bar == stale.front()->snapshot.bar;
        }
        if (relisten) {
            const int bar = stale.front()->snapshot.bar;
            double longest = 0;
            for (const auto* r : stale) longest = std::max(longest, r->snapshot.durationSeconds);
            // The length is the longest stale capture held between 4 and 24 seconds: 2.5 becomes
            // 4, 10 stays 10 and 30 becomes 24.
            json::Json listenArgs = {{"duration_seconds", std::min(std::max(longest, 4.0), 24.0)},
                                     {"solo_track", ""},
                                     {"start_bar", bar},
                                     {"tracks", json::Json::array()}};
            // All usable tracks are played again, not just the stale ones, so that the fresh
            // captures cover the same bars.
            for (const auto& r : usable) listenArgs["tracks"].push_back(r.trackName);
            logLine("[analyze_audio] capture predates the latest change; listening again from bar " +
                    std::to_string(bar));
            // A list of its own, so a failed listen leaves no entry in toolsUsed and the call goes
            // on to the stale error.
            std::vector<ToolExecution> fresh;
            executeListenToPlayback(callID, json::dumpCompact(listenArgs), threadID, std::nullopt, fresh);
            if (!fresh.empty() && fresh.back().succeeded) {
                toolsUsed.insert(toolsUsed.end(), fresh.begin(), fresh.end());
                // Runs again with the original arguments, so references that failed the first time
                // get another try. As the note is now set, a capture that is still stale ends in
                // the error instead of another listen.
                return executeAnalyzeAudio(
                    callID, argumentsJSON, request, threadID,
                    "The capture was from before the latest change, so Velmora played bar " +
                        std::to_string(bar) + " on again first; this is the fresh pass.",
                    toolsUsed);
            }
        }
        std::string message =
            "STALE_CAPTURE: this audio predates the current state of the mix, so it cannot say how things "
            "sound now.\n";
        for (const auto* r : stale) {
            const auto& s = r->snapshot;
            // When both reasons hold, the change to Logic is the one named. Minutes are cut, not
            // rounded: 725 seconds reads "12 min ago".
            const std::string reason =
                lastWrite && s.capturedAt < *lastWrite
                    ? "before the latest change to Logic at " + clockText(s_.clock, *lastWrite)
                    : std::to_string(static_cast<long>(Clock::toSeconds(now - s.capturedAt) / 60)) +
                          " min ago";
            message += "  - " + r->trackName + ": captured at " + clockText(s_.clock, s.capturedAt) + " (" +
                       reason + ")\n";
        }
        message +=
            "Call listen_to_playback for these tracks first, then analyze_audio. Do not describe the mix "
            "from "
            "this capture.";
        return makeToolError(callID, kTool, message, std::string("stale_capture"), toolsUsed);
    }

    // Features, the ear and the spectrograms.
    auto window = logic.findMainWindow();
    // Read now, while Logic may still be used; the same goes for the ambiguity notes and the
    // tempo. Without a main window the name is asked for without one, and the tempo stays unknown.
    const std::string outputName = window ? logic.outputTrackName(*window) : logic.outputTrackName();
    std::map<std::string, std::string> ambiguity;
    if (listen_.trackAmbiguityNote) {
        std::set<std::string> names;
        for (const auto& r : usable) names.insert(text::lowercase(r.trackName));
        for (const auto& name : names)
            if (auto note = listen_.trackAmbiguityNote(name)) ambiguity[name] = *note;
    }
    // Measured on the capture at its full rate and level, not on the clip prepared for the ear. A
    // capture that yields no features has no entry, and its measured lines are left out.
    std::map<std::string, AudioFeatureExtractor::Features> features;
    for (const auto& r : usable)
        if (auto f = AudioFeatureExtractor::extract(r.snapshot.pcm, r.snapshot.sampleRate))
            features[text::lowercase(r.trackName)] = *f;
    AudioAnalysisRequest earRequest;
    earRequest.tier = rawValue(request.modelTier);
    earRequest.threadID = threadID;
    // Captures a copy of the cancellation, so the check does not reach into the executor while the
    // ear is at work.
    earRequest.cancelled = [cancellation = cancellation_] { return cancellation.isCancelled(); };
    earRequest.songBrief = s_.conversationStore.songBrief(threadID);
    earRequest.userMessage = request.message;
    earRequest.globalFocus = focus;
    for (const auto& r : usable) {
        const auto& s = r.snapshot;
        const bool mix = s.wasOnMaster || isMasterTrackName(r.trackName) ||
                         LogicInspector::sameTrackName(r.trackName, outputName);
        // Reduces a higher rate only; a clip at or below the analysis rate is passed on as it is.
        auto clip = s.sampleRate > AudioClipPrep::kAnalysisSampleRate
                        ? AudioClipPrep::downsample(s.pcm, s.sampleRate, AudioClipPrep::kAnalysisSampleRate)
                        : s.pcm;
        auto lifted = AudioClipPrep::liftedForEar(clip);
        AudioAnalysisItemRequest item;
        // The ear's results are matched back by this name in lower case, so the features and notes
        // are found only if it returns the name unchanged apart from case.
        item.trackName = r.trackName;
        item.audioBase64 = encodeBase64(lifted.pcm);
        item.durationSeconds = s.durationSeconds;
        item.bar = s.bar;
        if (auto f = features.find(text::lowercase(r.trackName)); f != features.end())
            item.dsp = f->second.toolResultSummary();
        // A soloed capture is not marked as the mix, even when it was taken on the output.
        item.isMix = mix && !s.wasSoloed;
        // The clip is raised in level for the ear, so the gain is sent along with it. The peaks
        // and features in the report come from the capture before the lift.
        item.liftDb = lifted.gainDb;
        earRequest.items.push_back(std::move(item));
    }
    std::optional<double> tempo;
    if (window) tempo = knownTempo(logic.readTransport(*window), companionInstances());
    // Beside a study's chain read, Logic and this executor's state are left to the chain read until
    // the ear has answered and the spectrograms are drawn: nothing below touches either before then.
    struct LetGoOfLogic {
        // A reference that is looked at again in the destructor. The optional must keep its value
        // while the guard lives, or the lock would not be taken back.
        std::optional<EarBesideChain>& beside;
        explicit LetGoOfLogic(std::optional<EarBesideChain>& b) : beside(b) {
            // Without a chain read alongside there is no lock to give up, and the guard does
            // nothing.
            if (!beside) return;
            // The lock is free before lettingGo is called, so whoever that call wakes does not
            // have to wait for it.
            beside->hold->unlock();
            beside->lettingGo();
        }
        // Done in the destructor so the lock comes back when an exception leaves the method too,
        // for instance one rethrown by the future.
        ~LetGoOfLogic() {
            if (beside) beside->hold->lock();
        }
        // A copy would take the lock a second time when destroyed.
        LetGoOfLogic(const LetGoOfLogic&) = delete;
        LetGoOfLogic& operator=(const LetGoOfLogic&) = delete;
    };
    // Optional, so the guard can end at the reset below, before state_ is read again, and not at
    // the end of the method.
    std::optional<LetGoOfLogic> letGo;
    letGo.emplace(earBesideChain_);
    // The ear answers over the network while the spectrograms are drawn here.
    using EarAnswer = std::pair<std::optional<AudioAnalysisResponse>, std::string>;
    std::future<EarAnswer> ear;
    std::string earNotStarted;
    // A failure to start the task does not end the method here. Its message is kept and later
    // stands in for the ear's error, with the future left invalid.
    runContainedTelling(
        "the audio analysis did not start",
        [&] {
            // The task gets its own copies of the function and the request, so it uses nothing of
            // the executor while it runs.
            ear = startTask([analyze = listen_.analyzeAudio, earRequest] {
                if (!analyze) return EarAnswer{std::nullopt, "the audio analysis service is not available"};
                return analyze(earRequest);
            });
        },
        [&](const std::string& message) {
            logTagged(kTool, message, LogLevel::Error);
            earNotStarted = message;
        });
    std::map<std::string, std::vector<std::uint8_t>> spectrograms;
    // Drawn from the full capture, with the tempo read earlier, so nothing here asks Logic. A
    // capture that cannot be drawn just has no image in the output.
    for (const auto& r : usable) {
        const auto& s = r.snapshot;
        if (auto jpeg = SpectrogramRenderer::renderClipJPEG(s.pcm, s.sampleRate, s.durationSeconds, s.bar,
                                                            tempo, r.trackName))
            spectrograms[text::lowercase(r.trackName)] = std::move(*jpeg);
    }
    // Waits for the ear. A future may be read only once and only if valid, hence the test for a
    // task that never started.
    auto [reply, earError] = ear.valid() ? ear.get() : EarAnswer{std::nullopt, earNotStarted};
    // Takes the lock back before anything below reads state_ or changes the unheard changes.
    letGo.reset();

    if (!reply) {
        // The companion may have reported its version while the request was out: read it now.
        if (text::contains(earError, "plugin_below_minimum")) return versionRefusal(currentVersion());
        return makeToolError(callID, kTool, "ear_unavailable: " + earError, std::nullopt, toolsUsed);
    }

    // Counts what the ear returned plus what never reached it. Three results, one with an error,
    // and one failure give 4 in total, 2 failed and 2 succeeded.
    const std::size_t total = reply->results.size() + failures.size();
    std::size_t failureCount = failures.size();
    for (const auto& result : reply->results)
        if (result.error) ++failureCount;
    const std::size_t successCount = total - failureCount;

    std::vector<std::string> earLines;
    for (const auto& result : reply->results) {
        if (!earLines.empty()) earLines.push_back("");
        earLines.push_back("== " + result.trackName + " ==");
        if (auto note = ambiguity.find(text::lowercase(result.trackName)); note != ambiguity.end())
            earLines.push_back("[Identity] " + note->second);
        if (result.error && !result.error->empty()) {
            earLines.push_back("[" + *result.error + "]");
            continue;
        }
        earLines.push_back("[Audio] " + result.description);
        if (auto f = features.find(text::lowercase(result.trackName)); f != features.end()) {
            // The measured lines follow the ear's description, so the model can hold the words
            // against figures. Empty spectrum or timeline summaries are left out.
            earLines.push_back("[DSP] " + f->second.toolResultSummary());
            if (auto t = f->second.spectrumSummary(); !t.empty()) earLines.push_back("[Spectrum] " + t);
            if (auto t = f->second.timelineSummary(); !t.empty()) earLines.push_back("[Timeline] " + t);
        }
    }
    // Tracks that never reached the ear get the same heading as the others, so a partial run shows
    // what is missing and why.
    for (const auto& [name, error] : failures) {
        if (!earLines.empty()) earLines.push_back("");
        earLines.push_back("== " + name + " ==");
        earLines.push_back("[" + error + "]");
    }

    // The short form for the tool entry, while earLines is the long form for the model. Each card
    // holds at most 140 characters of description and 220 of measurements, and the cards together
    // at most 1000.
    std::vector<std::string> cards;
    for (const auto& result : reply->results) {
        if (result.error) continue;
        std::vector<std::string> parts;
        // The description's first sentence: the first stretch without a full stop that is not empty,
        // kept as written.
        const auto& description = result.description;
        // For "..Warm low end. Soft top." the search starts at index 2 and gives "Warm low end". A
        // description that is empty or only full stops adds nothing; one without a later full stop
        // is taken to its end.
        const auto from = description.find_first_not_of('.');
        if (from != std::string::npos) {
            const auto to = description.find('.', from);
            parts.push_back(text::prefixCharacters(
                description.substr(from, to == std::string::npos ? std::string::npos : to - from), 140));
        }
        if (auto f = features.find(text::lowercase(result.trackName)); f != features.end())
            parts.push_back("[DSP] " + text::prefixCharacters(f->second.toolResultSummary(), 220));
        if (!parts.empty()) cards.push_back(result.trackName + ": " + text::join(parts, " \u00b7 "));
    }
    // With a total of 1 exactly one of the two lists holds an entry, so front() is valid on the
    // one chosen. Otherwise the title counts successes, such as "2/4 tracks".
    std::string title =
        total == 1 ? (!reply->results.empty() ? reply->results.front().trackName : failures.front().first)
                   : std::to_string(successCount) + "/" + std::to_string(total) + " tracks";
    std::string summary = title;
    if (auto c = text::join(cards, "\n"); !c.empty()) summary += "\n" + text::prefixCharacters(c, 1000);
    toolsUsed.push_back({kTool, summary, successCount > 0, callID});

    std::vector<std::string> lines;
    bool afterChange = false;
    // True when a sound change was stamped at or after the start of this turn. Changes from
    // earlier turns are handled through unheardChanges instead.
    const bool changedThisTurn =
        state_.lastSoundChangeAt && *state_.lastSoundChangeAt >= state_.turnStartedAt;
    std::vector<const Resolved*> touched;
    std::vector<std::string> untouched;
    if (changedThisTurn && successCount > 0) {
        for (const auto& r : usable) {
            // With no track names on record the change cannot be placed, so each capture counts as
            // changed. The master counts whatever was written.
            bool written = state_.tracksWrittenThisTurn.empty() || isMasterTrackName(r.trackName);
            const std::string key = text::lowercase(LogicInspector::normalizeTrackRef(r.trackName));
            for (const auto& w : state_.tracksWrittenThisTurn)
                written = written || ListenPieces::containsNameOrShortening({key}, text::lowercase(w));
            if (written) {
                touched.push_back(&r);
            } else {
                untouched.push_back(r.trackName);
            }
        }
    }
    // A change from an earlier turn that nobody has heard yet: this is its first look.
    auto unheardKey = [](const Resolved& r) {
        // In lower case, like the keys stampLogicWrite files under. Both the lookup and the
        // clearing go through here, so the entry that was found is the one removed.
        return text::lowercase(LogicInspector::normalizeTrackRef(r.trackName));
    };
    auto isOutputName = [&](const std::string& name) {
        return isMasterTrackName(name) || LogicInspector::sameTrackName(name, outputName);
    };
    std::vector<std::pair<const Resolved*, Clock::TimePoint>> firstLook;
    // Looked for only when no usable capture was changed this turn, so a report on a fresh change
    // wins. A change made this turn to other tracks does not prevent a first look.
    if (touched.empty() && successCount >= 1 && !state_.unheardChanges.isEmpty()) {
        for (const auto& r : usable)
            if (auto entry =
                    state_.unheardChanges.entry(unheardKey(r), isOutputName(r.trackName), s_.clock.now()))
                firstLook.emplace_back(&r, entry->since);
    }
    if (!touched.empty()) {
        std::vector<std::string> damage;
        bool needsLook = false;
        for (const auto* r : touched) {
            damage.push_back(damageCheckLine(r->trackName, r->snapshot, std::nullopt));
            // Depends on the exact words damageCheckLine writes for a good result. If they are
            // changed there, each check would read as needing a look.
            needsLook = needsLook || !text::contains(damage.back(), "no damage found");
        }
        // Swaps the summary pushed above for the verdict on the change, so nothing may be added to
        // toolsUsed between that push and this line.
        toolsUsed.pop_back();
        toolsUsed.push_back({kTool,
                             needsLook ? "Checked the change: something needs a look."
                                       : "Checked the change for damage: none found.",
                             true, callID});
        if (!untouched.empty())
            damage.push_back("- " + text::join(untouched, ", ") + ": not changed this turn.");
        std::vector<AudioSnapshotStore::Snapshot> after;
        for (const auto* r : touched) after.push_back(r->snapshot);
        auto measured = measuredChangeLines(after, nullptr);
        // The wording follows whether anything was measured, so the text speaks of a comparison
        // only when there are lines to back it.
        lines.push_back(
            std::string(
                "[AFTER A CHANGE] A change landed in Logic this turn. Below: what could be damage, ") +
            (measured.empty() ? ""
                              : "how far the sound moved (measured, the same bars before against after), ") +
            "and what the ear hears now. The ear describes each clip from scratch and cannot compare it with "
            "before" +
            (measured.empty() ? "; no earlier listen covers these bars, so there is no measured comparison "
                                "either."
                              : ": the measurement is the comparison."));
        appendChangeSections(lines, damage, measured, earLines);
        lines.push_back(
            "Use the ear's read to say what the change did and to catch something that went wrong. It does "
            "not prove "
            "the complaint is fixed, and a quality it names that this change was not aimed at is not a new "
            "problem to "
            "chase this turn. Report what landed, then hand the verdict to the user's ears; propose another "
            "move only "
            "if a line above shows damage.");
        afterChange = true;
        // These tracks have now been heard, so a later turn does not present the same change as a
        // first look.
        for (const auto* r : touched) state_.unheardChanges.clear(unheardKey(*r), isOutputName(r->trackName));
    } else if (!firstLook.empty()) {
        std::vector<std::string> damage, names;
        std::vector<AudioSnapshotStore::Snapshot> listed;
        for (const auto& [r, changedAt] : firstLook) {
            damage.push_back(damageCheckLine(r->trackName, r->snapshot, changedAt));
            names.push_back(r->trackName);
            listed.push_back(r->snapshot);
        }
        // Gets the unheard changes as well, so the entries must still be in place here; they are
        // cleared only once the report is written.
        auto measured = measuredChangeLines(listed, &state_.unheardChanges);
        const std::string named = text::join(names, ", ");
        lines.push_back(
            "[FIRST LOOK SINCE A CHANGE] Velmora changed this project in an earlier turn, and this is the "
            "first time " +
            named + (firstLook.size() == 1 ? " has" : " have") +
            " been heard since. Below: what could be damage, " +
            (measured.empty() ? ""
                              : "how far the sound moved (measured, the same bars before the change against "
                                "now), ") +
            "and what the ear hears now. The ear describes each clip from scratch and cannot compare it with "
            "before" +
            (measured.empty() ? "; no listen from before the change covers these bars, so there is no "
                                "measured comparison either."
                              : ": the measurement is the comparison."));
        appendChangeSections(lines, damage, measured, earLines);
        lines.push_back(
            "Answer what the user asked. If they asked whether the change worked, say what it did from " +
            std::string(measured.empty() ? "the ear's read, and put no number on the change: nothing here "
                                           "measured it"
                                         : "the measurement and the ear together") +
            ". Say so plainly when a line above shows damage.");
        for (const auto& [r, changedAt] : firstLook)
            state_.unheardChanges.clear(unheardKey(*r), isOutputName(r->trackName));
        logLine(fmt::format("[analyze_audio] first look since an earlier change: {} ({} measured line(s))",
                            named, measured.size()));
    } else {
        // Nothing changed on these tracks that is still waiting to be heard, so the ear's lines
        // stand alone.
        lines = earLines;
    }
    // Left out whenever the sound changed this turn, even if none of the captured tracks was
    // touched. A first look in a turn without changes does get the peaks.
    if (!changedThisTurn) {
        std::vector<std::string> peaks;
        std::vector<AudioSnapshotStore::Snapshot> captures;
        for (const auto& r : usable) {
            peaks.push_back(ListenPieces::labelOutputTrack(r.trackName, outputName) + " " +
                            ListenPieces::peakText(r.snapshot));
            captures.push_back(r.snapshot);
        }
        // With a peak of -10 dB, the fader at -2 and a target of -6, the meter shows -12. The move
        // is -6 minus -12, so 6 dB up: the fader goes to +4 and the peak to -6.
        lines.push_back(
            "== MEASURED SAMPLE PEAKS (this capture, at Velmora's slot in each chain, BEFORE the fader) "
            "==\n" +
            text::join(peaks, "; ") + overFullScaleNote(captures) +
            "\nWhat the channel meter shows is this figure plus the fader's dB, as long as Velmora is the "
            "last plugin on the strip. For a peak target, move the fader by target minus (this peak plus the "
            "current fader dB); a group or output track peaks from the sum of what feeds it, so set the "
            "tracks first and measure the group again.");
    }

    json::Json output = json::Json::object();
    // One analyzed track is enough for "ok"; the counts below tell a partial run from a full one.
    output["status"] = successCount >= 1 ? "ok" : "error";
    output["text"] = text::join(lines, "\n");
    output["totalCostCents"] = finiteOrZero(reply->totalCostCents);
    output["successCount"] = successCount;
    output["failureCount"] = failureCount;
    if (afterChange) output["after_change"] = true;
    if (relistenNote) output["note"] = *relistenNote;

    std::vector<AgentToolOutputPayload::ImageAttachment> images;
    for (const auto& r : usable) {
        // The limit counts images attached, not tracks looked at, so a track without a spectrogram
        // uses up no place. The order is that of the usable captures.
        if (images.size() >= 12) break;
        auto it = spectrograms.find(text::lowercase(r.trackName));
        if (it == spectrograms.end()) continue;
        images.push_back(
            {"Spectrogram \u2014 " + r.trackName, "data:image/jpeg;base64," + encodeBase64(it->second)});
    }
    AgentToolOutputPayload payload{callID, writeObject(output), std::nullopt};
    if (!images.empty()) payload.additionalImageAttachments = std::move(images);
    return payload;
}

}  // namespace velmora
