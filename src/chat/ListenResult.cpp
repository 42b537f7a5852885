/*
 * Converts a listen result to JSON and back under the same five keys. decode gives nothing for
 * input that is not an object and leaves the outcome of the field reads to coding::finish.
 */
#include "chat/ListenResult.hpp"

#include "base/RecordCoding.hpp"

namespace velmora {

using json::Json;

Json ListenResult::encode() const {
    Json j = {{"status", status},
              {"durationSeconds", durationSeconds},
              {"tracks", coding::encodeList(tracks)},
              {"summary", summary}};
    // Kept out of the initializer because the value may be absent; decode pairs it with
    // optionalString.
    coding::putOptional(j, "soloedTrack", soloedTrack);
    return j;
}

std::optional<ListenResult> ListenResult::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    ListenResult l;
    l.status = r.requireString("status");
    l.durationSeconds = r.requireDouble("durationSeconds");
    l.soloedTrack = r.optionalString("soloedTrack");
    l.tracks = coding::requireList<AudioAnalysisToolResult::TrackAnalysisInfo>(r, "tracks");
    l.summary = r.requireString("summary");
    return coding::finish(r, std::move(l), error);
}

}  // namespace velmora
