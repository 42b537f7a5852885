/*
 * Keeps a ring of recent audio for each instance and copies stretches of it out as snapshots that
 * outlive the ring. Chunks enter through appendChunk, which finds or makes the ring;
 * finalizeSnapshot and finalizePassiveSegment later read its newest samples through cut and pass
 * the result to store. The maps of rings, snapshots and refusals are shared by all of this and
 * guarded by running each public operation on the executor, so the private helpers that touch them
 * do no locking and must run inside such a job. Memory is held down twice: before a ring is made,
 * and after a purge leaves snapshots without a ring.
 */
#include "capture/AudioSnapshotStore.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "base/Text.hpp"
#include "logic/MasterTrackName.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

// Earlier than any time a clock reports, virtual clocks that start at zero included.
constexpr Clock::TimePoint kDistantPast{Clock::Duration::min() / 2};
// Longer than any stretch a caller asks for; keeps the time arithmetic far from overflow.
constexpr double kMaxStretchSeconds = 3600;

// Returns an int because 32768, the magnitude of the lowest sample, does not fit in 16 bits.
// clipPeakDbfs divides by the same 32768, so such a sample reads as 0 dBFS before any offset.
int magnitude(std::int16_t s) {
    return s == std::numeric_limits<std::int16_t>::min() ? 32768 : std::abs(static_cast<int>(s));
}

// The largest magnitude of the samples (-32768 counting as 32768); 0 for none.
int largestMagnitude(const std::vector<std::int16_t>& samples) {
    // Both extremes start at zero and are kept as ints, so negating the lowest cannot overflow:
    // {-300, 200} gives max(200, 300) = 300.
    int lowest = 0;
    int highest = 0;
    for (std::int16_t s : samples) {
        lowest = std::min<int>(lowest, s);
        highest = std::max<int>(highest, s);
    }
    return std::max(highest, -lowest);
}

std::vector<std::uint8_t> toBytes(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    // Snapshots hold little-endian bytes on every host. Where memory already has that order one
    // copy does; the empty case is skipped because memcpy must not be given a null pointer, which
    // an empty vector may return.
    if constexpr (std::endian::native == std::endian::little) {
        if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Going through the unsigned type gives the two's complement bits for the shift: -2
            // becomes 0xFFFE and is stored as FE, FF.
            auto u = static_cast<std::uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        }
    }
    return bytes;
}

}  // namespace

std::string_view rawValue(SnapshotOrigin origin) {
    return origin == SnapshotOrigin::Listen ? "listen" : "passive";
}

// --- Snapshot ----------------------------------------------------------------------------------

std::int16_t AudioSnapshotStore::Snapshot::sample(std::size_t i) const {
    // Reverses toBytes: FE, FF joins to 0xFFFE, which reads as -2 again. There is no bounds check,
    // so `i` must be below sampleCount().
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
}

double AudioSnapshotStore::Snapshot::clipPeakDbfs() const {
    int peak = 0;
    for (std::size_t i = 0; i < sampleCount(); ++i) peak = std::max(peak, magnitude(sample(i)));
    // A silent clip has to leave here, since the logarithm of zero is minus infinity. Otherwise
    // the offset restores the level before attenuation: a peak of 16384 with 6 dB of offset gives
    // -6.02 + 6 = -0.02.
    if (peak < 1) return -180;
    return 20 * std::log10(peak / 32768.0) + levelOffsetDb;
}

bool AudioSnapshotStore::Snapshot::hitCaptureCeiling() const {
    // A non-zero offset means cut scaled the clip until its own peak reached 32767, so samples at
    // the ceiling there come from that scaling and say nothing about the capture.
    if (levelOffsetDb != 0) return false;
    int atCeiling = 0;
    for (std::size_t i = 0; i < sampleCount(); ++i) {
        // The samples need not be adjacent. The counter only moves when the first test passes, and
        // the scan stops at the fourth hit.
        if (magnitude(sample(i)) >= 32766 && ++atCeiling >= 4) return true;
    }
    return false;
}

// --- Rings -------------------------------------------------------------------------------------

