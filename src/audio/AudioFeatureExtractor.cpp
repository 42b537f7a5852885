#include "audio/AudioFeatureExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "audio/Pcm16.hpp"
#include "audio/RealFft.hpp"

namespace velmora {

namespace {

constexpr double kBandEdge = 1.122462048309373;  // 2^(1/6)
constexpr std::size_t kSmoothingWindow = 11;
constexpr float kPeakProminenceDb = 3.0f;
constexpr double kPeakLowHz = 60.0;
constexpr double kSubBandTopHz = 60.0;
constexpr double kSibilanceLowHz = 5000.0;
constexpr double kStabilitySpreadDb = 20.0;
constexpr double kPumpingScaleDb = 12.0;
constexpr double kTransientRiseDb = 2.0;
constexpr double kRmsFloor = 1e-9;
constexpr double kSilentFrameDb = -180.0;
constexpr double kEmptySibilanceDb = -100.0;

// Output i is the mean of inputs i − h … i + h (h = window / 2), the window shrinking at both ends.
std::vector<float> movingAverage(std::span<const float> values, std::size_t window) {
    const std::size_t n = values.size();
    std::vector<float> out(n);
    const std::size_t h = window / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t from = i >= h ? i - h : 0;
        const std::size_t to = std::min(n - 1, i + h);
        double sum = 0;
        for (std::size_t k = from; k <= to; ++k) sum += values[k];
        out[i] = static_cast<float>(sum / static_cast<double>(to - from + 1));
    }
    return out;
}

// Largest excess of a spectrum over its smoothed version over [from, to), starting from −100.
double sibilancePeak(std::span<const float> spectrum, std::span<const float> smoothed, std::size_t from,
                     std::size_t to) {
    float best = static_cast<float>(kEmptySibilanceDb);
    for (std::size_t b = from; b < to; ++b) best = std::max(best, spectrum[b] - smoothed[b]);
    return best;
}

// Energy of bins 1 … subLimit − 1, summed as powers; −120 dB when the range is empty.
double subBandEnergy(std::span<const float> spectrum, std::size_t subLimit) {
    float sum = 0;
    for (std::size_t b = 1; b < subLimit; ++b) sum += std::pow(10.0f, spectrum[b] / 10.0f);
    return 10.0 * std::log10(static_cast<double>(sum + RealFft::kPowerFloor));
}

struct Geometry {
    std::size_t n = 0;     // FFT size
    std::size_t bins = 0;  // n / 2
    double binWidth = 0;   // Hz
    double peakTopHz = 0;  // upper end of the resonance search
    std::size_t sibilanceFrom = 0;
    std::size_t sibilanceTo = 0;
    std::size_t subLimit = 0;
};

Geometry geometryFor(int sampleRate) {
    Geometry g;
    const double sr = sampleRate;
    g.n = AudioFeatureExtractor::fftSizeFor(sampleRate);
    g.bins = g.n / 2;
    g.binWidth = sr / static_cast<double>(g.n);
    g.peakTopHz = std::min(0.95 * sr / 2.0, 15000.0);
    const double sibilanceTop = std::min(0.95 * sr / 2.0, 10000.0);
    g.sibilanceFrom = static_cast<std::size_t>(std::floor(kSibilanceLowHz / g.binWidth));
    g.sibilanceTo = std::min(g.bins, static_cast<std::size_t>(std::floor(sibilanceTop / g.binWidth)));
    g.subLimit = std::min(g.bins, static_cast<std::size_t>(std::floor(kSubBandTopHz / g.binWidth)));
    return g;
}

// The prominence of bin j (2 … bins − 3) over the smoothed spectrum when the bin stands strictly
// above both neighbours on either side, lies in the peak range and stands more than 3 dB out.
std::optional<float> prominentPeakAt(std::span<const float> spectrum, std::span<const float> smoothed,
                                     std::size_t j, const Geometry& g) {
    const float v = spectrum[j];
    if (!(v > spectrum[j - 1] && v > spectrum[j + 1] && v > spectrum[j - 2] && v > spectrum[j + 2]))
        return std::nullopt;
    const double frequency = static_cast<double>(j) * g.binWidth;
    const float prominence = v - smoothed[j];
    if (!(prominence > kPeakProminenceDb) || frequency < kPeakLowHz || frequency > g.peakTopHz)
        return std::nullopt;
    return prominence;
}

}  // namespace

