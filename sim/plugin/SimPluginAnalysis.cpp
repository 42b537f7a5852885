/*
 * Turns one block of mono samples into levels in dB and shares of spectral power per frequency
 * band. Levels come first, straight from the samples; the spectrum follows only when the block is
 * long and loud enough. A short or near-silent block therefore returns with its spectral fields at
 * their defaults.
 */
#include "sim/plugin/SimPluginAnalysis.hpp"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace velmora::sim {

namespace {

// The floor meets the curve without a step, since 1e-5 is exactly -100 dB, and zero never reaches
// the logarithm.
double toDb(double linear) {
    return linear > 1e-5 ? 20.0 * std::log10(linear) : -100.0;
}

}  // namespace

SimPluginAnalysis SimPluginAnalysis::measure(const std::vector<float>& samples, int sampleRate) {
    SimPluginAnalysis a;
    if (samples.empty()) return a;
    double peak = 0, sumSquares = 0;
    for (float v : samples) {
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
        sumSquares += static_cast<double>(v) * v;
    }
    const double meanSquare = sumSquares / static_cast<double>(samples.size());
    a.peakDbfs = toDb(peak);
    a.rmsDbfs = toDb(std::sqrt(meanSquare));
    a.crestDb = a.peakDbfs > -100 ? a.peakDbfs - a.rmsDbfs : 0;
    // A full-scale sine has a mean square of 0.5, so this gives 10 * log10(0.5) - 0.691, about
    // -3.70. The samples are not frequency-weighted first.
    a.momentaryLufs = meanSquare > 1e-10 ? std::max(-100.0, 10.0 * std::log10(meanSquare) - 0.691) : -100.0;

    // kiss_fftr needs an even length, so an odd block loses its last sample for the spectrum: 4801
    // becomes 4800.
    const int n = static_cast<int>(samples.size() & ~std::size_t{1});
    if (n < 4 || meanSquare <= 1e-10) return a;
    // Instances post chunks of one length: keep the transform's set-up per length and thread.
    struct Plans {
        std::map<int, kiss_fftr_cfg> byLength;
        ~Plans() {
            for (auto& [length, cfg] : byLength) kiss_fftr_free(cfg);
        }
    };
    thread_local Plans plans;
    kiss_fftr_cfg& cfg = plans.byLength[n];
    if (!cfg) cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> spectrum(static_cast<std::size_t>(n / 2 + 1));
    kiss_fftr(cfg, samples.data(), spectrum.data());

    double total = 0, sub = 0, bass = 0, lowMid = 0, highMid = 0, high = 0, air = 0, weighted = 0;
    double lowHalf = 0, highHalf = 0;
    // Bin 0 is skipped to keep a constant offset out of the shares. With 4800 samples at 48000 Hz,
    // bin k lies at 10k Hz, so k = 6 (60 Hz) already counts as bass.
    for (std::size_t k = 1; k < spectrum.size(); ++k) {
        const double hz = static_cast<double>(k) * sampleRate / n;
        const double power = static_cast<double>(spectrum[k].r) * spectrum[k].r +
                             static_cast<double>(spectrum[k].i) * spectrum[k].i;
        total += power;
        weighted += power * hz;
        if (hz < 60)
            sub += power;
        else if (hz < 250)
            bass += power;
        else if (hz < 2000)
            lowMid += power;
        else if (hz < 6000)
            highMid += power;
        if (hz >= 6000) high += power;
        // Air is a part of high, so adding it to the other bands would count that power twice.
        if (hz >= 10000) air += power;
        (hz < 1000 ? lowHalf : highHalf) += power;
    }
    if (total <= 0) return a;
    a.subBandRatio = sub / total;
    a.bassBandRatio = bass / total;
    a.lowBandRatio = (sub + bass) / total;
    a.lowMidBandRatio = lowMid / total;
    a.highMidBandRatio = highMid / total;
    a.highBandRatio = high / total;
    a.airBandRatio = air / total;
    a.spectralCentroidHz = weighted / total;
    // The small terms keep the logarithm finite when one half holds no power.
    a.spectralTiltDb = 10.0 * std::log10((highHalf + 1e-12) / (lowHalf + 1e-12));
    return a;
}

}  // namespace velmora::sim
