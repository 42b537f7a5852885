/*
 * Keeps the latest state of each instance under one mutex and decides by age, on the injected
 * clock, which ones count. Reads copy out the entries still live and leave the stored ones alone;
 * expired entries are erased only by update().
 */
#include "ui/TrackAnalysisTable.hpp"

namespace velmora {

bool TrackAnalysisTable::isLive(const TrackAnalysisState& state, Clock::TimePoint now) const {
    // The bound is strict: a state stamped exactly 30 s ago is already out.
    return state.lastUpdateTime > now - kLifetime;
}

void TrackAnalysisTable::update(const std::string& instanceID, TrackAnalysisState state) {
    std::lock_guard lock(mutex_);
    states_.insert_or_assign(instanceID, std::move(state));
    auto now = clock_.now();
    // Runs after the insert, so a state that arrives already too old is dropped at once.
    std::erase_if(states_, [&](const auto& entry) { return !isLive(entry.second, now); });
}

std::map<std::string, TrackAnalysisState> TrackAnalysisTable::live() const {
    std::lock_guard lock(mutex_);
    auto now = clock_.now();
    std::map<std::string, TrackAnalysisState> copy;
    for (const auto& [id, state] : states_)
        if (isLive(state, now)) copy.emplace(id, state);
    return copy;
}

std::vector<TrackAnalysisState> TrackAnalysisTable::liveStates() const {
    std::vector<TrackAnalysisState> list;
    // The loop owns the copy from live(), so its states can be moved out.
    for (auto& [id, state] : live()) list.push_back(std::move(state));
    return list;
}

std::size_t TrackAnalysisTable::storedCount() const {
    std::lock_guard lock(mutex_);
    return states_.size();
}

}  // namespace velmora
