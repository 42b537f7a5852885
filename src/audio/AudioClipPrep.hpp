#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// Prepares a captured clip (mono signed 16-bit little-endian PCM) for the backend's audio
// analysis: a plain block-average downsample to the listening model's rate, a lift of quiet clips
// towards −3 dBFS (the request carries the clip as standard base64: base/Base64).
class AudioClipPrep {
  public:
    // The rate the backend's audio analysis listens at.
    static constexpr int kAnalysisSampleRate = 16000;

    // Averages blocks of fromRate / toRate samples; the input comes back unchanged when the target
    // rate is not below the source rate, is 0 or less, or the clip holds 3 bytes or fewer.
    static std::vector<std::uint8_t> downsample(std::span<const std::uint8_t> pcm, int fromRate, int toRate);

    // A clip lifted so its peak reaches −3 dBFS.
    struct Lifted {
        std::vector<std::uint8_t> pcm;
        double gainDb = 0;  // 0 when the clip came back unchanged
    };
    // Raises the peak to −3 dBFS by at most 40 dB, and only when that means 6 dB or more.
    static Lifted liftedForEar(std::span<const std::uint8_t> pcm);
};

}  // namespace velmora
