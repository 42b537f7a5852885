/*
 * Turns audio captures into the sentences that tell the model what a change did to the sound. One
 * part checks a single capture for silence, a level drop or a full-scale peak, another warns about
 * captures over full scale, and the longest compares listens from before and after the last sound
 * change. They share the snapshot store, whose captures carry a time, bar and origin that decide
 * what may be compared. In the longest part the output track is measured first, because its result
 * sets how strictly the tracks are matched and how the closing advice is worded.
 */
#include <fmt/format.h>

#include <cmath>

#include "audio/ChangeMeasure.hpp"
#include "base/Difference.hpp"
#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "chat/ListenPieces.hpp"
#include "logic/MasterTrackName.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

// The peak of an earlier capture for the level comparison: its true peak, else its clip peak.
double earlierPeak(const AudioSnapshotStore::Snapshot& e) {
    if (e.truePeakDbfs) return *e.truePeakDbfs;
    // Widened to int so that the magnitude of the lowest 16-bit sample, 32768, fits.
    int m = 0;
    for (std::size_t i = 0; i < e.sampleCount(); ++i)
        m = std::max(m, std::abs(static_cast<int>(e.sample(i))));
    // All-zero samples have no logarithm, so -180 stands for silence.
    if (m == 0) return -180;
    // A largest sample of 16384 is half of full scale, about -6.0 dB; the capture's own offset is
    // then added.
    return 20 * std::log10(m / 32768.0) + e.levelOffsetDb;
}

}  // namespace

