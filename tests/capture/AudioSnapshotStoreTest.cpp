#include "capture/AudioSnapshotStore.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "sim/VirtualClock.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using Snapshot = AudioSnapshotStore::Snapshot;

std::vector<std::int16_t> ramp(std::size_t count, int start = 1) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>((start + static_cast<int>(i)) % 30000);
    return out;
}

std::vector<std::int16_t> constant(std::size_t count, std::int16_t value) {
    return std::vector<std::int16_t>(count, value);
}

class AudioSnapshotStoreTest : public ::testing::Test {
  protected:
    std::optional<Snapshot> listen(const std::string& id, double seconds, int bar = 1) {
        return store
            .finalizeSnapshot(id, "Track " + id, bar, seconds, clock.now(), false, false,
                              SnapshotOrigin::Listen)
            .snapshot;
    }

    sim::VirtualClock clock;
    AudioSnapshotStore store{clock};
};

TEST_F(AudioSnapshotStoreTest, FinalisedSnapshotHoldsExactlyTheLastSamplesWritten) {
    // 3 s at 8 kHz in chunks of 0.5 s: the ring holds every sample; a 1.25 s cut is the newest 10,000.
    std::vector<std::int16_t> all;
    for (int chunk = 0; chunk < 6; ++chunk) {
        auto samples = ramp(4000, chunk * 4000 + 1);
        all.insert(all.end(), samples.begin(), samples.end());
        store.appendChunk("a", "Bass", 8000, samples, 0, std::nullopt);
        clock.advanceSeconds(0.5);
    }
    auto snapshot = listen("a", 1.25, 5);
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->sampleCount(), 10000u);
    for (std::size_t i = 0; i < 10000; ++i) ASSERT_EQ(snapshot->sample(i), all[all.size() - 10000 + i]) << i;
    EXPECT_EQ(snapshot->sampleRate, 8000);
    EXPECT_EQ(snapshot->bar, 5);
    EXPECT_EQ(snapshot->levelOffsetDb, 0);
    EXPECT_EQ(snapshot->trackNameLower, "track a");
    EXPECT_EQ(store.latestSnapshotForInstance("a"), snapshot);

    // Asking for more than was written gives what there is, with the duration asked for.
    auto longer = listen("a", 10);
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->sampleCount(), all.size());
    EXPECT_EQ(longer->durationSeconds, 10);
}

TEST_F(AudioSnapshotStoreTest, RingWrapsAndKeepsOnlyTheLast45Seconds) {
    // 50 s at 8 kHz into a 360,000-sample ring: only the newest samples survive, since a single
    // oversized chunk wraps over its own start.
    for (int i = 0; i < 50; ++i) {
        store.appendChunk("a", "Bass", 8000, ramp(8000, i * 8000 + 1), 0, std::nullopt);
        clock.advanceSeconds(1);
    }
    auto snapshot = listen("a", 60);
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->sampleCount(), 360000u);
    EXPECT_EQ(snapshot->sample(0), static_cast<std::int16_t>((5 * 8000 + 1) % 30000));
    EXPECT_EQ(snapshot->sample(359999), static_cast<std::int16_t>((50 * 8000) % 30000));

    store.appendChunk("b", "Keys", 8000, ramp(400000), 0, std::nullopt);
    auto wrapped = listen("b", 100);
    ASSERT_TRUE(wrapped);
    ASSERT_EQ(wrapped->sampleCount(), 360000u);
    EXPECT_EQ(wrapped->sample(0), static_cast<std::int16_t>(40001 % 30000));
}

TEST_F(AudioSnapshotStoreTest, RatesAreClampedAndAChangeOfRateOrHeadroomStartsAFreshRing) {
    store.appendChunk("a", "Bass", 4000, ramp(4000), 0, std::nullopt);
    EXPECT_EQ(store.ringBytes(), 360000u * 2);
    store.appendChunk("a", "Bass", 48000, ramp(100), 0, std::nullopt);
    EXPECT_EQ(store.ringBytes(), 48000u * 45 * 2);
    auto snapshot = listen("a", 10);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->sampleCount(), 100u);  // the audio at the old rate was dropped
    EXPECT_EQ(snapshot->sampleRate, 48000);

    store.appendChunk("a", "Bass", 48000, ramp(50), 6, std::nullopt);
    EXPECT_EQ(listen("a", 10)->sampleCount(), 50u);

    // A rate of 0 or below is clamped like any other: its samples go into a ring at 8,000 Hz.
    store.appendChunk("z", "Low", 0, ramp(10), 0, std::nullopt);
    store.appendChunk("z", "Low", -48000, ramp(10), 0, std::nullopt);
    EXPECT_EQ(store.ringCount(), 2u);
    auto low = listen("z", 1);
    ASSERT_TRUE(low);
    EXPECT_EQ(low->sampleRate, 8000);
    EXPECT_EQ(low->sampleCount(), 20u);
}

