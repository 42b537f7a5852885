/*
 * Pins the exact text of the three summaries built from extracted audio features: the digest, the
 * spectrum and the timeline. Fixture values sit on rounding and threshold edges, so a change of
 * format, cut-off or wording shows up as a string difference.
 */
#include <gtest/gtest.h>

#include "audio/AudioFeatureExtractor.hpp"

namespace velmora {
namespace {

using Features = AudioFeatureExtractor::Features;

// Builds features with the optional parts filled in. Frequencies and the decay time are cut to
// whole numbers (2412.7 gives 2412, 149.9 gives 149), while other figures are rounded (−14.6 gives
// −15).
Features fullFixture() {
    Features f;
    f.resonantPeaks = {{2412.7, 5.34, 12.43, 0.871},
                       {187.2, 4.8, 3.04, 0.5},
                       {60, 3.25, 0.0, 1.0},
                       {9000, 10, 1, 1}};  // the fourth peak is not named
    f.sibilancePeakDb = 6.25;              // C rounding: an exact half goes to the even digit
    f.crestDb = 12.34;
    f.pumpingScore = 0.41;
    f.spectralFlatness = 0.123;
    f.transientsPerSecond = 2.25;
    // −8.5 is an exact half and goes to the even −8. The third value, 1.5 hits per second, does
    // not appear in the digest.
    f.dynamics =
        AudioFeatureExtractor::Dynamics{-8.5, -20.4, 1.5, -3.0, 149.9, -14.6, "punchy attack, short body"};
    return f;
}

TEST(FeatureSummariesTest, DigestNamesEveryFigureInItsFixedWording) {
    EXPECT_EQ(
        fullFixture().toolResultSummary(),
        "peaks: 2412Hz prom=+5.3dB(above floor) Q\u224812.4 sustain=87%, 187Hz prom=+4.8dB(above floor) "
        "Q\u22483.0 sustain=50%, 60Hz prom=+3.2dB(above floor) Q\u22480.0 sustain=100% (on pitched sources "
        "these are typically the notes' own harmonics, not defects \u2014 treat as a problem only if the ear "
        "analysis or the user corroborates) \u00B7 sibilance: 6.2dB \u00B7 crest: 12.3dB \u00B7 pumping: "
        "0.41 "
        "\u00B7 flatness: 0.12 \u00B7 transients/s: 2.2 \u00B7 dynamics: punchy attack, short body, loudest "
        "moment -8dB RMS vs average -20dB RMS (RMS levels: neither is the sample peak, and neither says how "
        "close the track is to clipping), attack +-3dB, falls 10dB in 149ms, body -15dB under the hit (a "
        "strong attack with a low mean is a level SHAPE, not a quiet track)");
}

TEST(FeatureSummariesTest, DigestLeavesOutWhatIsAbsentOrBelowItsThreshold) {
    Features f;
    // A pumping score of 0.4 is left out, whereas the 0.41 of the full fixture is printed.
    f.pumpingScore = 0.4;
    f.spectralFlatness = 1;
    EXPECT_EQ(
        f.toolResultSummary(),
        "peaks: none above 3dB prominence threshold \u00B7 sibilance: -100.0dB \u00B7 crest: 0.0dB \u00B7 "
        "flatness: 1.00 \u00B7 transients/s: 0.0");

    // Attack, decay and body are absent, so their clauses vanish while the level figures and the
    // closing note stay.
    f.dynamics = AudioFeatureExtractor::Dynamics{
        -10, -20, 0, std::nullopt, std::nullopt, std::nullopt, "steady, sustained"};
    EXPECT_TRUE(
        f.toolResultSummary().ends_with("transients/s: 0.0 \u00B7 dynamics: steady, sustained, loudest "
                                        "moment -10dB RMS vs average -20dB RMS (RMS "
                                        "levels: neither is the sample peak, and neither says how close the "
                                        "track is to clipping) (a strong attack "
                                        "with a low mean is a level SHAPE, not a quiet track)"));
}

TEST(FeatureSummariesTest, SpectrumListsBandsWithinSixtyDecibelsOfTheLoudest) {
    Features f;
    EXPECT_EQ(f.spectrumSummary(), "");
    // The loudest band is −10 dB. 3150 Hz lies 59.6 under it and stays, though it prints as −60;
    // 8000 Hz lies exactly 60 under and goes. The 0.4 dB at 1250 Hz prints as 0 without a minus
    // sign, and −10.5 at 16 kHz goes to the even −10. Halves in the kHz names go up instead: 1.25
    // becomes 1.3k.
    f.octaveSpectrum = {{31.5, -40, 1}, {1000, -10, 1}, {1250, -10.4, 1}, {3150, -69.6, 1},
                        {6300, -30, 1}, {8000, -70, 1}, {12500, -69, 1},  {16000, -20.5, 1}};
    EXPECT_EQ(
        f.spectrumSummary(),
        "third-octave bands, Hz:dB under this clip's loudest band (shape, not loudness; bands 60 dB or more "
        "under are left out): 32:-30 1k:0 1.3k:0 3.2k:-60 6.3k:-20 12.5k:-59 16k:-10");
}

TEST(FeatureSummariesTest, TimelineGivesOneCompactEntryPerSecond) {
    Features f;
    EXPECT_EQ(f.timelineSummary(), "");
    // Sibilance is shown for 6.2 but not for 4.0 or less, and a second without a peak omits that
    // part. The peak frequency is cut, 187.6 to 187, and the last field is not printed.
    f.timeline = {{0, -19.2, 187.6, 4.84, 4.0, -50},
                  {1, -17.4, std::nullopt, std::nullopt, 1.0, -50},
                  {2, -18.3, std::nullopt, std::nullopt, 6.2, -50}};
    EXPECT_EQ(f.timelineSummary(), "s0: rms -19 peak 187Hz prom=+4.8 | s1: rms -17 | s2: rms -18 siblnc 6.2");
}

}  // namespace
}  // namespace velmora
