/*
 * Checks how captured samples and displayed plug-in settings become an estimate of a compressor's
 * gain reduction. levels turns 16-bit samples into peak and RMS in dBFS, parseDb and parseRatio
 * read numbers out of display texts, and estimateNote combines such figures into JSON with a
 * sentence. Unusable input gives an empty optional in the first two steps, and estimateNote
 * accepts an empty threshold or ratio and answers with a shorter note. The sentences are compared
 * word for word, so new wording has to be entered here as well.
 */
#include "chat/CompressorMath.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "audio/Pcm16.hpp"

namespace velmora {
namespace {

// A constant clip has the same peak and RMS, so one expected figure serves for both.
std::vector<std::uint8_t> clip(std::size_t count, std::int16_t value) {
    return pcm16::encode(std::vector<std::int16_t>(count, value));
}

TEST(CompressorMathTest, LevelsNeedAtLeast101SamplesWithSignal) {
    // Three reasons to refuse: one sample too few, silence, whose logarithm would be minus
    // infinity, and an offset that is not a number.
    EXPECT_FALSE(CompressorMath::levels(clip(100, 1000), 0));
    EXPECT_FALSE(CompressorMath::levels(clip(101, 0), 0));
    EXPECT_FALSE(CompressorMath::levels(clip(101, 1000), NAN));
    const auto levels = CompressorMath::levels(clip(101, 1000), 0);
    ASSERT_TRUE(levels);
    EXPECT_NEAR(levels->peakDbfs, 20 * std::log10(1000 / 32768.0), 1e-12);
    EXPECT_NEAR(levels->rmsDbfs, 20 * std::log10(1000 / 32768.0), 1e-12);
}

TEST(CompressorMathTest, LevelsReadFullScaleAndAddTheOffset) {
    std::vector<std::int16_t> samples(200, 0);
    // -32768 is full scale, 0 dBFS. Its magnitude does not fit in a signed 16-bit value, so it has
    // to be widened before the sign is dropped.
    samples[10] = -32768;
    samples[11] = 16384;
    const auto levels = CompressorMath::levels(pcm16::encode(samples), 0);
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->peakDbfs, 0.0);
    // One full-scale and one half-scale sample among 200 give a mean square of 1.25 / 200, about
    // -22.04 dBFS.
    const double rms = std::sqrt((32768.0 * 32768 + 16384.0 * 16384) / 200);
    EXPECT_NEAR(levels->rmsDbfs, 20 * std::log10(rms / 32768), 1e-12);
    const auto offset = CompressorMath::levels(pcm16::encode(samples), 6);
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->peakDbfs, 6.0);
    EXPECT_NEAR(offset->rmsDbfs, levels->rmsDbfs + 6, 1e-12);
}

TEST(CompressorMathTest, ReadsDisplayedThresholdsAndRatios) {
    struct Case {
        std::optional<std::string> text;
        std::optional<double> db;
        std::optional<double> ratio;
    };
    // The ratio is the same number without its sign, so "-18.0 dB" reads as 18. The first number
    // in the text counts, so "4.0:1" gives 4.
    const Case cases[] = {
        {"-18.0 dB", -18, 18},
        {"\u221218.0 dB", -18, 18},  // Unicode minus sign
        {"\u201312 dB", -12, 12},    // en dash
        {"\u2212 18 dB", 18, 18},    // a dash apart from the digits is no sign
        {"+3.5", 3.5, 3.5},
        {"4.0:1", 4, 4},
        {"Threshold, -20 dB", -20, 20},
        {"-1,5 dB", -1.5, 1.5},
        {" 1k2 ", 1200, 1200},
        {"dB", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::string(400, '9'), std::nullopt, std::nullopt},  // too large for any number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        // The view points into c.text, which outlives both calls; a missing text is passed on as
        // an empty optional.
        const auto view = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
        EXPECT_EQ(CompressorMath::parseDb(view), c.db);
        EXPECT_EQ(CompressorMath::parseRatio(view), c.ratio);
    }
}

