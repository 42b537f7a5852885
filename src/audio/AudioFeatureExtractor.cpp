#include "audio/AudioFeatureExtractor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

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

// The sum of the squared samples, in order, in double precision.
double sumOfSquares(std::span<const float> x) {
    double sum = 0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return sum;
}

// The values at two ranks (from 0) of a list in ascending order, as two nth_element calls would
// find them, but faster: the values are first counted into buckets by a monotonic map of their
// range, and only the bucket holding a rank is searched. Reuses its scratch space.
class RankSelector {
  public:
    // `lo` and `hi` are the least and the greatest of the values.
    std::pair<float, float> select(std::span<float> values, std::size_t low, std::size_t high, float lo,
                                   float hi) {
        const float span = hi - lo;
        if (!(span > 0) || !std::isfinite(span)) return plainSelect(values, low, high);
        // (v − lo) × scale never decreases as v grows, so bucket order is value order.
        const float scale = static_cast<float>(kBuckets) / span;
        bucketOf_.resize(values.size());
        counts_.fill(0);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto b =
                std::min<std::size_t>(kBuckets - 1, static_cast<std::size_t>((values[i] - lo) * scale));
            bucketOf_[i] = static_cast<std::uint16_t>(b);
            ++counts_[b];
        }
        return {at(values, low), at(values, high)};
    }

  private:
    static constexpr std::size_t kBuckets = 512;

    float at(std::span<const float> values, std::size_t rank) {
        std::size_t bucket = 0, before = 0;
        while (before + counts_[bucket] <= rank) before += counts_[bucket++];
        members_.clear();
        for (std::size_t i = 0; i < values.size(); ++i)
            if (bucketOf_[i] == bucket) members_.push_back(values[i]);
        const auto nth = members_.begin() + static_cast<std::ptrdiff_t>(rank - before);
        std::nth_element(members_.begin(), nth, members_.end());
        return *nth;
    }

    static std::pair<float, float> plainSelect(std::span<float> values, std::size_t low, std::size_t high) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(low), values.end());
        const float first = values[low];
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(high), values.end());
        return {first, values[high]};
    }

    std::array<std::size_t, kBuckets> counts_{};
    std::vector<std::uint16_t> bucketOf_;
    std::vector<float> members_;
};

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
    const std::size_t n = fftSizeFor(sampleRate);
    auto spectra = ClipSpectra::compute(pcm16::toFloat(pcm), sampleRate, n, n / 2);
    if (!spectra) return std::nullopt;
    return extract(*spectra);
}