AudioSnapshotStore::AudioSnapshotStore(Clock& clock, std::optional<std::size_t> maxSnapshotBytes,
                                       std::size_t maxRingBytes)
    : clock_(clock),
      maxSnapshotBytes_(maxSnapshotBytes.value_or(snapshotBytesFor(maxRingBytes))),
      maxRingBytes_(maxRingBytes) {}

AudioSnapshotStore::InstanceBuffer AudioSnapshotStore::freshBuffer(const std::string& trackName, int rate,
                                                                   double headroomDb) const {
    InstanceBuffer buffer;
    buffer.trackName = trackName;
    buffer.trackNameLower = text::lowercase(trackName);
    // The whole ring is allocated and zeroed at once, e.g. 48000 * 45 = 2,160,000 samples, or
    // 4,320,000 bytes. append takes positions modulo this size, so it must not be zero; the
    // clamped rate in appendChunk sees to that.
    buffer.samples.assign(static_cast<std::size_t>(rate * kRingSeconds), 0);
    buffer.sampleRate = rate;
    buffer.lastChunkArrivedAt = kDistantPast;
    buffer.headroomDb = headroomDb;
    return buffer;
}

void AudioSnapshotStore::InstanceBuffer::append(const std::vector<std::int16_t>& chunk,
                                                std::optional<double> truePeakDbfs, Clock::TimePoint now) {
    // In at most two runs: up to the ring's end, then from its start (a chunk longer than the ring
    // keeps only its own end, as writing it sample by sample would).
    const auto length = static_cast<std::int64_t>(samples.size());
    const auto total = static_cast<std::int64_t>(chunk.size());
    // writeCount is the total ever written, not a position; the position is that total modulo the
    // ring's length. With a length of 10 and 8 written, a chunk of 5 fills places 8 and 9, then 0
    // to 2. A chunk of 12 skips its first 2 samples and starts at (8 + 2) % 10 = 0, so the newest
    // sample still lands where the next write expects it.
    const std::int64_t skipped = std::max<std::int64_t>(0, total - length);
    std::int64_t at = (writeCount + skipped) % length;
    for (auto from = chunk.begin() + skipped; from != chunk.end();) {
        const std::int64_t run = std::min<std::int64_t>(length - at, chunk.end() - from);
        std::copy(from, from + run, samples.begin() + at);
        from += run;
        at = (at + run) % length;
    }
    writeCount += total;
    if (truePeakDbfs) {
        // A peak is tied to the running total at its chunk's end, which does not wrap. Once that
        // end is at or before writeCount - length, all of the chunk has been overwritten and its
        // peak is dropped. Ends never decrease along the list, so the outdated peaks are always a
        // prefix.
        chunkPeaks.push_back({writeCount, *truePeakDbfs});
        auto firstKept = std::find_if(chunkPeaks.begin(), chunkPeaks.end(),
                                      [&](const ChunkPeak& p) { return p.end > writeCount - length; });
        chunkPeaks.erase(chunkPeaks.begin(), firstKept);
    }
    lastChunkArrivedAt = now;
}

// Counts the full allocated size of each ring, however little has been written to it.
std::size_t AudioSnapshotStore::ringBytesLocked() const {
    std::size_t bytes = 0;
    for (const auto& [id, buffer] : instances_) bytes += buffer.samples.size() * sizeof(std::int16_t);
    return bytes;
}

