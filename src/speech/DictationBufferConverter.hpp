#pragma once

#include <optional>

#include "platform/AudioBuffer.hpp"

namespace velmora {

// Converts the microphone's audio to the format the speech model wants (mono): mixes the channels
// down and resamples by linear interpolation, carrying the position across buffers so that a
// stream of tapped buffers converts without seams. Used on the capture thread, one buffer at a time.
class DictationBufferConverter {
  public:
    // None when no conversion between the two formats exists: either is not usable, or they differ
    // and the model's is not mono.
    static std::optional<DictationBufferConverter> make(const AudioFormat& from, const AudioFormat& to);

    // The converted buffer; none when the buffer is not in the input format or converts to no frames.
    std::optional<PcmBuffer> convert(const PcmBuffer& buffer);
    bool passesThrough() const { return from_ == to_; }

  private:
    DictationBufferConverter(const AudioFormat& from, const AudioFormat& to) : from_(from), to_(to) {}

    AudioFormat from_;
    AudioFormat to_;
    double position_ = 0;  // where the next output frame falls, in input frames from the carried one
    float carried_ = 0;    // the last mono input frame of the previous buffer
    bool haveCarried_ = false;
};

}  // namespace velmora
