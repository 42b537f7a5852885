#include "capture/PassiveCaptureTracker.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "sim/VirtualClock.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

class PassiveCaptureTrackerTest : public ::testing::Test {
  protected:
    PassiveCaptureTrackerTest() {
        tracker.setOnSegment([this](const PassiveCaptureSegment& s) { segments.push_back(s); });
        tracker.setOnLiveUpdate(
            [this](const std::optional<PassiveCaptureLiveState>& s) { live.push_back(s); });
    }

    // One post as the ingest queue hands it on: the audio first, then the transport.
    void post(const std::string& id, std::optional<bool> playing, std::optional<int> bar = std::nullopt,
              std::optional<double> ppq = std::nullopt, bool master = false) {
        store.appendChunk(id, master ? "Stereo Out" : "Track " + id, 8000,
                          std::vector<std::int16_t>(800, 1000), 0, std::nullopt);
        tracker.ingest(id, master, playing, bar, ppq, bar.has_value());
    }
    Clock::TimePoint at(double seconds) const { return Clock::TimePoint{} + Clock::seconds(seconds); }
    void playFor(double seconds, const std::string& id = "a") {
        const double end = Clock::toSeconds(clock.now().time_since_epoch()) + seconds;
        while (Clock::toSeconds(clock.now().time_since_epoch()) < end - 1e-9) {
            post(id, true);
            clock.advanceSeconds(0.1);
        }
        post(id, true);
    }

    sim::VirtualClock clock;
    AudioSnapshotStore store{clock};
    PluginTransportWitness witness;
    AudibilityReport report;
    // Runs while the report is read, as Logic's windows are.
    std::function<void()> whileReporting;
    PassiveCaptureTracker tracker{clock, store, witness, [this] {
                                      if (whileReporting) whileReporting();
                                      return report;
                                  }};
    std::vector<PassiveCaptureSegment> segments;
    std::vector<std::optional<PassiveCaptureLiveState>> live;
};

TEST_F(PassiveCaptureTrackerTest, AFrozenSongPositionEndsTheSegmentWhereItLastMoved) {
    double ppq = 0;
    for (int i = 0; i <= 20; ++i) {  // 2 s of movement, the two instances at their own positions
        post("a", true, std::nullopt, ppq);
        post("b", true, std::nullopt, ppq + 100);
        ppq += 0.2;
        clock.advanceSeconds(0.1);
    }
    const auto lastMove = clock.now() - Clock::seconds(0.1);
    post("a", true, std::nullopt, ppq - 0.2 + 0.00005);  // within 0.0001: not movement
    clock.advanceSeconds(0.8);
    post("a", true, std::nullopt, ppq - 0.2);
    EXPECT_TRUE(tracker.isCapturing());
    EXPECT_TRUE(segments.empty());
    clock.advanceSeconds(0.2);  // now 1.1 s after the last movement
    post("a", true, std::nullopt, ppq - 0.2);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].endedAt, lastMove);
    EXPECT_NEAR(segments[0].durationSeconds, 2.0, 1e-9);
    EXPECT_EQ(segments[0].tracks.size(), 2u);
    EXPECT_FALSE(tracker.isCapturing());
}

TEST_F(PassiveCaptureTrackerTest, ANonPlayingPostEndsTheSegmentOnlyAfterAPause) {
    playFor(2);
    const auto lastPlaying = clock.now();
    clock.advanceSeconds(0.5);
    post("a", false);
    EXPECT_TRUE(tracker.isCapturing());
    clock.advanceSeconds(0.5);
    post("a", std::nullopt);  // a post without a summary counts as not playing
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].endedAt, lastPlaying);
}

TEST_F(PassiveCaptureTrackerTest, ShortSegmentsAreDroppedAndLongOnesCutTo29Seconds) {
    struct Case {
        double playSeconds;
        std::optional<double> window;
    };
    for (const Case& c : {Case{0.8, std::nullopt}, Case{1.0, 1.0}, Case{45, 29.0}}) {
        segments.clear();
        live.clear();
        playFor(c.playSeconds);
        clock.advanceSeconds(1);
        post("a", false);
        if (c.window) {
            ASSERT_EQ(segments.size(), 1u) << c.playSeconds;
            EXPECT_NEAR(segments[0].durationSeconds, *c.window, 1e-9);
            EXPECT_FALSE(segments[0].barRangeLabel());
            EXPECT_TRUE(live.empty());  // a delivered segment ends the live state itself
        } else {
            EXPECT_TRUE(segments.empty());
            ASSERT_EQ(live.size(), 1u);
            EXPECT_FALSE(live[0]);
        }
    }
}

TEST_F(PassiveCaptureTrackerTest, WindowStartsAtTheBarPlayingAtItsCutoff) {
    for (double end : {40.0, 10.0}) {
        segments.clear();
        const auto start = clock.now();
        post("a", true, 5);
        clock.advanceSeconds(2);
        post("a", true, 6);
        clock.advanceSeconds(2);
        post("a", true, 7);
        while (clock.now() < start + Clock::seconds(end)) {
            clock.advanceSeconds(0.5);
            post("a", true);  // no bar: continues without a sample
        }
        clock.advanceSeconds(1);
        post("a", false);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].startBar, end == 40.0 ? 7 : 5);
        EXPECT_EQ(segments[0].endBar, 7);
        clock.advanceSeconds(5);
    }
}