void AudioSnapshotStore::appendChunk(const std::string& instanceID, const std::string& trackName,
                                     int sampleRate, const std::vector<std::int16_t>& samples,
                                     double headroomDb, std::optional<double> truePeakDbfs) {
    // The clamped rate is what gets compared with the ring's below. A sender that keeps reporting
    // 200000 therefore matches its 192000 ring instead of having it rebuilt at every chunk.
    const int rate = std::clamp(sampleRate, kMinSampleRate, kMaxSampleRate);
    // A headroom that is not finite counts as 0. NaN would pass through the clamp and, being
    // unequal to itself, would force a fresh ring for every chunk.
    const double headroom = std::isfinite(headroomDb) ? std::clamp(headroomDb, 0.0, kMaxHeadroomDb) : 0.0;
    // A peak that is infinite or NaN counts as not given, which keeps the maximum that cut takes
    // over the chunks' peaks meaningful.
    if (truePeakDbfs && !std::isfinite(*truePeakDbfs)) truePeakDbfs.reset();

    executor_.sync([&] {
        const Clock::TimePoint now = clock_.now();
        const std::size_t newRingBytes = static_cast<std::size_t>(rate * kRingSeconds) * sizeof(std::int16_t);

        auto found = instances_.find(instanceID);
        // One ring holds one rate and one attenuation, because cut reads all its samples at a
        // single rate and applies a single gain. A change of either starts a new ring and gives up
        // the audio held so far.
        const bool needsFreshRing = found == instances_.end() || found->second.sampleRate != rate ||
                                    found->second.headroomDb != headroom;
        if (needsFreshRing) {
            auto fits = [&] {
                std::size_t bytes = ringBytesLocked();
                // The instance's present ring is about to be replaced, so its bytes are not
                // counted beside those of the new one.
                if (auto held = instances_.find(instanceID); held != instances_.end())
                    bytes -= held->second.samples.size() * sizeof(std::int16_t);
                return bytes + newRingBytes <= maxRingBytes_;
            };
            if (!fits()) {
                purgeStaleInstances(now);
                if (!fits()) {
                    // Only this chunk is lost. If the instance still has a ring at its former rate
                    // or headroom, that ring stays, but its arrival time is not renewed, so it
                    // goes stale unless a later chunk is taken.
                    ++droppedChunks_;
                    const bool first = !refusedInstances_.contains(instanceID);
                    // Each drop renews the time, so that refusedForMemory finds an instance that
                    // is still being refused, while the log line is written for the first drop
                    // only.
                    refusedInstances_[instanceID] = Refusal{trackName, now};
                    if (first)
                        logTagged(
                            "snapshots",
                            fmt::format("ring memory full ({} bytes held by {} rings) — dropping the audio "
                                        "of {} (instance {}) until other rings go quiet",
                                        ringBytesLocked(), instances_.size(), trackName, instanceID));
                    return;
                }
            }
        }
        if (refusedInstances_.erase(instanceID) > 0)
            logTagged("snapshots",
                      fmt::format("taking the audio of {} (instance {}) again", trackName, instanceID));

        // The ring is looked up again because the purge above may have erased the very entry the
        // earlier iterator pointed to.
        found = instances_.find(instanceID);
        if (found == instances_.end()) {
            found = instances_.emplace(instanceID, freshBuffer(trackName, rate, headroom)).first;
        } else {
            InstanceBuffer& buffer = found->second;
            // A rename keeps the ring and its audio. A name that differs only in case, "BASS"
            // after "Bass", leaves the stored spelling as it was.
            if (buffer.trackName != trackName) {
                std::string lower = text::lowercase(trackName);
                if (buffer.trackNameLower != lower) {
                    buffer.trackName = trackName;
                    buffer.trackNameLower = std::move(lower);
                }
            }
            if (buffer.sampleRate != rate || buffer.headroomDb != headroom)
                buffer = freshBuffer(trackName, rate, headroom);
            buffer.headroomDb = headroom;
        }
        found->second.append(samples, truePeakDbfs, now);
        // The purge comes after the append, so this instance has just been stamped with `now` and
        // cannot be purged itself.
        purgeStaleInstances(now);
    });
}

void AudioSnapshotStore::purgeStaleInstances(Clock::TimePoint now) {
    // Only a purge adds to the snapshots of instances without a ring: a snapshot is stored only for an
    // instance that has one.
    const Clock::TimePoint cutoff = now - Clock::seconds(kStaleRingSeconds);
    // A ring quiet for exactly the limit already goes. Its snapshots stay, but from here on they
    // count against the bound, which is why the bound is checked only when something was erased.
    if (std::erase_if(instances_,
                      [&](const auto& entry) { return entry.second.lastChunkArrivedAt <= cutoff; }))
        keepGoneInstancesWithinBound();
}