TEST_F(AudioSnapshotStoreTest, RingFollowsTheTrackNameButNotACaseChangeAlone) {
    store.appendChunk("a", "Bass", 8000, ramp(800), 0, std::nullopt);
    store.appendChunk("a", "bass", 8000, ramp(800), 0, std::nullopt);
    clock.advanceSeconds(1);
    store.finalizePassiveSegment(1, clock.now(), 1, {});
    EXPECT_EQ(store.latestSnapshotForInstance("a")->trackName, "Bass");
    store.appendChunk("a", "Bass DI", 8000, ramp(800), 0, std::nullopt);
    clock.advanceSeconds(1);
    auto tracks = store.finalizePassiveSegment(1, clock.now(), 1, {}).tracks;
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].name, "Bass DI");
}

TEST_F(AudioSnapshotStoreTest, CutNeedsAChunkFromJustBeforeTheStretch) {
    store.appendChunk("a", "Bass", 8000, ramp(8000), 0, std::nullopt);
    clock.advanceSeconds(5);
    // The stretch starts 0.5 s after the last chunk: fresh; 0.7 s after: no snapshot.
    EXPECT_TRUE(store.finalizeSnapshot("a", "Bass", 1, 4.5, clock.now(), false, false, SnapshotOrigin::Listen)
                    .snapshot);
    EXPECT_FALSE(
        store.finalizeSnapshot("a", "Bass", 1, 4.3, clock.now(), false, false, SnapshotOrigin::Listen)
            .snapshot);
    EXPECT_FALSE(
        store.finalizeSnapshot("unknown", "Bass", 1, 4, clock.now(), false, false, SnapshotOrigin::Listen)
            .snapshot);
    EXPECT_FALSE(store.finalizeSnapshot("a", "Bass", 1, 0, clock.now(), false, false, SnapshotOrigin::Listen)
                     .snapshot);
}

TEST_F(AudioSnapshotStoreTest, HeadroomIsRestoredUpToFullScale) {
    struct Case {
        std::int16_t loudest;
        double expectedGain;
        double expectedOffsetDb;
    };
    for (const Case& c : {Case{4000, std::pow(10.0, 12.0 / 20), 0.0}, Case{16000, 32767.0 / 16000, 5.774}}) {
        AudioSnapshotStore s(clock);
        std::vector<std::int16_t> samples{static_cast<std::int16_t>(c.loudest / 2), c.loudest,
                                          static_cast<std::int16_t>(-c.loudest / 4)};
        s.appendChunk("a", "Bass", 8000, samples, 12, -3.0);
        auto snapshot =
            s.finalizeSnapshot("a", "Bass", 1, 1, clock.now(), false, false, SnapshotOrigin::Listen).snapshot;
        ASSERT_TRUE(snapshot);
        EXPECT_NEAR(snapshot->levelOffsetDb, c.expectedOffsetDb, 0.01) << c.loudest;
        EXPECT_EQ(snapshot->sample(1), static_cast<std::int16_t>(std::round(c.expectedGain * c.loudest)));
        EXPECT_EQ(snapshot->sample(2),
                  static_cast<std::int16_t>(std::round(c.expectedGain * (-c.loudest / 4))));
        EXPECT_EQ(snapshot->truePeakDbfs, -3.0);
        // The true level the plug-in saw: 12 dB below what the restored clip shows, whichever case.
        EXPECT_NEAR(snapshot->clipPeakDbfs(), 20 * std::log10(c.loudest / 32768.0) + 12, 0.01);
        EXPECT_FALSE(snapshot->hitCaptureCeiling());
    }

    AudioSnapshotStore s(clock);
    s.appendChunk("a", "Bass", 8000, constant(100, 0), 12, std::nullopt);
    auto silent =
        s.finalizeSnapshot("a", "Bass", 1, 1, clock.now(), false, false, SnapshotOrigin::Listen).snapshot;
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->levelOffsetDb, 0);
    EXPECT_EQ(silent->clipPeakDbfs(), -180);
}

TEST_F(AudioSnapshotStoreTest, CaptureCeilingNeedsFourSamplesAtFullScaleOfAnUnattenuatedClip) {
    auto snapshotOf = [&](std::vector<std::int16_t> samples, double headroom) {
        AudioSnapshotStore s(clock);
        s.appendChunk("a", "Bass", 8000, samples, headroom, std::nullopt);
        return *s.finalizeSnapshot("a", "Bass", 1, 1, clock.now(), false, false, SnapshotOrigin::Listen)
                    .snapshot;
    };
    EXPECT_TRUE(snapshotOf({32766, -32767, 32767, -32768, 0}, 0).hitCaptureCeiling());
    EXPECT_FALSE(snapshotOf({32766, -32767, 32767, 100}, 0).hitCaptureCeiling());
    EXPECT_FALSE(snapshotOf({32767, 32767, 32767, 32767}, 6).hitCaptureCeiling());
    EXPECT_NEAR(snapshotOf({-32768}, 0).clipPeakDbfs(), 0, 1e-9);
}

