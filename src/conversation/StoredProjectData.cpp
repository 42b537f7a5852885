/*
 * Converts the per-project record and its song sections to and from JSON, and turns stored
 * sections into in-memory ones. Encoding a project encodes its section list in turn; decoding
 * reads the fields through one reader and leaves the result to coding::finish. An in-memory
 * section gains an id when made from a stored one and loses it in stored(), so ids do not survive
 * a save and load.
 */
#include "conversation/StoredProjectData.hpp"

#include "base/RandomId.hpp"
#include "base/RecordCoding.hpp"

namespace velmora {

using json::Json;

Json StoredSection::encode() const {
    return {{"name", name}, {"startBar", startBar}, {"endBar", endBar}, {"colorIndex", colorIndex}};
}

std::optional<StoredSection> StoredSection::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    StoredSection s;
    s.name = r.requireString("name");
    s.startBar = r.requireInt("startBar", coding::kIntMin, coding::kIntMax);
    s.endBar = r.requireInt("endBar", coding::kIntMin, coding::kIntMax);
    s.colorIndex = r.requireInt("colorIndex", coding::kIntMin, coding::kIntMax);
    return coding::finish(r, std::move(s), error);
}

Json StoredProjectData::encode() const {
    Json j = {{"sections", coding::encodeList(sections)}, {"trackDescriptions", trackDescriptions}};
    // The two bars are independent: one may be set without the other.
    coding::putOptional(j, "songStartBar", songStartBar);
    coding::putOptional(j, "songEndBar", songEndBar);
    return j;
}

std::optional<StoredProjectData> StoredProjectData::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    StoredProjectData d;
    d.sections = coding::requireList<StoredSection>(r, "sections");
    d.trackDescriptions = coding::requireStringMap(r, "trackDescriptions");
    d.songStartBar = r.optionalInt("songStartBar", coding::kIntMin, coding::kIntMax);
    d.songEndBar = r.optionalInt("songEndBar", coding::kIntMin, coding::kIntMax);
    return coding::finish(r, std::move(d), error);
}

// Converting the same stored section twice gives two values that compare unequal; compare their
// stored() forms to match by content.
SongSection SongSection::fromStored(const StoredSection& stored) {
    return {RandomId::uuid(), stored.name, stored.startBar, stored.endBar, stored.colorIndex};
}

}  // namespace velmora
