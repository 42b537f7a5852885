#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace velmora {

// A song section as stored: no identity of its own.
struct StoredSection {
    std::string name;
    std::int64_t startBar = 0;
    std::int64_t endBar = 0;
    std::int64_t colorIndex = 0;

    bool operator==(const StoredSection&) const = default;
    json::Json encode() const;
    static std::optional<StoredSection> decode(const json::Json& j, std::string* error = nullptr);
};

// Persisted per-project data: song sections, track descriptions, and song start/end bars. Stored
// as given, with no ordering checks on the bars.
struct StoredProjectData {
    std::vector<StoredSection> sections;                   // always written
    std::map<std::string, std::string> trackDescriptions;  // track name to text; always written
    std::optional<std::int64_t> songStartBar;
    std::optional<std::int64_t> songEndBar;

    bool operator==(const StoredProjectData&) const = default;
    json::Json encode() const;
    static std::optional<StoredProjectData> decode(const json::Json& j, std::string* error = nullptr);
};

// A section in memory, identified by an id made when the value is made; two values are equal only
// when their ids are too.
struct SongSection {
    std::string id;
    std::string name;
    std::int64_t startBar = 0;
    std::int64_t endBar = 0;
    std::int64_t colorIndex = 0;

    bool operator==(const SongSection&) const = default;
    // A new value with a fresh id.
    static SongSection fromStored(const StoredSection& stored);
    StoredSection stored() const { return {name, startBar, endBar, colorIndex}; }
};

}  // namespace velmora
