#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/SerialExecutor.hpp"
#include "capture/BarAnalysisEntry.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// In-memory map, keyed by companion instance, of the bars we have heard on each track and whether
// each one had signal (louder than -60 dBFS). Tools query it for loud/silent bar ranges, the
// sounding beats inside a sparse bar, and spots worth re-listening to. Whenever a track's regions
// are read, bars that no longer sit under a region are dropped. Runs as an actor on its own
// serial executor; nothing is persisted.
class ActivityMapStore {
  public:
    // Both bars included.
    struct BarRange {
        int startBar = 0;
        int endBar = 0;
        bool operator==(const BarRange&) const = default;
    };
    using Spans = std::vector<std::vector<int>>;

    static constexpr double kSilenceDbfs = -60;
    static constexpr double kRecentIngestSeconds = 120;
    static constexpr double kRecentBarSeconds = 5;
    // Bounds on what posts can make the store hold: the instance heard from longest ago, and within
    // a record the bar heard longest ago, make room.
    static constexpr std::size_t kMaxRecords = 256;
    static constexpr std::size_t kMaxBarsPerRecord = 4096;

    explicit ActivityMapStore(Clock& clock);

    bool isAmbiguous(const std::string& trackName);
    void ingest(const std::string& trackName, const std::string& instanceID,
                const std::vector<BarAnalysisEntry>& barMap);
    void resetAll();
    void reconcileArrangement(const std::string& trackName, const Spans& spans);
    void forgetAudibleBars(const std::string& trackName);
    void reconcileArrangementForInstance(const std::string& instanceID, const Spans& spans);
    std::vector<BarRange> audibleRanges(const std::string& trackName);
    std::vector<BarRange> audibleRangesForInstance(const std::string& instanceID);
    std::vector<BarRange> heardSilentRanges(const std::string& trackName);
    bool hasNoData(const std::string& trackName);
    std::optional<int> bestListenBar(const std::string& trackName,
                                     std::optional<std::pair<int, int>> avoidingBars);
    // Bar number to its sounding beats (from 1), for bars where at most half the beats sound.
    std::map<int, std::vector<int>> sparseBeatDetail(const std::string& trackName);

    std::size_t recordCount();
    std::size_t barCount();

  private:
    struct BarRecord {
        BarAnalysisEntry entry;
        Clock::TimePoint lastHeard{};
    };
    struct TrackRecord {
        std::string name;
        Clock::TimePoint lastIngest{};
        std::map<int, BarRecord> bars;
        std::optional<Spans> spanFingerprint;
    };

    std::vector<std::string> instanceIDs(const std::string& trackName, Clock::TimePoint now) const;
    // The record of the one instance the name resolves to; none for no or several instances.
    const TrackRecord* single(const std::string& trackName, Clock::TimePoint now) const;
    void reconcile(const std::vector<std::string>& instanceIDs, const Spans& spans, Clock::TimePoint now);
    static std::vector<BarRange> ranges(const TrackRecord* record, bool audible);
    static bool spansRoughlyEqual(const Spans& old, const Spans& spans);

    Clock& clock_;
    SerialExecutor executor_;
    std::map<std::string, TrackRecord> records_;
};

}  // namespace velmora