TEST_F(AudioSnapshotStoreTest, TruePeakComesFromTheChunksThatOverlapTheStretch) {
    store.appendChunk("a", "Bass", 8000, ramp(8000), 0, -1.0);  // ends 8,000 samples before the end
    store.appendChunk("a", "Bass", 8000, ramp(8000), 0, -6.0);
    store.appendChunk("a", "Bass", 8000, ramp(4000), 0, std::nullopt);
    EXPECT_EQ(listen("a", 1.5)->truePeakDbfs, -6.0);   // the first chunk ended exactly at the start
    EXPECT_EQ(listen("a", 1.51)->truePeakDbfs, -1.0);  // the first chunk straddles the start
    EXPECT_EQ(listen("a", 0.5)->truePeakDbfs, std::nullopt);
}

TEST_F(AudioSnapshotStoreTest, AFifthSnapshotPushesOutThePassiveOneFirst) {
    auto originsAfter = [&](std::vector<SnapshotOrigin> made) {
        AudioSnapshotStore s(clock);
        s.appendChunk("a", "Bass", 8000, ramp(8000), 0, std::nullopt);
        for (std::size_t i = 0; i < made.size(); ++i)
            s.finalizeSnapshot("a", "Bass", static_cast<int>(i + 1), 0.5, clock.now(), false, false, made[i]);
        std::vector<int> bars;
        for (const auto& snap : s.snapshots("Bass")) bars.push_back(snap.bar);
        return bars;
    };
    using enum SnapshotOrigin;
    // Oldest first: listen, listen, passive, listen, then the new one.
    EXPECT_EQ(originsAfter({Listen, Listen, Passive, Listen, Listen}), (std::vector<int>{5, 4, 2, 1}));
    EXPECT_EQ(originsAfter({Listen, Listen, Listen, Listen, Listen}), (std::vector<int>{5, 4, 3, 2}));
    EXPECT_EQ(originsAfter({Listen, Listen, Listen, Listen, Passive}), (std::vector<int>{5, 4, 3, 2}));
    EXPECT_EQ(originsAfter({Passive, Passive, Passive, Passive, Passive, Passive}),
              (std::vector<int>{6, 5, 4, 3}));
}

TEST_F(AudioSnapshotStoreTest, RingsOfQuietInstancesArePurgedButTheirSnapshotsStay) {
    store.appendChunk("quiet", "Bass", 8000, ramp(800), 0, std::nullopt);
    ASSERT_TRUE(listen("quiet", 0.1));
    clock.advanceSeconds(29);
    store.appendChunk("busy", "Keys", 8000, ramp(800), 0, std::nullopt);
    EXPECT_EQ(store.ringCount(), 2u);
    clock.advanceSeconds(1);
    store.appendChunk("busy", "Keys", 8000, ramp(800), 0, std::nullopt);
    EXPECT_EQ(store.ringCount(), 1u);
    EXPECT_TRUE(store.latestSnapshotForInstance("quiet"));
}

TEST_F(AudioSnapshotStoreTest, RingsAreBoundedByTheirBytesAloneAndWhatIsDroppedIsLogged) {
    testing::ScopedCapturingLog log;
    // 192 kHz rings are 17.28 MB each: a session of 128 such tracks keeps every one of them.
    std::size_t fit = 0;
    for (; fit < 128; ++fit)
        store.appendChunk("hi" + std::to_string(fit), "T" + std::to_string(fit), 192000, ramp(10), 0,
                          std::nullopt);
    ASSERT_EQ(store.ringCount(), 128u);
    ASSERT_EQ(store.droppedChunks(), 0u);
    // Instances without end reach the byte bound: past it a new instance's chunks are dropped.
    for (; store.droppedChunks() == 0 && fit < 1000; ++fit)
        store.appendChunk("hi" + std::to_string(fit), "T" + std::to_string(fit), 192000, ramp(10), 0,
                          std::nullopt);
    ASSERT_EQ(store.droppedChunks(), 1u);
    fit = store.ringCount();
    for (std::size_t i = fit + 1; i < fit + 3; ++i)
        store.appendChunk("hi" + std::to_string(i), "T" + std::to_string(i), 192000, ramp(10), 0,
                          std::nullopt);
    EXPECT_EQ(store.ringCount(), fit);
    EXPECT_LE(store.ringBytes(), AudioSnapshotStore::kMaxRingBytes);
    EXPECT_EQ(store.droppedChunks(), 3u);
    for (std::size_t i = fit; i < fit + 3; ++i)
        EXPECT_TRUE(log->contains("dropping the audio of T" + std::to_string(i) + " (instance hi" +
                                  std::to_string(i) + ")"))
            << i;
    // Which instances lost their audio for want of memory, and under which track name, is told.
    const auto refusedAt = clock.now();
    std::map<std::string, std::string> refused;
    for (std::size_t i = fit; i < fit + 3; ++i) refused["hi" + std::to_string(i)] = "T" + std::to_string(i);
    EXPECT_EQ(store.refusedForMemory(refusedAt), refused);
    // An instance already held keeps streaming.
    store.appendChunk("hi0", "T0", 192000, ramp(10), 0, std::nullopt);
    EXPECT_EQ(store.droppedChunks(), 3u);

    // Once those rings go quiet they make room again, and a project of many tracks at a common rate
    // gets a ring for every one of them.
    clock.advanceSeconds(31);
    for (std::size_t i = 0; i < 300; ++i)
        store.appendChunk("lo" + std::to_string(i), "T", 8000, ramp(10), 0, std::nullopt);
    EXPECT_EQ(store.ringCount(), 300u);
    EXPECT_EQ(store.droppedChunks(), 3u);
    EXPECT_TRUE(store.refusedForMemory(clock.now()).empty()) << "nothing refused since";
    EXPECT_EQ(store.refusedForMemory(refusedAt), refused);
    // A refused instance whose chunk is taken once there is room is no longer told.
    store.appendChunk("hi" + std::to_string(fit), "T", 8000, ramp(10), 0, std::nullopt);
    refused.erase("hi" + std::to_string(fit));
    EXPECT_EQ(store.refusedForMemory(refusedAt), refused);
}

