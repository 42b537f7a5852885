/*
 * Checks the figures AskMeasure takes from 16-bit PCM and the text block it builds from them.
 * Synthetic sine clips drive the measuring calls for range levels, crest and carriers, so the
 * expected decibels can be worked out by hand. The block tests skip audio: they pass a hand-filled
 * Reading to block() and compare the result mostly line by line. Ranges share one index order,
 * from 0 for sub to 6 for air, and that order ties the level arrays, the carrier lists and the
 * printed lines together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "audio/AskMeasure.hpp"
#include "audio/Pcm16.hpp"
#include "base/Text.hpp"

namespace velmora {
namespace {

using Snapshot = AudioSnapshotStore::Snapshot;
using Q = AskTarget::Quality;
using D = AskTarget::Direction;

// The sample count is cut to a whole number, so 0.05 s at 16 kHz gives 800 samples. Amplitude is a
// fraction of full scale and must stay within 1, or the values no longer fit 16 bits.
std::vector<std::uint8_t> tone(int rate, double seconds, double hz, double amplitude) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<std::int16_t>(
            std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * i / rate)));
    }
    return pcm16::encode(s);
}

Snapshot snapshot(std::vector<std::uint8_t> pcm, int rate = 48000, double offset = 0) {
    Snapshot s;
    s.sampleRate = rate;
    s.pcm = std::move(pcm);
    s.levelOffsetDb = offset;
    return s;
}

std::vector<std::string> lines(const std::string& block) {
    return text::split(block, "\n");
}

TEST(AskMeasureTest, RangeLevelsCrestAndTail) {
    const auto clip = tone(16000, 1, 1000, 0.5);
    // The third argument shifts the levels in dB: 3 against 0 lifts the mids, where the 1 kHz tone
    // sits, by exactly 3.
    const auto bands = AskMeasure::bandDb(clip, 16000, 3);
    ASSERT_TRUE(bands[3]);
    EXPECT_FALSE(bands[6]);  // outside a 16 kHz capture
    const auto plain = AskMeasure::bandDb(clip, 16000, 0);
    EXPECT_NEAR(*bands[3] - *plain[3], 3, 1e-9);
    EXPECT_GT(*bands[3], *bands[1] + 40);
    for (const auto& v : AskMeasure::bandDb(tone(16000, 0.05, 1000, 0.5), 16000, 0))
        EXPECT_FALSE(v);  // < 1 frame
    // A NaN shift empties each range instead of leaking into the figures.
    for (const auto& v : AskMeasure::bandDb(clip, 16000, NAN)) EXPECT_FALSE(v);

    // A sine's peak is 1.414 times its RMS, and 20·log10(1.414) is 3.01 dB whatever the amplitude.
    EXPECT_NEAR(*AskMeasure::crestDb(clip), 3.01, 0.02);  // a sine
    // Fifty zero samples have no average to set a peak against, and one byte is not a whole
    // sample, so neither gives a figure.
    EXPECT_FALSE(AskMeasure::crestDb(std::vector<std::uint8_t>(100)));
    EXPECT_FALSE(AskMeasure::crestDb(std::vector<std::uint8_t>(1)));

    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7};
    // One second at rate 2 is two samples, the last 4 bytes. Asking for 10 s takes what there is
    // in whole samples: 6 of the 7 bytes.
    EXPECT_EQ(AskMeasure::tail(bytes, 2, 1), (std::vector<std::uint8_t>{4, 5, 6, 7}));
    EXPECT_EQ(AskMeasure::tail(bytes, 2, 10).size(), 6u);
    EXPECT_TRUE(AskMeasure::tail(bytes, 2, NAN).empty());
}

TEST(AskMeasureTest, CarriersAreTheOtherPartsNearTheMix) {
    const Snapshot mix = snapshot(tone(48000, 2, 1000, 0.5));
    // Each entry is a name, a capture and a gain in dB, so the same tone with −10 lands 10 dB
    // under the mix. Hush is 192000 zero bytes, 2 s at 48 kHz.
    std::vector<AskMeasure::OtherTrack> others{
        {"Zed", snapshot(tone(48000, 2, 1000, 0.5)), 0},  // level with the mix
        {"Amp", snapshot(tone(48000, 2, 1000, 0.5)), 0},  // the same: ties go by name
        {"Quiet", snapshot(tone(48000, 2, 1000, 0.5)), -10},
        {"Far", snapshot(tone(48000, 2, 1000, 0.5)), -31},  // 31 dB under: not a carrier
        {"Hush", snapshot(std::vector<std::uint8_t>(2 * 96000)), 0},
        {"Other rate", snapshot(tone(44100, 2, 1000, 0.5), 44100), 0},
        {"Short", snapshot(tone(48000, 0.9, 1000, 0.5)), 0},
        {"Loud", snapshot(tone(48000, 2, 1000, 0.99)), 0},  // 6 dB over the mix itself
    };
    const auto found = AskMeasure::carriers(mix, others, 3);
    ASSERT_EQ(found.carriers.size(), 7u);
    std::vector<std::string> mids;
    for (const auto& c : found.carriers[3]) mids.push_back(c.name);
    // Other rate and Short hold the same tone at the same level as Amp and Zed, yet neither is
    // listed. Quiet is near enough to the mix but the list stops at three.
    EXPECT_EQ(mids, (std::vector<std::string>{"Loud", "Amp", "Zed"}));  // Quiet is the fourth
    // underDb is the mix minus the track, so a louder track goes negative: 20·log10(0.5 / 0.99) is
    // about −5.9.
    EXPECT_NEAR(found.carriers[3][0].underDb, -5.9, 0.1);
    EXPECT_NEAR(found.carriers[3][1].underDb, 0, 1e-9);
    EXPECT_EQ(found.silent, (std::vector<std::string>{"Hush"}));
    for (const auto& list : found.carriers) {
        for (const auto& c : list) EXPECT_LT(c.underDb, 30) << c.name;
    }
}

// Several values sit on or just past a limit in the wording, such as −0.5 and −0.6 or −45 and
// −45.2. Changing one moves the expected text in the block tests.
AskMeasure::Reading reading() {
    AskMeasure::Reading r;
    r.ownDb = {-20, -0.5, -0.6, -2.5, -45, -45.2, std::nullopt};
    r.underMixDb = {3, 0.5, 0.6, 12, std::nullopt, 20, std::nullopt};
    r.nyquistHz = 8000;
    return r;
}

TEST(AskMeasureTest, BlockWithoutTargetsShowsWhereTheTrackStands) {
    // Bar 0 leaves the bar out of the header, and 7.9 s is cut to 7. The two notes are passed but
    // not printed, as no range was asked for.
    const std::string block = AskMeasure::block("Keys", {}, reading(), 0, 7.9, {65, 3000}, {}, {});
    const auto l = lines(block);
    ASSERT_EQ(l.size(), 10u) << block;
    EXPECT_TRUE(l[0].starts_with("NO QUALITY NAMED"));
    EXPECT_TRUE(l[1].starts_with("Keys, 7 s. For each range:"));
    EXPECT_EQ(l[2], "- sub (under 70 Hz): \u221220 dB | 3 dB under the full mix there");
    // The highest level gets words in place of a number, while −0.6 prints as −1. Against the mix,
    // 0.5 still reads as level and 0.6 becomes 1 dB under.
    EXPECT_EQ(l[3], "- bass (80 to 200 Hz): the track's loudest range | level with the full mix there");
    EXPECT_EQ(l[4], "- low mids (250 to 500 Hz): \u22121 dB | 1 dB under the full mix there");
    EXPECT_EQ(l[5], "- mids (630 Hz to 1.6 kHz): \u22123 dB | 12 dB under the full mix there");
    // With no mix figure the second half is left off. −45 still prints as a plain number, while
    // −45.2 counts as next to nothing although both round to −45.
    EXPECT_EQ(l[6], "- upper mids (2 to 4 kHz): \u221245 dB");
    EXPECT_EQ(l[7], "- highs (5 to 10 kHz): next to nothing (\u221245 dB) | 20 dB under the full mix there");
    EXPECT_EQ(l[8], "- air (over 12 kHz): outside what this capture hears");
    EXPECT_TRUE(l[9].starts_with("Hold what the ear says"));
    EXPECT_EQ(block.find("ASKED"), std::string::npos);
}

TEST(AskMeasureTest, BlockMarksWhatWasAsked) {
    AskMeasure::Reading r = reading();
    r.ownDb[6] = std::nullopt;
    // With Nyquist at 24 kHz the air range lies inside the capture, so its missing level reads as
    // nothing there instead of outside the capture.
    r.nyquistHz = 24000;
    r.crestDb = 14.4;
    r.width = 0.42;
    r.phase = 0.8;
    r.levelUnderMixDb = 9.6;
    AskMeasure::Neighbours n;
    // One list per range, in the same index order as the levels. A range whose list stays empty
    // prints that no other part is within 30 dB.
    n.carriers.resize(7);
    n.carriers[1] = {{"Bass", 0.2}, {"Kick", 7.6}};
    n.silent = {"Pad"};
    n.notHeard = {"Choir"};
    const std::vector<AskTarget> targets{{Q::lowEnd, D::more}, {Q::punch, D::less}, {Q::width, D::hold}};
    const std::string block =
        AskMeasure::block("Keys", targets, r, 9, 8, {65, 70, 3000}, {"Verb", "Delay"}, n);
    const auto l = lines(block);
    EXPECT_EQ(
        l[0],
        "ASKED: MORE low end (sub and bass); LESS punch (attack against sustain); width: HOLD where it is.");
    EXPECT_TRUE(l[1].starts_with("Keys from bar 9, 8 s."));
    EXPECT_TRUE(l[2].ends_with("   <- ASKED: MORE"));
    EXPECT_TRUE(l[3].ends_with("   <- ASKED: MORE"));
    EXPECT_FALSE(l[4].ends_with("MORE"));
    EXPECT_EQ(l[8], "- air (over 12 kHz): nothing there");
    EXPECT_EQ(l[9], "- level: while it plays the track arrives 10 dB under the full mix.");
    EXPECT_EQ(
        l[10],
        "- width (the plugin's meter at the end of the pass): the track reads 42% wide, phase +0.80 (0% is "
        "mono; phase near +1 is mono-safe, near 0 is very wide, below 0 cancels in mono).   <- ASKED: HOLD");
    EXPECT_TRUE(l[11].starts_with("- punch: peaks stand 14 dB over"));
    EXPECT_TRUE(l[11].ends_with("   <- ASKED: LESS"));
    EXPECT_TRUE(l[12].starts_with("- space: not metered. The track's sends: Verb, Delay."));
    EXPECT_FALSE(l[12].ends_with("ASKED: MORE"));
    // 3000 Hz was passed too but lies outside sub and bass, the two ranges that low end covers.
    EXPECT_EQ(
        l[13],
        "Loudest notes of the track inside the asked range: 65 Hz, 70 Hz. With MORE asked there, these are "
        "what the track already has to build on, not a fault to cut.");
    EXPECT_TRUE(l[14].starts_with("Who else is in each range"));
    EXPECT_EQ(l[15], "- sub (under 70 Hz): no other part within 30 dB of the mix");
    EXPECT_EQ(l[16], "- bass (80 to 200 Hz): Bass (level with the mix), Kick (8 dB under)");
    EXPECT_TRUE(l[22].starts_with("A range where this track is far under"));
    EXPECT_EQ(l[23], "Silent at these bars: Pad.");
    EXPECT_EQ(l[24], "Not heard at all (no Velmora on them, so no figure here covers them): Choir.");
    EXPECT_EQ(l[25], "What a move toward each target does to these figures:");
    EXPECT_TRUE(l[26].starts_with("- MORE low end (sub and bass): the marked lines come up"));
    EXPECT_TRUE(l[27].starts_with("- LESS punch: the crest figure comes down"));
    EXPECT_TRUE(l[28].starts_with("- width, HOLD: its figures stay within about a dB"));
    EXPECT_TRUE(l[29].starts_with("Every move in the treatment"));
    EXPECT_EQ(l.size(), 30u);
}

TEST(AskMeasureTest, AskedFiguresThatAreMissingAreSaidSo) {
    const std::vector<AskTarget> targets{{Q::level, D::more}, {Q::width, D::less}, {Q::punch, D::more}};
    const std::string block = AskMeasure::block("Keys", targets, reading(), 1, 4, {}, {}, {});
    // An asked level or width without a figure still gets its marked line, so the request does not
    // vanish from the block. Punch is handled differently and is left out.
    EXPECT_NE(
        block.find(
            "- level: not measured on this capture (see the track's fader and the ear).   <- ASKED: MORE"),
        std::string::npos);
    EXPECT_NE(block.find("- width: no width reading came with this capture"), std::string::npos);
    EXPECT_EQ(block.find("- punch:"), std::string::npos);  // no crest figure: no punch line at all
    EXPECT_EQ(block.find("- space:"), std::string::npos);
    EXPECT_EQ(block.find("Loudest notes"), std::string::npos);
}

}  // namespace
}  // namespace velmora
