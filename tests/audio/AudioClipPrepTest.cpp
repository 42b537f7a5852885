/*
 * Checks the two steps that prepare a 16-bit clip: lowering its sample rate by block averaging,
 * and raising a quiet clip's level. Samples are written as integers, packed to bytes by one
 * helper, passed through AudioClipPrep and unpacked by the other, so expectations stay readable as
 * sample values. Expected averages come from a separate plain loop. Inputs that need no work must
 * come back byte for byte.
 */
#include "audio/AudioClipPrep.hpp"

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "audio/Pcm16.hpp"

namespace velmora {
namespace {

std::vector<std::uint8_t> bytes(const std::vector<std::int16_t>& samples) {
    return pcm16::encode(samples);
}
std::vector<std::int16_t> samples(const std::vector<std::uint8_t>& pcm) {
    return pcm16::decode(pcm);
}

// The expected output when consecutive groups of the given sizes are averaged.
std::vector<std::int16_t> averagedInGroups(const std::vector<std::int16_t>& in,
                                           const std::vector<int>& sizes) {
    std::vector<std::int16_t> out;
    std::size_t at = 0;
    for (int size : sizes) {
        // Summed as int because a few 16-bit samples can exceed their own range; the division then
        // drops the fraction toward zero. The sizes must not add up to more than the input holds.
        int sum = 0;
        for (int k = 0; k < size; ++k) sum += in[at + std::size_t(k)];
        out.push_back(static_cast<std::int16_t>(sum / size));
        at += std::size_t(size);
    }
    return out;
}

TEST(AudioClipPrepTest, DownsampleAveragesBlocksOfTheRateRatio) {
    std::vector<std::int16_t> ramp(320);
    // Steps of 97 modulo 2001 give 320 different values from -1000 to 1000, so a shifted group
    // shows up in the averages. The unsigned subtraction wraps below zero and the cast brings back
    // the negative value.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i * 97 % 2001 - 1000);

    const auto from48k = samples(AudioClipPrep::downsample(bytes(ramp), 48000, 16000));
    // 320 / 3 leaves two samples over, and they make no output sample.
    ASSERT_EQ(from48k.size(), ramp.size() / 3);
    EXPECT_EQ(from48k, averagedInGroups(ramp, std::vector<int>(from48k.size(), 3)));

    // r = 2.75625: groups of 2, 3, 3, 3, 2, 3, 3, 3 …
    const auto from44k = samples(AudioClipPrep::downsample(bytes(ramp), 44100, 16000));
    ASSERT_EQ(from44k.size(), std::size_t(320 / 2.75625));
    // Group ends are the multiples of r rounded down: 2, 5, 8, 11, 13, 16, 19, 22.
    const std::vector<int> sizes = {2, 3, 3, 3, 2, 3, 3, 3};
    const std::vector<std::int16_t> prefix(from44k.begin(), from44k.begin() + 8);
    EXPECT_EQ(prefix, averagedInGroups(ramp, sizes));
}

TEST(AudioClipPrepTest, DownsampleTruncatesTowardZeroAndKeepsAtLeastOneSample) {
    // The sums are -5 and 5; a third of each is 1.67 in size, which rounding would turn into 2.
    EXPECT_EQ(samples(AudioClipPrep::downsample(bytes({-1, -2, -2, 1, 2, 2}), 48000, 16000)),
              (std::vector<std::int16_t>{-1, 1}));
    // The sum -65436 does not fit in 16 bits, yet its third does.
    EXPECT_EQ(samples(AudioClipPrep::downsample(bytes({-32768, -32768, 100}), 48000, 16000)),
              (std::vector<std::int16_t>{-21812}));
    // Fewer samples than one block are averaged over what is there: 800 / 2.
    EXPECT_EQ(samples(AudioClipPrep::downsample(bytes({300, 500}), 48000, 16000)),
              (std::vector<std::int16_t>{400}));
}

TEST(AudioClipPrepTest, DownsampleLeavesTheClipAloneWhenThereIsNothingToDo) {
    const auto clip = bytes({1, 2, 3, 4, 5, 6});
    struct Case {
        std::vector<std::uint8_t> pcm;
        int from, to;
    };
    // Covers equal rates, a higher target, a zero or negative target, a single sample, and three
    // bytes, which hold one whole sample and a stray byte that must survive.
    const Case cases[] = {{clip, 16000, 16000},  {clip, 16000, 48000},       {clip, 48000, 0},
                          {clip, 48000, -16000}, {bytes({7}), 48000, 16000}, {{1, 2, 3}, 48000, 16000}};
    for (const auto& c : cases) EXPECT_EQ(AudioClipPrep::downsample(c.pcm, c.from, c.to), c.pcm);
}

TEST(AudioClipPrepTest, LiftRaisesQuietClipsTowardsMinusThreeDbfs) {
    struct Case {
        std::int16_t peak;
        double gainDb;  // 0: unchanged
    };
    // The threshold lies between 5.91 and 6.01 dB. A peak of 33 would need about 57 dB, hence the
    // cap, and full-scale clips are never turned down.
    const Case cases[] = {
        {11609, -20 * std::log10(11609 / 32768.0) - 3},  // 6.01 dB: lifted
        {11744, 0},                                      // 5.91 dB would be too little
        {33, 40},                                        // capped at 40 dB
        {32767, 0},
        {-32768, 0},
        {0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        // The peak is the largest magnitude here; the smaller samples of both signs show that one
        // factor is applied throughout.
        const std::vector<std::int16_t> clip = {0, static_cast<std::int16_t>(c.peak / 2), c.peak,
                                                static_cast<std::int16_t>(-c.peak / 3)};
        const auto lifted = AudioClipPrep::liftedForEar(bytes(clip));
        EXPECT_NEAR(lifted.gainDb, c.gainDb, 1e-9);
        if (c.gainDb == 0) {
            EXPECT_EQ(lifted.pcm, bytes(clip));
            continue;
        }
        const double factor = std::pow(10.0, c.gainDb / 20);
        const auto out = samples(lifted.pcm);
        ASSERT_EQ(out.size(), clip.size());
        for (std::size_t i = 0; i < clip.size(); ++i) EXPECT_EQ(out[i], std::lround(clip[i] * factor)) << i;
    }
    // 40 dB is a factor of 100.
    EXPECT_EQ(samples(AudioClipPrep::liftedForEar(bytes({33, -33})).pcm),
              (std::vector<std::int16_t>{3300, -3300}));
    EXPECT_EQ(AudioClipPrep::liftedForEar(std::vector<std::uint8_t>{5}).gainDb, 0);
}

}  // namespace
}  // namespace velmora
