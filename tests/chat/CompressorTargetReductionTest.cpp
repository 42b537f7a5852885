/*
 * Checks how a requested gain reduction becomes a compressor threshold, and where the ratio and
 * the measured level come from. A fake compressor supplies the plug-in's displays, the stored key
 * and the captures through callbacks, and records the calls made to them. Each apply call reads
 * the fake's present state, so a test can change a display or capture between calls. The outcome
 * carries the entries to write plus a success or failure line, whose exact wording is part of what
 * is checked.
 */
#include <gtest/gtest.h>

#include "chat/CompressorTargetReduction.hpp"

namespace velmora {
namespace {

using CTR = CompressorTargetReduction;

// A compressor on Bass whose plug-in shows `displays`, with captures of the named tracks.
struct Compressor {
    // "Internal" names no key track, so by default the level is taken from Bass itself.
    std::map<std::string, std::string> displays{{"Ratio", "4.0:1"}, {"Side Chain", "Internal"}};
    // Consulted when neither the call nor the plug-in's display gives a key source.
    std::optional<std::string> stored;
    // The first level is the peak that the threshold is derived from; the second never appears in
    // the expected results.
    std::map<std::string, CTR::Capture> captures{{"Bass", CTR::Capture{CompressorMath::Levels{-6, -18}}}};
    int pluginReads = 0;
    std::vector<std::string> measured;

    // The callbacks hold this object's address, so it must outlive the returned sources and stay
    // where it is.
    CTR::Sources sources() {
        return {[this] {
                    ++pluginReads;
                    return displays;
                },
                [this] { return stored; },
                [this](const std::string& track) -> std::optional<CTR::Capture> {
                    // Recorded before the lookup, so a track without a capture still shows up as
                    // asked for.
                    measured.push_back(track);
                    auto it = captures.find(track);
                    if (it == captures.end()) return std::nullopt;
                    return it->second;
                }};
    }
    std::optional<CTR::Outcome> apply(std::vector<CTR::Entry> entries) {
        return CTR::apply(entries, "Bass", sources());
    }
};

TEST(CompressorTargetReduction, ThreeDbAtFourToOneFromAMinusSixPeakIsMinusTen) {
    Compressor c;
    auto out = c.apply({{"Attack", "10 ms"}, {"Target Gain Reduction", "3 dB"}, {"Release", "80 ms"}});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->entries.size(), 3u);
    EXPECT_EQ(out->entries[1].name, "Threshold");  // written in turn, where the target was asked
    EXPECT_EQ(out->entries[1].value, "-10.0 dB");
    EXPECT_EQ(out->successLine,
              "Target Gain Reduction 3.0 dB \u2192 Threshold -10.0 dB (derived from the capture's "
              "peak -6.0 dBFS at 4.0:1; an estimate from that peak)");
    EXPECT_FALSE(out->failureLine);
    // The ratio and the side-chain source both come from a single read of the plug-in.
    EXPECT_EQ(c.pluginReads, 1);
    EXPECT_EQ(c.measured, std::vector<std::string>{"Bass"});
}

TEST(CompressorTargetReduction, ThresholdArithmeticAndClamps) {
    struct Case {
        double peak;
        std::optional<double> ratio;
        double target;
        double threshold;
    };
    // The expected value is peak - |target| / (1 - 1/ratio): for -1, 2 and 0.2 that is -1 -
    // 0.2/0.5 = -1.4. A ratio of 1 or less would make the divisor zero or negative, so the peak is
    // returned. With -30, 2 and 20 the formula gives -70, but the result is held at -50. A missing
    // ratio counts as 4.
    for (const auto& c : std::vector<Case>{{-6, 4, 3, -10},
                                           {-6, 4, -3, -10},  // a cut written as negative
                                           {-1, 2, 0.2, -1.4},
                                           {-2, 1, 6, -2},  // no compression: the peak itself
                                           {-2, 0.5, 6, -2},
                                           {2, 20, 0.1, 0},  // above 0 dB is written as 0
                                           {-30, 2, 20, -50},
                                           {-6, std::nullopt, 3, -10}})
        EXPECT_NEAR(CTR::threshold(c.peak, c.ratio, c.target), c.threshold, 1e-9)
            << c.peak << " " << c.target;
}

TEST(CompressorTargetReduction, RatioAndKeySourceComeFromTheCallFirst) {
    Compressor c;
    c.stored = "Kick";
    c.captures["Kick"] = CTR::Capture{CompressorMath::Levels{-3, -12}};
    // The call's own ratio and key source win; "off" measures the track itself although a key is stored.
    auto own = c.apply({{"reduction", "6"}, {"Ratio", "2:1"}, {"Side Chain", "off"}});
    ASSERT_TRUE(own && own->successLine);
    EXPECT_EQ(own->entries.front().name, "Threshold");
    // -6 - 6/(1 - 1/2) = -18: the call's 2:1 is used, not the 4.0:1 on display, which would give
    // -14.
    EXPECT_EQ(own->entries.front().value, "-18.0 dB");
    EXPECT_EQ(own->entries[1].name, "Ratio");  // still written like any other entry
    // With both ratio and key source given in the call, the plug-in need not be read at all.
    EXPECT_EQ(c.pluginReads, 0);
    EXPECT_EQ(c.measured.back(), "Bass");

    // Without a key source in the call or on the plug-in, the stored key is measured.
    c.displays = {};
    auto keyed = c.apply({{"gain reduction", "3 dB"}});
    ASSERT_TRUE(keyed && keyed->successLine);
    EXPECT_EQ(c.measured.back(), "Kick");
    EXPECT_EQ(*keyed->successLine,
              "Target Gain Reduction 3.0 dB \u2192 Threshold -7.0 dB (derived from the KEY track "
              "'Kick' (this compressor is side-chained from it)'s peak -3.0 dBFS at 4.0:1; an "
              "estimate from that peak)");
}

TEST(CompressorTargetReduction, FailuresDropTheTargetAndKeepTheOtherEntries) {
    Compressor c;
    auto unreadable = c.apply({{"Target Gain Reduction", "some"}, {"Attack", "5 ms"}});
    // A failed target still yields an outcome; an empty result is kept for calls that ask for no
    // target.
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->failureLine,
              "Target Gain Reduction: could not read 'some' as a dB amount (write it like \"3 "
              "dB\").");
    ASSERT_EQ(unreadable->entries.size(), 1u);
    EXPECT_EQ(unreadable->entries[0].name, "Attack");