std::optional<AudioSnapshotStore::Cut> AudioSnapshotStore::cut(const std::string& instanceID,
                                                               Clock::TimePoint end,
                                                               double durationSeconds) const {
    auto found = instances_.find(instanceID);
    if (found == instances_.end()) return std::nullopt;
    const InstanceBuffer& buffer = found->second;
    const double duration =
        std::isfinite(durationSeconds) ? std::clamp(durationSeconds, 0.0, kMaxStretchSeconds) : 0.0;
    const Clock::TimePoint start = end - Clock::seconds(duration);
    // The samples are taken from the end of what was written, not located by time; `end` serves
    // only this test, so callers must cut soon after the stretch ends. For 8 s ending at 100 s the
    // start is 92 s, and a last chunk before 91.4 s gives nothing.
    if (buffer.lastChunkArrivedAt < start - Clock::seconds(0.6)) return std::nullopt;

    const auto length = static_cast<std::int64_t>(buffer.samples.size());
    const auto asked = static_cast<std::int64_t>(std::trunc(duration * buffer.sampleRate));
    // Limiting by writeCount keeps the zeros of a ring not yet filled out of the clip: asking for
    // 20 s when 10 s have been written gives 10 s.
    const std::int64_t n = std::min({length, buffer.writeCount, std::max<std::int64_t>(0, asked)});
    if (n <= 0) return std::nullopt;

    // The last n samples written, oldest first: from the ring's write position onwards, then
    // from its start.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(n));
    // With a length of 10, 13 written and n = 6, first is 7 and tail is 3: places 7 to 9 are
    // copied, then 0 to 2.
    const std::int64_t first = (buffer.writeCount - n) % length;
    const std::int64_t tail = std::min(n, length - first);
    std::copy(buffer.samples.begin() + first, buffer.samples.begin() + first + tail, samples.begin());
    std::copy(buffer.samples.begin(), buffer.samples.begin() + (n - tail), samples.begin() + tail);
    const int peak = largestMagnitude(samples);

    Cut result;
    // Undoes the sender's attenuation as far as the clip's own peak allows. With 12 dB and a peak
    // of 4000, the full gain of 3.98 fits and the offset is 0. With a peak of 16384, the gain
    // stops at about 2.0 (6.02 dB) and 5.98 dB remain as the offset. A silent clip is left out,
    // since its peak would be a divisor of zero.
    if (buffer.headroomDb > 0 && peak >= 1) {
        const double gain = std::min(32767.0 / peak, std::pow(10.0, buffer.headroomDb / 20));
        for (auto& s : samples)
            s = static_cast<std::int16_t>(std::clamp(std::round(gain * s), -32767.0, 32767.0));
        result.levelOffsetDb = buffer.headroomDb - 20 * std::log10(gain);
        // Tiny remainders, rounding errors of the logarithm among them, become exactly 0, because
        // hitCaptureCeiling compares the offset with 0.
        if (result.levelOffsetDb < 0.05) result.levelOffsetDb = 0;
    }
    // Any chunk that reaches into the clip counts with its whole peak, even if it began before the
    // clip did. The peaks are passed on as received, without the gain above.
    for (const auto& p : buffer.chunkPeaks) {
        if (p.end > buffer.writeCount - n)
            result.truePeakDbfs = std::max(result.truePeakDbfs.value_or(p.peakDbfs), p.peakDbfs);
    }
    result.sampleRate = buffer.sampleRate;
    result.pcm = toBytes(samples);
    return result;
}

// --- Snapshots ---------------------------------------------------------------------------------

std::size_t AudioSnapshotStore::snapshotBytes(const Snapshot& snapshot) {
    // The one measure used both to add up and to subtract in keepGoneInstancesWithinBound; using
    // different ones there would let the running total drift.
    return sizeof(Snapshot) + snapshot.pcm.size() + snapshot.instanceID.size() + snapshot.trackName.size() +
           snapshot.trackNameLower.size();
}