TEST_F(AudioSnapshotStoreTest, SnapshotsOfEveryTrackAreKeptWithinTheirBytesAndTheOldestMakeRoom) {
    // A listen to a project of many tracks keeps a snapshot of each.
    for (int i = 0; i < 300; ++i) {
        store.appendChunk("t" + std::to_string(i), "T", 8000, ramp(800), 0, std::nullopt);
        ASSERT_TRUE(listen("t" + std::to_string(i), 0.1));
    }
    EXPECT_EQ(store.snapshotCount(), 300u);

    // Tracks that still stream keep their snapshots past the bound; once their rings are gone, the
    // oldest of them go, with a log line.
    testing::ScopedCapturingLog log;
    AudioSnapshotStore small(clock, 50000);
    for (int i = 0; i < 8; ++i) {
        small.appendChunk("s" + std::to_string(i), "Track " + std::to_string(i), 8000, ramp(8000), 0,
                          std::nullopt);
        ASSERT_TRUE(small
                        .finalizeSnapshot("s" + std::to_string(i), "Track " + std::to_string(i), i + 1, 1,
                                          clock.now(), false, false, SnapshotOrigin::Listen)
                        .snapshot);
        clock.advanceSeconds(1);
    }
    EXPECT_EQ(small.snapshotCount(), 8u) << "every track still streams";
    clock.advanceSeconds(30);
    small.appendChunk("other", "Other", 8000, ramp(10), 0, std::nullopt);
    EXPECT_EQ(small.ringCount(), 1u);
    EXPECT_EQ(small.snapshotCount(), 3u) << "16,000 bytes of audio each: three fit in 50,000";
    EXPECT_FALSE(small.latestSnapshotForInstance("s4"));
    EXPECT_TRUE(small.latestSnapshotForInstance("s5"));
    EXPECT_TRUE(small.latestSnapshotForInstance("s7"));
    EXPECT_TRUE(log->contains("dropped the listen snapshot of Track 0 (instance s0, bar 1)"));
}

// The memory bound takes only snapshots of instances that stopped streaming: an instance with a ring
// keeps its four, whatever they weigh, so a listen's "before" and the playback just heard stay.
class SnapshotMemoryBound : public AudioSnapshotStoreTest {
  protected:
    // Room for three snapshots of 1 s at 8 kHz (16,000 bytes of audio each, plus their record).
    static constexpr std::size_t kSecond = 16000;
    AudioSnapshotStore bounded{clock, 3 * (kSecond + 1000)};

    void play(std::initializer_list<const char*> ids) {
        for (const char* id : ids)
            bounded.appendChunk(id, std::string("Track ") + id, 8000, ramp(8000), 0, std::nullopt);
    }
    void capture(const char* id, SnapshotOrigin origin, int bar) {
        play({id});
        ASSERT_TRUE(
            bounded
                .finalizeSnapshot(id, std::string("Track ") + id, bar, 1, clock.now(), false, false, origin)
                .snapshot);
        clock.advanceSeconds(1);
    }
    // Each instance's snapshots, newest first, as origin and bar.
    std::map<std::string, std::vector<std::string>> held(std::initializer_list<const char*> ids) {
        std::map<std::string, std::vector<std::string>> out;
        for (const char* id : ids)
            for (const auto& snap : bounded.snapshots(std::string("Track ") + id))
                out[id].push_back(std::string(rawValue(snap.origin)) + " " + std::to_string(snap.bar));
        return out;
    }
};

