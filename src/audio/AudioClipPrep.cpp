/*
 * Shrinks and lifts 16-bit clips: both methods decode the bytes to samples, work on those and
 * encode a new buffer, or return a copy of the input when there is nothing to do.
 */
#include "audio/AudioClipPrep.hpp"

#include <algorithm>
#include <cmath>

#include "audio/Pcm16.hpp"

namespace velmora {

std::vector<std::uint8_t> AudioClipPrep::downsample(std::span<const std::uint8_t> pcm, int fromRate,
                                                    int toRate) {
    if (toRate >= fromRate || toRate <= 0 || pcm.size() <= 3) return {pcm.begin(), pcm.end()};
    const std::vector<std::int16_t> in = pcm16::decode(pcm);
    const std::size_t n = in.size();
    const double ratio = static_cast<double>(fromRate) / static_cast<double>(toRate);  // > 1
    const std::size_t outCount =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(static_cast<double>(n) / ratio)));
    std::vector<std::int16_t> out(outCount);
    for (std::size_t i = 0; i < outCount; ++i) {
        // Each output averages the inputs from floor(ratio * i) up to but not including
        // floor(ratio * (i + 1)), at least one so the division below is defined. From 44100 to
        // 16000 the ratio is 2.75625, so output 0 takes inputs 0 and 1 and output 1 takes 2 to 4.
        const std::size_t start =
            std::min(n - 1, static_cast<std::size_t>(std::floor(ratio * static_cast<double>(i))));
        const std::size_t end = std::min(
            n, std::max(static_cast<std::size_t>(std::floor(ratio * static_cast<double>(i + 1))), start + 1));
        std::int64_t sum = 0;
        for (std::size_t k = start; k < end; ++k) sum += in[k];
        const std::int64_t mean = sum / static_cast<std::int64_t>(end - start);  // truncates toward zero
        out[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(mean, -32768, 32767));
    }
    return pcm16::encode(out);
}

AudioClipPrep::Lifted AudioClipPrep::liftedForEar(std::span<const std::uint8_t> pcm) {
    Lifted unchanged{{pcm.begin(), pcm.end()}, 0.0};
    if (pcm.size() < 2) return unchanged;
    std::vector<std::int16_t> samples = pcm16::decode(pcm);
    const std::uint32_t peak = pcm16::peakMagnitude(samples);
    if (peak == 0) return unchanged;
    // A peak of 3277 gives about 17 dB, 16384 gives about 3 and is left alone, and a peak of 1
    // would need about 87 and gets 40.
    const double gainDb = std::min(-20.0 * std::log10(static_cast<double>(peak) / 32768.0) - 3.0, 40.0);
    if (gainDb < 6.0) return unchanged;
    const double factor = std::pow(10.0, gainDb / 20.0);
    for (std::int16_t& s : samples) {
        const double lifted = std::round(static_cast<double>(s) * factor);
        s = static_cast<std::int16_t>(std::clamp(lifted, -32768.0, 32767.0));
    }
    return {pcm16::encode(samples), gainDb};
}

}  // namespace velmora
