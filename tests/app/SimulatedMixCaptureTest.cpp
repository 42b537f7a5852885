#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "adapters/AsioLoopbackListener.hpp"
#include "app/CaptureIngestTargets.hpp"
#include "app/DidadiradController.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/mix/SimMixSession.hpp"

namespace velmora {
namespace {

using sim::SimMix;
using sim::SimMixSource;
using sim::SimMixTrack;

double rmsDb(const AudioSnapshotStore::Snapshot& s) {
    double sum = 0;
    for (std::size_t i = 0; i < s.sampleCount(); ++i) sum += std::pow(s.sample(i) / 32768.0, 2);
    return 10 * std::log10(sum / static_cast<double>(s.sampleCount())) + s.levelOffsetDb;
}

// Four tracks and the Stereo Out, each with a companion instance posting to a real local server
// whose stores are the system's own; virtual time moves one chunk per step and the ingest catches up
// after each.
class SimulatedMixCaptureTest : public ::testing::Test {
  protected:
    SimulatedMixCaptureTest() {
        for (auto [name, hz, peak] : {std::tuple{"Kick", 60.0, -6.0}, std::tuple{"Bass", 110.0, -9.0},
                                      std::tuple{"Keys", 440.0, -12.0}, std::tuple{"Vox", 1000.0, -10.0}}) {
            SimMixTrack t;
            t.name = name;
            t.source = SimMixSource::sine(hz, peak);
            tracks.push_back(mix.add(t));
            session.addTrackInstance(tracks.back(), std::string(name) + "-instance");
        }
        session.addOutputInstance("out-instance");
        controller.setIngestTargets(&targets);
        EXPECT_TRUE(controller.start());
        port = controller.server().boundPort();
        session.setStepHook([this] { drainIngest(); });
        tracker.setOnSegment([this](const PassiveCaptureSegment& s) { segments.push_back(s); });
    }

    void drainIngest() {
        std::promise<void> done;
        auto finished = done.get_future();
        controller.analysisIngestQueue().enqueue([&] { done.set_value(); });
        finished.wait();
    }
    std::optional<AudioSnapshotStore::Snapshot> listen(const std::string& id, double seconds) {
        return snapshots
            .finalizeSnapshot(id, id, 1, seconds, clock.now(), false, false, SnapshotOrigin::Listen)
            .snapshot;
    }
    std::optional<AudioSnapshotStore::Snapshot> listenTrack(int track, double seconds) {
        return listen(mix.track(track).name + "-instance", seconds);
    }

    sim::VirtualClock clock;
    AsioLoopbackListener listener;
    SimMix mix;
    std::vector<int> tracks;
    DidadiradController controller{clock, DidadiradController::Options{0, {}, &listener, &clock}};
    std::uint16_t port = 0;
    sim::SimMixSession session{clock, mix,
                               [this](sim::SimCompanionPlugin& p, const sim::SimTransportState& t) {
                                   return p.post(port, t).status;
                               }};
    AudioSnapshotStore snapshots{clock};
    ActivityMapStore activity{clock};
    PluginTransportWitness witness;
    PassiveCaptureTracker tracker{clock, snapshots, witness, [] { return AudibilityReport::empty(); }};
    CaptureIngestTargets targets{activity, snapshots, tracker};
    std::vector<PassiveCaptureSegment> segments;
};

TEST_F(SimulatedMixCaptureTest, PluginsHearTheirOwnTrackAndTheFadersAndMutesOfTheMix) {
    const double bar = session.barStartSeconds(2);
    session.play();
    session.run(8 * bar);  // eight bars
    EXPECT_EQ(session.failures(), 0u);

    // Each instance's snapshot is exactly its own track's audio (to 16-bit resolution).
    for (int t : tracks) {
        auto snapshot = listenTrack(t, 4);
        ASSERT_TRUE(snapshot) << t;
        const auto expected = mix.trackSignal(t, 8 * bar - 4, 4 * 16000);
        ASSERT_EQ(snapshot->sampleCount(), expected.size());
        double worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::abs(snapshot->sample(i) / 32767.0 - expected[i]));
        EXPECT_LT(worst, 1e-4) << mix.track(t).name;
    }
    auto table = controller.trackAnalysis();
    EXPECT_NEAR(table["Kick-instance"].analysis->peakDbfs, -6, 0.1);
    EXPECT_NEAR(table["Vox-instance"].analysis->peakDbfs, -10, 0.1);
    EXPECT_EQ(activity.audibleRanges("Bass"), (std::vector<ActivityMapStore::BarRange>{{1, 8}}));

    const double bassBefore = rmsDb(*listenTrack(tracks[1], 4));
    const double outBefore = rmsDb(*listen("out-instance", 4));
    mix.setVolume(tracks[1], -6);
    session.run(2 * bar);
    const double bassAfter = rmsDb(*listenTrack(tracks[1], 4));
    const double outAfter = rmsDb(*listen("out-instance", 4));
    EXPECT_NEAR(bassAfter - bassBefore, -6, 0.5);
    // The Stereo Out carries the sines' powers summed (distinct frequencies); the bass's falls by 6 dB.
    double before = 0, after = 0;
    for (double peak : {-6.0, -9.0, -12.0, -10.0}) {
        const double p = std::pow(10, peak / 10);
        before += p;
        after += peak == -9.0 ? p / std::pow(10, 0.6) : p;
    }
    EXPECT_NEAR(outAfter - outBefore, 10 * std::log10(after / before), 0.5);
    EXPECT_LT(outAfter - outBefore, -0.5);
    // A centred track reaches the middle of the Stereo Out 3 dB down (constant-power pan).
    EXPECT_NEAR(outBefore, 10 * std::log10(before / 2) - 3.01, 0.3);

    mix.setMute(tracks[2], true);
    session.run(bar);
    table = controller.trackAnalysis();
    EXPECT_EQ(table["Keys-instance"].analysis->peakDbfs, -100);  // the muted track's instance hears silence
    EXPECT_FALSE(listenTrack(tracks[2], 1));                     // and streams nothing a snapshot could hold
    EXPECT_EQ(activity.heardSilentRanges("Keys"), (std::vector<ActivityMapStore::BarRange>{{11, 11}}));

    // Stopping ends the user's playback: one passive segment from the first post that reported
    // playing to the last. The muted track still gives the newest audio its ring holds.
    session.stop();
    session.run(2);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].durationSeconds, 11 * bar - 0.1, 1e-9);
    EXPECT_EQ(segments[0].startBar, 1);
    EXPECT_EQ(segments[0].endBar, 12);  // the last chunk ended on the first beat of bar 12
    EXPECT_EQ(segments[0].trackNames(),
              (std::vector<std::string>{"Stereo Out", "Bass", "Keys", "Kick", "Vox"}));
}

}  // namespace
}  // namespace velmora
