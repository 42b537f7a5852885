/*
 * Checks the real-input FFT against a DFT summed directly in double precision, then its silence
 * floor, its refusal of bad sizes and the scaling of its Hann window. The FFT returns n/2 bins at
 * twice the mathematical DFT, so the reference is doubled before comparing.
 */
#include "audio/RealFft.hpp"

#include <cmath>
#include <complex>
#include <numbers>

#include <gtest/gtest.h>

#include "testing/AudioSignals.hpp"

namespace velmora {
namespace {

// The mathematical DFT by direct sums.
std::vector<std::complex<double>> plainDft(const std::vector<float>& x) {
    const std::size_t n = x.size();
    // Real input gives a mirrored spectrum, so bins 0 to n/2 hold all of it.
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Reducing k·i modulo n first keeps the angle within one turn, where the sine and
            // cosine lose no precision to a large argument.
            sum += static_cast<double>(x[i]) *
                   std::polar(1.0, -2.0 * std::numbers::pi * double(k * i % n) / double(n));
        }
        out[k] = sum;
    }
    return out;
}

TEST(RealFftTest, PackedSpectrumIsTwiceTheDftWithDcAndNyquistInBinZero) {
    for (std::size_t n : {8u, 256u, 2048u}) {
        SCOPED_TRACE(n);
        std::vector<float> x(n);
        const auto noise = testing::whiteNoise(0.8, n, 3);
        for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(noise[i] + 0.1);  // a DC offset too
        const auto reference = plainDft(x);

        auto fft = RealFft::create(n);
        ASSERT_TRUE(fft);
        std::vector<std::complex<float>> packed(n / 2);
        std::vector<float> power(n / 2), magnitude(n / 2), powerDb(n / 2);
        ASSERT_TRUE(fft->forward(x, packed));
        ASSERT_TRUE(fft->power(x, power));
        ASSERT_TRUE(fft->magnitude(x, magnitude));
        ASSERT_TRUE(fft->powerDb(x, powerDb));

        // The allowed error grows with the square root of n, as the size of a noise bin does.
        const double tolerance = 1e-4 * std::sqrt(double(n));
        EXPECT_NEAR(packed[0].real(), 2 * reference[0].real(), tolerance);
        // For real input the DC and Nyquist bins have no imaginary part, so both fit in bin 0: DC
        // as its real part, Nyquist as its imaginary part.
        EXPECT_NEAR(packed[0].imag(), 2 * reference[n / 2].real(), tolerance);
        // The power of bin 0 is therefore the sum of two unrelated bins, not the DC power alone.
        const double bin0Power = std::norm(2.0 * reference[0]) + std::norm(2.0 * reference[n / 2]);
        EXPECT_NEAR(power[0], bin0Power, 1e-4 * bin0Power + 1e-3);
        for (std::size_t k = 1; k < n / 2; ++k) {
            const std::complex<double> expected = 2.0 * reference[k];
            EXPECT_NEAR(packed[k].real(), expected.real(), tolerance) << k;
            EXPECT_NEAR(packed[k].imag(), expected.imag(), tolerance) << k;
            EXPECT_NEAR(power[k], std::norm(expected), 1e-4 * std::norm(expected) + 1e-3) << k;
            EXPECT_NEAR(magnitude[k], std::abs(expected), tolerance) << k;
            // The added 1e-12 keeps the logarithm finite for an empty bin and sets the floor at
            // 10·log10(1e-12) = −120 dB.
            EXPECT_NEAR(powerDb[k], 10 * std::log10(std::norm(expected) + 1e-12), 1e-3) << k;
        }
    }
}

TEST(RealFftTest, SilenceReadsTheFloorInDecibels) {
    auto fft = RealFft::create(1024);
    ASSERT_TRUE(fft);
    std::vector<float> zeros(1024, 0.0f), db(512);
    ASSERT_TRUE(fft->powerDb(zeros, db));
    for (float v : db) ASSERT_FLOAT_EQ(v, -120.0f);
}

TEST(RealFftTest, RejectsSizesThatAreNotPowersOfTwoAndShortSpans) {
    // 2 is a power of two and is refused as well, so there is also a lower limit on the size.
    for (std::size_t n : {0u, 2u, 3u, 6u, 1000u}) EXPECT_FALSE(RealFft::create(n)) << n;
    auto fft = RealFft::create(16);
    ASSERT_TRUE(fft);
    // Size 16 needs 16 inputs and 8 outputs; each call below is one element short on one side.
    std::vector<float> shortInput(15), input(16), out(8), shortOut(7);
    EXPECT_FALSE(fft->power(shortInput, out));
    EXPECT_FALSE(fft->power(input, shortOut));
}

TEST(RealFftTest, HannWindowIsPeriodicAndNormalisedToUnitMeanSquare) {
    const auto w = RealFft::hannWindow(1024);
    ASSERT_EQ(w.size(), 1024u);
    EXPECT_FLOAT_EQ(w[0], 0.0f);
    // A raw Hann window has a mean square of 3/8, so it is scaled by 1/√0.375 = 1.633, which is
    // its peak. A quarter of the way in, the raw window is 0.5, giving 0.8165.
    EXPECT_NEAR(w[512], 2 * 0.8165, 1e-4);  // the periodic window peaks at n = N/2
    EXPECT_NEAR(w[256], 0.8165, 1e-4);
    double meanSquare = 0;
    for (float v : w) meanSquare += double(v) * v;
    EXPECT_NEAR(meanSquare / 1024, 1.0, 1e-4);
}

}  // namespace
}  // namespace velmora