    // Kick has no capture here, and Bass's must not stand in for it: the compressor reacts to the
    // key's level, so a threshold from Bass would be meaningless.
    c.displays["Side Chain"] = "Kick";
    auto keyedNoCapture = c.apply({{"Target Gain Reduction", "3 dB"}});
    EXPECT_EQ(
        keyedNoCapture->failureLine,
        "Target Gain Reduction: this compressor is keyed from 'Kick', so the threshold must come from THAT "
        "track's level, and there is no capture of it. listen_to_playback with 'Kick' in `tracks` first, "
        "then "
        "set the target reduction.");
    EXPECT_TRUE(keyedNoCapture->entries.empty());

    c.displays["Side Chain"] = "Internal";
    // The capture entry remains but holds no levels, which must be reported just like a missing
    // capture.
    c.captures["Bass"].levels.reset();  // digital silence
    EXPECT_EQ(c.apply({{"Target Gain Reduction", "3 dB"}})->failureLine,
              "Target Gain Reduction: no capture of 'Bass' to measure from \u2014 listen_to_playback on it "
              "first, then "
              "set the target reduction.");

    // Without a target entry there is nothing to derive, so the plain threshold is not touched.
    EXPECT_FALSE(c.apply({{"Threshold", "-20 dB"}}));
}

TEST(CompressorTargetReduction, ACaptureStoppedAtFullScaleAddsTheNote) {
    Compressor c;
    c.captures["Bass"].hitCaptureCeiling = true;
    auto out = c.apply({{"Target Gain Reduction", "3 dB"}});
    ASSERT_TRUE(out && out->successLine);
    EXPECT_NE(out->successLine->find(" NOTE: that capture stops at full scale"), std::string::npos);
    // The ceiling flag stays set; having a true peak is enough to drop the note.
    c.captures["Bass"].hasTruePeak = true;
    EXPECT_EQ(c.apply({{"Target Gain Reduction", "3 dB"}})->successLine->find("NOTE"), std::string::npos);
}

}  // namespace
}  // namespace velmora
