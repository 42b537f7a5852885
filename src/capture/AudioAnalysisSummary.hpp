#pragma once

#include <array>
#include <optional>
#include <string>

#include "base/Json.hpp"

namespace velmora {

// The companion plug-in's summary of its latest capture window. Member defaults are the values the
// plug-in post reader gives a missing key.
struct AudioAnalysisSummary {
    std::string source = "master_output";
    double analyzedSeconds = 0;
    double captureDurationSeconds = 0;
    bool hasTimelineInfo = false;
    bool transportWasPlaying = false;
    double peakDbfs = -100;
    double rmsDbfs = -100;
    double headroomDb = 100;
    double crestDb = 0;
    double bpm = 0;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    double captureStartSeconds = 0;
    double captureEndSeconds = 0;
    double captureStartPpq = 0;
    double captureEndPpq = 0;
    int captureStartBar = 0;
    int captureEndBar = 0;
    double captureStartBeatInBar = 0;
    double captureEndBeatInBar = 0;
    double lowBandRatio = 0;
    double lowMidBandRatio = 0;
    double highBandRatio = 0;
    double subBandRatio = 0;
    double bassBandRatio = 0;
    double highMidBandRatio = 0;
    double airBandRatio = 0;
    double spectralCentroidHz = 0;
    double spectralTiltDb = 0;
    double stereoWidth = 0;
    double lowBandStereoWidth = 0;
    double highBandStereoWidth = 0;
    double stereoBalance = 0;
    double phaseCorrelation = 1;
    double transientRate = 0;
    double lowBandStability = 1;
    double momentaryLufs = -100;
    double shortTermLufs = -100;

    bool operator==(const AudioAnalysisSummary&) const = default;

    // All 38 keys. A value that is not finite is written as the field's default.
    json::Json encode() const;
    // Strict: every key is required with a value of the field's type.
    static std::optional<AudioAnalysisSummary> decode(const json::Json& j, std::string* error = nullptr);

    // The fields by JSON key, for readers that walk them all (the key is the member's name).
    template <class T>
    struct Field {
        const char* key;
        T AudioAnalysisSummary::*member;
    };
    static const std::array<Field<double>, 31>& numberFields();
    static const std::array<Field<int>, 4>& integerFields();
    static const std::array<Field<bool>, 2>& booleanFields();
};

}  // namespace velmora