// Builds one line for a track: its peak, then any findings, a note that the peak is not new, or an
// all-clear. Given changedAt, the earlier capture must predate the change; without it, the capture
// must merely be older than this one.
std::string ChatToolExecutor::damageCheckLine(const std::string& trackName,
                                              const AudioSnapshotStore::Snapshot& snapshot,
                                              std::optional<Clock::TimePoint> changedAt) {
    const double p = ListenPieces::capturePeakDbfs(snapshot);
    const auto reference = changedAt.value_or(snapshot.capturedAt);
    std::optional<AudioSnapshotStore::Snapshot> earlier;
    if (readTools.audioSnapshots) {
        // The search stops at the first capture older than the reference, so the store's order
        // decides which one is used.
        for (const auto& s : readTools.audioSnapshots->snapshots(trackName)) {
            if (s.capturedAt < reference) {
                earlier = s;
                break;
            }
        }
    }
    // With a known change time, both captures must be listens from the same bar, since other bars
    // can differ in level without any change. Without one this is true even when no earlier
    // capture exists, which is why the tests below also check earlier.
    const bool comparable =
        !changedAt || (snapshot.origin == SnapshotOrigin::Listen && snapshot.bar >= 1 && earlier &&
                       earlier->origin == SnapshotOrigin::Listen && earlier->bar == snapshot.bar);
    std::vector<std::string> findings;
    std::string note;
    // Below -80 dBFS counts as no signal and skips the level and clipping tests. Only a comparable
    // capture lets the text point at the change; otherwise the track may simply not play here.
    if (p < -80) {
        findings.push_back(
            comparable ? "NO SIGNAL reached this track: check whether the change muted or bypassed something"
                       : "NO SIGNAL reached this track at these bars: either it is not playing here, or "
                         "the change muted or bypassed something. Listen where it plays before saying "
                         "which");
    } else {
        // Covers -80 to -55 dBFS. The drop test still runs, so a peak of -60 that was -12 before
        // gives both findings.
        if (p < -55)
            findings.push_back(
                "next to silent at these bars, so this listen did not hear the change: the track is not "
                "playing here, or something is muting it. Listen again where it plays before saying "
                "anything about the result");
        // Filled under the same condition that guards each later use of *q.
        std::optional<double> q;
        if (comparable && earlier) {
            q = earlierPeak(*earlier);
            // An earlier capture at or below -80 was silent itself and cannot show a drop. A peak
            // of -17 after one of -10 is reported as a drop of 7 dB.
            if (*q > -80 && difference::signedAtLeast(*q, p, 6))
                findings.push_back(
                    fmt::format("LEVEL DROPPED {:.0f} dB (peak {:.1f} dBFS, was {:.1f} before the change): "
                                "the user will hear this as "
                                "the track going quiet. Say the drop plainly and offer Make Up or the fader "
                                "in the same reply; "
                                "never report it as applied without that",
                                *q - p, p, *q));
        }
        if (p > -0.3) {
            if (comparable && earlier) {
                // A track that already peaked above -0.3 dBFS gets a note instead of a finding, so
                // the change is not blamed for it.
                if (*q > -0.3) {
                    note = fmt::format(
                        " It already peaked at {:.1f} dBFS before this change (pre-fader capture), so "
                        "this is not new.",
                        *q);
                    auto& logic = s_.logicInspector;
                    auto window = logic.findMainWindow();
                    const std::string outputName =
                        window ? logic.outputTrackName(*window) : logic.outputTrackName();
                    // Full scale matters more on the output, so the note is extended when the
                    // track has a master name or is the output track Logic reports.
                    if (isMasterTrackName(trackName) || LogicInspector::sameTrackName(trackName, outputName))
                        note +=
                            " On the output that means the mix is touching full scale at these bars. When "
                            "the "
                            "user's ask is about peaking, clipping, distortion, loudness or mastering, say "
                            "so in "
                            "one line: it is the first thing to bring down, and nothing in this turn has "
                            "fixed it.";
                } else {
                    findings.push_back(
                        fmt::format("peaks at {:.1f} dBFS, up from {:.1f} before the change: the change may "
                                    "be clipping it",
                                    p, *q));
                }
            } else if (!changedAt) {
                findings.push_back(fmt::format(
                    "peaks at {:.1f} dBFS: the change may be clipping it (no earlier capture to compare)",
                    p));
            } else {
                findings.push_back(
                    fmt::format("peaks at {:.1f} dBFS, at full scale: no listen to these bars from before "
                                "the change says whether the change did it",
                                p));
            }
        }
    }
    std::string rest;
    // Findings take precedence. The note is used only without any, and the all-clear only when
    // both are empty.
    if (!findings.empty()) {
        rest = text::join(findings, "; ");
    } else if (note.empty()) {
        rest = "Signal present, no clipping: no damage found.";
    } else {
        rest = "Signal present, nothing new from this change." + note;
    }
    return "- " + trackName + ": peak " + ListenPieces::peakText(snapshot) + ". " + rest;
}

// Returns an empty string unless some capture is over full scale or flat at the ceiling. The two
// cases are tracked apart because only the second adds the warning that the real peak is unknown.
std::string ChatToolExecutor::overFullScaleNote(const std::vector<AudioSnapshotStore::Snapshot>& captures) {
    // Applies only to a capture with no true peak and no level offset; with either one the level
    // is not judged from the samples touching the ceiling.
    auto hitsCeiling = [](const AudioSnapshotStore::Snapshot& s) {
        return !s.truePeakDbfs && s.levelOffsetDb == 0 && ListenPieces::reachesCeiling(s.pcm);
    };
    const bool ceiling = std::any_of(captures.begin(), captures.end(), hitsCeiling);
    bool over = false;
    for (const auto& s : captures) {
        // A capture at the ceiling is already counted by the other flag, and its measured peak is
        // not the real one.
        if (!s.truePeakDbfs && hitsCeiling(s)) continue;
        // Skips a capture whose clip peak is -180, the figure earlierPeak gives for all-zero
        // samples.
        if (!s.truePeakDbfs && s.clipPeakDbfs() == -180) continue;
        // The 0.05 dB margin lets a peak that prints as 0.0 pass: 0.03 does not count, 0.10 does.
        if (ListenPieces::capturePeakDbfs(s) > 0.05) {
            over = true;
            break;
        }
    }
    if (!over && !ceiling) return "";
    std::string note =
        "\nA track at or over 0.0 dBFS is running past full scale before its fader. Inside Logic a channel "
        "can do that "
        "without clipping, but every plugin after that point is being driven harder than its meters suggest, "
        "and the "
        "output track clips for real once what leaves it is over 0.";
    if (ceiling)
        note +=
            " For a track marked AT OR OVER the real peak is unknown, so the fader arithmetic below does not "
            "hold "
            "for it: do not quote a headroom or channel-meter figure for it and do not call its level safe. "
            "Its "
            "capture is flat-topped at the ceiling too, so harshness or distortion the ear describes on it "
            "can come "
            "from the capture as well as from the track.";
    note +=
        " When the user asks whether the levels are okay, or about loudness, clipping or distortion, this is "
        "the "
        "first thing to tell them, by track name.";
    return note;
}

