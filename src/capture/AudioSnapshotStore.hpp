#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/SerialExecutor.hpp"
#include "capture/PassiveCaptureSegment.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// How a snapshot was made: at the end of a listening pass, or from the user's own playback.
enum class SnapshotOrigin { Listen, Passive };
std::string_view rawValue(SnapshotOrigin origin);  // "listen", "passive"

// Rolling audio buffer per companion instance: a 45 s mono ring each. When a listen or a passive
// playback capture finishes, the tail of the ring is copied out as a standalone snapshot. Actor:
// all operations, reads too, are serialised on its executor. Memory only, never persisted.
class AudioSnapshotStore {
  public:
    // A captured clip of one plug-in instance.
    struct Snapshot {
        std::string instanceID;
        std::string trackName;
        std::string trackNameLower;  // not trimmed
        int bar = 0;                 // where the captured stretch began, as the caller said
        double durationSeconds = 0;  // the length asked for; the clip may be shorter
        int sampleRate = 0;
        Clock::TimePoint capturedAt{};  // end of the captured stretch
        std::vector<std::uint8_t> pcm;  // mono signed 16-bit little-endian, oldest first
        bool wasOnMaster = false;
        bool wasSoloed = false;
        SnapshotOrigin origin = SnapshotOrigin::Listen;
        // Attenuation left in `pcm` because undoing all of it would have clipped; add it to a
        // level measured here to get what the plug-in actually received.
        double levelOffsetDb = 0;
        std::optional<double> truePeakDbfs;

        bool operator==(const Snapshot&) const = default;

        std::size_t sampleCount() const { return pcm.size() / 2; }
        std::int16_t sample(std::size_t i) const;
        // -180 for a clip without any non-zero sample.
        double clipPeakDbfs() const;
        // At least four samples at the 16-bit ceiling of an unattenuated clip.
        bool hitCaptureCeiling() const;
    };

    static constexpr double kRingSeconds = 45;
    static constexpr int kMinSampleRate = 8000;
    static constexpr int kMaxSampleRate = 192000;
    static constexpr double kMaxHeadroomDb = 24;
    static constexpr double kStaleRingSeconds = 30;
    static constexpr std::size_t kMaxSnapshotsPerInstance = 4;
    // The longest stretches callers cut out of a ring: a listening pass, and a stretch of the user's
    // own playback.
    static constexpr double kLongestListenSeconds = 24;
    static constexpr double kLongestPassiveSeconds = 29;
    // Bounds on the memory the store holds, by bytes alone so that a project of any number of tracks
    // fits as long as its audio does. A ring that would pass the bound is not made and its chunks are
    // dropped (with a log line) until quiet rings are purged. The rings' bound holds a large session
    // (128 tracks at the highest rate) and stops only a sender inventing instances without end.
    static constexpr std::size_t kMaxRingBytes =
        std::size_t{128} * static_cast<std::size_t>(kMaxSampleRate * kRingSeconds) * sizeof(std::int16_t);
    // An instance with a ring keeps its four snapshots whatever they weigh; the snapshots of instances
    // whose ring is gone count against the snapshots' bound, and past it they go (with a log line):
    // passive ones before listen ones, each group oldest first across instances, an instance's newest
    // only once it holds no older one. A ring is purged after 30 s without a chunk with signal, so a
    // pause in playback or a muted track leaves an instance without a ring although it has not left:
    // the bound (see snapshotBytesFor) therefore holds four of the longest cut for every ring the
    // rings' bound admits, and only instances that come and go without end reach it.
    static const std::size_t kMaxSnapshotBytes;
    static constexpr int kEnvelopeBuckets = 48;

    // The snapshots' bound that goes with a bound on the rings: four cuts of the longest stretch any
    // caller cuts from each ring the rings' bound admits (a cut of D seconds weighs D / 45 of its ring),
    // with room for each one's record beside its audio for as many rings as fit at the lowest rate.
    static constexpr std::size_t snapshotBytesFor(std::size_t maxRingBytes);

