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

std::optional<PcmBuffer> DictationBufferConverter::convert(const PcmBuffer& buffer) {
    if (buffer.format != from_) return std::nullopt;
    const std::size_t frames = buffer.frameCount();
    if (frames == 0) return std::nullopt;
    if (passesThrough()) return buffer;

    const auto channels = static_cast<std::size_t>(from_.channels);
    std::vector<float> mono(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += buffer.samples[f * channels + c];
        mono[f] = sum / static_cast<float>(channels);
    }

    PcmBuffer out;
    out.format = to_;
    if (from_.sampleRate == to_.sampleRate) {
        out.samples = std::move(mono);
        return out;
    }

    // Linear interpolation over the frame carried from the previous buffer and this buffer's frames,
    // so that consecutive buffers join without a seam.
    std::vector<float> frameList;
    frameList.reserve(frames + 1);
    if (haveCarried_) frameList.push_back(carried_);
    frameList.insert(frameList.end(), mono.begin(), mono.end());
    const double step = from_.sampleRate / to_.sampleRate;
    const double last = static_cast<double>(frameList.size() - 1);
    double pos = position_;
    out.samples.reserve(static_cast<std::size_t>(static_cast<double>(frames) / step) + 2);
    while (pos < last) {
        const auto i = static_cast<std::size_t>(pos);
        const double frac = pos - static_cast<double>(i);
        out.samples.push_back(static_cast<float>(frameList[i] + (frameList[i + 1] - frameList[i]) * frac));
        pos += step;
    }
    position_ = pos - last;  // measured from this buffer's last frame, carried to the next buffer
    carried_ = frameList.back();
    haveCarried_ = true;
    if (out.samples.empty()) return std::nullopt;
    return out;
}

}  // namespace velmora
