#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// Changes the sample rate of a stream of mono audio with a band-limited (Kaiser-windowed sinc)
// interpolator. Before a rate is lowered, everything above the new Nyquist frequency is filtered
// out, so that it does not fold back into the band as noise; linear interpolation would let it
// through, and speech recognisers hear that aliasing as wrong phones. The stream is fed in pieces of
// any size: the resampler keeps the history its filter needs, so pieces join without a seam. Output
// lags the input by half the filter's width (about a millisecond).
class AudioResampler {
  public:
    AudioResampler(double fromRate, double toRate);

    // The output for this piece of input, appended to `out`.
    void process(const float* input, std::size_t count, std::vector<float>& out);
    std::vector<float> process(const std::vector<float>& input);

    double fromRate() const { return fromRate_; }
    double toRate() const { return toRate_; }

  private:
    float kernel(double distance) const;

    double fromRate_;
    double toRate_;
    double step_;               // input samples per output sample
    double cutoff_;             // in cycles per input sample
    int halfWidth_;             // input samples on each side of an output sample that the filter reads
    std::vector<float> table_;  // the kernel from distance 0 to halfWidth_, kTableSteps per sample
    std::vector<float> history_;
    std::int64_t historyStart_ = 0;  // the input index of history_[0]
    std::int64_t received_ = 0;      // input samples received so far
    std::int64_t nextIndex_ = 0;     // the whole part of the next output's input position
    double nextFraction_ = 0;        // and its fraction
};

}  // namespace velmora