TEST_F(PassiveCaptureTrackerTest, BarSourceFollowsTheMasterAndRestartsWhenThePlayheadGoesBack) {
    post("a", true, 3);
    post("a", true, 3);  // the same bar publishes nothing
    post("b", true, 9);  // not the bar source
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0], (PassiveCaptureLiveState{3, 3, clock.now()}));
    clock.advanceSeconds(1);
    post("m", true, 4, std::nullopt, true);  // the master takes over, with samples of its own
    post("a", true, 8);                      // and keeps the source
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[1], (PassiveCaptureLiveState{4, 4, at(0)}));  // the segment's start is kept
    clock.advanceSeconds(1);
    post("m", true, 12, std::nullopt, true);
    clock.advanceSeconds(1);
    post("m", true, 9, std::nullopt, true);
    ASSERT_EQ(live.size(), 4u);
    EXPECT_EQ(live[3], (PassiveCaptureLiveState{9, 9, at(3)}));
}

TEST_F(PassiveCaptureTrackerTest, FinalisingLeavesTheNextSegmentWhole) {
    playFor(3);
    clock.advanceSeconds(1);
    post("a", false);
    ASSERT_EQ(segments.size(), 1u);
    const auto secondStart = clock.now();
    post("a", true, 20);
    clock.advanceSeconds(2);
    post("a", true, 21);
    auto inFlight = tracker.snapshotInFlight();
    ASSERT_TRUE(inFlight);
    EXPECT_EQ(inFlight->startBar, 20);
    EXPECT_EQ(inFlight->endBar, 21);
    EXPECT_NEAR(inFlight->durationSeconds, Clock::toSeconds(clock.now() - secondStart), 1e-9);
    EXPECT_TRUE(tracker.isCapturing());  // the in-flight segment stays open
    EXPECT_EQ(segments.size(), 1u);
}

TEST_F(PassiveCaptureTrackerTest, InaudibleInstancesAreLeftOutAndTheNotesCarried) {
    EXPECT_FALSE(tracker.snapshotInFlight());
    report.inaudible = {"b"};
    report.notes = {"note"};
    for (int i = 0; i < 20; ++i) {
        post("a", true, 1 + i / 10);
        post("b", true);
        clock.advanceSeconds(0.1);
    }
    testing::ScopedCapturingLog log;
    clock.advanceSeconds(1);
    post("a", false);
    ASSERT_EQ(segments.size(), 1u);
    ASSERT_EQ(segments[0].tracks.size(), 1u);
    EXPECT_EQ(segments[0].tracks[0].instanceID, "a");
    EXPECT_EQ(segments[0].notes, std::vector<std::string>{"note"});
    EXPECT_TRUE(log->contains("[passive-capture] finalized bars 1\u20132 \u2014 1 tracks, 1.9s"));
}

// The report reads Logic's windows, which the thread that tells of Logic launching and quitting may
// hold at that moment: telling never waits for the tracker, and what it told is acted on next.
TEST_F(PassiveCaptureTrackerTest, TellingOfLogicQuittingNeverWaitsForAReportBeingRead) {
    playFor(2);
    const auto lastPlaying = clock.now();
    int reads = 0;
    whileReporting = [&] {
        ++reads;
        std::thread watch([&] { tracker.setLogicRunning(false); });
        watch.join();
    };
    // The quit told during the read ends the playback at its last post: the segment is cut whole
    // with that report, and nothing is left in flight.
    EXPECT_FALSE(tracker.snapshotInFlight());
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(tracker.isCapturing());
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].endedAt, lastPlaying);
    post("a", true);
    EXPECT_FALSE(tracker.isCapturing());
}

TEST(PassiveCaptureSegmentRecord, LabelsAndNames) {
    struct Case {
        std::optional<int> start, end;
        std::optional<std::string> label;
    };
    for (const Case& c : {Case{3, 3, "bar 3"}, Case{3, std::nullopt, "bar 3"}, Case{3, 8, "bars 3\u20138"},
                          Case{std::nullopt, 8, std::nullopt}}) {
        PassiveCaptureSegment s;
        s.startBar = c.start;
        s.endBar = c.end;
        EXPECT_EQ(s.barRangeLabel(), c.label);
    }
    PassiveCaptureSegment s;
    s.tracks = {{"1", "Bass", {}}, {"2", "bass", {}}, {"3", "Keys", {}}};
    EXPECT_EQ(s.trackNames(), (std::vector<std::string>{"Bass", "Keys"}));
}

TEST(PluginTransportWitnessTest, RollingNeedsARecentPushAndRecentMovement) {
    sim::VirtualClock clock;
    PluginTransportWitness witness;
    EXPECT_EQ(witness.rolling(clock.now()), std::nullopt);
    witness.recordPost(clock.now(), true);
    clock.advanceSeconds(0.8);
    witness.recordPost(clock.now(), false);
    clock.advanceSeconds(0.2);
    EXPECT_EQ(witness.rolling(clock.now()), true);  // moved 1.0 s ago, pushed 0.2 s ago
    clock.advanceSeconds(0.5);
    EXPECT_EQ(witness.rolling(clock.now()), false);  // moved 1.5 s ago
    clock.advanceSeconds(1.8);
    EXPECT_EQ(witness.rolling(clock.now()), std::nullopt);  // pushed 2.5 s ago
}

}  // namespace
}  // namespace velmora
