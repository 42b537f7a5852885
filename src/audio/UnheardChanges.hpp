#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.hpp"

namespace velmora {

// Changes to the sound that nobody has heard yet, per track and for the full mix at the output:
// since when a change has been waiting and whether any of them shaped the tone (anything but a
// mixer-only move of volume, pan, send level or routing). Captures older than an entry no longer
// show what the track sounds like. A plain value owned by the tool executor.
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
