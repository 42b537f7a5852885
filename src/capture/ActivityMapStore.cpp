/*
 * Remembers the measurements of each bar per instance and answers questions about them. Posts come
 * in through ingest, readings of the arrangement prune bars through reconcile, and queries by name
 * find their records through instanceIDs. Most of those queries go on through single, so a name
 * shared by several instances gives the same answer as an unknown one. The public methods do their
 * work inside executor_.sync; the private helpers that read or change records_ do not enter it
 * themselves and must be called from within such a task.
 */
#include "capture/ActivityMapStore.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/Text.hpp"

namespace velmora {

namespace {

constexpr Clock::TimePoint kDistantPast{Clock::Duration::min() / 2};

// Names are stored and looked up in this form, so a name has to pass through here before it is
// compared with TrackRecord::name.
std::string nameKey(const std::string& name) {
    return text::lowercase(text::trimSpaces(name));
}

// The comparison is strict: a bar that peaks at exactly -60 dBFS counts as silent.
bool audible(const BarAnalysisEntry& entry) {
    return entry.peakDbfs > ActivityMapStore::kSilenceDbfs;
}

// Compares exactly, without a tolerance. The beat levels are not part of it, so a row that differs
// only in them counts as unchanged.
bool sameMeasurements(const BarAnalysisEntry& a, const BarAnalysisEntry& b) {
    return a.peakDbfs == b.peakDbfs && a.rmsDbfs == b.rmsDbfs && a.crestDb == b.crestDb && a.lufs == b.lufs &&
           a.spectralTiltDb == b.spectralTiltDb;
}

}  // namespace

ActivityMapStore::ActivityMapStore(Clock& clock) : clock_(clock) {}

// Instances that posted within the last 120 seconds hide older ones of the same name. With one
// heard 10 seconds ago and one 300 seconds ago only the first is returned; if both are old, both
// are.
std::vector<std::string> ActivityMapStore::instanceIDs(const std::string& trackName,
                                                       Clock::TimePoint now) const {
    const std::string key = nameKey(trackName);
    const Clock::TimePoint recent = now - Clock::seconds(kRecentIngestSeconds);
    std::vector<std::string> all;
    std::vector<std::string> recentOnes;
    for (const auto& [id, record] : records_) {
        if (record.name != key) continue;
        all.push_back(id);
        if (record.lastIngest > recent) recentOnes.push_back(id);
    }
    return recentOnes.empty() ? all : recentOnes;
}

// The pointer leads into records_, so it must be used within the same executor task, before
// anything can erase the record.
const ActivityMapStore::TrackRecord* ActivityMapStore::single(const std::string& trackName,
                                                              Clock::TimePoint now) const {
    auto ids = instanceIDs(trackName, now);
    if (ids.size() != 1) return nullptr;
    return &records_.at(ids.front());
}

bool ActivityMapStore::isAmbiguous(const std::string& trackName) {
    return executor_.sync([&] { return instanceIDs(trackName, clock_.now()).size() > 1; });
}

void ActivityMapStore::ingest(const std::string& trackName, const std::string& instanceID,
                              const std::vector<BarAnalysisEntry>& barMap) {
    // An empty post neither creates a record nor renews the time of the last one.
    if (barMap.empty()) return;
    executor_.sync([&] {
        const Clock::TimePoint now = clock_.now();
        // Only an unknown instance needs room, and it is made before the insertion, so the map
        // does not grow past kMaxRecords.
        if (!records_.contains(instanceID) && records_.size() >= kMaxRecords) {
            auto stalest = std::min_element(
                records_.begin(), records_.end(),
                [](const auto& a, const auto& b) { return a.second.lastIngest < b.second.lastIngest; });
            records_.erase(stalest);
        }
        auto [it, created] = records_.try_emplace(instanceID);
        TrackRecord& record = it->second;
        if (created) record.lastIngest = kDistantPast;
        // Set on each post, so a renamed track keeps its bars and is found under the new name.
        record.name = nameKey(trackName);
        record.lastIngest = now;
        for (const auto& row : barMap) {
            auto found = record.bars.find(row.bar);
            // A repeated row keeps its old lastHeard. Otherwise resending a whole map would make
            // old bars look freshly heard, and reconcile would spare them after a change of
            // arrangement.
            if (found != record.bars.end() && sameMeasurements(found->second.entry, row)) continue;
            if (found == record.bars.end() && record.bars.size() >= kMaxBarsPerRecord) {
                // Among bars heard at the same time the lowest number goes, since min_element
                // returns the first and the map is ordered by bar.
                auto stalest = std::min_element(
                    record.bars.begin(), record.bars.end(),
                    [](const auto& a, const auto& b) { return a.second.lastHeard < b.second.lastHeard; });
                record.bars.erase(stalest);
            }
            record.bars[row.bar] = BarRecord{row, now};
        }
    });
}

void ActivityMapStore::resetAll() {
    executor_.sync([&] { records_.clear(); });
}

// Spans match in order, each end within two bars: {1, 8} matches {3, 10} but not {1, 11}.
bool ActivityMapStore::spansRoughlyEqual(const Spans& old, const Spans& spans) {
    if (old.size() != spans.size()) return false;
    for (std::size_t i = 0; i < old.size(); ++i) {
        const auto& a = old[i];
        const auto& b = spans[i];
        if (a.size() != 2 || b.size() != 2) return a == b;
        if (std::abs(static_cast<long long>(a[0]) - b[0]) > 2 ||
            std::abs(static_cast<long long>(a[1]) - b[1]) > 2)
            return false;
    }
    return true;
}

void ActivityMapStore::reconcile(const std::vector<std::string>& instanceIDs, const Spans& spans,
                                 Clock::TimePoint now) {
    const Clock::TimePoint recent = now - Clock::seconds(kRecentBarSeconds);
    for (const auto& id : instanceIDs) {
        auto found = records_.find(id);
        if (found == records_.end()) continue;
        TrackRecord& record = found->second;
        if (!record.spanFingerprint) {
            // The stored spans stay as they are while new ones roughly match, so small moves add
            // up: from {1, 8}, a move to {3, 10} passes, and a further one to {4, 11} is three
            // bars off and counts as a change.
            record.spanFingerprint = spans;
        } else if (!spansRoughlyEqual(*record.spanFingerprint, spans)) {
            // After a change the older measurements describe the former arrangement. Bars heard
            // less than five seconds ago are kept as belonging to the new one.
            std::erase_if(record.bars, [&](const auto& bar) { return bar.second.lastHeard <= recent; });
            record.spanFingerprint = spans;
        }
        // Without this, an empty list would drop every audible bar, as none could lie under a
        // span.
        if (spans.empty()) continue;
        // Silent bars stay wherever they are. An audible bar needs a span within two bars of it:
        // {5, 8} protects bars 3 to 10.
        std::erase_if(record.bars, [&](const auto& bar) {
            if (!audible(bar.second.entry)) return false;
            const long long n = bar.first;
            for (const auto& span : spans) {
                if (span.size() == 2 && static_cast<long long>(span[0]) - 2 <= n &&
                    n <= static_cast<long long>(span[1]) + 2)
                    return false;
            }
            return true;
        });
    }
}

// Several instances may answer to the name; each of them is reconciled with the same spans.
void ActivityMapStore::reconcileArrangement(const std::string& trackName, const Spans& spans) {
    executor_.sync([&] {
        const auto now = clock_.now();
        reconcile(instanceIDs(trackName, now), spans, now);
    });
}

void ActivityMapStore::reconcileArrangementForInstance(const std::string& instanceID, const Spans& spans) {
    executor_.sync([&] { reconcile({instanceID}, spans, clock_.now()); });
}

void ActivityMapStore::forgetAudibleBars(const std::string& trackName) {
    executor_.sync([&] {
        for (const auto& id : instanceIDs(trackName, clock_.now()))
            std::erase_if(records_.at(id).bars, [](const auto& bar) { return audible(bar.second.entry); });
    });
}

// Joins neighbouring bars of the wanted kind. Audible bars 1, 2, 3 and 5 give 1-3 and 5-5, whether
// bar 4 is silent or was not heard at all. A null record gives no ranges.
std::vector<ActivityMapStore::BarRange> ActivityMapStore::ranges(const TrackRecord* record,
                                                                 bool wantAudible) {
    std::vector<BarRange> out;
    if (!record) return out;
    // The bars are kept in ascending order already.
    for (const auto& [number, bar] : record->bars) {
        if (audible(bar.entry) != wantAudible) continue;
        if (!out.empty() && static_cast<long long>(out.back().endBar) + 1 == number)
            out.back().endBar = number;
        else
            out.push_back({number, number});
    }
    return out;
}

std::vector<ActivityMapStore::BarRange> ActivityMapStore::audibleRanges(const std::string& trackName) {
    return executor_.sync([&] { return ranges(single(trackName, clock_.now()), true); });
}

std::vector<ActivityMapStore::BarRange> ActivityMapStore::audibleRangesForInstance(
    const std::string& instanceID) {
    return executor_.sync([&] {
        auto found = records_.find(instanceID);
        return ranges(found == records_.end() ? nullptr : &found->second, true);
    });
}

std::vector<ActivityMapStore::BarRange> ActivityMapStore::heardSilentRanges(const std::string& trackName) {
    return executor_.sync([&] { return ranges(single(trackName, clock_.now()), false); });
}

// Also true when the name fits several instances, even if they hold bars.
bool ActivityMapStore::hasNoData(const std::string& trackName) {
    return executor_.sync([&] {
        const TrackRecord* record = single(trackName, clock_.now());
        return !record || record->bars.empty();
    });
}

// Picks the audible bar with the highest RMS, the earliest on a tie, and prefers the start of the
// run it lies in. With bars 5 to 8 audible and 7 loudest the answer is 5; when bars 4 to 6 are to
// be avoided, it is 7 itself.
std::optional<int> ActivityMapStore::bestListenBar(const std::string& trackName,
                                                   std::optional<std::pair<int, int>> avoidingBars) {
    return executor_.sync([&]() -> std::optional<int> {
        const TrackRecord* record = single(trackName, clock_.now());
        if (!record) return std::nullopt;
        // Reads avoidingBars unchecked, so it may be called only when that is set.
        auto outside = [&](int bar) { return bar < avoidingBars->first || bar > avoidingBars->second; };
        std::vector<const BarAnalysisEntry*> candidates;
        for (const auto& [number, bar] : record->bars)
            if (audible(bar.entry)) candidates.push_back(&bar.entry);
        if (avoidingBars) {
            std::vector<const BarAnalysisEntry*> narrowed;
            for (const auto* c : candidates)
                if (outside(c->bar)) narrowed.push_back(c);
            // Avoiding is a preference: if it would leave no candidate, the full list stands.
            if (!narrowed.empty()) candidates = std::move(narrowed);
        }
        if (candidates.empty()) return std::nullopt;
        const BarAnalysisEntry* loudest = candidates.front();
        for (const auto* c : candidates)
            if (c->rmsDbfs > loudest->rmsDbfs) loudest = c;
        for (const auto& range : ranges(record, true)) {
            if (loudest->bar < range.startBar || loudest->bar > range.endBar) continue;
            if (!avoidingBars || outside(range.startBar)) return range.startBar;
            return loudest->bar;
        }
        return loudest->bar;
    });
}

std::map<int, std::vector<int>> ActivityMapStore::sparseBeatDetail(const std::string& trackName) {
    return executor_.sync([&] {
        std::map<int, std::vector<int>> detail;
        const TrackRecord* record = single(trackName, clock_.now());
        if (!record) return detail;
        for (const auto& [number, bar] : record->bars) {
            const auto& beats = bar.entry.beatRmsDbfs;
            if (!audible(bar.entry) || !beats || beats->size() < 2) continue;
            std::vector<int> sounding;
            for (std::size_t i = 0; i < beats->size(); ++i)
                if ((*beats)[i] > kSilenceDbfs) sounding.push_back(static_cast<int>(i + 1));
            // Of four beats, two sounding qualify (4 <= 4) and three do not (6 > 4). A bar whose
            // beats all lie at or below the threshold is left out, even though its peak made it
            // audible.
            if (!sounding.empty() && 2 * sounding.size() <= beats->size())
                detail[number] = std::move(sounding);
        }
        return detail;
    });
}

std::size_t ActivityMapStore::recordCount() {
    return executor_.sync([&] { return records_.size(); });
}

std::size_t ActivityMapStore::barCount() {
    return executor_.sync([&] {
        std::size_t n = 0;
        for (const auto& [id, record] : records_) n += record.bars.size();
        return n;
    });
}

}  // namespace velmora