TEST_F(SnapshotMemoryBound, StreamingTracksKeepTheirFourAndTheLatestIsThePlaybackJustHeard) {
    for (int pass = 1; pass <= 3; ++pass) {
        play({"0", "1", "2"});
        for (const char* id : {"0", "1", "2"})
            ASSERT_TRUE(bounded
                            .finalizeSnapshot(id, std::string("Track ") + id, pass, 1, clock.now(), false,
                                              false, SnapshotOrigin::Listen)
                            .snapshot);
        clock.advanceSeconds(7);
    }
    play({"0", "1", "2"});
    EXPECT_EQ(bounded.finalizePassiveSegment(1, clock.now(), 9, {}).tracks.size(), 3u);
    EXPECT_EQ(bounded.snapshotCount(), 12u);
    const std::vector<std::string> four = {"passive 9", "listen 3", "listen 2", "listen 1"};
    EXPECT_EQ(held({"0", "1", "2"}),
              (std::map<std::string, std::vector<std::string>>{{"0", four}, {"1", four}, {"2", four}}));
    for (const char* id : {"0", "1", "2"})
        EXPECT_EQ(bounded.latestSnapshot(std::string("Track ") + id).value().origin, SnapshotOrigin::Passive);
}

TEST_F(SnapshotMemoryBound, QuietTracksGivePassiveBeforeListenOldestFirstTheirNewestLast) {
    testing::ScopedCapturingLog log;
    capture("K", SnapshotOrigin::Listen, 1);
    capture("K", SnapshotOrigin::Passive, 2);
    capture("L", SnapshotOrigin::Passive, 3);
    capture("L", SnapshotOrigin::Passive, 4);
    capture("M", SnapshotOrigin::Listen, 5);
    capture("N", SnapshotOrigin::Passive, 6);
    for (int bar = 7; bar <= 10; ++bar) capture("P", SnapshotOrigin::Listen, bar);
    EXPECT_EQ(bounded.snapshotCount(), 10u) << "nothing goes while every track streams";

    // K to N fall quiet and lose their rings; P streams on with its four.
    clock.advanceSeconds(25);
    play({"P"});
    ASSERT_EQ(bounded.ringCount(), 1u);
    EXPECT_EQ(held({"K", "L", "M", "N", "P"}),
              (std::map<std::string, std::vector<std::string>>{
                  {"K", {"passive 2", "listen 1"}},
                  {"M", {"listen 5"}},
                  {"P", {"listen 10", "listen 9", "listen 8", "listen 7"}}}));
    EXPECT_TRUE(log->contains("dropped the passive snapshot of Track L (instance L, bar 3)"));
    EXPECT_TRUE(log->contains("dropped the passive snapshot of Track N (instance N, bar 6)"));

    // A quiet track's newest goes only once it holds nothing older: a listen goes before it first.
    capture("Q", SnapshotOrigin::Listen, 11);
    clock.advanceSeconds(30);
    play({"P"});
    EXPECT_EQ(held({"K", "M", "Q"}), (std::map<std::string, std::vector<std::string>>{
                                         {"K", {"passive 2"}}, {"M", {"listen 5"}}, {"Q", {"listen 11"}}}));
    capture("R", SnapshotOrigin::Listen, 12);
    clock.advanceSeconds(30);
    play({"P"});
    EXPECT_EQ(held({"K", "M", "Q", "R"}),
              (std::map<std::string, std::vector<std::string>>{
                  {"M", {"listen 5"}}, {"Q", {"listen 11"}}, {"R", {"listen 12"}}}));
    EXPECT_EQ(held({"P"}).at("P").size(), 4u);
}

// The snapshots' bound goes with the rings': a ring is purged after 30 s without a chunk, which a pause
// or a muted track brings about without the instance leaving. The tests below scale the application's
// bounds down with the rate of their audio, so that their audio weighs against the bounds as the
// application's does and the store derives its snapshots' bound as the application's does.
class SnapshotBoundFollowsRings : public AudioSnapshotStoreTest {
  protected:
    static constexpr int kRate = 8000;
    static constexpr std::size_t kRingBytes = kRate * 45 * sizeof(std::int16_t);

    static std::string name(const std::string& id) { return "Track " + id; }
    // `seconds` of audio from each of `ids`, a chunk a second.
    static void play(AudioSnapshotStore& s, sim::VirtualClock& clock, const std::vector<std::string>& ids,
                     int seconds) {
        for (int second = 0; second < seconds; ++second) {
            for (const auto& id : ids) s.appendChunk(id, name(id), kRate, ramp(kRate), 0, std::nullopt);
            clock.advanceSeconds(1);
        }
    }
    static std::vector<std::string> ids(int count, int from = 0) {
        std::vector<std::string> out;
        for (int i = from; i < from + count; ++i) out.push_back("t" + std::to_string(i));
        return out;
    }
    // Each instance's snapshots, newest first, as origin and bar.
    static std::vector<std::string> held(AudioSnapshotStore& s, const std::string& id) {
        std::vector<std::string> out;
        for (const auto& snap : s.snapshots(name(id)))
            out.push_back(std::string(rawValue(snap.origin)) + " " + std::to_string(snap.bar));
        return out;
    }
};

