#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/SerialExecutor.hpp"
#include "capture/AudibilityReport.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "capture/PassiveCaptureSegment.hpp"
#include "logic/PluginTransportWitness.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// Follows transport state and song position from the companion posts to detect when the user
// starts and stops playing. While playing it tracks the bars; on stop it asks the snapshot store
// for up to 29 s of each audible instance and hands the result on as a segment. It also updates
// the transport witness. Actor: everything, callbacks included, runs serially on its executor, so
// receivers must hand values off and must not re-enter the tracker.
class PassiveCaptureTracker {
  public:
    using AudibilityReportProvider = std::function<AudibilityReport()>;
    using SegmentHandler = std::function<void(const PassiveCaptureSegment&)>;
    using LiveUpdateHandler = std::function<void(const std::optional<PassiveCaptureLiveState>&)>;

    static constexpr double kStillSeconds = 0.9;
    static constexpr double kMinSegmentSeconds = 1;
    static constexpr double kMaxWindowSeconds = AudioSnapshotStore::kLongestPassiveSeconds;
    static constexpr double kMovementEpsilonPpq = 0.0001;
    static constexpr std::size_t kMaxBarSamples = 2048;

    PassiveCaptureTracker(Clock& clock, AudioSnapshotStore& store, PluginTransportWitness& witness,
                          AudibilityReportProvider audibilityReportProvider);

    void setOnSegment(SegmentHandler handler);
    void setOnLiveUpdate(LiveUpdateHandler handler);

    // One post of one instance, after its bars and audio were stored. `isPlaying` is absent for a
    // post without an analysis summary.
    void ingest(const std::string& instanceID, bool isMaster, std::optional<bool> isPlaying,
                std::optional<int> bar, std::optional<double> ppq, bool hasTimelineInfo);
    // Whether Logic runs. Quitting ends the playback under way at its last playing post, as a post
    // that no longer plays would end it (a mere gap in the posts ends nothing); while Logic is gone, a
    // post still on its way from before the quit counts as one that no longer plays, so it opens no
    // segment that nothing would end. Only noted here, without waiting for the tracker: the next
    // operation of the tracker (a post, a query or applyLogicRunning) acts on it.
    void setLogicRunning(bool running);
    // Acts on what setLogicRunning noted, for when no post may come.
    void applyLogicRunning();
    // A segment of the playback still running, without ending it; nothing when none is open.
    std::optional<PassiveCaptureSegment> snapshotInFlight();
    bool isCapturing();

  private:
    struct BarSample {
        Clock::TimePoint at;
        int bar = 0;
    };
    struct Window {
        double durationSeconds = 0;
        std::optional<int> startBar;
        std::optional<int> endBar;
    };
    struct Cut {
        Window window;
        std::vector<PassiveCaptureSegment::Track> tracks;
        std::vector<std::string> notes;
    };

    static std::optional<Window> chooseWindow(Clock::TimePoint startedAt,
                                              const std::vector<BarSample>& samples, Clock::TimePoint end);
    // Runs `step` on the executor. The audibility report reads Logic's windows, so it is never
    // taken on the executor: a step that needs it returns nothing before changing any state, and
    // runs again with the report taken in between.
    template <class Step>
    auto withReport(Step step);
    // On the executor: whether ending the open segment at `stoppedAt` cuts audio (and so needs the
    // audibility report).
    bool endingCuts(Clock::TimePoint stoppedAt) const;
    // On the executor: acts on a change of whether Logic runs; false, with nothing changed, when
    // that ends a segment and no report is at hand.
    bool catchUpOnLogic(const AudibilityReport* report);
    Cut cutWindow(const Window& window, Clock::TimePoint end, const AudibilityReport* report);
    void finalizeNow(Clock::TimePoint stoppedAt, const AudibilityReport* report);
    void publishLive(const std::optional<PassiveCaptureLiveState>& state);

    Clock& clock_;
    AudioSnapshotStore& store_;
    PluginTransportWitness& witness_;
    AudibilityReportProvider audibilityReportProvider_;
    SerialExecutor executor_;

    SegmentHandler onSegment_;
    LiveUpdateHandler onLiveUpdate_;
    bool playing_ = false;
    Clock::TimePoint lastPlayingPushAt_;
    std::optional<Clock::TimePoint> segmentStartedAt_;
    std::optional<std::string> barSourceID_;
    bool barSourceIsMaster_ = false;
    std::vector<BarSample> barSamples_;
    std::map<std::string, double> lastPpqByInstance_;
    Clock::TimePoint lastPpqMovementAt_;
    bool hasPpqData_ = false;
    // As set, without the executor; `logicRunning_` is what the tracker has acted on.
    std::atomic<bool> logicRunningSet_{true};
    bool logicRunning_ = true;
};

}  // namespace velmora