std::optional<AudioFeatureExtractor::Features> AudioFeatureExtractor::extract(
    std::span<const std::uint8_t> pcm, int sampleRate) {
    if (sampleRate < 1) return std::nullopt;
    const std::vector<float> x = pcm16::toFloat(pcm);
    const std::size_t count = x.size();
    const Geometry g = geometryFor(sampleRate);
    const std::size_t n = g.n;
    const std::size_t bins = g.bins;
    if (count < n) return std::nullopt;

    auto fft = RealFft::create(n);
    if (!fft) return std::nullopt;
    const std::vector<float> window = RealFft::hannWindow(n);
    const std::size_t hop = n / 2;
    const std::size_t frames = (count - n) / hop + 1;
    const double sr = sampleRate;

    // Frame levels, start times and dB spectra (frame-major).
    std::vector<double> levels(frames);
    std::vector<double> starts(frames);
    std::vector<float> spectra(frames * bins);
    std::vector<float> windowed(n);
    float clipPeak = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = x.data() + f * hop;
        float peak = 0;
        float sumSquares = 0;
        for (std::size_t i = 0; i < n; ++i) {
            peak = std::max(peak, std::fabs(frame[i]));
            sumSquares += frame[i] * frame[i];
            windowed[i] = frame[i] * window[i];
        }
        clipPeak = std::max(clipPeak, peak);
        const double rms = std::sqrt(static_cast<double>(sumSquares) / static_cast<double>(n));
        levels[f] = rms <= kRmsFloor ? kSilentFrameDb : 20.0 * std::log10(rms);
        starts[f] = static_cast<double>(f * hop) / sr;
        fft->powerDb(windowed, std::span<float>(spectra.data() + f * bins, bins));
    }

    // Crest factor over the samples the frames cover, each counted once: the overlap of the frames
    // must not double the mean square, or a full-scale sine would read 0 dB instead of 3 dB.
    const std::size_t covered = (frames - 1) * hop + n;
    double clipSumSquares = 0;
    for (std::size_t i = 0; i < covered; ++i) clipSumSquares += static_cast<double>(x[i]) * x[i];

    // Per-bin statistics over the frames.
    std::vector<float> mean(bins), p10(bins), p90(bins);
    {
        std::vector<float> column(frames);
        const auto lowIndex = static_cast<std::size_t>(std::floor(0.1 * static_cast<double>(frames)));
        const auto highIndex =
            std::min(frames - 1, static_cast<std::size_t>(std::floor(0.9 * static_cast<double>(frames))));
        for (std::size_t k = 0; k < bins; ++k) {
            double sum = 0;
            for (std::size_t f = 0; f < frames; ++f) {
                column[f] = spectra[f * bins + k];
                sum += column[f];
            }
            mean[k] = static_cast<float>(sum / static_cast<double>(frames));
            std::nth_element(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(lowIndex),
                             column.end());
            p10[k] = column[lowIndex];
            std::nth_element(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(highIndex),
                             column.end());
            p90[k] = column[highIndex];
        }
    }

    Features features;

    for (double c : kThirdOctaveCentersHz) {
        const auto lo =
            std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(c / kBandEdge / g.binWidth)));
        const auto hi = std::min(bins - 1, static_cast<std::size_t>(std::floor(c * kBandEdge / g.binWidth)));
        if (hi <= lo) continue;
        double energy = 0, high = 0, low = 0;
        for (std::size_t b = lo; b <= hi; ++b) {
            energy += mean[b];
            high += p90[b];
            low += p10[b];
        }
        const auto k = static_cast<double>(hi - lo + 1);
        const double spread = high / k - low / k;
        features.octaveSpectrum.push_back(
            {c, energy / k, std::min(1.0, std::max(0.0, 1.0 - std::max(spread, 0.0) / kStabilitySpreadDb))});
    }

    const std::vector<float> smoothed = movingAverage(mean, kSmoothingWindow);

    std::vector<Peak> peaks;
    for (std::size_t j = 2; j + 3 <= bins; ++j) {
        const auto found = prominentPeakAt(mean, smoothed, j, g);
        if (!found) continue;
        const float prominence = *found;
        const double frequency = static_cast<double>(j) * g.binWidth;
        const float half = prominence / 2.0f;
        auto excess = [&](std::size_t b) { return mean[b] - smoothed[b]; };
        std::size_t lower = 1;
        for (std::size_t b = j; b >= 2; --b) {
            if (excess(b) <= half) {
                lower = b;
                break;
            }
        }
        std::size_t upper = bins - 1;
        for (std::size_t b = j; b <= bins - 2; ++b) {
            if (excess(b) <= half) {
                upper = b;
                break;
            }
        }
        const double width = g.binWidth * (static_cast<double>(upper) - static_cast<double>(lower));
        const double q = width > 0 ? frequency / width : 0.0;
        std::size_t sustained = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            if (spectra[f * bins + j] >= mean[j] - half) ++sustained;
        }
        peaks.push_back(
            {frequency, prominence, q, static_cast<double>(sustained) / static_cast<double>(frames)});
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) {
        return a.prominenceDb * a.sustain > b.prominenceDb * b.sustain;
    });
    if (peaks.size() > 5) peaks.resize(5);
    features.resonantPeaks = std::move(peaks);

    const double duration = static_cast<double>(count) / sr;
    const std::size_t seconds = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(duration)));
    std::size_t f = 0;
    std::vector<float> secondSpectrum(bins);
    for (std::size_t t = 0; t < seconds && f < frames; ++t) {
        const std::size_t first = f;
        while (f < frames && starts[f] < static_cast<double>(t + 1)) ++f;
        if (f == first) continue;
        const std::size_t used = f - first;
        double levelSum = 0;
        std::fill(secondSpectrum.begin(), secondSpectrum.end(), 0.0f);
        for (std::size_t i = first; i < f; ++i) {
            levelSum += levels[i];
            const float* s = spectra.data() + i * bins;
            for (std::size_t k = 0; k < bins; ++k) secondSpectrum[k] += s[k];
        }
        for (float& v : secondSpectrum) v /= static_cast<float>(used);
        const std::vector<float> secondSmoothed = movingAverage(secondSpectrum, kSmoothingWindow);

        TimelineSecond entry;
        entry.secondIndex = static_cast<int>(t);
        entry.rmsDb = levelSum / static_cast<double>(used);
        std::optional<std::size_t> best;
        float bestProminence = 0;
        for (std::size_t j = 2; j + 3 <= bins; ++j) {
            const auto prominence = prominentPeakAt(secondSpectrum, secondSmoothed, j, g);
            if (prominence && (!best || *prominence > bestProminence)) {
                best = j;
                bestProminence = *prominence;
            }
        }
        if (best) {
            entry.dominantPeakHz = static_cast<double>(*best) * g.binWidth;
            entry.dominantPeakDb = bestProminence;
        }
        entry.sibilancePeakDb = sibilancePeak(secondSpectrum, secondSmoothed, g.sibilanceFrom, g.sibilanceTo);
        entry.subBandDb = subBandEnergy(secondSpectrum, g.subLimit);
        features.timeline.push_back(entry);
    }

    features.sibilancePeakDb = sibilancePeak(mean, smoothed, g.sibilanceFrom, g.sibilanceTo);
    features.subBandDb = subBandEnergy(mean, g.subLimit);

    const auto meanSquare = static_cast<float>(clipSumSquares / static_cast<double>(covered));
    features.crestDb = clipPeak > 0 && meanSquare > 0
                           ? static_cast<double>(20.0f * std::log10(clipPeak / std::sqrt(meanSquare)))
                           : 0.0;

    const double levelMean = std::accumulate(levels.begin(), levels.end(), 0.0) / static_cast<double>(frames);
    double variance = 0;
    for (double l : levels) variance += (l - levelMean) * (l - levelMean);
    variance /= static_cast<double>(frames);
    features.pumpingScore = std::min(1.0, std::sqrt(variance) / kPumpingScaleDb);

    double logSum = 0, powerSum = 0;
    std::size_t counted = 0;
    for (std::size_t b = 1; b < bins; ++b) {
        const double p = std::pow(10.0, static_cast<double>(mean[b]) / 10.0);
        if (!(p > 0)) continue;
        logSum += std::log(p);
        powerSum += p;
        ++counted;
    }
    if (counted > 0) {
        const double arithmetic = powerSum / static_cast<double>(counted);
        if (arithmetic > 0)
            features.spectralFlatness = std::exp(logSum / static_cast<double>(counted)) / arithmetic;
    }

    std::size_t transients = 0;
    for (std::size_t i = 1; i + 1 < frames; ++i) {
        const double before = levels[i] - levels[i - 1];
        const double after = levels[i + 1] - levels[i];
        if (before < 0 && after > kTransientRiseDb) ++transients;
    }
    features.transientsPerSecond = duration > 0 ? static_cast<double>(transients) / duration : 0.0;

    features.dynamics = dynamics(levels, starts, duration);
    return features;
}

}  // namespace velmora
