/*
 * Converts a generated tone and checks that splitting the audio into buffers changes nothing in
 * the result. The same stereo second goes through one converter whole and through another in
 * pieces, so the second must carry its resampling state from one call to the next. Formats and
 * buffers that cannot be converted must give an empty result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "speech/DictationBufferConverter.hpp"

namespace velmora {
namespace {

// Interleaves the same sample into both channels, so mixing down to mono keeps the tone.
PcmBuffer stereoSine(double rate, std::size_t frames) {
    PcmBuffer buffer{{rate, 2}, {}};
    for (std::size_t f = 0; f < frames; ++f) {
        const auto v = static_cast<float>(0.5 * std::sin(2 * M_PI * 300 * double(f) / rate));
        buffer.samples.push_back(v);
        buffer.samples.push_back(v);
    }
    return buffer;
}

TEST(DictationBufferConverter, BuffersConvertWithoutSeamsAsIfTheyWereOne) {
    const PcmBuffer whole = stereoSine(44100, 44100);
    auto once = DictationBufferConverter::make(whole.format, {16000, 1});
    auto inPieces = DictationBufferConverter::make(whole.format, {16000, 1});
    ASSERT_TRUE(once && inPieces);

    const auto all = once->convert(whole);
    ASSERT_TRUE(all);
    std::vector<float> joined;
    // 43 full pieces and a last one of 44100 - 43 × 1024 = 68 frames. Sample offsets are doubled
    // because each stereo frame holds two samples.
    for (std::size_t at = 0; at < 44100; at += 1024) {
        const std::size_t count = std::min<std::size_t>(1024, 44100 - at);
        PcmBuffer piece{whole.format,
                        {whole.samples.begin() + std::ptrdiff_t(at * 2),
                         whole.samples.begin() + std::ptrdiff_t((at + count) * 2)}};
        // A piece may yield no result, so only what came out is joined; the size check below
        // catches any loss.
        if (auto converted = inPieces->convert(piece)) {
            EXPECT_EQ(converted->format, (AudioFormat{16000, 1}));
            joined.insert(joined.end(), converted->samples.begin(), converted->samples.end());
        }
    }
    ASSERT_EQ(joined.size(), all->samples.size());
    // A second of audio, less the millisecond that the resampling filter holds back for what follows.
    EXPECT_NEAR(static_cast<double>(joined.size()), 16000.0 - 10, 10.0);
    for (std::size_t i = 0; i < joined.size(); ++i) ASSERT_NEAR(joined[i], all->samples[i], 1e-5f) << i;
    // The tone keeps its pitch: 300 cycles give 600 sign changes in the second.
    int crossings = 0;
    for (std::size_t i = 1; i < joined.size(); ++i) crossings += (joined[i - 1] < 0) != (joined[i] < 0);
    EXPECT_NEAR(crossings, 600, 2);
}

TEST(DictationBufferConverter, PassesEqualFormatsThroughAndRefusesWhatItCannotMake) {
    auto same = DictationBufferConverter::make({16000, 1}, {16000, 1});
    ASSERT_TRUE(same);
    const PcmBuffer buffer{{16000, 1}, {0.1f, 0.2f, 0.3f}};
    EXPECT_EQ(same->convert(buffer)->samples, buffer.samples);
    EXPECT_FALSE(same->convert(PcmBuffer{{48000, 1}, {0.1f}}));  // not the input format
    EXPECT_FALSE(same->convert(PcmBuffer{{16000, 1}, {}}));      // nothing to convert

    EXPECT_FALSE(DictationBufferConverter::make({}, {16000, 1}));
    // Going from one channel to two is refused.
    EXPECT_FALSE(DictationBufferConverter::make({48000, 1}, {16000, 2}));
}

}  // namespace
}  // namespace velmora