void AudioSnapshotStore::store(Snapshot snapshot) {
    // Either stored or, when memory runs out, nothing changed: no empty list is left behind.
    auto found = snapshotsByInstance_.find(snapshot.instanceID);
    if (found == snapshotsByInstance_.end()) {
        std::vector<Snapshot> list;
        // The snapshot has been moved from after this, so the key is read from the list instead.
        list.push_back(std::move(snapshot));
        found = snapshotsByInstance_.emplace(list.front().instanceID, std::move(list)).first;
    } else {
        // Lists run newest first by order of storing; finalizePassiveSegment relies on it when it
        // takes front() as the newest.
        found->second.insert(found->second.begin(), std::move(snapshot));
    }
    // Any stored snapshot, a passive one included, ends the instance's failed-cut record.
    failedCuts_.erase(found->first);
    auto& list = found->second;
    // From the newest on, L5 P4 L3 P2 L1 loses P2. In P5 L4 L3 L2 L1 the only passive one is the
    // newest, which the search stops short of, so L1 goes.
    while (list.size() > kMaxSnapshotsPerInstance) {
        // The oldest passive snapshot goes first; the newest is never removed.
        auto passive = std::find_if(list.rbegin(), std::prev(list.rend()),
                                    [](const Snapshot& s) { return s.origin == SnapshotOrigin::Passive; });
        // A reverse iterator's base() points one element further on, hence the step before
        // converting it for erase.
        if (passive != std::prev(list.rend()))
            list.erase(std::next(passive).base());
        else
            list.pop_back();
    }
}

void AudioSnapshotStore::logFailedCut(const std::string& instanceID, const std::string& trackName) noexcept {
    logTaggedIfPossible("snapshots", [&] {
        return fmt::format("memory ran out cutting the audio of {} (instance {}) — not kept", trackName,
                           instanceID);
    });
}

AudioSnapshotStore::Refusals::node_type AudioSnapshotStore::refusalRecord(
    const std::string& instanceID, const std::string& trackName) const {
    // The entry is built in a temporary map and taken out as a node. Linking that node into
    // failedCuts_ later needs no allocation.
    Refusals made;
    made.try_emplace(instanceID, Refusal{trackName, clock_.now()});
    return made.extract(made.begin());
}

void AudioSnapshotStore::keepGoneInstancesWithinBound() {
    // An instance that still streams holds at most four snapshots, and the rings' bound limits such
    // instances; only the snapshots of instances whose ring is gone can pile up, so only they count
    // against the bound and only they make room, one at a time: passive ones before listen ones,
    // which a later comparison may still need, each group oldest first across instances, and an
    // instance's newest only once it holds no older one.
    std::size_t bytes = 0;
    for (const auto& [instanceID, held] : snapshotsByInstance_)
        if (!instances_.contains(instanceID))
            for (const auto& snapshot : held) bytes += snapshotBytes(snapshot);
    while (bytes > maxSnapshotBytes_) {
        std::vector<Snapshot>* from = nullptr;
        std::size_t at = 0;
        // The smallest key goes first. False sorts before true, so a passive snapshot taken at 50
        // s goes before a listen one taken at 10 s.
        auto key = [](const Snapshot& s) {
            return std::pair(s.origin == SnapshotOrigin::Listen, s.capturedAt);
        };
        // Each round searches all lists without a ring for one victim. With three snapshots held
        // the index runs 2, 1; with a single one it runs 0.
        for (auto& [instanceID, held] : snapshotsByInstance_) {
            if (instances_.contains(instanceID)) continue;
            // Oldest first within a list, so that of two taken at one time the older goes.
            for (std::size_t i = held.size(); i-- > (held.size() > 1 ? 1 : 0);) {
                if (from && key(held[i]) >= key((*from)[at])) continue;
                from = &held;
                at = i;
            }
        }
        if (!from) break;
        const Snapshot& dropped = (*from)[at];
        logTagged("snapshots", fmt::format("snapshots of instances without a ring over {} bytes — dropped "
                                           "the {} snapshot of {} (instance {}, bar {})",
                                           maxSnapshotBytes_, rawValue(dropped.origin), dropped.trackName,
                                           dropped.instanceID, dropped.bar));
        bytes -= snapshotBytes(dropped);
        // `dropped` refers into the list, so the id is copied, and the bytes are subtracted,
        // before the erase invalidates it.
        const std::string owner = dropped.instanceID;
        from->erase(from->begin() + static_cast<std::ptrdiff_t>(at));
        if (from->empty()) snapshotsByInstance_.erase(owner);
    }
}

