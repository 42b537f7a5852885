/*
 * Converts an analysis summary to JSON and back by way of three tables that pair each key with a
 * pointer to its member. encode and decode loop over the same tables, so a row added there serves
 * both directions and the two cannot disagree on a key. Only `source` is handled by hand. decode
 * lets one reader gather errors and judges them once at the end.
 */
#include "capture/AudioAnalysisSummary.hpp"

#include <cmath>
#include <cstdint>

namespace velmora {

using S = AudioAnalysisSummary;

// The count is part of the type and has to change together with the rows, here and in the header.
// Too many rows do not compile; too few leave blank entries at the end, which both loops would
// still use.
const std::array<S::Field<double>, 31>& S::numberFields() {
    static const std::array<Field<double>, 31> fields{{
        {"analyzedSeconds", &S::analyzedSeconds},
        {"captureDurationSeconds", &S::captureDurationSeconds},
        {"peakDbfs", &S::peakDbfs},
        {"rmsDbfs", &S::rmsDbfs},
        {"headroomDb", &S::headroomDb},
        {"crestDb", &S::crestDb},
        {"bpm", &S::bpm},
        {"captureStartSeconds", &S::captureStartSeconds},
        {"captureEndSeconds", &S::captureEndSeconds},
        {"captureStartPpq", &S::captureStartPpq},
        {"captureEndPpq", &S::captureEndPpq},
        {"captureStartBeatInBar", &S::captureStartBeatInBar},
        {"captureEndBeatInBar", &S::captureEndBeatInBar},
        {"lowBandRatio", &S::lowBandRatio},
        {"lowMidBandRatio", &S::lowMidBandRatio},
        {"highBandRatio", &S::highBandRatio},
        {"subBandRatio", &S::subBandRatio},
        {"bassBandRatio", &S::bassBandRatio},
        {"highMidBandRatio", &S::highMidBandRatio},
        {"airBandRatio", &S::airBandRatio},
        {"spectralCentroidHz", &S::spectralCentroidHz},
        {"spectralTiltDb", &S::spectralTiltDb},
        {"stereoWidth", &S::stereoWidth},
        {"lowBandStereoWidth", &S::lowBandStereoWidth},
        {"highBandStereoWidth", &S::highBandStereoWidth},
        {"stereoBalance", &S::stereoBalance},
        {"phaseCorrelation", &S::phaseCorrelation},
        {"transientRate", &S::transientRate},
        {"lowBandStability", &S::lowBandStability},
        {"momentaryLufs", &S::momentaryLufs},
        {"shortTermLufs", &S::shortTermLufs},
    }};
    return fields;
}

const std::array<S::Field<int>, 4>& S::integerFields() {
    static const std::array<Field<int>, 4> fields{{
        {"timeSigNumerator", &S::timeSigNumerator},
        {"timeSigDenominator", &S::timeSigDenominator},
        {"captureStartBar", &S::captureStartBar},
        {"captureEndBar", &S::captureEndBar},
    }};
    return fields;
}

const std::array<S::Field<bool>, 2>& S::booleanFields() {
    static const std::array<Field<bool>, 2> fields{{
        {"hasTimelineInfo", &S::hasTimelineInfo},
        {"transportWasPlaying", &S::transportWasPlaying},
    }};
    return fields;
}

json::Json S::encode() const {
    static const S defaults;
    json::Json j = json::Json::object();
    j["source"] = source;
    for (const auto& f : numberFields()) {
        // JSON has no way to write infinity or NaN, so such a value, for example a level of minus
        // infinity, gives way to the member's default in a fresh summary.
        double v = this->*f.member;
        j[f.key] = std::isfinite(v) ? v : defaults.*f.member;
    }
    for (const auto& f : integerFields()) j[f.key] = this->*f.member;
    for (const auto& f : booleanFields()) j[f.key] = this->*f.member;
    return j;
}

// Gives a whole summary or nothing. `error` may be null and is written only on failure.
std::optional<S> S::decode(const json::Json& j, std::string* error) {
    if (!j.is_object()) {
        if (error) *error = "not an object";
        return std::nullopt;
    }
    json::Reader r{j, {}};
    S s;
    s.source = r.requireString("source");
    for (const auto& f : numberFields()) s.*f.member = r.requireDouble(f.key);
    // The bounds are those of a 32-bit integer, so narrowing an accepted value to int does not
    // change it.
    for (const auto& f : integerFields())
        s.*f.member = static_cast<int>(r.requireInt(f.key, INT32_MIN, INT32_MAX));
    for (const auto& f : booleanFields()) s.*f.member = r.requireBool(f.key);
    // Reading goes on after a failed field, so this check is what keeps a partly filled summary
    // from being returned.
    if (!r.ok()) {
        if (error) *error = r.error;
        return std::nullopt;
    }
    return s;
}

}  // namespace velmora
