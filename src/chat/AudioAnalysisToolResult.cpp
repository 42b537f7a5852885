/*
 * Converts audio-analysis results to JSON and back. A result hands its track list to the list
 * helpers of `coding`, with the track type as the element, and both levels read their members
 * through a json::Reader before coding::finish settles the outcome. The optional metrics go
 * through one key-to-field table, so writing and reading cannot drift apart.
 */
#include "chat/AudioAnalysisToolResult.hpp"

#include "base/RecordCoding.hpp"

namespace velmora {

using json::Json;
using Info = AudioAnalysisToolResult::TrackAnalysisInfo;

namespace {
// The optional metrics of a track, by key: one table serves writing and reading.
struct Metric {
    const char* key;
    // A pointer to member, so the same loop body reaches a different field of the track for each
    // row.
    std::optional<double> Info::*field;
};
// A new metric in TrackAnalysisInfo needs a row here, or encode leaves it out and decode leaves it
// unset.
constexpr Metric kMetrics[] = {
    {"shortTermLufs", &Info::shortTermLufs},
    {"momentaryLufs", &Info::momentaryLufs},
    {"peakDbfs", &Info::peakDbfs},
    {"rmsDbfs", &Info::rmsDbfs},
    {"headroomDb", &Info::headroomDb},
    {"crestDb", &Info::crestDb},
    {"spectralTiltDb", &Info::spectralTiltDb},
    {"subBandRatio", &Info::subBandRatio},
    {"bassBandRatio", &Info::bassBandRatio},
    {"lowMidBandRatio", &Info::lowMidBandRatio},
    {"highMidBandRatio", &Info::highMidBandRatio},
    {"airBandRatio", &Info::airBandRatio},
    {"stereoWidth", &Info::stereoWidth},
    {"phaseCorrelation", &Info::phaseCorrelation},
};
}  // namespace

// A ratio of 0 in the result can mean measured or absent; read the fields to tell them apart. With
// only sub 0.4 and air 0.1 set, this gives {0.4, 0, 0, 0, 0.1}.
std::array<double, 5> Info::spectralBands() const {
    return {subBandRatio.value_or(0), bassBandRatio.value_or(0), lowMidBandRatio.value_or(0),
            highMidBandRatio.value_or(0), airBandRatio.value_or(0)};
}

Json Info::encode() const {
    Json j = {{"trackName", trackName}, {"isMaster", isMaster}};
    for (const auto& m : kMetrics) coding::putOptional(j, m.key, this->*m.field);
    return j;
}

// The name and the master flag are required, while each metric is optional.
std::optional<Info> Info::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    Info t;
    t.trackName = r.requireString("trackName");
    t.isMaster = r.requireBool("isMaster");
    for (const auto& m : kMetrics) t.*m.field = r.optionalDouble(m.key);
    return coding::finish(r, std::move(t), error);
}

Json AudioAnalysisToolResult::encode() const {
    return {{"status", status}, {"tracks", coding::encodeList(tracks)}};
}

std::optional<AudioAnalysisToolResult> AudioAnalysisToolResult::decode(const Json& j, std::string* error) {
    if (!coding::isObject(j, error)) return std::nullopt;
    json::Reader r{j, {}};
    AudioAnalysisToolResult a;
    a.status = r.requireString("status");
    a.tracks = coding::requireList<Info>(r, "tracks");
    return coding::finish(r, std::move(a), error);
}

}  // namespace velmora