AudioSnapshotStore::FinalizedSnapshot AudioSnapshotStore::finalizeSnapshot(
    const std::string& instanceID, const std::string& trackName, int bar, double durationSeconds,
    Clock::TimePoint listenEndedAt, bool wasOnMaster, bool wasSoloed, SnapshotOrigin origin) {
    return executor_.sync([&]() -> FinalizedSnapshot {
        // The record of a cut that runs out of memory is made before the cut, so that keeping it
        // then allocates nothing; without memory for the record the caller is still told.
        Refusals::node_type record;
        try {
            record = refusalRecord(instanceID, trackName);
            auto c = cut(instanceID, listenEndedAt, durationSeconds);
            // Having nothing to cut is not a memory failure: memoryFull stays false, and a
            // failed-cut record from earlier stays in place.
            if (!c) return {};
            FinalizedSnapshot made{Snapshot{instanceID, trackName, text::lowercase(trackName), bar,
                                            durationSeconds, c->sampleRate, listenEndedAt, std::move(c->pcm),
                                            wasOnMaster, wasSoloed, origin, c->levelOffsetDb,
                                            c->truePeakDbfs}};
            // The caller's copy is made first, so that storing is the last step that can fail.
            store(*made.snapshot);
            return made;
        } catch (const std::bad_alloc&) {
            logFailedCut(instanceID, trackName);
            // The record is empty if making it was what ran out of memory. An older one is erased
            // first because inserting a node whose key exists changes nothing and would keep the
            // old time.
            if (!record.empty()) {
                failedCuts_.erase(record.key());
                failedCuts_.insert(std::move(record));
            }
            return {std::nullopt, true};
        }
    });
}

AudioSnapshotStore::PassiveSegmentCut AudioSnapshotStore::finalizePassiveSegment(
    double durationSeconds, Clock::TimePoint endedAt, int bar,
    const std::set<std::string>& excludingInstanceIDs) {
    return executor_.sync([&] {
        PassiveSegmentCut result;
        std::vector<PassiveCaptureSegment::Track>& master = result.tracks;
        std::vector<PassiveCaptureSegment::Track> others;
        // The instances whose cut ran out of memory, by their ids in the rings' map.
        std::vector<const std::string*> memoryFull;
        try {
            // Room for every track up front: an instance whose snapshot is stored is always listed,
            // and one whose cut fails is noted without allocating.
            master.reserve(instances_.size());
            others.reserve(instances_.size());
            memoryFull.reserve(instances_.size());
        } catch (const std::bad_alloc&) {
            // Without room to list what would be cut, nothing is cut: the rings keep their audio.
            logTaggedIfPossible("snapshots", [] {
                return std::string("memory ran out before the user's playback could be cut — not kept");
            });
            return result;
        }
        for (const auto& [id, buffer] : instances_) {
            if (excludingInstanceIDs.contains(id)) continue;
            try {
                const bool isMaster = isMasterTrackName(buffer.trackName);
                PassiveCaptureSegment::Track track{id, buffer.trackName, {}};
                auto listed = snapshotsByInstance_.find(id);
                const Snapshot* newest =
                    listed != snapshotsByInstance_.end() ? &listed->second.front() : nullptr;
                // A listen clip that ended less than 6 s before or after this stretch stands in
                // for it: its envelope is used and no passive snapshot is stored. At 6 s or more
                // the ring is cut.
                if (newest && newest->origin == SnapshotOrigin::Listen &&
                    std::abs(Clock::toSeconds(newest->capturedAt - endedAt)) < 6) {
                    track.envelope = rmsEnvelope(newest->pcm, kEnvelopeBuckets);
                } else {
                    auto c = cut(id, endedAt, durationSeconds);
                    if (!c) continue;
                    // The envelope has to be computed before the next step moves the audio into
                    // the snapshot.
                    track.envelope = rmsEnvelope(c->pcm, kEnvelopeBuckets);
                    store(Snapshot{id, buffer.trackName, buffer.trackNameLower, bar, durationSeconds,
                                   c->sampleRate, endedAt, std::move(c->pcm), isMaster, false,
                                   SnapshotOrigin::Passive, c->levelOffsetDb, c->truePeakDbfs});
                }
                (isMaster ? master : others).push_back(std::move(track));
            } catch (const std::bad_alloc&) {
                // Told to the caller only: a later reader of what a listening pass heard must not take
                // the user's own playback for it.
                logFailedCut(id, buffer.trackName);
                // Pointing at the id is sound because map keys stay where they are and nothing in
                // this job adds or erases rings.
                memoryFull.push_back(&id);
            }
        }
        // Nothing here can fail for memory: a stable sort that gets no buffer sorts in place, and
        // master has room for every track.
        auto byName = [](const auto& a, const auto& b) { return a.name < b.name; };
        // Tracks of equal name keep the order of their instance ids, since the map was walked in
        // that order and the sort is stable.
        std::stable_sort(master.begin(), master.end(), byName);
        std::stable_sort(others.begin(), others.end(), byName);
        master.insert(master.end(), std::make_move_iterator(others.begin()),
                      std::make_move_iterator(others.end()));
        try {
            for (const std::string* id : memoryFull) result.memoryFullInstanceIDs.insert(*id);
        } catch (const std::bad_alloc&) {
            // The tracks kept stand; only the telling of the lost ones is cut short.
        }
        return result;
    });
}

