#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmora::sim {

// The mono audio a simulated companion plug-in instance hears: a synthesised signal or the samples
// of a WAV file, looped. Deterministic for a given seed.
class SimPluginSignal {
  public:
    // A sine at `frequency` Hz with its peak at `peakDbfs`, plus optional noise `noiseDbfs` below.
    static SimPluginSignal sine(double frequency, double peakDbfs, int sampleRate = 48000);
    static SimPluginSignal noise(double rmsDbfs, int sampleRate = 48000, std::uint32_t seed = 1);
    static SimPluginSignal silence(int sampleRate = 48000);
    // 16-bit or 32-bit float PCM WAV, channels mixed to mono; nothing when the file cannot be read.
    static std::optional<SimPluginSignal> fromWav(const std::string& path);

    int sampleRate() const { return sampleRate_; }
    // Samples of one pass through a file's audio; 0 for synthesised signals.
    std::size_t loopLength() const { return samples_.size(); }
    // The next `frames` samples, in -1..1.
    std::vector<float> next(std::size_t frames);

  private:
    enum class Kind { Sine, Noise, Silence, Samples };
    Kind kind_ = Kind::Silence;
    int sampleRate_ = 48000;
    double frequency_ = 0;
    double amplitude_ = 0;
    double phase_ = 0;
    std::mt19937 rng_{1};
    std::vector<float> samples_;
    std::size_t position_ = 0;
};

}  // namespace velmora::sim
