/*
 * Checks the pure helpers behind a listen with hand-made input, without a simulated project:
 * finding the first audible moment in raw PCM, choosing the bar to move a listen to, and wording
 * spans, track names and peaks. Two small builders turn sample values into the PCM bytes that the
 * audio helpers read, and a third wraps such bytes in a snapshot. The expected values sit close to
 * the limits where a helper changes its answer, so small changes in rounding or thresholds show up
 * here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "chat/ChatToolExecutor.hpp"
#include "chat/ListenPieces.hpp"
#include "logic/MasterTrackName.hpp"

namespace velmora {
namespace {

using Aim = ListenPieces::Aim;
using Spans = std::vector<ListenPieces::Span>;

// Packs samples as 16-bit little-endian PCM, low byte first: 0.5 becomes 16384, or 0x4000, stored
// as 00 40. The upper clamp is 32767/32768 because 1.0 would scale to 32768, which does not fit in
// an int16, while -1.0 gives -32768 and does.
std::vector<std::uint8_t> pcmOf(const std::vector<double>& samples) {
    std::vector<std::uint8_t> pcm;
    for (double v : samples) {
        const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768));
        pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xff));
        pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    return pcm;
}
// The sine advances 0.3 radians per sample whatever the rate, so its pitch follows the rate; only
// its level and length matter to these tests.
std::vector<double> silenceThenTone(int rate, double silentSeconds, double toneSeconds, double amp) {
    std::vector<double> s(static_cast<std::size_t>(rate * silentSeconds), 0.0);
    for (int i = 0; i < static_cast<int>(rate * toneSeconds); ++i) s.push_back(amp * std::sin(i * 0.3));
    return s;
}

// The answer is the start of the quarter-second block that holds the sound, not the moment the
// sound begins: a tone from 1.6 s lies in the block from 1.5 to 1.75 s and gives 1.5.
TEST(FirstAudibleSecond, FindsTheFirstQuarterSecondAboveTheThreshold) {
    EXPECT_EQ(ListenPieces::firstAudibleSecond(pcmOf(silenceThenTone(48000, 1.6, 2, 0.5)), 48000, -45), 1.5);
    EXPECT_EQ(ListenPieces::firstAudibleSecond(pcmOf(silenceThenTone(48000, 0, 2, 0.5)), 48000, -45), 0.0);
    EXPECT_FALSE(ListenPieces::firstAudibleSecond(pcmOf(silenceThenTone(48000, 2, 0, 0)), 48000, -45));
    // Loudest block at about -73 dBFS: the threshold stays at -70, nothing rises above it.
    EXPECT_FALSE(ListenPieces::firstAudibleSecond(pcmOf(silenceThenTone(16000, 1, 1, 0.0003)), 16000, -45));
    // No samples, half a sample and a rate of zero each give no answer.
    EXPECT_FALSE(ListenPieces::firstAudibleSecond({}, 48000, -45));
    EXPECT_FALSE(ListenPieces::firstAudibleSecond({1}, 48000, -45));
    EXPECT_FALSE(ListenPieces::firstAudibleSecond(pcmOf({0.5, 0.5}), 0, -45));
    // Brief burst confined to the final, partial block.
    auto tail = silenceThenTone(16000, 1.1, 0.01, 0.5);
    // At 16 kHz a block is 4000 samples. The burst covers samples 17600 to 17759, inside the short
    // last block that starts at 16000, so skipping an incomplete block would lose it.
    EXPECT_EQ(ListenPieces::firstAudibleSecond(pcmOf(tail), 16000, -45), 1.0);
}

TEST(ListenAim, MovesTheWindowToWhereTheNamedTracksPlay) {
    struct Case {
        int asked;
        int window;
        ListenPieces::SpansByTrack spans;
        std::optional<std::pair<int, int>> cycle;
        std::optional<Aim> expected;
    };
    // Spans and cycles are half-open bar ranges, and an empty expectation means the listen stays
    // where it was asked. One covered track is enough to stay. Otherwise a candidate start is a
    // span's first bar or the last start that still fills the window: [0, 6) with four bars gives
    // 6 - 4 = 2. In the tie, bars 6 and 14 are both four away from 10.
    const std::vector<Case> cases = {
        {1, 4, {{"Vox", Spans{{0, 0}, {5, 3}}}}, std::nullopt, std::nullopt},  // nothing usable
        {9, 4, {{"Vox", Spans{{10, 20}}}}, std::nullopt, std::nullopt},        // 3 of 4 bars: covered
        {17, 4, {{"Vox", Spans{{10, 20}}}}, std::nullopt, std::nullopt},       // 3 of 4 bars
        {9, 4, {{"Vox", Spans{{12, 13}}}}, std::nullopt, std::nullopt},        // one bar of content
        {1,
         4,
         {{"Vox", Spans{{0, 6}}}, {"Bass", Spans{{30, 40}}}},
         std::nullopt,
         std::nullopt},                                                           // Vox covers bar 1
        {20, 4, {{"Vox", Spans{{0, 6}}}}, std::nullopt, Aim{2, {"Vox"}, false}},  // 0 is no candidate
        {20, 8, {{"Vox", Spans{{1, 3}}}}, std::nullopt, Aim{1, {"Vox"}, false}},
        {10,
         2,
         {{"A", Spans{{6, 8}}}, {"B", Spans{{14, 16}}}},
         std::nullopt,
         Aim{6, {"A"}, false}},                                                       // tie: earlier
        {30, 4, {{"A", Spans{{1, 5}, {5, 9}}}}, std::nullopt, Aim{5, {"A"}, false}},  // merged [1, 9)
        // Inside the cycle beats nearer; more tracks beat both.
        {30, 4, {{"A", Spans{{10, 14}, {18, 22}}}}, std::pair{8, 16}, Aim{10, {"A"}, true}},
        {20,
         4,
         {{"A", Spans{{10, 14}, {24, 28}}}, {"B", Spans{{24, 28}}}},
         std::pair{8, 16},
         Aim{24, {"A", "B"}, false}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(ListenPieces::listenAim(c.asked, c.window, c.spans, c.cycle), c.expected) << "case " << i;
    }
}

TEST(ListenPieces, TextPiecesAndNameTests) {
    // spansText takes inclusive ends, while aimSpansText takes exclusive ones and drops repeats,
    // so [1, 5) given twice reads "1 to 4" once.
    EXPECT_EQ(ListenPieces::spansText({{5, 5}, {9, 12}}), "5, 9-12");
    EXPECT_EQ(ListenPieces::aimSpansText({{1, 5}, {1, 5}, {9, 10}}), "1 to 4, 9");
    // Only a name that does not already read as an output gets the explanation; "Master" matches
    // "master" despite the case and stays bare.
    EXPECT_EQ(ListenPieces::labelOutputTrack("Mix Bus", "Mix Bus"),
              "Mix Bus (this project's output track: Logic's Stereo Out, renamed by the user)");
    EXPECT_EQ(ListenPieces::labelOutputTrack("Stereo Out", "Stereo Out"), "Stereo Out");
    EXPECT_EQ(ListenPieces::labelOutputTrack("Master", "master"), "Master");
    EXPECT_TRUE(isMasterTrackName(" Stereo Out 2"));
    EXPECT_FALSE(isMasterTrackName("Outputs"));
    EXPECT_TRUE(ListenPieces::containsNameOrShortening({"lead vox"}, "ld vx"));  // skeletons of 4 equal
    // The line separator and the no-break space count as ordinary spaces, and the "#3" does not
    // prevent the match.
    EXPECT_TRUE(ListenPieces::containsNameOrShortening({"lead\u2028vox #3"}, "ld\u00a0vx"));
    EXPECT_FALSE(
        ListenPieces::containsNameOrShortening({"ld vx"}, "lead vox 2"));  // 4-letter prefix is too short
    EXPECT_TRUE(ListenPieces::containsNameOrShortening({"strings"}, "strings hi"));
    EXPECT_FALSE(ListenPieces::containsNameOrShortening({"kick"}, "kick in"));
}

// Without a true peak the level has to come from the samples plus the offset.
AudioSnapshotStore::Snapshot capture(std::vector<double> samples, double offset = 0,
                                     std::optional<double> truePeak = std::nullopt) {
    AudioSnapshotStore::Snapshot s;
    s.pcm = pcmOf(samples);
    s.sampleRate = 16000;
    s.levelOffsetDb = offset;
    s.truePeakDbfs = truePeak;
    return s;
}

TEST(ListenPieces, PeakWordingAndTheOverFullScaleNote) {
    const double top = 32767.0 / 32768.0;
    // One decimal decides the wording: 0.04 rounds to 0.0 and is not over, 0.06 rounds to +0.1 and
    // is.
    EXPECT_EQ(ListenPieces::peakText(capture({0.1}, 0, 0.04)), "0.0 dBFS");
    EXPECT_EQ(ListenPieces::peakText(capture({0.1}, 0, 0.06)), "+0.1 dBFS (OVER full scale by 0.1 dB)");
    // Four samples at full scale mark the capture as cut off there, so its real peak is unknown;
    // three do not, and read as the plain level of about -0.0003 dB. With an offset of 3 dB the
    // same four samples give a number again.
    EXPECT_EQ(ListenPieces::peakText(capture({top, top, top, top})),
              "AT OR OVER 0.0 dBFS (the capture stops at full scale, so how far over is not known)");
    EXPECT_EQ(ListenPieces::peakText(capture({top, top, top, 0})), "-0.0 dBFS");
    EXPECT_EQ(ListenPieces::peakText(capture({top, top, top, top}, 3)),
              "+3.0 dBFS (OVER full scale by 3.0 dB)");

    EXPECT_EQ(ChatToolExecutor::overFullScaleNote({}), "");
    EXPECT_EQ(ChatToolExecutor::overFullScaleNote({capture({0.1}, 0, 0.04)}), "");
    EXPECT_EQ(ChatToolExecutor::overFullScaleNote({capture({top, top, top})}), "");
    auto over = ChatToolExecutor::overFullScaleNote({capture({0.1}, 0, 0.06)});
    // Here the over comes from a known true peak, so the sentence about unknown peaks must be
    // absent.
    EXPECT_TRUE(over.starts_with("\nA track at or over 0.0 dBFS"));
    EXPECT_EQ(over.find("AT OR OVER"), std::string::npos);
    // The negative limit counts as full scale too: -1 is stored as -32768.
    auto flat = ChatToolExecutor::overFullScaleNote({capture({-1, -1, -1, -1})});
    EXPECT_NE(flat.find("For a track marked AT OR OVER the real peak is unknown"), std::string::npos);
    EXPECT_EQ(ChatToolExecutor::overFullScaleNote({capture({0.5}, 6)}), "");     // about -0.02 dB
    EXPECT_NE(ChatToolExecutor::overFullScaleNote({capture({0.5066}, 6)}), "");  // about +0.09 dB
}

}  // namespace
}  // namespace velmora
