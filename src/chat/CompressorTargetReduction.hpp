#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chat/CompressorMath.hpp"

namespace velmora {

// Converts a requested gain reduction into a Threshold value: from the newest capture's peak (of
// the track, or of its side-chain key source), work back through the ratio to the threshold that
// gives that reduction. Plug-in reads, key sources and captures are injected as functions so the
// maths and wording can be tested on their own.
class CompressorTargetReduction {
  public:
    // One requested control write, in request order.
    struct Entry {
        std::string name;
        std::string value;
    };
    // What the latest capture of a track gives: its levels (nothing for silence), whether it carries
    // a true-peak value, its level offset and whether it ran into the capture's ceiling.
    struct Capture {
        std::optional<CompressorMath::Levels> levels;
        bool hasTruePeak = false;
        double levelOffsetDb = 0;
        bool hitCaptureCeiling = false;
    };
    struct Sources {
        // The plug-in's displayed values by exact label ("Ratio", "Side Chain"); read at most once.
        std::function<std::map<std::string, std::string>()> readPluginDisplays;
        // The key source the side-chain tool stored for this track and plug-in.
        std::function<std::optional<std::string>()> storedKeySource;
        // The latest capture of a track; nothing when there is none.
        std::function<std::optional<Capture>(const std::string& track)> latestCapture;
    };
    struct Outcome {
        std::vector<Entry> entries;  // the target entry replaced by "Threshold", or dropped
        std::optional<std::string> successLine;
        std::optional<std::string> failureLine;
    };

    // Nothing when no entry asks for a target reduction (the entries are then written as they are).
    static std::optional<Outcome> apply(const std::vector<Entry>& entries, const std::string& trackName,
                                        const Sources& sources);
    // The threshold that reduces a peak by `targetDb` at `ratio` (4 when unknown), within -50 … 0 dB.
    static double threshold(double peakDbfs, std::optional<double> ratio, double targetDb);
};

}  // namespace velmora
