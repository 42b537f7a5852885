/*
 * Follows the posts of plug-in instances to tell when playback starts and ends, and cuts a segment
 * from the stored audio when it ends. ingest keeps the playing state, movement times and bar
 * samples; finalizeNow then picks a window with chooseWindow, has the store cut it and hands the
 * segment to onSegment_. This state is used inside executor_, but the audibility report is fetched
 * outside it: a step that needs one returns empty and withReport runs it again. setLogicRunning
 * only stores a flag, which later steps apply through catchUpOnLogic.
 */
#include "capture/PassiveCaptureTracker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/Log.hpp"

namespace velmora {

namespace {
// Half the minimum, so that subtracting it from the current time does not overflow the duration.
constexpr Clock::TimePoint kDistantPast{Clock::Duration::min() / 2};
}

PassiveCaptureTracker::PassiveCaptureTracker(Clock& clock, AudioSnapshotStore& store,
                                             PluginTransportWitness& witness,
                                             AudibilityReportProvider audibilityReportProvider)
    : clock_(clock),
      store_(store),
      witness_(witness),
      audibilityReportProvider_(std::move(audibilityReportProvider)),
      lastPlayingPushAt_(kDistantPast),
      lastPpqMovementAt_(kDistantPast) {}

void PassiveCaptureTracker::setOnSegment(SegmentHandler handler) {
    executor_.sync([&] { onSegment_ = std::move(handler); });
}

void PassiveCaptureTracker::setOnLiveUpdate(LiveUpdateHandler handler) {
    executor_.sync([&] { onLiveUpdate_ = std::move(handler); });
}

// Runs the step without a report first, and fetches one outside executor_ only if the step returns
// empty. The step then starts over, and other calls may have changed the state in between. A step
// must therefore return empty before making changes it cannot repeat, and must give a value once
// it has a report, or the loop does not end. Without a provider an empty report is used.
template <class Step>
auto PassiveCaptureTracker::withReport(Step step) {
    std::optional<AudibilityReport> report;
    for (;;) {
        auto done = executor_.sync([&] { return step(report ? &*report : nullptr); });
        if (done) return std::move(*done);
        report = audibilityReportProvider_ ? audibilityReportProvider_() : AudibilityReport::empty();
    }
}

// Tells whether ending now would leave a window to cut, and so whether a report is needed.
// Stretches that are too short end without fetching one.
bool PassiveCaptureTracker::endingCuts(Clock::TimePoint stoppedAt) const {
    return playing_ && segmentStartedAt_ && chooseWindow(*segmentStartedAt_, barSamples_, stoppedAt);
}

// Returns false when a report is needed first. logicRunning_ is then still unchanged, so the
// second run sees the same change again. A segment cut short by Logic stopping ends at the last
// playing post, not at the time the change is noticed.
bool PassiveCaptureTracker::catchUpOnLogic(const AudibilityReport* report) {
    const bool running = logicRunningSet_.load();
    if (running == logicRunning_) return true;
    if (!running && playing_) {
        if (!report && endingCuts(lastPlayingPushAt_)) return false;
        finalizeNow(lastPlayingPushAt_, report);
    }
    logicRunning_ = running;
    return true;
}

// Does not enter executor_, so the caller does not wait for a running step. The segment ends only
// when applyLogicRunning or another step catches up.
void PassiveCaptureTracker::setLogicRunning(bool running) {
    logicRunningSet_.store(running);
}

void PassiveCaptureTracker::applyLogicRunning() {
    withReport([&](const AudibilityReport* report) -> std::optional<bool> {
        if (!catchUpOnLogic(report)) return std::nullopt;
        return true;
    });
}

// Catches up on Logic first, so this query can itself end and deliver a segment.
bool PassiveCaptureTracker::isCapturing() {
    return withReport([&](const AudibilityReport* report) -> std::optional<bool> {
        if (!catchUpOnLogic(report)) return std::nullopt;
        return playing_;
    });
}

void PassiveCaptureTracker::publishLive(const std::optional<PassiveCaptureLiveState>& state) {
    if (onLiveUpdate_) onLiveUpdate_(state);
}

void PassiveCaptureTracker::ingest(const std::string& instanceID, bool isMaster,
                                   std::optional<bool> isPlaying, std::optional<int> bar,
                                   std::optional<double> ppq, bool hasTimelineInfo) {
    // A song position that is not a finite number counts as none.
    const bool hasPosition = ppq && std::isfinite(*ppq);
    const double position = hasPosition ? *ppq : 0.0;
    withReport([&](const AudibilityReport* report) -> std::optional<bool> {
        if (!catchUpOnLogic(report)) return std::nullopt;
        const Clock::TimePoint now = clock_.now();
        const bool reportsPlaying = isPlaying.value_or(false) && logicRunning_;
        const bool followsPosition = reportsPlaying && hasPosition;

        // What this post tells, worked out before anything changes.
        const auto previous = lastPpqByInstance_.find(instanceID);
        const bool hadPrevious = followsPosition && previous != lastPpqByInstance_.end();
        // Each instance is compared with its own last position, so differences between instances
        // do not pass for movement.
        const bool moved = hadPrevious && std::abs(position - previous->second) > kMovementEpsilonPpq;
        // The first position of an instance has nothing to be compared with and renews the
        // movement time, though witness_ is told of measured movement only.
        const Clock::TimePoint movedAt =
            followsPosition && (moved || !hadPrevious) ? now : lastPpqMovementAt_;
        // Without the test for position data, playing posts that carry no position would count as
        // frozen at once, because the movement time starts in the far past.
        const bool still = (hasPpqData_ || followsPosition) && now - movedAt > Clock::seconds(kStillSeconds);
        std::optional<Clock::TimePoint> endsAt;
        // A post that says "not playing" ends nothing until kStillSeconds have passed since the
        // last playing post, so one silent instance does not end a stretch that others still
        // report.
        if (reportsPlaying && still)
            endsAt = movedAt;
        else if (!reportsPlaying && now - lastPlayingPushAt_ > Clock::seconds(kStillSeconds))
            endsAt = lastPlayingPushAt_;
        // This must come before the updates below. The step runs again with the report, and if the
        // position were already stored, the second run would compare it with itself and see no
        // movement.
        if (endsAt && !report && endingCuts(*endsAt)) return std::nullopt;

        witness_.recordPost(clock_.now(), moved);
        if (followsPosition) {
            lastPpqByInstance_[instanceID] = position;
            lastPpqMovementAt_ = movedAt;
            hasPpqData_ = true;
        }

        if (reportsPlaying && !still) {
            if (!playing_) {
                playing_ = true;
                segmentStartedAt_ = now;
                barSourceID_.reset();
                barSourceIsMaster_ = false;
                barSamples_.clear();
            }
            lastPlayingPushAt_ = now;
            // A post without a bar still keeps the segment alive through lastPlayingPushAt_; it
            // only adds no bar sample.
            if (!hasTimelineInfo || !bar) return true;

            // Bars come from one instance at a time. A master takes over from a source that is not
            // one, and the samples so far are dropped so that bars from two sources do not mix.
            if (!barSourceID_) {
                barSourceID_ = instanceID;
                barSourceIsMaster_ = isMaster;
            } else if (isMaster && !barSourceIsMaster_ && *barSourceID_ != instanceID) {
                barSourceID_ = instanceID;
                barSourceIsMaster_ = true;
                barSamples_.clear();
            }
            if (*barSourceID_ != instanceID) return true;

            if (!barSamples_.empty() && *bar < barSamples_.back().bar) {
                // The playhead went back: a new stretch of playback starts here.
                segmentStartedAt_ = now;
                barSamples_.clear();
            }
            // Only a change of bar adds a sample, so each sample holds the time of the first post
            // seen in that bar.
            if (barSamples_.empty() || barSamples_.back().bar != *bar) {
                // Dropping the older half at once avoids shifting the vector on each new bar. The
                // start bar shown live then moves up to the oldest sample kept.
                if (barSamples_.size() >= kMaxBarSamples)
                    barSamples_.erase(barSamples_.begin(), barSamples_.begin() + kMaxBarSamples / 2);
                barSamples_.push_back({now, *bar});
                publishLive(
                    PassiveCaptureLiveState{barSamples_.front().bar, *bar, segmentStartedAt_.value_or(now)});
            }
            return true;
        }
        // Playing but frozen, the transport stopped where the position last moved; or the posts say
        // it no longer plays.
        if (endsAt) finalizeNow(*endsAt, report);
        return true;
    });
}

// Returns nothing for a stretch shorter than kMinSegmentSeconds. A longer one is limited to its
// last kMaxWindowSeconds.
std::optional<PassiveCaptureTracker::Window> PassiveCaptureTracker::chooseWindow(
    Clock::TimePoint startedAt, const std::vector<BarSample>& samples, Clock::TimePoint end) {
    const Clock::Duration elapsed = end - startedAt;
    if (elapsed < Clock::seconds(kMinSegmentSeconds)) return std::nullopt;
    const Clock::Duration length = std::min(elapsed, Clock::seconds(kMaxWindowSeconds));
    const Clock::TimePoint cutoff = end - length;
    Window window;
    window.durationSeconds = Clock::toSeconds(length);
    if (!samples.empty()) {
        // Looks for the bar that was playing at the cutoff. With bars 1, 2 and 3 sampled at 0, 2
        // and 4 seconds and a cutoff at 3, the search from the back stops at bar 2. If all samples
        // are later than the cutoff, the first one is used.
        auto atOrBefore = std::find_if(samples.rbegin(), samples.rend(),
                                       [&](const BarSample& s) { return s.at <= cutoff; });
        window.startBar = atOrBefore != samples.rend() ? atOrBefore->bar : samples.front().bar;
        window.endBar = samples.back().bar;
    }
    return window;
}

PassiveCaptureTracker::Cut PassiveCaptureTracker::cutWindow(const Window& window, Clock::TimePoint end,
                                                            const AudibilityReport* report) {
    const AudibilityReport none = AudibilityReport::empty();
    if (!report) report = &none;
    Cut cut;
    cut.window = window;
    cut.tracks = store_
                     .finalizePassiveSegment(window.durationSeconds, end, window.startBar.value_or(0),
                                             report->inaudible)
                     .tracks;
    cut.notes = report->notes;
    return cut;
}

// Runs inside an executor_ step. When there is nothing to deliver, an empty live state is
// published; otherwise onSegment_ receives the segment.
void PassiveCaptureTracker::finalizeNow(Clock::TimePoint stoppedAt, const AudibilityReport* report) {
    if (!playing_) return;
    playing_ = false;
    // Take the segment's fields and clear them before anything else, so that nothing the cut does
    // can reach (or wipe) a segment that starts after this one.
    const std::optional<Clock::TimePoint> startedAt = segmentStartedAt_;
    const std::vector<BarSample> samples = std::move(barSamples_);
    segmentStartedAt_.reset();
    barSourceID_.reset();
    barSamples_.clear();

    if (!startedAt) {
        publishLive(std::nullopt);
        return;
    }
    auto window = chooseWindow(*startedAt, samples, stoppedAt);
    if (!window) {
        publishLive(std::nullopt);
        return;
    }
    Cut cut = cutWindow(*window, stoppedAt, report);
    if (cut.tracks.empty()) {
        publishLive(std::nullopt);
        return;
    }
    PassiveCaptureSegment segment{window->startBar, window->endBar,        window->durationSeconds,
                                  stoppedAt,        std::move(cut.tracks), std::move(cut.notes)};
    logTagged("passive-capture", fmt::format("finalized {} — {} tracks, {:.1f}s",
                                             segment.barRangeLabel().value_or("(no bar info)"),
                                             segment.tracks.size(), segment.durationSeconds));
    if (onSegment_) onSegment_(segment);
}

// Copies the stretch now playing without ending it, so the same audio can be delivered again when
// playback stops. The outer optional asks withReport for a report, while an empty inner one is a
// final answer that there is nothing to take.
std::optional<PassiveCaptureSegment> PassiveCaptureTracker::snapshotInFlight() {
    using Taken = std::optional<PassiveCaptureSegment>;
    return withReport([&](const AudibilityReport* report) -> std::optional<Taken> {
        if (!catchUpOnLogic(report)) return std::nullopt;
        if (!playing_ || !segmentStartedAt_) return Taken();
        // Read anew on each run, so the window ends after the report was fetched.
        const Clock::TimePoint now = clock_.now();
        auto window = chooseWindow(*segmentStartedAt_, barSamples_, now);
        if (!window) return Taken();
        // Checked after the window, so that no report is fetched when there is nothing to cut.
        if (!report) return std::nullopt;
        Cut cut = cutWindow(*window, now, report);
        if (cut.tracks.empty()) return Taken();
        PassiveCaptureSegment segment{window->startBar,        window->endBar,
                                      window->durationSeconds, now,
                                      std::move(cut.tracks),   std::move(cut.notes)};
        logTagged("passive-capture",
                  fmt::format("in-flight snapshot {} — {} tracks, {:.1f}s (transport still running)",
                              segment.barRangeLabel().value_or("(no bar info)"), segment.tracks.size(),
                              segment.durationSeconds));
        return Taken(std::move(segment));
    });
}

}  // namespace velmora