std::optional<AudioFeatureExtractor::Features> AudioFeatureExtractor::extract(const ClipSpectra& clip) {
    const int sampleRate = clip.sampleRate();
    if (sampleRate < 1) return std::nullopt;
    const std::vector<float>& x = clip.samples();
    const std::size_t count = x.size();
    const Geometry g = geometryFor(sampleRate);
    const std::size_t n = g.n;
    const std::size_t bins = g.bins;
    const std::size_t hop = n / 2;
    if (count < n || clip.fftSize() != n || clip.hop() == 0 || hop % clip.hop() != 0) return std::nullopt;
    // Analysis frame f is frame f × stride of the spectra.
    const std::size_t stride = hop / clip.hop();
    const std::size_t frames = (count - n) / hop + 1;
    const double sr = sampleRate;

    // Frame levels, start times and dB spectra (frame-major, and bin-major for the statistics).
    std::vector<double> levels(frames);
    std::vector<double> starts(frames);
    // The dB spectra fill every value before any is read; the matrix is kept for the thread's next
    // clip, so a listen's analysis neither asks the heap for fresh pages nor clears them first.
    thread_local std::vector<float> spectraSpace;
    if (spectraSpace.size() < frames * bins) spectraSpace.resize(frames * bins);
    const std::span<float> spectra(spectraSpace.data(), frames * bins);
    std::vector<double> binSums(bins, 0.0);
    std::vector<float> binLows(bins, std::numeric_limits<float>::infinity());
    std::vector<float> binHighs(bins, -std::numeric_limits<float>::infinity());
    float clipPeak = 0;
    // Each frame's sum runs in sample order; four frames run side by side, as they do not depend
    // on each other.
    std::vector<float> framePeaks(frames), frameSums(frames);
    {
        constexpr std::size_t kLanes = 4;
        std::size_t f = 0;
        for (; f + kLanes <= frames; f += kLanes) {
            float peak[kLanes] = {}, sum[kLanes] = {};
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t l = 0; l < kLanes; ++l) {
                    const float v = x[(f + l) * hop + i];
                    peak[l] = std::max(peak[l], std::fabs(v));
                    sum[l] += v * v;
                }
            for (std::size_t l = 0; l < kLanes; ++l) {
                framePeaks[f + l] = peak[l];
                frameSums[f + l] = sum[l];
            }
        }
        for (; f < frames; ++f) {
            float peak = 0, sum = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const float v = x[f * hop + i];
                peak = std::max(peak, std::fabs(v));
                sum += v * v;
            }
            framePeaks[f] = peak;
            frameSums[f] = sum;
        }
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const float peak = framePeaks[f];
        const float sumSquares = frameSums[f];
        clipPeak = std::max(clipPeak, peak);
        const double rms = std::sqrt(static_cast<double>(sumSquares) / static_cast<double>(n));
        levels[f] = rms <= kRmsFloor ? kSilentFrameDb : 20.0 * std::log10(rms);
        starts[f] = static_cast<double>(f * hop) / sr;
        const auto power = clip.power(f * stride);
        float* db = spectra.data() + f * bins;
        for (std::size_t k = 0; k < bins; ++k) db[k] = 10.0f * std::log10(power[k] + RealFft::kPowerFloor);
        // Each bin's sum runs over the frames in order, and all bins move together.
        for (std::size_t k = 0; k < bins; ++k) {
            binSums[k] += db[k];
            binLows[k] = std::min(binLows[k], db[k]);
            binHighs[k] = std::max(binHighs[k], db[k]);
        }
    }

    // Crest factor over the samples the frames cover, each counted once: the overlap of the frames
    // must not double the mean square, or a full-scale sine would read 0 dB instead of 3 dB.
    const std::size_t covered = (frames - 1) * hop + n;
    const double clipSumSquares = sumOfSquares(std::span<const float>(x.data(), covered));

    // Per-bin statistics over the frames, read a band of bins at a time from a bin-major copy of that
    // band (a column of the frame-major spectra is one value per 4 KB).
    std::vector<float> mean(bins), p10(bins), p90(bins);
    {
        constexpr std::size_t kTile = 64;
        std::vector<float> band(kTile * frames);
        const auto lowIndex = static_cast<std::size_t>(std::floor(0.1 * static_cast<double>(frames)));
        const auto highIndex =
            std::min(frames - 1, static_cast<std::size_t>(std::floor(0.9 * static_cast<double>(frames))));
        RankSelector selector;
        for (std::size_t k0 = 0; k0 < bins; k0 += kTile) {
            const std::size_t width = std::min(bins, k0 + kTile) - k0;
            for (std::size_t f = 0; f < frames; ++f)
                for (std::size_t k = 0; k < width; ++k) band[k * frames + f] = spectra[f * bins + k0 + k];
            for (std::size_t k = 0; k < width; ++k) {
                const std::size_t bin = k0 + k;
                const std::span<float> column(band.data() + k * frames, frames);
                mean[bin] = static_cast<float>(binSums[bin] / static_cast<double>(frames));
                const auto [low, high] =
                    selector.select(column, lowIndex, highIndex, binLows[bin], binHighs[bin]);
                p10[bin] = low;
                p90[bin] = high;
            }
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
