#include "capture/PassiveCaptureTracker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/Log.hpp"

namespace velmora {

namespace {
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

bool PassiveCaptureTracker::isCapturing() {
    return executor_.sync([&] { return playing_; });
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
    executor_.sync([&] {
        const Clock::TimePoint now = clock_.now();
        const bool reportsPlaying = isPlaying.value_or(false) && logicRunning_;

        if (reportsPlaying && hasPosition) {
            auto previous = lastPpqByInstance_.find(instanceID);
            const bool hadPrevious = previous != lastPpqByInstance_.end();
            const bool moved = hadPrevious && std::abs(position - previous->second) > kMovementEpsilonPpq;
            witness_.recordPost(clock_.now(), moved);
            lastPpqByInstance_[instanceID] = position;
            if (moved || !hadPrevious) lastPpqMovementAt_ = now;
            hasPpqData_ = true;
        } else {
            witness_.recordPost(clock_.now(), false);
        }

        const bool still = hasPpqData_ && now - lastPpqMovementAt_ > Clock::seconds(kStillSeconds);

        if (reportsPlaying && !still) {
            if (!playing_) {
                playing_ = true;
                segmentStartedAt_ = now;
                barSourceID_.reset();
                barSourceIsMaster_ = false;
                barSamples_.clear();
            }
            lastPlayingPushAt_ = now;
            if (!hasTimelineInfo || !bar) return;

            if (!barSourceID_) {
                barSourceID_ = instanceID;
                barSourceIsMaster_ = isMaster;
            } else if (isMaster && !barSourceIsMaster_ && *barSourceID_ != instanceID) {
                barSourceID_ = instanceID;
                barSourceIsMaster_ = true;
                barSamples_.clear();
            }
            if (*barSourceID_ != instanceID) return;

            if (!barSamples_.empty() && *bar < barSamples_.back().bar) {
                // The playhead went back: a new stretch of playback starts here.
                segmentStartedAt_ = now;
                barSamples_.clear();
            }
            if (barSamples_.empty() || barSamples_.back().bar != *bar) {
                if (barSamples_.size() >= kMaxBarSamples)
                    barSamples_.erase(barSamples_.begin(), barSamples_.begin() + kMaxBarSamples / 2);
                barSamples_.push_back({now, *bar});
                publishLive(
                    PassiveCaptureLiveState{barSamples_.front().bar, *bar, segmentStartedAt_.value_or(now)});
            }
            return;
        }
        if (reportsPlaying && still) {
            // Playing but frozen: the transport stopped where the position last moved.
            finalizeNow(lastPpqMovementAt_);
            return;
        }
        if (playing_ && now - lastPlayingPushAt_ > Clock::seconds(kStillSeconds))
            finalizeNow(lastPlayingPushAt_);
    });
}

std::optional<PassiveCaptureTracker::Window> PassiveCaptureTracker::chooseWindow(
    Clock::TimePoint startedAt, const std::vector<BarSample>& samples, Clock::TimePoint end) {
    const Clock::Duration elapsed = end - startedAt;
    if (elapsed < Clock::seconds(kMinSegmentSeconds)) return std::nullopt;
    const Clock::Duration length = std::min(elapsed, Clock::seconds(kMaxWindowSeconds));
    const Clock::TimePoint cutoff = end - length;
    Window window;
    window.durationSeconds = Clock::toSeconds(length);
    if (!samples.empty()) {
        auto atOrBefore = std::find_if(samples.rbegin(), samples.rend(),
                                       [&](const BarSample& s) { return s.at <= cutoff; });
        window.startBar = atOrBefore != samples.rend() ? atOrBefore->bar : samples.front().bar;
        window.endBar = samples.back().bar;
    }
    return window;
}

PassiveCaptureTracker::Cut PassiveCaptureTracker::cutWindow(const Window& window, Clock::TimePoint end) {
    Cut cut;
    cut.window = window;
    AudibilityReport report =
        audibilityReportProvider_ ? audibilityReportProvider_() : AudibilityReport::empty();
    cut.tracks = store_.finalizePassiveSegment(window.durationSeconds, end, window.startBar.value_or(0),
                                               report.inaudible);
    cut.notes = std::move(report.notes);
    return cut;
}

void PassiveCaptureTracker::finalizeNow(Clock::TimePoint stoppedAt) {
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
    Cut cut = cutWindow(*window, stoppedAt);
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

void PassiveCaptureTracker::setLogicRunning(bool running) {
    executor_.sync([&] {
        logicRunning_ = running;
        if (!running && playing_) finalizeNow(lastPlayingPushAt_);
    });
}

std::optional<PassiveCaptureSegment> PassiveCaptureTracker::snapshotInFlight() {
    return executor_.sync([&]() -> std::optional<PassiveCaptureSegment> {
        if (!playing_ || !segmentStartedAt_) return std::nullopt;
        const Clock::TimePoint now = clock_.now();
        auto window = chooseWindow(*segmentStartedAt_, barSamples_, now);
        if (!window) return std::nullopt;
        Cut cut = cutWindow(*window, now);
        if (cut.tracks.empty()) return std::nullopt;
        PassiveCaptureSegment segment{window->startBar,        window->endBar,
                                      window->durationSeconds, now,
                                      std::move(cut.tracks),   std::move(cut.notes)};
        logTagged("passive-capture",
                  fmt::format("in-flight snapshot {} — {} tracks, {:.1f}s (transport still running)",
                              segment.barRangeLabel().value_or("(no bar info)"), segment.tracks.size(),
                              segment.durationSeconds));
        return segment;
    });
}

}  // namespace velmora
