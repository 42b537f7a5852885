#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/AskMeasure.hpp"
#include "audio/AskTarget.hpp"
#include "audio/ChangeMeasure.hpp"
#include "audio/UnheardChanges.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/mix/SimMix.hpp"

namespace velmora {
namespace {

using sim::SimMix;
using sim::SimMixInsert;
using sim::SimMixSource;
using sim::SimMixTrack;
using Snapshot = AudioSnapshotStore::Snapshot;
using Outcome = AskMeasure::Outcome;

constexpr double kChunk = 0.1;
constexpr double kBarSeconds = 2;  // 4/4 at 120 bpm
constexpr int kRate = 48000;

// A keys part (broadband noise) and a bass (a sine) in the simulated mix. The companion instances
// on the keys and on the Stereo Out hand what they hear, chunk by chunk on virtual time, to the
// system's snapshot store; a listen plays bars 1 to 4 and is cut into a snapshot of each instance.
class AskedQualityOnSimulatedMixTest : public ::testing::Test {
  protected:
    AskedQualityOnSimulatedMixTest() {
        SimMixTrack keys;
        keys.name = "Keys";
        keys.source = SimMixSource::noise(-20, 7);
        keys.inserts = {SimMixInsert::gain(0)};  // the slot an equaliser goes into
        keysTrack = mix.add(keys);
        SimMixTrack bass;
        bass.name = "Bass";
        bass.source = SimMixSource::sine(82, -12);
        mix.add(bass);
    }

    struct Listen {
        Snapshot keys;
        Snapshot output;
    };

    Listen listen() {
        for (double at = 0; at < 4 * kBarSeconds - 1e-9; at += kChunk) {
            const auto frames = static_cast<std::size_t>(kChunk * kRate);
            clock.advanceSeconds(kChunk);
            store.appendChunk("keys-1", "Keys", kRate, toPcm(mix.trackSignal(keysTrack, at, frames)), 0, {});
            store.appendChunk("out-1", "Stereo Out", kRate, toPcm(mix.outputSignal(at, frames)), 0, {});
        }
        auto keys = store
                        .finalizeSnapshot("keys-1", "Keys", 1, 4 * kBarSeconds, clock.now(), false, false,
                                          SnapshotOrigin::Listen)
                        .snapshot;
        auto output = store
                          .finalizeSnapshot("out-1", "Stereo Out", 1, 4 * kBarSeconds, clock.now(), true,
                                            false, SnapshotOrigin::Listen)
                          .snapshot;
        EXPECT_TRUE(keys && output);
        clock.advanceSeconds(5);  // the user and the model talk between passes
        return {keys.value_or(Snapshot{}), output.value_or(Snapshot{})};
    }

    static std::vector<std::int16_t> toPcm(const std::vector<float>& x) {
        std::vector<std::int16_t> out(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            out[i] = static_cast<std::int16_t>(std::lround(std::clamp(x[i], -1.0f, 1.0f) * 32767.0f));
        }
        return out;
    }

    // The verdict on the keys for what was asked, from the keys' and the full mix's two listens
    // compared as the analysis does it.
    AskMeasure::Verdict judge(const std::string& asked, const Listen& before, const Listen& after) {
        const auto targets = AskTarget::parse(nlohmann::json::parse(asked));
        EXPECT_EQ(targets.size(), 1u);
        const auto track = ChangeMeasure::compare(before.keys, after.keys, 0.5);
        const auto whole = ChangeMeasure::compare(before.output, after.output, 0.65);
        return AskMeasure::outcome(targets.at(0), track, whole, std::nullopt, std::nullopt);
    }

    static double delta(const ChangeMeasure::Result& r, std::size_t range) {
        for (const auto& band : r.bands) {
            if (band.name == FrequencyRange::all()[range].label) return band.deltaDb;
        }
        ADD_FAILURE() << "no band " << range;
        return 0;
    }