TEST_F(SnapshotBoundFollowsRings, EveryRingTheBoundAdmitsKeepsFourOfTheLongestCutOnceAllFallQuiet) {
    // Sixteen rings at the lowest rate fill the rings' bound, as 128 at the highest fill the
    // application's; each holds four passive cuts of the longest stretch when all of them pause.
    const auto all = ids(16);
    AudioSnapshotStore full(clock, std::nullopt, all.size() * kRingBytes);
    for (int segment = 1; segment <= 4; ++segment) {
        play(full, clock, all, 30);
        ASSERT_EQ(
            full.finalizePassiveSegment(AudioSnapshotStore::kLongestPassiveSeconds, clock.now(), segment, {})
                .tracks.size(),
            all.size());
    }
    ASSERT_EQ(full.droppedChunks(), 0u);
    clock.advanceSeconds(31);
    full.appendChunk("late", "Late", kRate, ramp(800), 0, std::nullopt);
    ASSERT_EQ(full.ringCount(), 1u) << "every ring of the project was purged";
    EXPECT_EQ(full.snapshotCount(), 4 * all.size());
    for (const auto& id : all) {
        EXPECT_EQ(held(full, id),
                  (std::vector<std::string>{"passive 4", "passive 3", "passive 2", "passive 1"}));
        auto latest = full.latestSnapshotForInstance(id);
        ASSERT_TRUE(latest) << id;
        EXPECT_EQ(latest->sampleCount(),
                  static_cast<std::size_t>(AudioSnapshotStore::kLongestPassiveSeconds * kRate));
    }
}

TEST_F(SnapshotBoundFollowsRings, PausesInPlaybackAndMutedTracksLoseNoCapture) {
    // 128 tracks at 48 kHz under the application's bounds, at the lowest rate under bounds a sixth
    // as large.
    const auto all = ids(128);
    AudioSnapshotStore session(clock, std::nullopt, AudioSnapshotStore::kMaxRingBytes * kRate / 48000);
    // Four listening passes, each followed by a 40 s stop while the agent edits and the user reads:
    // the first chunk after each stop leaves every other instance without a ring.
    for (int pass = 1; pass <= 4; ++pass) {
        play(session, clock, all, static_cast<int>(AudioSnapshotStore::kLongestListenSeconds));
        for (const auto& id : all)
            ASSERT_TRUE(session
                            .finalizeSnapshot(id, name(id), pass, AudioSnapshotStore::kLongestListenSeconds,
                                              clock.now(), false, false, SnapshotOrigin::Listen)
                            .snapshot);
        clock.advanceSeconds(40);
    }
    session.appendChunk("t0", name("t0"), kRate, ramp(kRate), 0, std::nullopt);
    ASSERT_EQ(session.ringCount(), 1u);
    EXPECT_EQ(session.snapshotCount(), 512u);
    const std::vector<std::string> listens = {"listen 4", "listen 3", "listen 2", "listen 1"};
    EXPECT_EQ(held(session, "t127"), listens);

    // The user plays on and stops; then only 10 tracks sound for 31 s while the others are muted.
    play(session, clock, all, 29);
    EXPECT_EQ(session.finalizePassiveSegment(AudioSnapshotStore::kLongestPassiveSeconds, clock.now(), 5, {})
                  .tracks.size(),
              all.size());
    play(session, clock, ids(10), 31);
    ASSERT_EQ(session.ringCount(), 10u);
    EXPECT_EQ(session.snapshotCount(), 512u);
    const std::vector<std::string> latest = {"passive 5", "listen 4", "listen 3", "listen 2"};
    for (const auto& id : {"t0", "t10", "t127"}) EXPECT_EQ(held(session, id), latest) << id;
    EXPECT_EQ(session.droppedChunks(), 0u);
}

TEST_F(SnapshotBoundFollowsRings, InstancesThatStreamOnceAndNeverReturnGoOldestFirstPastTheBound) {
    testing::ScopedCapturingLog log;
    // Rings for the project's two tracks and one visitor at a time.
    const auto project = ids(2);
    AudioSnapshotStore s(clock, std::nullopt, 3 * kRingBytes);
    for (int pass = 1; pass <= 4; ++pass) {
        play(s, clock, project, 24);
        for (const auto& id : project)
            ASSERT_TRUE(
                s.finalizeSnapshot(id, name(id), pass, 24, clock.now(), false, false, SnapshotOrigin::Listen)
                    .snapshot);
    }
    // Sixteen instances stream once, leave a cut of the longest stretch each, and never come back; the
    // bound holds twelve of them.
    const std::set<std::string> excluded(project.begin(), project.end());
    for (int v = 0; v < 16; ++v) {
        const std::string visitor = "v" + std::to_string(v);
        auto streaming = project;
        streaming.push_back(visitor);
        play(s, clock, streaming, 29);
        ASSERT_EQ(
            s.finalizePassiveSegment(AudioSnapshotStore::kLongestPassiveSeconds, clock.now(), v, excluded)
                .tracks.size(),
            1u);
        play(s, clock, project, 31);
    }
    ASSERT_EQ(s.ringCount(), 2u);
    ASSERT_EQ(s.droppedChunks(), 0u);
    for (int v = 0; v < 16; ++v)
        EXPECT_EQ(s.latestSnapshotForInstance("v" + std::to_string(v)).has_value(), v >= 4) << v;
    EXPECT_TRUE(log->contains("dropped the passive snapshot of Track v0 (instance v0, bar 0)"));
    EXPECT_TRUE(log->contains("dropped the passive snapshot of Track v3 (instance v3, bar 3)"));
    for (const auto& id : project)
        EXPECT_EQ(held(s, id), (std::vector<std::string>{"listen 4", "listen 3", "listen 2", "listen 1"}));
}

