#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

// Forward real FFT for power-of-two N, scaled and packed the way all our audio measures expect:
// N/2 complex bins equal to 2·X_k for k = 1 … N/2 − 1, with bin 0 packing 2·DC (real) and
// 2·Nyquist (imaginary). Each instance has private scratch buffers, so it is single-threaded;
// create one per job.
class RealFft {
  public:
    // A transform of `size` points; nothing when size is not a power of two of at least 4.
    static std::optional<RealFft> create(std::size_t size);

    RealFft(RealFft&&) noexcept;
    RealFft& operator=(RealFft&&) noexcept;
    ~RealFft();

    std::size_t size() const { return size_; }
    std::size_t binCount() const { return size_ / 2; }

    // Each transform reads size() samples of `input` and writes binCount() values of its output;
    // it returns false, touching nothing, when either span is shorter than that.

    // The packed spectrum.
    bool forward(std::span<const float> input, std::span<std::complex<float>> packed);
    // Squared magnitudes of the packed spectrum: |2·X_k|², and (2·X_0)² + (2·X_N/2)² for bin 0.
    bool power(std::span<const float> input, std::span<float> out);
    // Power in dB: 10 × log10(power + 1e-12), so silence reads −120 dB rather than −∞.
    bool powerDb(std::span<const float> input, std::span<float> out);
    // Plain magnitudes of the packed spectrum: |2·X_k|, and √((2·X_0)² + (2·X_N/2)²) for bin 0.
    bool magnitude(std::span<const float> input, std::span<float> out);

    // The normalised periodic Hann window: w[n] = (1/√1.5) × (1 − cos(2πn/N)), whose mean square is 1.
    static std::vector<float> hannWindow(std::size_t size);

    // The constant added to a power before taking decibels.
    static constexpr float kPowerFloor = 1e-12f;

  private:
    struct State;
    explicit RealFft(std::size_t size, std::unique_ptr<State> state);
    bool transform(std::span<const float> input, std::size_t outputSize);

    std::size_t size_ = 0;
    std::unique_ptr<State> state_;
};

}  // namespace velmora
