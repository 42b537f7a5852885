#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.hpp"
#include "ui/TrackAnalysisState.hpp"

namespace velmora {

// The per-instance track-analysis table: one state per companion plug-in instance, live for 30
// seconds after its last post. Safe to use from any thread; reads return copies.
class TrackAnalysisTable {
  public:
    static constexpr std::chrono::seconds kLifetime{30};

    explicit TrackAnalysisTable(Clock& clock) : clock_(clock) {}

    // Stores the state under the instance id, then drops every entry that is no longer live.
    void update(const std::string& instanceID, TrackAnalysisState state);
    // The live entries; the stored table is not changed by a read.
    std::map<std::string, TrackAnalysisState> live() const;
    // The live states as a list, in no particular order.
    std::vector<TrackAnalysisState> liveStates() const;
    // Entries held, live or not (they leave at the next update after they expire).
    std::size_t storedCount() const;

  private:
    bool isLive(const TrackAnalysisState& state, Clock::TimePoint now) const;

    Clock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, TrackAnalysisState> states_;
};

}  // namespace velmora