// Memory that runs out while a stretch is cut loses that instance's cut only: the others keep theirs,
// and the one whose cut failed is told as missing for want of memory, not as silent.
TEST_F(AudioSnapshotStoreTest, ACutThatRunsOutOfMemoryLosesOnlyItsOwnAndIsToldAsMemoryFull) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    testing::ScopedCapturingLog log;
    // A second of audio is 96,000 bytes at 48 kHz and 16,000 bytes at 8 kHz.
    auto playAll = [&] {
        store.appendChunk("big", "Drums", 48000, ramp(48000), 0, std::nullopt);
        store.appendChunk("a", "Bass", 8000, ramp(8000), 0, std::nullopt);
        store.appendChunk("b", "Keys", 8000, ramp(8000), 0, std::nullopt);
        clock.advanceSeconds(1);
    };
    playAll();
    playAll();
    const auto before = clock.now();
    {
        testing::FailLargeAllocations fail(50000);
        auto lost =
            store.finalizeSnapshot("big", "Drums", 1, 1, clock.now(), false, false, SnapshotOrigin::Listen);
        EXPECT_FALSE(lost.snapshot);
        EXPECT_TRUE(lost.memoryFull);
        auto kept =
            store.finalizeSnapshot("a", "Bass", 1, 1, clock.now(), false, false, SnapshotOrigin::Listen);
        ASSERT_TRUE(kept.snapshot);
        EXPECT_FALSE(kept.memoryFull);
        auto unknown =
            store.finalizeSnapshot("gone", "Vox", 1, 1, clock.now(), false, false, SnapshotOrigin::Listen);
        EXPECT_FALSE(unknown.snapshot || unknown.memoryFull) << "nothing to cut is not memory running out";
    }
    clock.advanceSeconds(6);
    playAll();
    const auto afterListen = clock.now();
    {
        testing::FailLargeAllocations fail(50000);
        auto segment = store.finalizePassiveSegment(1, clock.now(), 2, {});
        ASSERT_EQ(segment.tracks.size(), 2u);
        EXPECT_EQ(segment.tracks[0].name, "Bass");
        EXPECT_EQ(segment.tracks[1].name, "Keys");
        EXPECT_EQ(segment.memoryFullInstanceIDs, (std::set<std::string>{"big"}));
    }
    EXPECT_FALSE(store.latestSnapshotForInstance("big"));
    EXPECT_EQ(store.latestSnapshotForInstance("a")->origin, SnapshotOrigin::Passive);
    EXPECT_EQ(store.snapshots("Bass").size(), 2u);
    EXPECT_EQ(store.latestSnapshotForInstance("b")->origin, SnapshotOrigin::Passive);
    EXPECT_EQ(store.refusedForMemory(before), (std::map<std::string, std::string>{{"big", "Drums"}}));
    // The user's own playback tells nothing of what a listening pass heard: its lost cut is told to the
    // tracker alone.
    EXPECT_TRUE(store.refusedForMemory(afterListen).empty());
    EXPECT_TRUE(log->contains("memory ran out cutting the audio of Drums (instance big)"));

    // With memory back, the next cut is kept and the instance is no longer told as lacking memory.
    ASSERT_TRUE(
        store.finalizeSnapshot("big", "Drums", 3, 1, clock.now(), false, false, SnapshotOrigin::Listen)
            .snapshot);
    EXPECT_TRUE(store.refusedForMemory(before).empty());
}

