/*
 * Checks that spectra computed once for a clip can feed both the feature extractor and the
 * spectrogram renderer with the same outcome as handing each the raw PCM. It also checks that
 * clips and spectra of an unsuitable shape yield an empty result.
 */
#include "audio/ClipSpectra.hpp"

#include <gtest/gtest.h>

#include "audio/AudioFeatureExtractor.hpp"
#include "audio/SpectrogramRenderer.hpp"
#include "testing/AudioSignals.hpp"

namespace velmora {
namespace {

TEST(ClipSpectraTest, SharedSpectraGiveTheSameFeaturesAndPictureAsEachAlone) {
    struct Case {
        double seconds;
        int rate;
    };
    // The last case is 2400 samples, enough for just one frame of 2048 at a hop of 512.
    for (auto c : {Case{6, 48000}, Case{3.3, 44100}, Case{2.1, 22050}, Case{0.05, 48000}}) {
        SCOPED_TRACE(c.rate);
        const auto pcm = testing::toPcm(testing::groove(c.seconds, c.rate));
        const auto spectra = ClipSpectra::forClip(pcm, c.rate);
        ASSERT_TRUE(spectra);
        EXPECT_EQ(spectra->hop() * 4, AudioFeatureExtractor::fftSizeFor(c.rate));

        const auto alone = AudioFeatureExtractor::extract(pcm, c.rate);
        const auto shared = AudioFeatureExtractor::extract(*spectra);
        ASSERT_TRUE(alone);
        ASSERT_TRUE(shared);
        // Compared without tolerance: both paths must do the same arithmetic, down to the last
        // bit, and the picture below must match byte for byte.
        EXPECT_EQ(*shared, *alone);

        const std::optional<std::string> title("Groove");
        const auto picture = SpectrogramRenderer::renderClipJPEG(pcm, c.rate, c.seconds, 1, 120.0, title);
        const auto fromSpectra = SpectrogramRenderer::renderClipJPEG(*spectra, c.seconds, 1, 120.0, title);
        ASSERT_TRUE(picture);
        EXPECT_EQ(fromSpectra, picture);
    }
}

TEST(ClipSpectraTest, SpectraOfAnotherGeometryAreRefused) {
    const auto pcm = testing::toPcm(testing::groove(1, 48000));
    EXPECT_FALSE(ClipSpectra::forClip(pcm, 0));
    EXPECT_FALSE(ClipSpectra::forClip(std::vector<std::uint8_t>(100), 48000)) << "shorter than one frame";
    // Frames of the wrong length, or a hop that does not divide the analysis hop.
    const auto wrongSize = ClipSpectra::compute(std::vector<float>(48000, 0.1f), 48000, 1024, 256);
    // `compute` itself accepts any of these geometries; the refusal comes from the consumers. Here
    // the hop of 256 would fit, so the frame length of 1024 is what fails.
    ASSERT_TRUE(wrongSize);
    EXPECT_FALSE(AudioFeatureExtractor::extract(*wrongSize));
    EXPECT_FALSE(SpectrogramRenderer::renderClipJPEG(*wrongSize, 1, 1, 120.0, std::nullopt));
    // Now the frame length fits, but 1024 is not a multiple of 300, so no run of these hops lands
    // on the analysis grid.
    const auto oddHop = ClipSpectra::compute(std::vector<float>(48000, 0.1f), 48000, 2048, 300);
    ASSERT_TRUE(oddHop);
    EXPECT_FALSE(AudioFeatureExtractor::extract(*oddHop));
}

}  // namespace
}  // namespace velmora
