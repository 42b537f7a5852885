#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "base/AudioResampler.hpp"

namespace velmora {
namespace {

std::vector<float> sine(double frequency, double rate, std::size_t frames) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return out;
}

// The root-mean-square level of the middle of a signal, away from the filter's run-in at both ends.
double middleRms(const std::vector<float>& signal) {
    const std::size_t from = signal.size() / 4;
    const std::size_t to = signal.size() * 3 / 4;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(signal[i]) * double(signal[i]);
    return std::sqrt(sum / double(to - from));
}

TEST(AudioResampler, SpeechPassesAtItsLevelAndWhatTheNewRateCannotHoldIsFilteredOut) {
    struct Case {
        double from;
        double to;
        double aboveNyquist;  // a tone the output rate cannot hold: it must not fold back into the band
    };
    const Case cases[] = {
        {44100, 16000, 10000}, {48000, 16000, 12000}, {22050, 16000, 9500}, {8000, 16000, 0}};
    const double fullLevel = 0.5 / std::sqrt(2.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const auto frames = static_cast<std::size_t>(c.from);  // one second
        AudioResampler speech(c.from, c.to);
        const std::vector<float> out = speech.process(sine(1000, c.from, frames));
        EXPECT_NEAR(double(out.size()), c.to, c.to * 0.01);
        EXPECT_NEAR(middleRms(out), fullLevel, fullLevel * 0.01);
        // The tone keeps its pitch: 1000 cycles give about 2000 sign changes.
        int crossings = 0;
        for (std::size_t i = 1; i < out.size(); ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
        EXPECT_NEAR(crossings, 2000, 20);

        if (c.aboveNyquist > 0) {
            AudioResampler high(c.from, c.to);
            // Linear interpolation lets such a tone through, folded into the band, at most of its level.
            EXPECT_LT(middleRms(high.process(sine(c.aboveNyquist, c.from, frames))), fullLevel * 1e-3);
        }
    }
}

TEST(AudioResampler, PiecesOfAnySizeGiveTheSameOutputAsTheWhole) {
    const std::vector<float> input = sine(440, 44100, 20000);
    AudioResampler whole(44100, 16000);
    const std::vector<float> once = whole.process(input);

    AudioResampler pieces(44100, 16000);
    std::vector<float> joined;
    std::size_t at = 0;
    for (std::size_t size : {1u, 7u, 1024u, 3u, 5000u}) {
        pieces.process(input.data() + at, size, joined);
        at += size;
    }
    pieces.process(input.data() + at, input.size() - at, joined);
    ASSERT_EQ(joined.size(), once.size());
    for (std::size_t i = 0; i < once.size(); ++i) ASSERT_NEAR(joined[i], once[i], 1e-6f) << i;
}

}  // namespace
}  // namespace velmora