TEST(CompressorMathTest, EstimatesReductionOnThePeak) {
    const CompressorMath::Levels levels{-6.0, -18.04};
    // The peak lies 14 dB above the threshold, so at 4:1 the reduction is 14 * (1 - 1/4) = 10.5
    // dB. For 3 dB it must lie 3 / 0.75 = 4 dB above, which puts the threshold at -10. Levels are
    // rounded to one decimal, and the age is cut to whole seconds: 12.9 becomes 12.
    const auto working = CompressorMath::estimateNote(levels, -20.0, 4.0, 12.9);
    EXPECT_EQ(working["capturePeakDbfs"], -6.0);
    EXPECT_EQ(working["captureRmsDbfs"], -18.0);
    EXPECT_EQ(working["captureAgeSeconds"], 12);
    EXPECT_EQ(working["estimatedReductionDb"], 10.5);
    EXPECT_EQ(working["thresholdForAbout3dB"], -10.0);
    EXPECT_EQ(
        working["note"],
        "On this track's last capture (peak -6.0 dBFS, post-chain), Threshold -20.0 dB at 4.0:1 should give "
        "roughly 10.5 dB of reduction on the loudest hits. Pass `Target Gain Reduction` to "
        "set_plugin_parameters to aim for a specific amount.");

    // With the threshold 3 dB above the peak, the reduction stops at 0 instead of going negative.
    // The suggested threshold follows from peak and ratio, so it stays at -10.
    const auto idle = CompressorMath::estimateNote(levels, -3.0, 4.0, 0.5);
    EXPECT_EQ(idle["estimatedReductionDb"], 0.0);
    EXPECT_EQ(idle["thresholdForAbout3dB"], -10.0);
    EXPECT_EQ(idle["captureAgeSeconds"], 0);
    EXPECT_EQ(idle["note"],
              "On this track's last capture (peak -6.0 dBFS), Threshold -3.0 dB at 4.0:1 gives ~0.0 dB of "
              "reduction "
              "\u2014 the threshold sits above the peaks, so the compressor is idle. For about 3 dB of "
              "reduction at "
              "this ratio the threshold would be \u2248 -10.0 dB. Or pass `Target Gain Reduction` (e.g. \"3 "
              "dB\") to "
              "set_plugin_parameters and the threshold is derived from the measured peak. Capture is "
              "post-chain: if "
              "the compressor were already working, peaks would read lower than its input.");
}

TEST(CompressorMathTest, RatioOfOneOrUnreadableSettingsGiveNoReduction) {
    const CompressorMath::Levels levels{-6.04, -20};
    // At 1:1 the factor 1 - 1/ratio is 0, so no threshold could give 3 dB and dividing by it has
    // no usable result. The peak itself is reported instead, -6.04 rounded to -6.0.
    const auto unity = CompressorMath::estimateNote(levels, -30.0, 1.0, 3);
    EXPECT_EQ(unity["estimatedReductionDb"], 0.0);
    EXPECT_EQ(unity["thresholdForAbout3dB"], -6.0);
    EXPECT_TRUE(unity["note"].get<std::string>().ends_with(
        "the threshold would be \u2248 -6.0 dB. Or pass `Target Gain Reduction` (e.g. \"3 dB\") to "
        "set_plugin_parameters and the threshold is derived from the measured peak. Capture is post-chain: "
        "if the "
        "compressor were already working, peaks would read lower than its input."));

    // A missing threshold, a missing ratio and a NaN threshold are treated alike. The estimate
    // keys are left out rather than set to 0, which would read as an idle compressor.
    for (auto [threshold, ratio] :
         {std::pair<std::optional<double>, std::optional<double>>{std::nullopt, 4.0},
          {-20.0, std::nullopt},
          {NAN, 4.0}}) {
        const auto unreadable = CompressorMath::estimateNote(levels, threshold, ratio, NAN);
        EXPECT_EQ(unreadable["note"], "Threshold/ratio not readable; capture peak is -6.0 dBFS.");
        EXPECT_FALSE(unreadable.contains("estimatedReductionDb"));
        EXPECT_FALSE(unreadable.contains("thresholdForAbout3dB"));
        // The NaN age is reported as 0. Converting NaN to an integer is undefined in C++, so it
        // has to be caught before the cut to whole seconds.
        EXPECT_EQ(unreadable["captureAgeSeconds"], 0);
    }
}

TEST(CompressorMathTest, RecognisesTargetReductionLabels) {
    // The whole label has to match, so a "(dB)" suffix is refused. Case doesn't matter, and
    // surrounding spaces and tabs are ignored, but a line break is not.
    const std::pair<const char*, bool> cases[] = {
        {"Target Gain Reduction", true},
        {"  target gain reduction\t", true},
        {"GAIN REDUCTION", true},
        {"Target Reduction", true},
        {"reduction", true},
        {"Target Gain Reduction (dB)", false},
        {"Threshold", false},
        {"reduction\n", false},
        {"", false},
    };
    for (const auto& [label, expected] : cases)
        EXPECT_EQ(CompressorMath::isTargetReductionLabel(label), expected) << label;
}

}  // namespace
}  // namespace velmora