// Pairs each capture made since the last sound change with an earlier listen to the same bar and
// writes the measured difference. Advice follows on how strongly to word the result, then verdicts
// on qualities the user asked about before. An empty list means nothing could be measured.
std::vector<std::string> ChatToolExecutor::measuredChangeLines(
    const std::vector<AudioSnapshotStore::Snapshot>& touched, const UnheardChanges* unheard) {
    if (!state_.lastSoundChangeAt || !readTools.audioSnapshots) return {};
    auto& store = *readTools.audioSnapshots;
    const auto since = *state_.lastSoundChangeAt;
    auto& logic = s_.logicInspector;
    auto window = logic.findMainWindow();
    const std::string outputName = window ? logic.outputTrackName(*window) : logic.outputTrackName();
    auto isOutput = [&](const AudioSnapshotStore::Snapshot& s) {
        return text::equalsIgnoringCase(text::trimSpaces(s.trackName), text::trimSpaces(outputName));
    };

    std::vector<AudioSnapshotStore::Snapshot> fresh;
    for (const auto& s : touched)
        if (s.capturedAt >= since) fresh.push_back(s);
    // If the touched captures hold none of the output, the store's first one for it is added,
    // provided it is no older than the change. Without it there is no full-mix figure to set the
    // tracks against.
    if (std::none_of(fresh.begin(), fresh.end(), isOutput)) {
        auto outputs = store.snapshots(outputName);
        if (!outputs.empty() && outputs.front().capturedAt >= since) fresh.push_back(outputs.front());
    }
    // Output captures must come first: the loop below needs mixPair before it picks a track's
    // threshold. The stable form keeps the other captures in their given order.
    std::stable_partition(fresh.begin(), fresh.end(), isOutput);

    const auto now = s_.clock.now();
    auto keyOf = [](const AudioSnapshotStore::Snapshot& s) {
        return text::lowercase(LogicInspector::normalizeTrackRef(s.trackName));
    };
    std::vector<std::string> lines, mixerOnly;
    std::vector<ChangeMeasure::Result> trackResults;
    std::map<std::string, ChangeMeasure::Result> results;
    std::optional<ChangeMeasure::Result> mixResult;
    std::optional<std::pair<AudioSnapshotStore::Snapshot, AudioSnapshotStore::Snapshot>> mixPair;
    for (const auto& capture : fresh) {
        const bool output = isOutput(capture);
        const std::string key = keyOf(capture);
        // A change filed in an earlier turn says itself whether it shaped the tone, and since when
        // the track has not been heard; one of this turn is known from this turn's writes.
        std::optional<UnheardChanges::Entry> entry;
        if (unheard) {
            const bool unheardOutput = isMasterTrackName(capture.trackName) ||
                                       LogicInspector::sameTrackName(capture.trackName, outputName);
            if (auto k = unheard->key(key, unheardOutput)) {
                const auto& found = unheard->entries.at(*k);
                // An entry older than kLifetime is ignored, and the capture is then judged by this
                // turn's writes.
                if (now - found.since <= UnheardChanges::kLifetime) entry = found;
            }
        }
        bool toneShaped = false;
        if (entry) {
            toneShaped = entry->toneShaped;
        } else {
            for (const auto& w : state_.toneShapedThisTurn)
                toneShaped = toneShaped || ListenPieces::containsNameOrShortening({key}, text::lowercase(w));
        }
        // A track with only mixer moves would show no difference in its own clip, so it is listed
        // by name instead of measured. The output is measured in either case.
        if (!output && !toneShaped) {
            mixerOnly.push_back(capture.trackName);
            continue;
        }
        // For a change from an earlier turn the comparison reaches back to before that change, not
        // just before the latest one.
        const auto changedAt = entry ? entry->since : since;
        std::optional<AudioSnapshotStore::Snapshot> before;
        for (const auto& s : store.snapshots(capture.trackName)) {
            if (s.capturedAt < changedAt && s.bar == capture.bar && s.origin == SnapshotOrigin::Listen) {
                before = s;
                break;
            }
        }
        if (!before) {
            logLine("[change-measure] " + capture.trackName + ": no earlier listen from bar " +
                    std::to_string(capture.bar));
            continue;
        }
        // The output must match at 0.65 and a track normally at 0.5. When a track's two captures
        // come from the same passes as the mix pair, the threshold is 0, since the mix has already
        // shown that those passes can be compared.
        const double threshold = output ? 0.65
                                 : mixPair && ChangeMeasure::samePass(*before, mixPair->first) &&
                                         ChangeMeasure::samePass(capture, mixPair->second)
                                     ? 0.0
                                     : 0.5;
        auto result = ChangeMeasure::compare(*before, capture, threshold);
        if (!result) {
            // Rounds down to whole two-byte samples, so 1001 bytes become 1000. This alignment
            // only supplies the likeness figure for the log.
            const std::size_t bytes = std::min(before->pcm.size(), capture.pcm.size()) / 2 * 2;
            auto alike =
                ChangeMeasure::alignment(std::span(before->pcm.data(), bytes),
                                         std::span(capture.pcm.data(), bytes), capture.sampleRate, 0.5);
            logLine(fmt::format(
                "[change-measure] {} bar {}: not compared ({:.1f} s against {:.1f} s, alike {:.2f})",
                capture.trackName, capture.bar, before->durationSeconds, capture.durationSeconds,
                alike.alike));
            // A mix that cannot be compared ends the whole report, while a track that cannot is
            // merely skipped.
            if (output) return {};
            continue;
        }
        if (output) {
            lines.push_back(
                ChangeMeasure::line(capture.trackName + " (the full mix)", *result, capture.bar, 1));
            mixResult = *result;
            mixPair = std::pair{*before, capture};
        } else {
            lines.push_back(ChangeMeasure::line(capture.trackName, *result, capture.bar, 3));
            trackResults.push_back(*result);
            // Kept by normalised name for the verdicts at the end; a later capture with the same
            // key replaces the earlier result.
            results[key] = *result;
        }
    }
    // Mixer moves alone give no report, because the line about them refers to a full-mix line.
    if (lines.empty()) return {};
    if (!mixerOnly.empty())
        lines.push_back(
            "- " + text::join(mixerOnly, ", ") +
            ": moved at the mixer (fader, pan, send or output). That does not show in the track's own clip, "
            "which is taken before the fader; the size of the move is the figure you set, and the full-mix "
            "line is where it shows.");
    // The largest move in either direction, over the level and each band: a level change of -1 dB
    // with one band up 4 dB gives 4.
    auto biggestOf = [](const ChangeMeasure::Result& r) {
        double b = std::abs(r.levelDb);
        for (const auto& band : r.bands) b = std::max(b, std::abs(band.deltaDb));
        return b;
    };
    bool mixMoved = false;
    if (mixResult) {
        auto big = mixResult->biggest();
        // The mix counts as moved from 1 dB, by its level or its biggest band. If biggest() gives
        // nothing, the level alone decides: 0.4 dB is not a move, 1.2 dB is.
        mixMoved = std::max(std::abs(mixResult->levelDb),
                            big ? std::abs(big->deltaDb) : std::abs(mixResult->levelDb)) >= 1;
    }
    // A track needs a move of 3 dB, against 1 dB for the mix.
    const bool trackMoved = std::any_of(trackResults.begin(), trackResults.end(),
                                        [&](const auto& r) { return biggestOf(r) >= 3; });
    if (!trackResults.empty()) {
        // Without a mix result there is no ground for calling the change subtle, so the wording
        // rests on the track figures.
        if (!mixResult || mixMoved) {
            lines.push_back(
                "Describe the change by what moved above; these figures are measured, the settings are not "
                "what the user hears.");
        } else if (trackMoved) {
            lines.push_back(
                "The track moved as shown, but in the full mix the difference is within what two listens to "
                "the same bars differ by: in context this is a subtle change. Describe it as what it did to "
                "the track, not as a change to the mix.");
        } else {
            lines.push_back(
                "Neither the track nor the full mix moved by more than two listens to the same untouched "
                "bars "
                "differ. This was a very small move and the user may well hear nothing. Say that plainly: "
                "call it subtle, do not say it opened up, cleared, tightened or fixed anything, and say you "
                "can push the same move further if they want to hear it.");
        }
    } else if (mixMoved) {
        lines.push_back("Describe the change by what moved in the full mix above.");
    } else {
        lines.push_back(
            "In the full mix at these bars the difference is within what two listens to the same bars "
            "differ by. Say what you moved and by how much, and leave whether it is enough to the user's "
            "ears.");
    }

    // If the user asked about this quality in a study less than an hour ago, compare with that
    // study's reading even when the track's own clip wasn't comparable.
    auto asks = state_.rememberedAsks.find(state_.currentThreadID);
    // With no remembered questions for this thread, the measured lines are the whole answer.
    if (asks == state_.rememberedAsks.end()) return lines;
    for (const auto& capture : fresh) {
        if (isOutput(capture)) continue;
        const std::string key = keyOf(capture);
        const ChatToolExecutorState::RememberedAsk* ask = nullptr;
        // The stored name may be a shortened form of the track's name; the first match is used.
        for (const auto& [stored, remembered] : asks->second) {
            if (ListenPieces::containsNameOrShortening({key}, stored)) {
                ask = &remembered;
                break;
            }
        }
        // The question must be under an hour old and must come before the capture, or the capture
        // could not show what changed since. One asked 20 minutes ago with a capture from 5
        // minutes ago qualifies.
        if (!ask || now - ask->at >= Clock::seconds(3600) || !(ask->at < capture.capturedAt)) continue;
        // A capture is known by its name alone: while several tracks carry it, it may be another
        // copy's than the one the ask was made on.
        if (nameOnSeveralTracks(capture.trackName)) continue;
        const auto targets = ask->targets;
        const auto before = ask->reading;
        // A new reading to set against the one stored with the question. If none can be had, the
        // verdict is still written from the remaining figures.
        auto fresher = askReading(capture.trackName, state_.currentThreadID, std::nullopt, std::nullopt);
        std::optional<ChangeMeasure::Result> trackResult;
        // Stays empty for a track that was listed as a mixer move or could not be compared; the
        // mix result and the readings are still passed on.
        if (auto r = results.find(key); r != results.end()) trackResult = r->second;
        for (auto& line : AskMeasure::verdictLines(
                 capture.trackName, targets, trackResult, mixResult, before,
                 fresher ? std::optional<AskMeasure::Reading>(fresher->reading) : std::nullopt))
            lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace velmora
