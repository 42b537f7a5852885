#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.hpp"

namespace velmora {

// Tracks edits not yet listened to, per track plus one entry for the master output: the time of the
// oldest pending edit and whether any went beyond plain mixer moves (volume, pan, send level,
// routing) to alter the tone. A capture taken before an entry's time is stale for that track.
// Plain data, owned by the tool executor.
struct UnheardChanges {
    struct Entry {
        Clock::TimePoint since{};  // when the earliest change still waiting was filed
        bool toneShaped = false;
        bool operator==(const Entry&) const = default;
    };

    // The NUL character and "output": no track name equals it.
    static const std::string& outputKey();
    // An entry this old is ignored by lookups and replaced by filing.
    static constexpr std::chrono::seconds kLifetime{1800};

    std::map<std::string, Entry> entries;

    // True when nothing is stored, expired entries included.
    bool isEmpty() const { return entries.empty(); }
    // Files a change under a key (a track name trimmed and lower-cased, or the output key).
    void file(const std::string& key, bool toneShaped, Clock::TimePoint at);
    // The stored key a name refers to: the output key for the output; for a track the first key that
    // equals the name or that the name abbreviates.
    std::optional<std::string> key(std::string_view name, bool isOutput) const;
    // The entry the name refers to, unless it has expired.
    std::optional<Entry> entry(std::string_view name, bool isOutput, Clock::TimePoint now) const;
    // Removes the entry the name refers to, if any.
    void clear(std::string_view name, bool isOutput);
};

}  // namespace velmora
