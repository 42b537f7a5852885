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

    // Block-averaging decimation by fromRate / toRate. No-op (returns the input) if toRate is
    // non-positive or not lower than fromRate, or if the clip is 3 bytes or shorter.
    static std::vector<std::uint8_t> downsample(std::span<const std::uint8_t> pcm, int fromRate, int toRate);

    // A clip lifted so its peak reaches −3 dBFS.
    struct Lifted {
        std::vector<std::uint8_t> pcm;
        double gainDb = 0;  // 0 when the clip came back unchanged
    };
    // Peak-normalises towards −3 dBFS with gain capped at 40 dB; skipped when the gain needed is
    // under 6 dB.
    static Lifted liftedForEar(std::span<const std::uint8_t> pcm);
};

}  // namespace velmora
