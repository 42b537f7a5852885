#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iostream>

#include "app/CaptureIngestTargets.hpp"
#include "app/DidadiradController.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/mix/SimMixSession.hpp"
#include "testing/Sanitizer.hpp"

namespace velmora {
namespace {

// Resident and peak resident memory of this process, in bytes (Linux).
std::pair<std::size_t, std::size_t> residentMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::size_t rss = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stoull(line.substr(6)) * 1024;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stoull(line.substr(6)) * 1024;
    }
    return {rss, peak};
}

// 63 tracks and the Stereo Out, each with a companion instance, posting for ten minutes of virtual
// time through the router into the system's stores: each minute 25 s of playback, a listening pass,
// and a pause long enough for the quiet rings to be purged and made again. Everything the posts
// make the stores hold stays within their bounds, and the process's memory stops growing once
// every instance's snapshots are there.
TEST(CaptureMemory, SixtyFourInstancesPostingForTenMinutesStayBounded) {
    constexpr int kTracks = 63;
    sim::VirtualClock clock;
    DidadiradController controller(clock, DidadiradController::Options{0, {}, nullptr});
    AudioSnapshotStore snapshots(clock);
    ActivityMapStore activity(clock);
    PluginTransportWitness witness;
    PassiveCaptureTracker tracker(clock, snapshots, witness, [] { return AudibilityReport::empty(); });
    CaptureIngestTargets targets(activity, snapshots, tracker);
    controller.setIngestTargets(&targets);
    int segments = 0;
    tracker.setOnSegment([&](const PassiveCaptureSegment&) { ++segments; });

    // The store's lowest rate keeps the run short; the rings' sizes scale with it.
    constexpr int kRate = 8000;
    sim::SimMix mix(sim::SimMix::Options{kRate, 120, 4});
    sim::SimMixSession session(
        clock, mix,
        [&](sim::SimCompanionPlugin& plugin, const sim::SimTransportState& t) {
            return controller.handle(HTTPRequest{"POST", "/analysis", "localhost", plugin.nextBody(t)})
                .statusCode;
        },
        1.0);
    for (int i = 0; i < kTracks; ++i) {
        sim::SimMixTrack t;
        t.name = "Track " + std::to_string(i + 1);
        t.source = sim::SimMixSource::noise(-30 - i % 12, static_cast<std::uint32_t>(i + 1));
        t.regions = {{1 + i % 8, 400}};
        session.addTrackInstance(mix.add(t), "instance-" + std::to_string(i + 1));
    }
    session.addOutputInstance("instance-out");
    session.setStepHook([&] {
        std::promise<void> done;
        auto finished = done.get_future();
        controller.analysisIngestQueue().enqueue([&] { done.set_value(); });
        finished.wait();
    });

    std::size_t peakRingBytes = 0, peakSnapshots = 0, peakBars = 0;
    std::size_t rssAfterWarmUp = 0;
    double song = 0;
    for (int minute = 0; minute < 10; ++minute) {
        session.play(song);
        session.run(25);
        song = session.positionSeconds();
        peakRingBytes = std::max(peakRingBytes, snapshots.ringBytes());
        session.stop();
        for (int i = 1; i <= kTracks; i += 7)
            snapshots.finalizeSnapshot("instance-" + std::to_string(i), "Track", 1, 20, clock.now(), false,
                                       false, SnapshotOrigin::Listen);
        session.run(35);
        peakSnapshots = std::max(peakSnapshots, snapshots.snapshotCount());
        peakBars = std::max(peakBars, activity.barCount());
        // Four pauses fill every instance's list of snapshots; from then on nothing should grow.
        if (minute == 4) rssAfterWarmUp = residentMemory().first;
    }
    const auto [rss, peakRss] = residentMemory();
    std::cout << "[ capture memory ] posts " << session.posts() << ", segments " << segments
              << ", peak rings " << peakRingBytes / 1e6 << " MB, peak snapshots " << peakSnapshots
              << ", peak activity bars " << peakBars << ", resident after 5 min " << rssAfterWarmUp / 1e6
              << " MB, after 10 min " << rss / 1e6 << " MB, peak resident " << peakRss / 1e6 << " MB\n";

    EXPECT_EQ(session.failures(), 0u);
    EXPECT_EQ(segments, 10);
    EXPECT_EQ(peakRingBytes, 64u * kRate * 45 * 2);  // one 45 s ring per instance, never more
    EXPECT_LE(peakSnapshots, 64u * AudioSnapshotStore::kMaxSnapshotsPerInstance);
    EXPECT_LE(peakBars, 64u * 300);  // ten minutes at 120 bpm are at most 300 bars
    EXPECT_LE(controller.trackAnalysis().size(), 64u);
    // The stores' bounds above hold in every build; the process's own memory is no measure of them
    // under a sanitizer.
    if (testing::kUnderSanitizer) GTEST_SKIP() << testing::kSanitizerMemoryNote;
    // Past the warm-up the process holds what it held: growth under 16 MB over five more minutes.
    EXPECT_LT(static_cast<double>(rss) - static_cast<double>(rssAfterWarmUp), 16e6);
}

}  // namespace
}  // namespace velmora