    sim::VirtualClock clock;
    SimMix mix{SimMix::Options{kRate, 120, 4}};
    int keysTrack = 0;
    AudioSnapshotStore store{clock};
};

TEST_F(AskedQualityOnSimulatedMixTest, BrighterAfterAHighShelfBoostIsMoreHighBandEnergyAndMet) {
    const Listen before = listen();
    mix.setInsert(keysTrack, 0, SimMixInsert::highShelf(5000, 6));
    const Listen after = listen();

    const auto keys = ChangeMeasure::compare(before.keys, after.keys, 0.5);
    ASSERT_TRUE(keys);
    EXPECT_GT(delta(*keys, 5), 3);         // highs
    EXPECT_NEAR(delta(*keys, 6), 6, 0.5);  // air: the shelf's full gain
    EXPECT_NEAR(delta(*keys, 1), 0, 0.2);  // the bass range is untouched
    EXPECT_EQ(keys->biggest()->name, "air (over 12 kHz)");
    EXPECT_GT(keys->levelDb, 1);

    const auto verdict = judge(R"([{"quality":"top","direction":"more"}])", before, after);
    EXPECT_EQ(verdict.outcome, Outcome::toward);
    EXPECT_TRUE(verdict.detail.starts_with("the track +")) << verdict.detail;
    EXPECT_NE(verdict.detail.find("the full mix +"), std::string::npos) << verdict.detail;

    // Darker was not asked for: the same change goes against "less top".
    EXPECT_EQ(judge(R"([{"quality":"top","direction":"less"}])", before, after).outcome, Outcome::against);
}

TEST_F(AskedQualityOnSimulatedMixTest, LessMuddyAfterACutAt250HzIsMet) {
    const Listen before = listen();
    mix.setInsert(keysTrack, 0, SimMixInsert::bell(250, -12, 0.7));
    const Listen after = listen();

    const auto keys = ChangeMeasure::compare(before.keys, after.keys, 0.5);
    ASSERT_TRUE(keys);
    EXPECT_LT(delta(*keys, 2), -2);  // low mids
    EXPECT_NEAR(delta(*keys, 6), 0, 0.2);
    const auto verdict = judge(R"({"quality":"low_mids","direction":"less"})", before, after);
    EXPECT_EQ(verdict.outcome, Outcome::toward);
    EXPECT_TRUE(verdict.detail.starts_with("the track \u2212")) << verdict.detail;
}

TEST_F(AskedQualityOnSimulatedMixTest, AChangeThatDidNothingIsNotMet) {
    const Listen before = listen();
    auto bypassed = SimMixInsert::highShelf(5000, 6);
    bypassed.bypassed = true;
    mix.setInsert(keysTrack, 0, bypassed);
    const Listen after = listen();

    const auto keys = ChangeMeasure::compare(before.keys, after.keys, 0.5);
    ASSERT_TRUE(keys);
    for (const auto& band : keys->bands) EXPECT_NEAR(band.deltaDb, 0, 0.1) << band.name;
    const auto verdict = judge(R"([{"quality":"top","direction":"more"}])", before, after);
    EXPECT_EQ(verdict.outcome, Outcome::noMove);

    const auto lines = AskMeasure::verdictLines(
        "Keys", AskTarget::parse(R"([{"quality":"top","direction":"more"}])"), keys,
        ChangeMeasure::compare(before.output, after.output, 0.65), std::nullopt, std::nullopt);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("NO MEASURABLE MOVE"), std::string::npos);
    EXPECT_TRUE(lines[2].starts_with("Where a line says no measurable move"));
}

TEST_F(AskedQualityOnSimulatedMixTest, ASilentCaptureCannotBeJudged) {
    const Listen before = listen();
    mix.setMute(keysTrack, true);
    const Listen after = listen();

    const auto measured = ChangeMeasure::measure(before.keys, after.keys, 0.5);
    ASSERT_TRUE(std::holds_alternative<ChangeMeasure::Unmeasurable>(measured));
    EXPECT_EQ(std::get<ChangeMeasure::Unmeasurable>(measured), ChangeMeasure::Unmeasurable::silent);

    // Only the keys were asked about, and the keys' own listens say nothing: without a full-mix
    // figure for the range either, the verdict is left to the ear rather than made up.
    const auto targets = AskTarget::parse(R"([{"quality":"top","direction":"more"}])");
    const auto verdict = AskMeasure::outcome(targets[0], ChangeMeasure::compare(before.keys, after.keys, 0.5),
                                             std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(verdict.outcome, Outcome::notMeasured);
    EXPECT_TRUE(verdict.detail.empty());
    // Nor is the silent clip read as figures of its own.
    EXPECT_EQ(AskMeasure::crestDb(after.keys.pcm), std::nullopt);
    for (const auto& v : AskMeasure::bandDb(after.keys.pcm, kRate, 0)) EXPECT_FALSE(v);
}

TEST_F(AskedQualityOnSimulatedMixTest, UnheardChangesAreFiledUntilAListenCoversThem) {
    UnheardChanges unheard;
    const Listen first = listen();

    // A fader move is a level change; the equaliser shapes the tone. Both wait for the output.
    mix.setVolume(keysTrack, -3);
    unheard.file("keys", false, clock.now());
    unheard.file(UnheardChanges::outputKey(), true, clock.now());
    EXPECT_FALSE(unheard.entry("Keys", false, clock.now())->toneShaped);
    clock.advanceSeconds(30);
    mix.setInsert(keysTrack, 0, SimMixInsert::highShelf(5000, 6));
    const auto toneFiledAt = clock.now();
    unheard.file("keys", true, toneFiledAt);
    clock.advanceSeconds(30);
    mix.setVolume(keysTrack, 0);
    unheard.file("keys", false, clock.now());

    const auto waiting = unheard.entry("Keys", false, clock.now());
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waiting->toneShaped);  // a later level move does not hide the tone change
    EXPECT_LT(waiting->since, toneFiledAt);
    EXPECT_LT(first.keys.capturedAt, waiting->since);  // the first listen predates the change

    const Listen second = listen();
    EXPECT_GE(second.keys.capturedAt, waiting->since);  // this one covers it
    ASSERT_TRUE(ChangeMeasure::compare(first.keys, second.keys, 0.5));
    unheard.clear("Keys", false);
    unheard.clear("Stereo Out", true);
    EXPECT_EQ(unheard.entry("Keys", false, clock.now()), std::nullopt);
    EXPECT_TRUE(unheard.isEmpty());
}

}  // namespace
}  // namespace velmora
