/*
 * Wraps the real forward transform of kissfft and gives its result as packed complex values,
 * power, decibels or magnitude. All of these go through transform(), which overwrites the bins
 * held in the state, so one instance must not be used by two threads at once. Values are twice the
 * plain DFT, and power is therefore four times the plain squared magnitude.
 */
#include "audio/RealFft.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include <kissfft/kiss_fftr.h>

namespace velmora {

struct RealFft::State {
    kiss_fftr_cfg config = nullptr;
    std::vector<kiss_fft_cpx> bins;  // N/2 + 1 unscaled DFT values

    ~State() {
        if (config) kiss_fftr_free(config);
    }
};

std::optional<RealFft> RealFft::create(std::size_t size) {
    // A power of two shares no bit with the number below it, as 8 & 7 is 0. The upper limit also
    // keeps the cast to int in range.
    if (size < 4 || (size & (size - 1)) != 0 || size > (std::size_t{1} << 24)) return std::nullopt;
    auto state = std::make_unique<State>();
    // Passing no memory makes kissfft allocate the configuration itself, which is why State frees
    // it.
    state->config = kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr);
    if (!state->config) return std::nullopt;
    state->bins.resize(size / 2 + 1);
    return RealFft(size, std::move(state));
}

RealFft::RealFft(std::size_t size, std::unique_ptr<State> state) : size_(size), state_(std::move(state)) {}
// The moves and the destructor are defaulted here, where State is complete, because unique_ptr
// needs the full type to delete it.
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;
RealFft::~RealFft() = default;

bool RealFft::transform(std::span<const float> input, std::size_t outputSize) {
    // Half the size is enough room for the output although there is one more bin, since DC and
    // Nyquist share the first slot. Input beyond the transform size is ignored.
    if (input.size() < size_ || outputSize < size_ / 2) return false;
    kiss_fftr(state_->config, input.data(), state_->bins.data());
    return true;
}

bool RealFft::forward(std::span<const float> input, std::span<std::complex<float>> packed) {
    if (!transform(input, packed.size())) return false;
    const auto& b = state_->bins;
    const std::size_t half = size_ / 2;
    // For real input these two bins have no imaginary part, so one complex value can hold both.
    packed[0] = {2.0f * b[0].r, 2.0f * b[half].r};
    for (std::size_t k = 1; k < half; ++k) packed[k] = {2.0f * b[k].r, 2.0f * b[k].i};
    return true;
}

bool RealFft::power(std::span<const float> input, std::span<float> out) {
    if (!transform(input, out.size())) return false;
    const auto& b = state_->bins;
    const std::size_t half = size_ / 2;
    const float dc = 2.0f * b[0].r;
    const float nyquist = 2.0f * b[half].r;
    // The first value is the sum of the DC and Nyquist powers and belongs to no single frequency.
    out[0] = dc * dc + nyquist * nyquist;
    for (std::size_t k = 1; k < half; ++k) {
        const float re = 2.0f * b[k].r;
        const float im = 2.0f * b[k].i;
        out[k] = re * re + im * im;
    }
    return true;
}

bool RealFft::powerDb(std::span<const float> input, std::span<float> out) {
    if (!power(input, out)) return false;
    // The added floor keeps the logarithm finite for an empty bin.
    for (std::size_t k = 0; k < size_ / 2; ++k) out[k] = 10.0f * std::log10(out[k] + kPowerFloor);
    return true;
}

bool RealFft::magnitude(std::span<const float> input, std::span<float> out) {
    if (!power(input, out)) return false;
    for (std::size_t k = 0; k < size_ / 2; ++k) out[k] = std::sqrt(out[k]);
    return true;
}

std::vector<float> RealFft::hannWindow(std::size_t size) {
    std::vector<float> w(size);
    // The mean square of 1 − cos over a period is 1.5, so this scale gives the window a mean
    // square of 1 and keeps the average power of a steady signal. The window is periodic: it
    // starts at 0 and peaks at about 1.633 in the middle.
    const double scale = 1.0 / std::sqrt(1.5);
    for (std::size_t n = 0; n < size; ++n) {
        w[n] = static_cast<float>(scale * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                                          static_cast<double>(size))));
    }
    return w;
}

}  // namespace velmora
