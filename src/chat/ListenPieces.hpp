#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capture/AudioSnapshotStore.hpp"

namespace velmora {

// The small pure pieces of the listen and analyze tools: the capture measurements, the choice of
// the listening window, the name tests and the shared text pieces. None touches Logic or a store.
struct ListenPieces {
    using Span = std::vector<int>;  // [start bar, end bar]; well formed when it holds two numbers
    using SpansByTrack = std::vector<std::pair<std::string, std::vector<Span>>>;

    // The offset in seconds of the first quarter-second block that rises above the threshold
    // (30 dB under the loudest block, never below -70 dB nor above `thresholdDb`); nothing for a
    // clip with no audible block or that cannot be measured.
    static std::optional<double> firstAudibleSecond(const std::vector<std::uint8_t>& pcm, int sampleRate,
                                                    double thresholdDb);

    // Where a listen of `windowBars` bars should start so that it hears the named tracks.
    struct Aim {
        int bar = 0;
        std::vector<std::string> covered;
        bool insideCycle = false;
        bool operator==(const Aim&) const = default;
    };
    // Nothing when the window at `askedBar` already holds a named track or no better bar exists.
    // `cycle` is [lower, upper).
    static std::optional<Aim> listenAim(int askedBar, int windowBars, const SpansByTrack& spansByTrack,
                                        std::optional<std::pair<int, int>> cycle);

    // The spans of exactly two numbers, in order.
    static std::vector<Span> wellFormedSpans(const std::vector<Span>& spans);
    // Spans or heard ranges written "s" or "s-e", joined by ", ".
    static std::string spansText(const std::vector<Span>& spans);
    // Region spans as the window note writes them: "s to e-1" or "s", repeats left out.
    static std::string aimSpansText(const std::vector<Span>& spans);

    // Whether some element of `names` equals `name`, or is a longer-than-4 prefix of it, or their
    // skeletons match (4 characters or more equal, 5 or more as a prefix). Case-sensitive.
    static bool containsNameOrShortening(const std::set<std::string>& names, const std::string& name);

    // The capture peak wording: "%.1f dBFS", the OVER text, or the AT OR OVER text of a clip that
    // stops at full scale.
    static std::string peakText(const AudioSnapshotStore::Snapshot& snapshot);
    // A capture's peak: its true peak, else its clip peak plus the level offset (-180 when silent).
    static double capturePeakDbfs(const AudioSnapshotStore::Snapshot& snapshot);
    // Four samples or more of magnitude 32766 or above.
    static bool reachesCeiling(const std::vector<std::uint8_t>& pcm);
    // A track named like the output but not a master-bus name gets the renamed-output sentence.
    static std::string labelOutputTrack(const std::string& name, const std::string& outputName);
};

}  // namespace velmora