    // `maxRingBytes` bounds the rings' memory; the snapshots' bound goes with it unless
    // `maxSnapshotBytes` sets it apart (the application keeps the defaults).
    explicit AudioSnapshotStore(Clock& clock, std::optional<std::size_t> maxSnapshotBytes = std::nullopt,
                                std::size_t maxRingBytes = kMaxRingBytes);

    // A chunk with signal of one instance. The rate is clamped to 8,000–192,000 Hz and the headroom
    // to 0–24 dB.
    void appendChunk(const std::string& instanceID, const std::string& trackName, int sampleRate,
                     const std::vector<std::int16_t>& samples, double headroomDb,
                     std::optional<double> truePeakDbfs);
    // What cutting one instance's stretch gave: the snapshot stored, or none; `memoryFull` when the
    // instance had audio to cut but memory ran out while it was cut or stored (nothing of it is kept).
    struct FinalizedSnapshot {
        std::optional<Snapshot> snapshot;
        bool memoryFull = false;
    };
    // What cutting the user's playback gave: a track per instance whose audio was kept, masters
    // first, then alphabetical within each group; and the instances that had audio to cut but whose
    // memory ran out while it was cut or stored.
    struct PassiveSegmentCut {
        std::vector<PassiveCaptureSegment::Track> tracks;
        std::set<std::string> memoryFullInstanceIDs;
    };
    // Cuts the newest `durationSeconds` of the instance's ring into a snapshot, stores and returns
    // it; nothing for an unknown instance, a ring quiet since 0.6 s before the stretch, or no audio.
    FinalizedSnapshot finalizeSnapshot(const std::string& instanceID, const std::string& trackName, int bar,
                                       double durationSeconds, Clock::TimePoint listenEndedAt,
                                       bool wasOnMaster, bool wasSoloed, SnapshotOrigin origin);
    // Produces a passive snapshot for each non-excluded instance, reusing a listen snapshot taken
    // at roughly the same time where there is one. An instance whose cut runs out of memory loses
    // only its own; the others keep theirs.
    PassiveSegmentCut finalizePassiveSegment(double durationSeconds, Clock::TimePoint endedAt, int bar,
                                             const std::set<std::string>& excludingInstanceIDs);
    void removePassiveSnapshots();
    // Drops the snapshots of every listening pass (when another song opens, they answer for nothing).
    void removeListenSnapshots();

    // --- Lookups -----------------------------------------------------------------------------
    std::optional<Snapshot> latestSnapshotForInstance(const std::string& instanceID);
    // The first of snapshots(trackName).
    std::optional<Snapshot> latestSnapshot(const std::string& trackName);
    // Newest first, the snapshot list of the one instance the name designates: exact names first
    // (the latest captured when several), else the one stored name that abbreviates the asked one.
    std::vector<Snapshot> snapshots(const std::string& trackName);
    // One listen snapshot per instance captured within 1.5 s of the time, by name then instance.
    std::vector<Snapshot> listenPass(Clock::TimePoint endingAt);
    // Distinct track names with snapshots, most recent capture first.
    std::vector<std::string> availableTrackNames();
    // Whether `shortName` abbreviates `fullName` (both lower-cased by the caller; equality is
    // tested by the caller first). Pure; callable from any thread.
    static bool isShortening(std::string_view shortName, std::string_view fullName);
    // What that test compares: the name without a trailing copy number ("Bass DI #3", with the white
    // space before it), without any white-space character and without the lower-case vowels.
    static std::string nameSkeleton(std::string_view name);

    // RMS per bucket of the clip, scaled so the loudest bucket is 1.
    static std::vector<float> rmsEnvelope(const std::vector<std::uint8_t>& pcm, int buckets);

