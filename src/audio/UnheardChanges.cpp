/*
 * Keeps pending changes in a map and finds them again by loosely matched names. Filing takes a
 * ready-made key, while lookup and clearing resolve a name first. Expired entries stay stored
 * until refiled or cleared.
 */
#include "audio/UnheardChanges.hpp"

#include "base/Text.hpp"
#include "capture/AudioSnapshotStore.hpp"

namespace velmora {

const std::string& UnheardChanges::outputKey() {
    static const std::string key = std::string(1, '\0') + "output";
    return key;
}

// A repeat within the lifetime keeps the first time and can only turn the tone flag on; after it,
// both start afresh.
void UnheardChanges::file(const std::string& key, bool toneShaped, Clock::TimePoint at) {
    auto it = entries.find(key);
    if (it != entries.end() && at - it->second.since <= kLifetime) {
        it->second.toneShaped = it->second.toneShaped || toneShaped;
        return;
    }
    entries[key] = Entry{at, toneShaped};
}

std::optional<std::string> UnheardChanges::key(std::string_view name, bool isOutput) const {
    if (isOutput) {
        if (entries.contains(outputKey())) return outputKey();
        return std::nullopt;
    }
    // Keys are stored trimmed and lower-cased; a name from elsewhere is brought to the same form.
    const std::string wanted = text::lowercase(text::trimSpaces(name));
    for (const auto& [stored, entry] : entries) {
        // Skipped so that a track name cannot reach the output's entry.
        if (stored == outputKey()) continue;
        if (stored == wanted || AudioSnapshotStore::isShortening(wanted, stored)) return stored;
    }
    return std::nullopt;
}

std::optional<UnheardChanges::Entry> UnheardChanges::entry(std::string_view name, bool isOutput,
                                                           Clock::TimePoint now) const {
    const auto k = key(name, isOutput);
    if (!k) return std::nullopt;
    const Entry& found = entries.at(*k);
    // Exactly 1800 seconds still counts, matching the test in file.
    if (now - found.since > kLifetime) return std::nullopt;
    return found;
}

void UnheardChanges::clear(std::string_view name, bool isOutput) {
    if (const auto k = key(name, isOutput)) entries.erase(*k);
}

}  // namespace velmora
