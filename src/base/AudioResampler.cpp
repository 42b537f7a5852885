#include "base/AudioResampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora {

namespace {

constexpr int kTableSteps = 512;
// Zero crossings of the sinc on each side: the steepness of the filter's edge.
constexpr double kZeroCrossings = 16;
// The pass band ends a little below the Nyquist frequency of the lower rate, leaving the filter
// room to fall: 0.9 × 8 kHz at 16 kHz keeps all of speech's band (up to 7.2 kHz).
constexpr double kPassBand = 0.9;
// Kaiser window shape: about 80 dB of stop-band attenuation.
constexpr double kKaiserBeta = 8.0;

double besselI0(double x) {
    return std::cyl_bessel_i(0.0, x);
}

}  // namespace

AudioResampler::AudioResampler(double fromRate, double toRate)
    : fromRate_(fromRate), toRate_(toRate), step_(fromRate / toRate) {
    cutoff_ = 0.5 * std::min(1.0, toRate / fromRate) * kPassBand;
    halfWidth_ = static_cast<int>(std::ceil(kZeroCrossings / (2 * cutoff_)));
    table_.resize(static_cast<std::size_t>(halfWidth_ * kTableSteps + 2));
    const double norm = besselI0(kKaiserBeta);
    for (std::size_t i = 0; i < table_.size(); ++i) {
        const double x = static_cast<double>(i) / kTableSteps;
        const double r = x / halfWidth_;
        if (r >= 1) {
            table_[i] = 0;
            continue;
        }
        const double arg = 2 * cutoff_ * x;
        const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
        const double window = besselI0(kKaiserBeta * std::sqrt(1 - r * r)) / norm;
        table_[i] = static_cast<float>(2 * cutoff_ * sinc * window);
    }
}

float AudioResampler::kernel(double distance) const {
    const double at = std::abs(distance) * kTableSteps;
    const auto i = static_cast<std::size_t>(at);
    if (i + 1 >= table_.size()) return 0;
    const double frac = at - static_cast<double>(i);
    return static_cast<float>(table_[i] + (table_[i + 1] - table_[i]) * frac);
}

void AudioResampler::process(const float* input, std::size_t count, std::vector<float>& out) {
    history_.insert(history_.end(), input, input + count);
    received_ += static_cast<std::int64_t>(count);
    // An output is made once the input its filter reads has arrived; input before the stream's
    // start counts as silence.
    while (nextIndex_ + halfWidth_ < received_) {
        double sum = 0;
        const std::int64_t first = nextIndex_ - halfWidth_ + 1;
        const std::int64_t last = nextIndex_ + halfWidth_;
        for (std::int64_t j = std::max(first, historyStart_); j <= last; ++j) {
            const double distance = static_cast<double>(j - nextIndex_) - nextFraction_;
            sum +=
                static_cast<double>(history_[static_cast<std::size_t>(j - historyStart_)]) * kernel(distance);
        }
        out.push_back(static_cast<float>(sum));
        nextFraction_ += step_;
        const double whole = std::floor(nextFraction_);
        nextIndex_ += static_cast<std::int64_t>(whole);
        nextFraction_ -= whole;
    }
    // Keep only the history that later outputs read.
    const std::int64_t keepFrom = nextIndex_ - halfWidth_ + 1;
    if (keepFrom > historyStart_) {
        const auto drop = static_cast<std::size_t>(
            std::min<std::int64_t>(keepFrom - historyStart_, static_cast<std::int64_t>(history_.size())));
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
        historyStart_ += static_cast<std::int64_t>(drop);
    }
}

std::vector<float> AudioResampler::process(const std::vector<float>& input) {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(static_cast<double>(input.size()) / step_) + 2);
    process(input.data(), input.size(), out);
    return out;
}

}  // namespace velmora