// When even small allocations fail, a cut still ends in its answer (memory ran out, or nothing cut) and
// nothing escapes the store: telling of the failure needs no memory. Once memory is back, the rings
// still hold the audio and the same cut is kept. The track's name is long, so that copying it or
// writing it into a log line needs more memory than there is.
TEST_F(AudioSnapshotStoreTest, ACutWithoutMemoryEvenToTellOfItAnswersAndNothingEscapes) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    const std::string name(200, 'B');
    struct Case {
        const char* name;
        std::size_t failFrom;  // bytes
        bool passive;
        bool toldMemoryFull;
    };
    // 128 bytes leave room for the passive cut's lists but not for the name; 64 not even for the lists.
    const std::vector<Case> cases{{"listening pass", 128, false, true},
                                  {"user's playback", 128, true, true},
                                  {"user's playback, no room for its lists", 64, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::VirtualClock clock;
        AudioSnapshotStore s{clock};
        for (int second = 0; second < 2; ++second) {
            s.appendChunk("a", name, 8000, ramp(8000), 0, std::nullopt);
            clock.advanceSeconds(1);
        }
        bool escaped = false;
        AudioSnapshotStore::FinalizedSnapshot listened;
        AudioSnapshotStore::PassiveSegmentCut played;
        {
            testing::FailLargeAllocations shortage(c.failFrom);
            try {
                if (c.passive) {
                    played = s.finalizePassiveSegment(1, clock.now(), 1, {});
                } else {
                    listened = s.finalizeSnapshot("a", name, 1, 1, clock.now(), false, false,
                                                  SnapshotOrigin::Listen);
                }
            } catch (...) {
                escaped = true;
            }
        }
        EXPECT_FALSE(escaped);
        EXPECT_FALSE(listened.snapshot);
        EXPECT_TRUE(played.tracks.empty());
        EXPECT_EQ(c.passive ? played.memoryFullInstanceIDs.count("a") == 1 : listened.memoryFull,
                  c.toldMemoryFull);
        EXPECT_EQ(s.snapshotCount(), 0u);

        const auto kept =
            c.passive ? s.finalizePassiveSegment(1, clock.now(), 1, {}).tracks.size()
                      : static_cast<std::size_t>(s.finalizeSnapshot("a", name, 1, 1, clock.now(), false,
                                                                    false, SnapshotOrigin::Listen)
                                                     .snapshot.has_value());
        EXPECT_EQ(kept, 1u);
        EXPECT_EQ(s.snapshotCount(), 1u);
    }
}

TEST_F(AudioSnapshotStoreTest, PassiveSegmentCutsEveryInstanceOrReusesARecentListenSnapshot) {
    auto feedAll = [&] {
        for (auto [id, name] : {std::pair{"m", "Stereo Out"}, {"k", "Keys"}, {"b", "Bass"}, {"x", "Muted"}})
            store.appendChunk(id, name, 8000, ramp(16000), 0, std::nullopt);
    };
    feedAll();
    auto listened = listen("b", 1);
    clock.advanceSeconds(4);
    feedAll();
    auto tracks = store.finalizePassiveSegment(2, clock.now(), 7, {"x"}).tracks;
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].name, "Stereo Out");
    EXPECT_EQ(tracks[1].name, "Bass");
    EXPECT_EQ(tracks[2].name, "Keys");
    EXPECT_EQ(tracks[1].envelope, AudioSnapshotStore::rmsEnvelope(listened->pcm, 48));
    EXPECT_EQ(store.latestSnapshotForInstance("b")->origin, SnapshotOrigin::Listen);  // nothing stored
    auto master = store.latestSnapshotForInstance("m");
    ASSERT_TRUE(master);
    EXPECT_TRUE(master->wasOnMaster);
    EXPECT_EQ(master->origin, SnapshotOrigin::Passive);
    EXPECT_EQ(master->bar, 7);
    EXPECT_FALSE(store.latestSnapshotForInstance("x"));

    // 7 s after the listen snapshot the instance gets a passive one of its own.
    clock.advanceSeconds(3);
    store.appendChunk("b", "Bass", 8000, ramp(16000), 0, std::nullopt);
    store.finalizePassiveSegment(2, clock.now(), 8, {});
    EXPECT_EQ(store.latestSnapshotForInstance("b")->origin, SnapshotOrigin::Passive);

    store.removePassiveSnapshots();
    EXPECT_EQ(store.latestSnapshotForInstance("b")->origin, SnapshotOrigin::Listen);
    EXPECT_FALSE(store.latestSnapshotForInstance("m"));
}

TEST(AudioSnapshotStoreEnvelope, BucketsAreWholeSamplesAndTheLoudestIsOne) {
    std::vector<std::int16_t> hundred(100);
    for (int i = 0; i < 100; ++i)
        hundred[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i < 96 ? 500 * (i / 2 + 1) : 32000);
    std::vector<std::uint8_t> pcm;
    for (auto s : hundred) {
        pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
        pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    auto envelope = AudioSnapshotStore::rmsEnvelope(pcm, 48);
    ASSERT_EQ(envelope.size(), 48u);
    // The loud last four samples are beyond 48 buckets of 2 and are not used.
    EXPECT_FLOAT_EQ(*std::max_element(envelope.begin(), envelope.end()), 1.0f);
    EXPECT_FLOAT_EQ(envelope[47], 1.0f);
    EXPECT_NEAR(envelope[0], 500.0 / 24000.0, 1e-6);

    std::vector<std::uint8_t> thirty(60, 0);
    for (std::size_t i = 0; i < 30; ++i) thirty[2 * i] = 100;
    auto short30 = AudioSnapshotStore::rmsEnvelope(thirty, 48);
    for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(short30[i], i < 30 ? 1.0f : 0.0f) << i;
    EXPECT_TRUE(AudioSnapshotStore::rmsEnvelope({1}, 48).empty());
    EXPECT_TRUE(AudioSnapshotStore::rmsEnvelope(thirty, 0).empty());
}

}  // namespace
}  // namespace velmora