void AudioSnapshotStore::removePassiveSnapshots() {
    removeSnapshots(SnapshotOrigin::Passive);
}

void AudioSnapshotStore::removeListenSnapshots() {
    removeSnapshots(SnapshotOrigin::Listen);
}

void AudioSnapshotStore::removeSnapshots(SnapshotOrigin origin) {
    executor_.sync([&] {
        for (auto& [id, list] : snapshotsByInstance_)
            std::erase_if(list, [origin](const Snapshot& s) { return s.origin == origin; });
        // Emptied lists must not stay behind: finalizePassiveSegment calls front() on whichever
        // list it finds. Rings and refusal records are left alone.
        std::erase_if(snapshotsByInstance_, [](const auto& entry) { return entry.second.empty(); });
    });
}

std::vector<float> AudioSnapshotStore::rmsEnvelope(const std::vector<std::uint8_t>& pcm, int buckets) {
    if (pcm.size() < 2 || buckets < 1) return {};
    const std::size_t n = pcm.size() / 2;
    // Rounded down, so a few samples at the end can fall outside the buckets: 100 samples in 48
    // buckets make buckets of 2 and use 96. It is at least 1, so a clip of 10 samples fills ten
    // buckets and leaves the rest 0.
    const std::size_t size = std::max<std::size_t>(1, n / static_cast<std::size_t>(buckets));
    std::vector<float> values(static_cast<std::size_t>(buckets), 0.0f);
    for (std::size_t b = 0; b < values.size(); ++b) {
        const std::size_t from = b * size;
        const std::size_t to = std::min((b + 1) * size, n);
        if (from >= to) break;
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) {
            const int s =
                static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
            // The largest square, 32768 * 32768 = 1,073,741,824, still fits a 32-bit int.
            sum += static_cast<double>(s * s);
        }
        values[b] = static_cast<float>(std::sqrt(sum / static_cast<double>(to - from)) / 32768.0);
    }
    const float loudest = *std::max_element(values.begin(), values.end());
    // A silent clip stays all zeros instead of being divided by zero. Scaling to the loudest
    // bucket leaves only the shape, so clips given different gains by cut remain comparable.
    if (loudest > 0)
        for (auto& v : values) v /= loudest;
    return values;
}

std::size_t AudioSnapshotStore::ringCount() {
    return executor_.sync([&] { return instances_.size(); });
}

std::size_t AudioSnapshotStore::ringBytes() {
    return executor_.sync([&] { return ringBytesLocked(); });
}

std::size_t AudioSnapshotStore::snapshotCount() {
    return executor_.sync([&] {
        std::size_t count = 0;
        for (const auto& [id, list] : snapshotsByInstance_) count += list.size();
        return count;
    });
}

std::size_t AudioSnapshotStore::droppedChunks() {
    return executor_.sync([&] { return droppedChunks_; });
}

std::map<std::string, std::string> AudioSnapshotStore::refusedForMemory(Clock::TimePoint since) {
    return executor_.sync([&] {
        std::map<std::string, std::string> refused;
        // An instance found in both maps keeps the name from refusedInstances_, which is walked
        // first, because emplace does not replace an entry.
        for (const auto* held : {&refusedInstances_, &failedCuts_})
            for (const auto& [id, refusal] : *held)
                if (refusal.at >= since) refused.emplace(id, refusal.trackName);
        return refused;
    });
}

}  // namespace velmora
