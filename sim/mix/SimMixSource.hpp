#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::sim {

// What a simulated track plays: a sine, noise, silence or a WAV file, looped. Its value is a pure
// function of the sample position, so every listener of the simulated mix hears the same audio at
// the same song position however often and in whatever order it asks.
class SimMixSource {
  public:
    static SimMixSource sine(double frequency, double peakDbfs);
    static SimMixSource noise(double rmsDbfs, std::uint32_t seed = 1);
    static SimMixSource silence();
    // Mixed to mono and read at the mix's rate (linear interpolation); nothing when unreadable.
    static std::optional<SimMixSource> fromWav(const std::string& path);

    // The sample at `position` (samples since the song start at `sampleRate`), in -1..1.
    double at(std::int64_t position, int sampleRate) const;

  private:
    enum class Kind { Sine, Noise, Silence, Samples };
    Kind kind_ = Kind::Silence;
    double frequency_ = 0;
    double amplitude_ = 0;
    std::uint32_t seed_ = 1;
    std::shared_ptr<const std::vector<float>> samples_;
    int samplesRate_ = 0;
};

}  // namespace velmora::sim
