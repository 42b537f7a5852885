/*
 * Converts the track list to and from JSON, one track at a time through TrackInfo, so the key
 * strings in each encode() and decode() pair must stay the same for a result to survive the round
 * trip.
 */
#include "chat/ListTracksResult.hpp"

#include "base/RecordCoding.hpp"

namespace velmora {

using json::Json;

Json ListTracksResult::TrackInfo::encode() const {
    return {{"number", number}, {"name", name}, {"isMuted", isMuted}, {"isFolder", isFolder}};
}

std::optional<ListTracksResult::TrackInfo> ListTracksResult::TrackInfo::decode(const Json& j,
                                                                               std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    TrackInfo t;
    // The require calls return plain values, so whether the fields were valid is settled only in
    // finish(); `t` must not be used before that.
    t.number = r.requireInt("number", coding::kIntMin, coding::kIntMax);
    t.name = r.requireString("name");
    t.isMuted = r.requireBool("isMuted");
    t.isFolder = r.requireBool("isFolder");
    return coding::finish(r, std::move(t), error);
}

Json ListTracksResult::encode() const {
    return {{"status", status}, {"tracks", coding::encodeList(tracks)}};
}

std::optional<ListTracksResult> ListTracksResult::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    ListTracksResult l;
    l.status = r.requireString("status");
    l.tracks = coding::requireList<TrackInfo>(r, "tracks");
    return coding::finish(r, std::move(l), error);
}

}  // namespace velmora