    // Introspection for diagnostics and benchmarks.
    std::size_t ringCount();
    std::size_t ringBytes();
    std::size_t snapshotCount();
    std::size_t droppedChunks();
    // The instances whose latest chunk was dropped because the rings' memory bound was held, or whose
    // latest cut by `finalizeSnapshot` (a listening pass) ran out of memory, at or after `since`, each
    // with the track name its chunk or cut gave. Their audio is missing for want of memory, not because
    // they were silent. A cut of the user's own playback that runs out of memory is told only to its
    // caller: it says nothing of what a listening pass heard.
    std::map<std::string, std::string> refusedForMemory(Clock::TimePoint since);

  private:
    struct ChunkPeak {
        std::int64_t end = 0;
        double peakDbfs = 0;
    };
    struct InstanceBuffer {
        std::string trackName;
        std::string trackNameLower;
        std::vector<std::int16_t> samples;
        std::int64_t writeCount = 0;
        int sampleRate = 0;
        Clock::TimePoint lastChunkArrivedAt{};
        double headroomDb = 0;
        std::vector<ChunkPeak> chunkPeaks;

        void append(const std::vector<std::int16_t>& chunk, std::optional<double> truePeakDbfs,
                    Clock::TimePoint now);
    };
    struct Cut {
        std::vector<std::uint8_t> pcm;
        int sampleRate = 0;
        double levelOffsetDb = 0;
        std::optional<double> truePeakDbfs;
    };

    InstanceBuffer freshBuffer(const std::string& trackName, int rate, double headroomDb) const;
    std::optional<Cut> cut(const std::string& instanceID, Clock::TimePoint end, double durationSeconds) const;
    void store(Snapshot snapshot);
    void removeSnapshots(SnapshotOrigin origin);
    static void logFailedCut(const std::string& instanceID, const std::string& trackName) noexcept;
    void purgeStaleInstances(Clock::TimePoint now);
    std::size_t ringBytesLocked() const;
    static std::size_t snapshotBytes(const Snapshot& snapshot);
    void keepGoneInstancesWithinBound();
    const std::vector<Snapshot>* instanceList(const std::string& trackName) const;

    Clock& clock_;
    const std::size_t maxSnapshotBytes_;
    const std::size_t maxRingBytes_;
    SerialExecutor executor_;
    std::map<std::string, InstanceBuffer> instances_;
    std::map<std::string, std::vector<Snapshot>> snapshotsByInstance_;
    std::size_t droppedChunks_ = 0;
    struct Refusal {
        std::string trackName;
        Clock::TimePoint at{};  // the latest chunk dropped
    };
    // Instances whose chunks are dropped for want of ring memory, each logged once, until one is taken.
    std::map<std::string, Refusal> refusedInstances_;
    using Refusals = std::map<std::string, Refusal>;
    // Instances whose latest cut by `finalizeSnapshot` ran out of memory, until one of theirs is stored.
    Refusals failedCuts_;
    // A refusal of the instance, now, not yet kept anywhere.
    Refusals::node_type refusalRecord(const std::string& instanceID, const std::string& trackName) const;
};

constexpr std::size_t AudioSnapshotStore::snapshotBytesFor(std::size_t maxRingBytes) {
    const double longestCut = std::max(kLongestListenSeconds, kLongestPassiveSeconds);
    // Bytes of audio the rings' bound admits, scaled to the longest cut; exact for whole rings.
    const auto cutBytes =
        static_cast<std::size_t>(static_cast<double>(maxRingBytes) * longestCut / kRingSeconds);
    // A snapshot's record beside its audio, with room for its instance id and two track names.
    constexpr std::size_t recordBytes = sizeof(Snapshot) + 1024;
    constexpr auto lowestRateRingBytes =
        static_cast<std::size_t>(kMinSampleRate * kRingSeconds) * sizeof(std::int16_t);
    return kMaxSnapshotsPerInstance * (cutBytes + maxRingBytes / lowestRateRingBytes * recordBytes);
}

// About 5.7 GB: 128 rings of 45 s at 192 kHz give four 29 s cuts each.
inline constexpr std::size_t AudioSnapshotStore::kMaxSnapshotBytes = snapshotBytesFor(kMaxRingBytes);

}  // namespace velmora
