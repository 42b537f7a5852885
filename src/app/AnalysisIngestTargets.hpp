#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/BarAnalysisEntry.hpp"

namespace velmora {

// Sinks for one ingest job, updated in this order: activity map, per-instance audio ring, passive
// capture tracker. Invoked on the ingest queue's worker thread.
class AnalysisIngestTargets {
  public:
    virtual ~AnalysisIngestTargets() = default;

    // The bar activity map, under the name the plug-in reported.
    virtual void ingestBars(const std::string& reportedName, const std::string& instanceID,
                            const std::vector<BarAnalysisEntry>& bars) = 0;
    // The instance's audio ring, under the track name the system uses for the instance.
    virtual void appendChunk(const std::string& instanceID, const std::string& trackName, int sampleRate,
                             const std::vector<std::int16_t>& samples, double headroomDb,
                             std::optional<double> truePeakDbfs) = 0;
    // The passive capture tracker; every post reaches it.
    virtual void ingestTransport(const std::string& instanceID, bool isMaster, std::optional<bool> isPlaying,
                                 std::optional<int> bar, std::optional<double> ppq, bool hasTimelineInfo) = 0;
};

}  // namespace velmora
