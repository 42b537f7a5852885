#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/AskTarget.hpp"
#include "audio/ChangeMeasure.hpp"
#include "audio/FrequencyRange.hpp"
#include "capture/AudioSnapshotStore.hpp"

namespace velmora {

// A track measured against what the user asked for: where it stands range by range against its own
// loudest range and against the full mix, who else carries each range, the block of text the model
// reads when it studies the track, and the verdict on a later change against each asked target.
// Pure functions, safe on any thread.
class AskMeasure {
  public:
    using Snapshot = AudioSnapshotStore::Snapshot;
    using RangeValues = std::array<std::optional<double>, FrequencyRange::kCount>;

    // One track measured on one listen.
    struct Reading {
        RangeValues ownDb{};       // against the track's own loudest range (0 there, negative elsewhere)
        RangeValues underMixDb{};  // track level after its fader, in dB relative to the full mix
        std::optional<double> crestDb;
        std::optional<double> width;  // the plug-in's width meter, a fraction (0 is mono)
        std::optional<double> phase;
        std::optional<double> mixWidth;
        std::optional<double> mixPhase;
        std::optional<double> levelUnderMixDb;
        double nyquistHz = 0;
        bool operator==(const Reading&) const = default;
    };

    // A different track's level in one range, from the same listen.
    struct Carrier {
        std::string name;
        double underDb = 0;
        bool operator==(const Carrier&) const = default;
    };

    // Who else was heard on the listen.
    struct Neighbours {
        std::vector<std::vector<Carrier>> carriers;  // per range
        std::vector<std::string> silent;
        std::vector<std::string> notHeard;
        std::vector<std::string> notPlaced;
    };

    // Another track of the listen, for the carriers.
    struct OtherTrack {
        std::string name;
        Snapshot snapshot;
        double faderDb = 0;  // the track's fader gain to the output
    };
    struct Carriers {
        std::vector<std::vector<Carrier>> carriers;  // seven lists
        std::vector<std::string> silent;
    };

    // How a change went against one asked target.
    enum class Outcome { toward, against, noMove, held, movedOnHold, notMeasured };
    struct Verdict {
        Outcome outcome = Outcome::notMeasured;
        std::string detail;  // empty when there is nothing to show
    };

    static constexpr double kCarrierRangeDb = 30;

    // Per-band dB level plus the offset. nullopt where the band lies outside the capture, carries no
    // energy, or the clip is too short to analyse.
    static RangeValues bandDb(std::span<const std::uint8_t> pcm, int sampleRate, double levelOffsetDb);
    // Peak over RMS in dB; nothing for no sample or a silent clip.
    static std::optional<double> crestDb(std::span<const std::uint8_t> pcm);
    // The last `seconds` of a clip.
    static std::vector<std::uint8_t> tail(std::span<const std::uint8_t> pcm, int sampleRate, double seconds);
    // For each range, up to `top` competing tracks no more than 30 dB below the mix, sorted by
    // level; plus the names of tracks whose clip had no signal.
    static Carriers carriers(const Snapshot& mix, const std::vector<OtherTrack>& others, std::size_t top);

    // The text the model reads when it studies a track.
    static std::string block(std::string_view trackName, const std::vector<AskTarget>& targets,
                             const Reading& reading, int bar, double seconds,
                             const std::vector<double>& peaksHz, const std::vector<std::string>& sends,
                             const Neighbours& neighbours);
    // What a move toward one target does to the figures.
    static std::string towardLine(const AskTarget& target);

    // The verdict of a change on one target, from the change on the track's own listens, on the full
    // mix's, and the readings taken when the target was asked and after the change.
    static Verdict outcome(const AskTarget& target, const std::optional<ChangeMeasure::Result>& track,
                           const std::optional<ChangeMeasure::Result>& mix,
                           const std::optional<Reading>& before, const std::optional<Reading>& after);
    // The verdict lines with their closing instruction; empty without targets.
    static std::vector<std::string> verdictLines(std::string_view trackName,
                                                 const std::vector<AskTarget>& targets,
                                                 const std::optional<ChangeMeasure::Result>& track,
                                                 const std::optional<ChangeMeasure::Result>& mix,
                                                 const std::optional<Reading>& before,
                                                 const std::optional<Reading>& after);
};

}  // namespace velmora
