#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

// The Hann-windowed power spectra of one clip, frame after frame, as RealFft::power gives them.
// They are computed once for every analysis that reads the same frames: the spectrogram reads every
// frame of a quarter-frame hop and the feature extraction every other one of them, so a clip that is
// both drawn and measured (as the listen path does) is transformed once.
class ClipSpectra {
  public:
    // STFT frames of `fftSize` samples (power of two, ≥ 4) advancing by `hop`. nullopt for a clip
    // too short for one frame, a zero hop or an invalid size.
    static std::optional<ClipSpectra> compute(std::vector<float> samples, int sampleRate, std::size_t fftSize,
                                              std::size_t hop);
    // The same for mono signed 16-bit little-endian samples at the rate's analysis frame length
    // (AudioFeatureExtractor::fftSizeFor) and a quarter of it as the hop, which is what both the
    // spectrogram and the feature extraction read.
    static std::optional<ClipSpectra> forClip(std::span<const std::uint8_t> pcm, int sampleRate);

    const std::vector<float>& samples() const { return samples_; }
    int sampleRate() const { return sampleRate_; }
    std::size_t fftSize() const { return fftSize_; }
    std::size_t hop() const { return hop_; }
    std::size_t frameCount() const { return frameCount_; }
    std::size_t binCount() const { return fftSize_ / 2; }
    // The power spectrum of a frame (binCount() values).
    std::span<const float> power(std::size_t frame) const {
        return {power_.data() + frame * binCount(), binCount()};
    }

  private:
    std::vector<float> samples_;
    int sampleRate_ = 0;
    std::size_t fftSize_ = 0;
    std::size_t hop_ = 0;
    std::size_t frameCount_ = 0;
    std::vector<float> power_;  // frame-major
};

}  // namespace velmora
