#pragma once

#include <optional>

#include "base/AudioResampler.hpp"
#include "platform/AudioBuffer.hpp"

namespace velmora {

// Mic-to-model format conversion: downmix to mono, then band-limited resampling whose filter state
// carries over between buffers so consecutive taps join seamlessly. Called on the capture thread,
// buffer by buffer.
class DictationBufferConverter {
  public:
    // None when no conversion between the two formats exists: either is not usable, or they differ
    // and the model's is not mono.
    static std::optional<DictationBufferConverter> make(const AudioFormat& from, const AudioFormat& to);

    // The converted buffer; none when the buffer is not in the input format or converts to no frames
    // (the resampler holds back the last millisecond until the next buffer).
    std::optional<PcmBuffer> convert(const PcmBuffer& buffer);
    bool passesThrough() const { return from_ == to_; }

  private:
    DictationBufferConverter(const AudioFormat& from, const AudioFormat& to);

    AudioFormat from_;
    AudioFormat to_;
    std::optional<AudioResampler> resampler_;  // none when the rates are equal
};

}  // namespace velmora
