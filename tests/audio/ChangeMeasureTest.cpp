/*
 * Checks how two recorded clips of a track are compared: level and frequency-range differences,
 * the reasons a pair is refused, time alignment, the same-pass test and the text line built from a
 * result. Helpers synthesise 16-bit PCM, and `snapshot` wraps it with a matching length, so a test
 * can start from a good pair and change one thing. The random generators have fixed seeds, which
 * makes a clip identical on each call with the same arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "audio/ChangeMeasure.hpp"
#include "audio/Pcm16.hpp"

namespace velmora {
namespace {

using Snapshot = AudioSnapshotStore::Snapshot;
using Unmeasurable = ChangeMeasure::Unmeasurable;

// Samples `f`, a function of time in seconds, and encodes it as PCM bytes. Clamping to ±1 before
// scaling by 32767 keeps the rounded value inside 16 bits. A fractional sample count is cut down.
std::vector<std::uint8_t> render(int rate, double seconds, const std::function<double(double)>& f) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<std::int16_t>(
            std::lround(std::clamp(f(static_cast<double>(i) / rate), -1.0, 1.0) * 32767));
    }
    return pcm16::encode(s);
}

// Noise whose loudness steps every quarter second, so a clip has a shape in time to align on.
std::vector<std::uint8_t> music(int rate, double seconds, std::uint32_t phrase = 1) {
    // `phrase` seeds only the loudness steps. The noise generator below has its own constant seed,
    // so two phrases share the same noise and differ in their level over time.
    std::mt19937 steps(phrase);
    std::uniform_real_distribution<double> level(0.05, 1);
    // The extra element covers a last, partial quarter second: 5.1 s gives 20 + 1 steps, and t =
    // 5.05 reads index 20.
    std::vector<double> loudness(static_cast<std::size_t>(seconds * 4) + 1);
    for (auto& l : loudness) l = level(steps);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 0.05);
    return render(rate, seconds, [&](double t) {
        const double loud = loudness[static_cast<std::size_t>(t * 4)];
        // Draws one noise value per sample, so the result relies on `render` calling this once per
        // sample in time order.
        return loud * noise(rng);
    });
}

Snapshot snapshot(std::vector<std::uint8_t> pcm, int rate = 48000, int bar = 5) {
    Snapshot s;
    s.trackName = "Keys";
    s.bar = bar;
    s.sampleRate = rate;
    // Two bytes make a sample, so 576000 bytes at 48 kHz last 6 s. This must come before `pcm` is
    // moved from below.
    s.durationSeconds = static_cast<double>(pcm.size()) / 2 / rate;
    s.pcm = std::move(pcm);
    return s;
}

TEST(ChangeMeasureTest, FramesAndRangesFollowTheAnalysisGrid) {
    // 1023 samples do not fill one 2048-sample frame, so there is no power to report.
    EXPECT_FALSE(ChangeMeasure::rangePowers(std::vector<std::uint8_t>(2 * 1023), 48000));
    // Frames of 2048 samples start 1024 apart: (192000 − 2048) / 1024 is 185.5, which gives 185 +
    // 1 whole frames.
    EXPECT_EQ(ChangeMeasure::framePowers(std::vector<std::uint8_t>(2 * 192000), 48000).size(), 186u);

    // A tone on bin 192 (exactly 4500 Hz at 48 kHz) counts in both upper mids and highs; one on
    // bin 6 (about 141 Hz), with the window's spread to bins 5 and 7, only in the bass.
    const auto powersAt = [](double hz, int rate) {
        return *ChangeMeasure::rangePowers(
            render(rate, 1, [&](double t) { return 0.5 * std::sin(2 * std::numbers::pi * hz * t); }), rate);
    };
    const auto edge = powersAt(4500, 48000);
    // The same bin is summed into both ranges, so their ratio is 0 dB.
    EXPECT_NEAR(10 * std::log10(edge[4] / edge[5]), 0, 0.01);
    const auto bass = powersAt(6 * 48000.0 / 2048, 48000);
    EXPECT_GT(10 * std::log10(bass[1] / bass[2]), 20);
    // At 16 kHz the air range has no bins and so no power.
    EXPECT_EQ(powersAt(7000, 16000)[6], 0);
}

TEST(ChangeMeasureTest, ComparesTwoListensOfTheSameBars) {
    const auto clip = music(48000, 6);
    Snapshot before = snapshot(clip);
    Snapshot after = snapshot(clip);
    // The samples are identical, so the whole 2 dB must come from the offset, and it has to reach
    // the overall level and the ranges alike. The sign is after minus before.
    after.levelOffsetDb = 2;
    const auto result = ChangeMeasure::compare(before, after, 0.5);
    ASSERT_TRUE(result);
    EXPECT_NEAR(result->levelDb, 2, 1e-9);
    EXPECT_EQ(result->seconds, 6);
    ASSERT_EQ(result->bands.size(), 7u);  // white noise fills every range within 35 dB
    for (const auto& band : result->bands) EXPECT_NEAR(band.deltaDb, 2, 1e-9) << band.name;

    // Half the amplitude after: −6 dB everywhere.
    auto quieter = pcm16::decode(clip);
    // Halving is 20·log10(0.5) = −6.02 dB. Integer division drops the odd half step, hence the
    // wider tolerances than above.
    for (auto& s : quieter) s = static_cast<std::int16_t>(s / 2);
    const auto halved = ChangeMeasure::compare(before, snapshot(pcm16::encode(quieter)), 0.5);
    ASSERT_TRUE(halved);
    EXPECT_NEAR(halved->levelDb, -6.02, 0.05);
    EXPECT_NEAR(halved->biggest()->deltaDb, -6.02, 0.1);
}

TEST(ChangeMeasureTest, LeavesOutRangesFarUnderTheLoudest) {
    // A loud 1 kHz tone and a weak 100 Hz one 40 dB under: the bass is not compared.
    const auto clip = render(48000, 5, [](double t) {
        // The 1 Hz swell gives the steady tone a shape in time to align on. Its peak is 0.5 × 1.5
        // + 0.005, below 1, so `render` clips nothing that could add other frequencies.
        return 0.5 * std::sin(2 * std::numbers::pi * 1000 * t) *
                   (1 + 0.5 * std::sin(2 * std::numbers::pi * t)) +
               0.005 * std::sin(2 * std::numbers::pi * 100 * t);
    });
    const auto result = ChangeMeasure::compare(snapshot(clip), snapshot(clip), 0.5);
    ASSERT_TRUE(result);
    for (const auto& band : result->bands) EXPECT_NE(band.name, "bass (80 to 200 Hz)");
    // Guards the loop above, which would pass on an empty list.
    EXPECT_FALSE(result->bands.empty());
}

TEST(ChangeMeasureTest, StatesWhyTwoListensCannotBeCompared) {
    const auto clip = music(48000, 6);
    const Snapshot good = snapshot(clip);
    struct Case {
        const char* name;
        std::function<void(Snapshot&)> spoil;
        Unmeasurable reason;
    };
    // Each case spoils one property of a copy of `good` and leaves the rest, so the reason is tied
    // to that change. Clearing the samples, for example, keeps `durationSeconds` at 6, which gets
    // the clip past the length check and on to `silent`.
    const std::vector<Case> cases{
        {"another bar", [](Snapshot& s) { s.bar = 6; }, Unmeasurable::differentBars},
        {"bar 0", [](Snapshot& s) { s.bar = 0; }, Unmeasurable::differentBars},
        {"from playback", [](Snapshot& s) { s.origin = SnapshotOrigin::Passive; }, Unmeasurable::notListens},
        {"3.9 s", [](Snapshot& s) { s.durationSeconds = 3.9; }, Unmeasurable::tooShort},
        {"a length that is not a number", [](Snapshot& s) { s.durationSeconds = NAN; },
         Unmeasurable::notFinite},
        {"an endless offset", [](Snapshot& s) { s.levelOffsetDb = INFINITY; }, Unmeasurable::notFinite},
        {"another sample rate", [](Snapshot& s) { s.sampleRate = 44100; }, Unmeasurable::sampleRatesDiffer},
        {"no rate", [](Snapshot& s) { s.sampleRate = 0; }, Unmeasurable::sampleRatesDiffer},
        {"empty", [](Snapshot& s) { s.pcm.clear(); }, Unmeasurable::silent},
        {"all zero", [](Snapshot& s) { std::fill(s.pcm.begin(), s.pcm.end(), 0); }, Unmeasurable::silent},
        {"at −60 dB",
         [](Snapshot& s) {
             // Amplitude 0.001 is 20·log10(0.001) = −60 dB at the peak: not digital zero, yet
             // still treated as silent.
             s.pcm =
                 render(48000, 6, [](double t) { return 0.001 * std::sin(2 * std::numbers::pi * 500 * t); });
         },
         Unmeasurable::silent},
        {"other music", [](Snapshot& s) { s.pcm = music(48000, 6, 2); }, Unmeasurable::differentMaterial},
    };
    for (const auto& c : cases) {
        Snapshot after = good;
        c.spoil(after);
        const auto measured = ChangeMeasure::measure(good, after, 0.5);
        ASSERT_TRUE(std::holds_alternative<Unmeasurable>(measured)) << c.name;
        EXPECT_EQ(std::get<Unmeasurable>(measured), c.reason) << c.name;
        // `compare` gives an empty result for the same pairs for which `measure` names a reason.
        EXPECT_FALSE(ChangeMeasure::compare(good, after, 0.5)) << c.name;
    }
}

TEST(ChangeMeasureTest, AlignmentFindsTheSameMaterialAndItsLag) {
    const auto clip = music(48000, 5);
    EXPECT_NEAR(ChangeMeasure::alignment(clip, clip, 48000, 0.5).alike, 1, 1e-9);
    // The same music with its first ten analysis hops (about 0.21 s) cut off.
    std::vector<std::uint8_t> late(clip.begin() + 2 * 10240, clip.end());
    // The lag is positive when the second clip starts later in the material, and it falls on whole
    // hops: 10 × 1024 / 48000 is about 0.213 s.
    const auto shifted = ChangeMeasure::alignment(clip, late, 48000, 0.5);
    EXPECT_GT(shifted.alike, 0.9);
    EXPECT_NEAR(shifted.lagSeconds, 10 * 1024 / 48000.0, 1e-9);
    const std::vector<std::uint8_t> silence(2 * 48000 * 2);
    // Silence has no shape to match, so even two identical silent clips score 0, with a lag of 0
    // rather than NaN.
    const auto none = ChangeMeasure::alignment(silence, silence, 48000, 0.5);
    EXPECT_EQ(none.alike, 0);
    EXPECT_EQ(none.lagSeconds, 0);
}

TEST(ChangeMeasureTest, SamePassNeedsOneListenMoment) {
    Snapshot a = snapshot(std::vector<std::uint8_t>(16), 48000, 3);
    // Overrides the length derived from the 16 bytes; this test varies only the capture time, the
    // length and the origin.
    a.durationSeconds = 8;
    Snapshot b = a;
    b.capturedAt += std::chrono::milliseconds(1499);
    b.durationSeconds = 8.2;
    EXPECT_TRUE(ChangeMeasure::samePass(a, b));
    // The limit is exclusive: 1499 ms apart still counts as one pass, 1500 ms does not.
    b.capturedAt = a.capturedAt + std::chrono::milliseconds(1500);
    EXPECT_FALSE(ChangeMeasure::samePass(a, b));
    b.capturedAt = a.capturedAt;
    // 8.2 s against 8 s was accepted above; a difference of 0.25 s, exact in binary, is already
    // too much.
    b.durationSeconds = 8.25;
    EXPECT_FALSE(ChangeMeasure::samePass(a, b));
    b.durationSeconds = 8;
    b.origin = SnapshotOrigin::Passive;
    EXPECT_FALSE(ChangeMeasure::samePass(a, b));
}

TEST(ChangeMeasureTest, WritesOneLineForTheModel) {
    ChangeMeasure::Result r;
    r.seconds = 7.9;
    r.levelDb = -1.4;
    // With a threshold of 3, −3.04 is named and printed as −3.0, while 2.99 is dropped. The 7.9 s
    // are cut to 7, not rounded.
    r.bands = {{"bass (80 to 200 Hz)", 2}, {"highs (5 to 10 kHz)", -3.04}, {"air (over 12 kHz)", 2.99}};
    EXPECT_EQ(
        ChangeMeasure::line("Keys", r, 5, 3),
        "- Keys, bar 5 on, 7 s before against after: level unchanged; highs (5 to 10 kHz) \u22123.0 dB.");
    // The level has a limit apart from the 3 dB for ranges: −1.4 read "unchanged" above, −1.5 is
    // stated.
    r.levelDb = -1.5;
    r.bands = {{"bass (80 to 200 Hz)", 0.5}};
    EXPECT_EQ(
        ChangeMeasure::line("Stereo Out (the full mix)", r, 1, 3),
        "- Stereo Out (the full mix), bar 1 on, 7 s before against after: level \u22121.5 dB; no range moved "
        "by 3 dB or more.");
    // A range change equal to the threshold, 0.5 here, is still named.
    r.levelDb = 0.2;
    EXPECT_EQ(ChangeMeasure::line("Keys", r, 1, 0.5),
              "- Keys, bar 1 on, 7 s before against after: level unchanged; bass (80 to 200 Hz) +0.5 dB.");

    // Size is judged without the sign, and on a tie the earlier range wins.
    r.bands = {{"bass (80 to 200 Hz)", 2}, {"mids (630 Hz to 1.6 kHz)", -2}};
    EXPECT_EQ(r.biggest()->name, "bass (80 to 200 Hz)");
    r.bands.clear();
    EXPECT_FALSE(r.biggest());
}

}  // namespace
}  // namespace velmora
