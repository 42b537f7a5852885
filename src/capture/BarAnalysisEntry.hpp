#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace velmora {

// The companion plug-in's measurements of one bar. Member defaults are the values the plug-in post
// reader gives a missing key.
struct BarAnalysisEntry {
    int bar = 0;
    double peakDbfs = -100;
    double rmsDbfs = -100;
    double crestDb = 0;
    double lufs = -100;
    double subBandRatio = 0;
    double bassBandRatio = 0;
    double lowMidBandRatio = 0;
    double highMidBandRatio = 0;
    double airBandRatio = 0;
    double spectralTiltDb = 0;
    double stereoWidth = 0;
    double phaseCorrelation = 1;
    std::optional<std::vector<double>> beatRmsDbfs;  // RMS of each beat of the bar, in order

    bool operator==(const BarAnalysisEntry&) const = default;

    // 13 keys always, "beatRmsDbfs" only when present. A value that is not finite is written as the
    // field's default.
    json::Json encode() const;
    // Strict: the first 13 keys are required; "beatRmsDbfs" may be missing or null.
    static std::optional<BarAnalysisEntry> decode(const json::Json& j, std::string* error = nullptr);

    struct NumberField {
        const char* key;
        double BarAnalysisEntry::*member;
    };
    // The 12 number fields by JSON key (the key is the member's name).
    static const std::array<NumberField, 12>& numberFields();
};

}  // namespace velmora
