/*
 * Passes each piece of a plug-in's analysis post on to the store that keeps it: bars to the
 * activity map, audio to the snapshot store, transport to the passive capture. The ingest job
 * built in the controller's analysis route makes the calls, so they run apart from the request
 * that brought the data. Nothing is held or changed here.
 */
#pragma once

#include "app/AnalysisIngestTargets.hpp"
#include "capture/ActivityMapStore.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "capture/PassiveCaptureTracker.hpp"

namespace velmora {

// The ingest job's stores as the service graph makes them: the activity map, the audio snapshot
// store and the passive capture tracker.
class CaptureIngestTargets final : public AnalysisIngestTargets {
  public:
    CaptureIngestTargets(ActivityMapStore& activity, AudioSnapshotStore& snapshots,
                         PassiveCaptureTracker& passive)
        : activity_(activity), snapshots_(snapshots), passive_(passive) {}

    void ingestBars(const std::string& reportedName, const std::string& instanceID,
                    const std::vector<BarAnalysisEntry>& bars) override {
        // Name first, then id, the reverse of appendChunk: both are strings, so a swap would still
        // compile.
        activity_.ingest(reportedName, instanceID, bars);
    }
    void appendChunk(const std::string& instanceID, const std::string& trackName, int sampleRate,
                     const std::vector<std::int16_t>& samples, double headroomDb,
                     std::optional<double> truePeakDbfs) override {
        snapshots_.appendChunk(instanceID, trackName, sampleRate, samples, headroomDb, truePeakDbfs);
    }
    void ingestTransport(const std::string& instanceID, bool isMaster, std::optional<bool> isPlaying,
                         std::optional<int> bar, std::optional<double> ppq, bool hasTimelineInfo) override {
        passive_.ingest(instanceID, isMaster, isPlaying, bar, ppq, hasTimelineInfo);
    }

  private:
    // Borrowed, not owned: the stores must outlive this object and any ingest job still using it.
    ActivityMapStore& activity_;
    AudioSnapshotStore& snapshots_;
    PassiveCaptureTracker& passive_;
};

}  // namespace velmora
