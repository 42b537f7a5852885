/*
 * Computes the windowed power spectra of all whole frames of a clip into one flat buffer, one
 * frame after another. forClip() picks the frame length and hop from the sample rate and leaves
 * the work to compute().
 */
#include "audio/ClipSpectra.hpp"

#include "audio/AudioFeatureExtractor.hpp"
#include "audio/Pcm16.hpp"
#include "audio/RealFft.hpp"

namespace velmora {

std::optional<ClipSpectra> ClipSpectra::compute(std::vector<float> samples, int sampleRate,
                                                std::size_t fftSize, std::size_t hop) {
    auto fft = RealFft::create(fftSize);
    if (!fft || hop == 0 || samples.size() < fftSize) return std::nullopt;
    ClipSpectra out;
    out.sampleRate_ = sampleRate;
    out.fftSize_ = fftSize;
    out.hop_ = hop;
    // A tail shorter than a frame is left out: 48000 samples with frames of 2048 and a hop of 512
    // give 89 + 1 = 90.
    out.frameCount_ = (samples.size() - fftSize) / hop + 1;
    out.power_.resize(out.frameCount_ * out.binCount());
    const std::vector<float> window = RealFft::hannWindow(fftSize);
    std::vector<float> windowed(fftSize);
    for (std::size_t f = 0; f < out.frameCount_; ++f) {
        const float* frame = samples.data() + f * hop;
        for (std::size_t i = 0; i < fftSize; ++i) windowed[i] = frame[i] * window[i];
        fft->power(windowed, std::span<float>(out.power_.data() + f * out.binCount(), out.binCount()));
    }
    // The samples are moved only now, because the loop above reads frames from them.
    out.samples_ = std::move(samples);
    return out;
}

std::optional<ClipSpectra> ClipSpectra::forClip(std::span<const std::uint8_t> pcm, int sampleRate) {
    if (sampleRate < 1) return std::nullopt;
    const std::size_t n = AudioFeatureExtractor::fftSizeFor(sampleRate);
    return compute(pcm16::toFloat(pcm), sampleRate, n, n / 4);
}

}  // namespace velmora
