/*
 * Turns interleaved float buffers of one fixed input format into the target format by averaging
 * the channels and then resampling; matching formats skip both steps.
 */
#include "speech/DictationBufferConverter.hpp"

#include <vector>

namespace velmora {

std::optional<DictationBufferConverter> DictationBufferConverter::make(const AudioFormat& from,
                                                                       const AudioFormat& to) {
    if (!from.isUsable() || !to.isUsable()) return std::nullopt;
    // Speech models take mono: any other change of format has no conversion.
    if (from != to && to.channels != 1) return std::nullopt;
    return DictationBufferConverter(from, to);
}

DictationBufferConverter::DictationBufferConverter(const AudioFormat& from, const AudioFormat& to)
    : from_(from), to_(to) {
    // With equal rates the resampler stays empty, and convert() hands on the averaged samples as
    // they are.
    if (from.sampleRate != to.sampleRate) resampler_.emplace(from.sampleRate, to.sampleRate);
}

std::optional<PcmBuffer> DictationBufferConverter::convert(const PcmBuffer& buffer) {
    if (buffer.format != from_) return std::nullopt;
    const std::size_t frames = buffer.frameCount();
    if (frames == 0) return std::nullopt;
    if (passesThrough()) return buffer;

    const auto channels = static_cast<std::size_t>(from_.channels);
    std::vector<float> mono(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        // Frame f starts at sample f * channels: with 2 channels, frame 3 reads samples 6 and 7,
        // and values 0.2 and 0.6 average to 0.4.
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += buffer.samples[f * channels + c];
        mono[f] = sum / static_cast<float>(channels);
    }

    PcmBuffer out;
    out.format = to_;
    out.samples = resampler_ ? resampler_->process(mono) : std::move(mono);
    if (out.samples.empty()) return std::nullopt;
    return out;
}

}  // namespace velmora
