/*
 * Converts the measurements of one bar to and from JSON. Both directions walk the numberFields
 * table, so a field added there is written by encode and required by decode, while the bar number
 * and the optional beat values are handled separately.
 */
#include "capture/BarAnalysisEntry.hpp"

#include <cmath>
#include <cstdint>

namespace velmora {

using B = BarAnalysisEntry;

// The keys are part of the JSON form: after a key is renamed, decode refuses entries written under
// the old one.
const std::array<B::NumberField, 12>& B::numberFields() {
    static const std::array<NumberField, 12> fields{{
        {"peakDbfs", &B::peakDbfs},
        {"rmsDbfs", &B::rmsDbfs},
        {"crestDb", &B::crestDb},
        {"lufs", &B::lufs},
        {"subBandRatio", &B::subBandRatio},
        {"bassBandRatio", &B::bassBandRatio},
        {"lowMidBandRatio", &B::lowMidBandRatio},
        {"highMidBandRatio", &B::highMidBandRatio},
        {"airBandRatio", &B::airBandRatio},
        {"spectralTiltDb", &B::spectralTiltDb},
        {"stereoWidth", &B::stereoWidth},
        {"phaseCorrelation", &B::phaseCorrelation},
    }};
    return fields;
}

json::Json B::encode() const {
    static const B defaults;
    json::Json j = json::Json::object();
    j["bar"] = bar;
    for (const auto& f : numberFields()) {
        double v = this->*f.member;
        j[f.key] = std::isfinite(v) ? v : defaults.*f.member;
    }
    if (beatRmsDbfs) {
        json::Json beats = json::Json::array();
        // Replacing a bad value instead of skipping it keeps later beats at their own index.
        for (double v : *beatRmsDbfs) beats.push_back(std::isfinite(v) ? v : -100.0);
        j["beatRmsDbfs"] = std::move(beats);
    }
    return j;
}

std::optional<B> B::decode(const json::Json& j, std::string* error) {
    if (!j.is_object()) {
        if (error) *error = "not an object";
        return std::nullopt;
    }
    json::Reader r{j, {}};
    B b;
    b.bar = static_cast<int>(r.requireInt("bar", INT32_MIN, INT32_MAX));
    for (const auto& f : numberFields()) b.*f.member = r.requireDouble(f.key);
    // An empty array gives a present but empty list, which differs from no list.
    if (r.has("beatRmsDbfs")) {
        if (const json::Json* beats = r.requireArray("beatRmsDbfs")) {
            std::vector<double> values;
            for (const auto& v : *beats) {
                auto d = json::finiteNumber(v);
                if (!d) {
                    r.fail("beatRmsDbfs", "not an array of numbers");
                    // The values read so far are still stored below, but the failure recorded here
                    // makes decode discard the whole entry.
                    break;
                }
                values.push_back(*d);
            }
            b.beatRmsDbfs = std::move(values);
        }
    }
    if (!r.ok()) {
        if (error) *error = r.error;
        return std::nullopt;
    }
    return b;
}

}  // namespace velmora
