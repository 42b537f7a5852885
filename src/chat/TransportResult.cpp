/*
 * Converts the transport state to JSON and back under matching key names. Both directions treat
 * the status and the four flags as required and the tempo, time signature and bar numbers as
 * optional.
 */
#include "chat/TransportResult.hpp"

#include "base/RecordCoding.hpp"

namespace velmora {

using json::Json;

Json TransportResult::encode() const {
    Json j = {{"status", status},
              {"isPlaying", isPlaying},
              {"isRecording", isRecording},
              {"cycleEnabled", cycleEnabled},
              {"globalSolo", globalSolo}};
    coding::putOptional(j, "tempo", tempo);
    coding::putOptional(j, "timeSignature", timeSignature);
    coding::putOptional(j, "playheadBar", playheadBar);
    coding::putOptional(j, "cycleStartBar", cycleStartBar);
    coding::putOptional(j, "cycleEndBar", cycleEndBar);
    return j;
}

// Returns nothing at once for a non-object. Otherwise all fields are read before finish, given the
// reader and the filled value, settles the result, so no single read is checked here.
std::optional<TransportResult> TransportResult::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    TransportResult t;
    t.status = r.requireString("status");
    t.tempo = r.optionalString("tempo");
    t.timeSignature = r.optionalString("timeSignature");
    // An optional read keeps a missing playhead distinct from bar 0.
    t.playheadBar = r.optionalInt("playheadBar", coding::kIntMin, coding::kIntMax);
    t.isPlaying = r.requireBool("isPlaying");
    t.isRecording = r.requireBool("isRecording");
    t.cycleEnabled = r.requireBool("cycleEnabled");
    t.cycleStartBar = r.optionalInt("cycleStartBar", coding::kIntMin, coding::kIntMax);
    t.cycleEndBar = r.optionalInt("cycleEndBar", coding::kIntMin, coding::kIntMax);
    t.globalSolo = r.requireBool("globalSolo");
    return coding::finish(r, std::move(t), error);
}

}  // namespace velmora
