/*
 * Works out which analysed tracks the user cannot hear and words warnings about tracks that share
 * a name. Both methods join three sources: the analysis states, the confirmed ties from instance
 * id to track number, and a fresh mute snapshot from Logic. The report covers a whole list of
 * states and groups them by name, while the note deals with one name and first tries to resolve
 * its untied copies.
 */
#include <fmt/format.h>

#include <algorithm>

#include "app/InstanceIdentityService.hpp"
#include "base/Text.hpp"

namespace velmora {

AudibilityReport InstanceIdentityService::audibilityReport(const std::vector<TrackAnalysisState>& among) {
    const TrackAudibilitySnapshot snapshot = logic_.trackAudibilitySnapshot();
    // Checks the confirmations against the same snapshot whose mute flags are looked up below,
    // before the loop relies on any tie.
    validateConfirmations(snapshot.nameByTrackNumber);

    struct Group {
        std::string displayName;
        int count = 0;
        bool anyUntied = false;
    };
    std::map<std::string, Group> groups;
    AudibilityReport report;
    for (const auto& state : among) {
        if (state.isMaster) continue;
        const auto confirmed = tie(state.id);
        const std::string name = confirmed ? confirmed->trackName : state.trackName;
        const std::string key = text::lowercase(name);

        // A mute flag found by track number decides alone: a tied, unmuted track stays audible
        // even if its name is in allMutedNames. The name is consulted only when the instance is
        // untied or its number is absent from the snapshot.
        auto muted = confirmed ? snapshot.mutedByTrackNumber.find(confirmed->trackNumber)
                               : snapshot.mutedByTrackNumber.end();
        if (muted != snapshot.mutedByTrackNumber.end()) {
            if (muted->second) report.inaudible.insert(state.id);
        } else if (snapshot.allMutedNames.contains(key)) {
            report.inaudible.insert(state.id);
        }

        // Keys are lowercased, so "Bass" followed by "bass" forms one group of count 2, shown with
        // the first spelling as 'Bass' ×2.
        auto [group, created] = groups.try_emplace(key);
        if (created) {
            group->second.displayName = name;
        }
        ++group->second.count;
        if (!confirmed) group->second.anyUntied = true;
    }

    std::vector<const Group*> kept;
    // A shared name whose copies are all tied needs no warning, since each mute state was looked
    // up individually.
    for (const auto& [key, group] : groups)
        if (group.count > 1 && group.anyUntied) kept.push_back(&group);
    if (kept.empty()) return report;
    // Plain byte order of UTF-8 is the order of code points.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Group* a, const Group* b) { return a->displayName < b->displayName; });
    std::vector<std::string> entries;
    for (const Group* g : kept) entries.push_back(fmt::format("'{}' \u00d7{}", g->displayName, g->count));
    report.notes.push_back("Several tracks share one name: " + text::join(entries, ", ") +
                           ". Velmora cannot tell which physical track each same-named row is, so per-track "
                           "mute state is unverified for "
                           "these — a muted copy's audio (inaudible to the user) may be included. Never "
                           "confidently attribute a sound "
                           "to one specific copy of a duplicated name.");
    return report;
}

std::optional<std::string> InstanceIdentityService::ambiguityNote(const std::string& trackName) {
    std::vector<TrackAnalysisState> copies;
    for (auto& state : trackAnalysisProvider_())
        if (!state.isMaster && text::equalsIgnoringCase(state.trackName, trackName))
            copies.push_back(std::move(state));
    if (copies.size() < 2) return std::nullopt;

    // Resolving is attempted only while some copy is untied. The loop below asks tie again, so
    // copies matched here count as identified, and the snapshot is taken afterwards.
    if (std::any_of(copies.begin(), copies.end(), [&](const TrackAnalysisState& s) { return !tie(s.id); }))
        resolveDuplicates(trackName);

    const TrackAudibilitySnapshot snapshot = logic_.trackAudibilitySnapshot();
    std::vector<std::string> identified;
    int unidentified = 0;
    for (const auto& copy : copies) {
        const auto confirmed = tie(copy.id);
        if (!confirmed) {
            ++unidentified;
            continue;
        }
        std::string written = "track #" + std::to_string(confirmed->trackNumber);
        auto muted = snapshot.mutedByTrackNumber.find(confirmed->trackNumber);
        // An unmuted track gets no suffix: with #4 muted and #7 unmuted the clause reads
        // "identified: track #4 (MUTED), track #7".
        if (muted == snapshot.mutedByTrackNumber.end())
            written += " (mute state unknown)";
        else if (muted->second)
            written += " (MUTED)";
        identified.push_back(std::move(written));
    }

    std::vector<std::string> clauses;
    clauses.push_back(fmt::format("{} separate tracks are named '{}'", copies.size(), trackName));
    if (!identified.empty()) clauses.push_back("identified: " + text::join(identified, ", "));
    if (unidentified > 0)
        clauses.push_back(
            fmt::format("{} could not be identified (likely inside a collapsed folder)", unidentified));
    clauses.push_back(
        "this analysis resolves to the most recently captured instance, which could be ANY of them — "
        "including a "
        "muted copy the user can't hear. Say which is uncertain instead of guessing; if it matters, ask the "
        "user (or "
        "suggest renaming the duplicates)");
    return text::join(clauses, "; ");
}

}  // namespace velmora
