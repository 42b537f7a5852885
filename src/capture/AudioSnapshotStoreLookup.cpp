/*
 * Answers read requests on the snapshot store: audio is found by plug-in instance, by track name
 * or by the time a listening pass ended. Name requests go through instanceList, which prefers an
 * exact match of the trimmed, lower-cased names and otherwise accepts one stored name that looks
 * like a shortened form of the requested one. The public lookups run inside executor_ and return
 * copies, so pointers into snapshotsByInstance_ stay within that step. The front of an instance's
 * list is taken as its newest snapshot.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "base/Text.hpp"
#include "capture/AudioSnapshotStore.hpp"

namespace velmora {

namespace {

std::string trimmedKey(std::string_view name) {
    return text::lowercase(text::trimSpaces(name));
}

// Whether snapshot a was captured after b; equal times go to the greater instance id.
bool capturedLater(const AudioSnapshotStore::Snapshot& a, const AudioSnapshotStore::Snapshot& b) {
    if (a.capturedAt != b.capturedAt) return a.capturedAt > b.capturedAt;
    return a.instanceID > b.instanceID;
}

}  // namespace

// Drops a trailing "#" with its digits, then white space and plain vowels, so "lead vocal #2"
// becomes "ldvcl". Only lower-case vowels are dropped, so names should arrive lower-cased, as
// instanceList passes them.
std::string AudioSnapshotStore::nameSkeleton(std::string_view name) {
    // By whole characters: a vowel or a digit that carries an accent is another character.
    auto characters = text::characterViews(name);
    // The white space before a copy number goes with all the other white space below.
    auto isDigit = [](std::string_view c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; };
    std::size_t digits = characters.size();
    while (digits > 0 && isDigit(characters[digits - 1])) --digits;
    // Digits go only when a "#" stands before them: "synth 2" keeps its 2 and stays distinct from
    // "synth 3". The test on digits keeps the index in range when the whole name is digits.
    if (digits < characters.size() && digits > 0 && characters[digits - 1] == "#")
        characters.resize(digits - 1);
    std::string out;
    for (auto c : characters)
        if (!text::isWhiteSpaceCharacter(c) && c != "a" && c != "e" && c != "i" && c != "o" && c != "u")
            out.append(c);
    return out;
}

bool AudioSnapshotStore::isShortening(std::string_view shortName, std::string_view fullName) {
    // Canonically equivalent spellings are the same characters.
    const std::string shortText = text::composed(shortName);
    const std::string fullText = text::composed(fullName);
    // A plain prefix needs at least five characters, so "drum" does not match "drum bus" here, and
    // its skeleton "drm" is too short below.
    if (text::characterCount(shortText) > 4 && text::startsWithCharacters(fullText, shortText)) return true;
    const std::string s = nameSkeleton(shortText);
    const std::string f = nameSkeleton(fullText);
    const std::size_t characters = text::characterCount(s);
    // Four skeleton characters must match in full, while five or more may be a prefix: "bass gtr"
    // gives "bssgtr", which starts the "bssgtrd" of "bass guitar di".
    if (characters < 4) return false;
    if (s == f) return true;
    return characters > 4 && text::startsWithCharacters(f, s);
}

// Call this inside an executor_ step, since the result points into snapshotsByInstance_. A list
// that is returned is not empty, so callers may take its front unchecked.
const std::vector<AudioSnapshotStore::Snapshot>* AudioSnapshotStore::instanceList(
    const std::string& trackName) const {
    const std::string key = trimmedKey(trackName);
    const std::vector<Snapshot>* exact = nullptr;
    std::vector<const std::vector<Snapshot>*> loose;
    for (const auto& [id, list] : snapshotsByInstance_) {
        if (list.empty()) continue;
        const std::string stored = trimmedKey(list.front().trackNameLower);
        if (stored == key) {
            // Several instances may carry the same name. The one with the latest snapshot wins,
            // whatever the order of the map.
            if (!exact || capturedLater(list.front(), exact->front())) exact = &list;
        } else if (!stored.empty() && isShortening(stored, key)) {
            loose.push_back(&list);
        }
    }
    if (exact) return exact;
    // With two or more loose matches the choice would be a guess, so none is returned, even if
    // they share one stored name.
    return loose.size() == 1 ? loose.front() : nullptr;
}

std::optional<AudioSnapshotStore::Snapshot> AudioSnapshotStore::latestSnapshotForInstance(
    const std::string& instanceID) {
    return executor_.sync([&]() -> std::optional<Snapshot> {
        auto found = snapshotsByInstance_.find(instanceID);
        if (found == snapshotsByInstance_.end() || found->second.empty()) return std::nullopt;
        return found->second.front();
    });
}

std::optional<AudioSnapshotStore::Snapshot> AudioSnapshotStore::latestSnapshot(const std::string& trackName) {
    return executor_.sync([&]() -> std::optional<Snapshot> {
        const auto* list = instanceList(trackName);
        if (!list) return std::nullopt;
        return list->front();
    });
}

std::vector<AudioSnapshotStore::Snapshot> AudioSnapshotStore::snapshots(const std::string& trackName) {
    return executor_.sync([&] {
        const auto* list = instanceList(trackName);
        return list ? *list : std::vector<Snapshot>{};
    });
}

std::vector<AudioSnapshotStore::Snapshot> AudioSnapshotStore::listenPass(Clock::TimePoint endingAt) {
    return executor_.sync([&] {
        std::vector<Snapshot> pass;
        for (const auto& [id, list] : snapshotsByInstance_) {
            auto hit = std::find_if(list.begin(), list.end(), [&](const Snapshot& s) {
                return s.origin == SnapshotOrigin::Listen &&
                       std::abs(Clock::toSeconds(s.capturedAt - endingAt)) < 1.5;
            });
            if (hit != list.end()) pass.push_back(*hit);
        }
        std::sort(pass.begin(), pass.end(), [](const Snapshot& a, const Snapshot& b) {
            if (a.trackNameLower != b.trackNameLower) return a.trackNameLower < b.trackNameLower;
            return a.instanceID < b.instanceID;
        });
        return pass;
    });
}

std::vector<std::string> AudioSnapshotStore::availableTrackNames() {
    return executor_.sync([&] {
        std::vector<const Snapshot*> newest;
        for (const auto& [id, list] : snapshotsByInstance_)
            if (!list.empty()) newest.push_back(&list.front());
        // Newest first, so that when names differ only in case, the spelling of the latest
        // snapshot is the one kept.
        std::sort(newest.begin(), newest.end(),
                  [](const Snapshot* a, const Snapshot* b) { return capturedLater(*a, *b); });
        std::vector<std::string> names;
        std::set<std::string> seen;
        for (const Snapshot* s : newest)
            if (seen.insert(s->trackNameLower).second) names.push_back(s->trackName);
        return names;
    });
}

}  // namespace velmora
