#pragma once

#include <cstddef>
#include <vector>

namespace velmora {

// The shape of PCM audio: frames per second and interleaved channels. A sample rate of 0 or no
// channels means there is no audio (a microphone that is not there).
struct AudioFormat {
    double sampleRate = 0;
    int channels = 0;

    bool isUsable() const { return sampleRate > 0 && channels > 0; }
    bool operator==(const AudioFormat&) const = default;
};

// A run of PCM audio: interleaved float samples in [-1, 1] in the given format.
struct PcmBuffer {
    AudioFormat format;
    std::vector<float> samples;

    std::size_t frameCount() const {
        return format.channels > 0 ? samples.size() / static_cast<std::size_t>(format.channels) : 0;
    }
};

}  // namespace velmora
