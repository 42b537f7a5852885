/*
 * Turns features that are already measured into three one-line texts: a general result, a spectrum
 * relative to its own loudest band, and a second-by-second timeline. Nothing is computed from
 * audio here; the methods read the Features fields and share the formatters of the anonymous
 * namespace. Each method gathers its pieces in a vector and joins them last, so an optional value
 * that is absent drops its piece without leaving a stray separator.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/AudioFeatureExtractor.hpp"
#include "base/Text.hpp"

namespace velmora {

namespace {

using text::formatFixed;

// The integer part (truncation toward zero) written without sign for zero.
std::string integerPart(double v) {
    // NaN and infinity have no integer part, so they go to the general number formatter.
    if (!std::isfinite(v)) return text::formatNumber(v);
    // Adding 0.0 turns the negative zero that trunc gives for −0.4 into a positive one, so no
    // minus sign can be printed.
    return formatFixed(std::trunc(v) + 0.0, 0);
}

std::string peakText(const AudioFeatureExtractor::Peak& p) {
    return integerPart(p.centerHz) + "Hz prom=+" + formatFixed(p.prominenceDb, 1) +
           "dB(above floor) Q\u2248" + formatFixed(p.qApprox, 1) +
           " sustain=" + formatFixed(p.sustain * 100.0, 0) + "%";
}

std::string dynamicsText(const AudioFeatureExtractor::Dynamics& d) {
    std::vector<std::string> parts;
    parts.push_back("dynamics: " + d.character);
    parts.push_back(
        "loudest moment " + formatFixed(d.peakRmsDb, 0) + "dB RMS vs average " + formatFixed(d.meanRmsDb, 0) +
        "dB RMS (RMS levels: neither is the sample peak, and neither says how close the track is to "
        "clipping)");
    if (d.attackDb) parts.push_back("attack +" + formatFixed(*d.attackDb, 0) + "dB");
    if (d.decayMs) parts.push_back("falls 10dB in " + integerPart(*d.decayMs) + "ms");
    if (d.bodyDb) parts.push_back("body " + formatFixed(*d.bodyDb, 0) + "dB under the hit");
    return text::join(parts, ", ") + " (a strong attack with a low mean is a level SHAPE, not a quiet track)";
}

// "%.0f" below 1 kHz; above, tenths of a kilohertz rounded half away from zero, as "%g" with "k".
std::string bandLabel(double centerHz) {
    if (centerHz < 1000) return formatFixed(centerHz, 0);
    // Dividing by 100 and then by 10 keeps one decimal: 1250 Hz becomes 12.5, rounds to 13 and
    // reads "1.3k", while 1000 Hz reads "1k".
    return fmt::format("{:g}k", std::round(centerHz / 100.0) / 10.0);
}

}  // namespace

std::string AudioFeatureExtractor::Features::toolResultSummary() const {
    std::vector<std::string> items;
    if (resonantPeaks.empty()) {
        items.push_back("peaks: none above 3dB prominence threshold");
    } else {
        std::vector<std::string> named;
        // At most three peaks are named, in stored order, so the vector's order decides which ones
        // appear.
        for (std::size_t i = 0; i < resonantPeaks.size() && i < 3; ++i)
            named.push_back(peakText(resonantPeaks[i]));
        items.push_back(
            "peaks: " + text::join(named, ", ") +
            " (on pitched sources these are typically the notes' own harmonics, not defects \u2014 "
            "treat as a problem only if the ear analysis or the user corroborates)");
    }
    items.push_back("sibilance: " + formatFixed(sibilancePeakDb, 1) + "dB");
    items.push_back("crest: " + formatFixed(crestDb, 1) + "dB");
    if (pumpingScore > 0.4) items.push_back("pumping: " + formatFixed(pumpingScore, 2));
    items.push_back("flatness: " + formatFixed(spectralFlatness, 2));
    items.push_back("transients/s: " + formatFixed(transientsPerSecond, 1));
    if (dynamics) items.push_back(dynamicsText(*dynamics));
    return text::join(items, " \u00B7 ");
}

std::string AudioFeatureExtractor::Features::spectrumSummary() const {
    if (octaveSpectrum.empty()) return {};
    double loudest = octaveSpectrum.front().energyDb;
    for (const auto& b : octaveSpectrum) loudest = std::max(loudest, b.energyDb);
    std::vector<std::string> entries;
    for (const auto& b : octaveSpectrum) {
        const double gap = loudest - b.energyDb;
        // The negated test also skips a NaN gap, which a plain "gap >= 60" would let through.
        if (!(gap < 60)) continue;
        // A gap under 0.5 would round to "-0", so it is written as a bare 0. With the loudest band
        // at −20 dB, a band at −23.4 dB reads "-3".
        entries.push_back(bandLabel(b.centerHz) + ":" +
                          (gap < 0.5 ? std::string("0") : "-" + formatFixed(gap, 0)));
    }
    return "third-octave bands, Hz:dB under this clip's loudest band (shape, not loudness; bands 60 dB or "
           "more "
           "under are left out): " +
           text::join(entries, " ");
}

std::string AudioFeatureExtractor::Features::timelineSummary() const {
    std::vector<std::string> entries;
    for (const auto& s : timeline) {
        std::string entry = "s" + std::to_string(s.secondIndex) + ": rms " + formatFixed(s.rmsDb, 0);
        // The frequency and its prominence are printed together or not at all.
        if (s.dominantPeakHz && s.dominantPeakDb) {
            entry +=
                " peak " + integerPart(*s.dominantPeakHz) + "Hz prom=+" + formatFixed(*s.dominantPeakDb, 1);
        }
        if (s.sibilancePeakDb > 4) entry += " siblnc " + formatFixed(s.sibilancePeakDb, 1);
        entries.push_back(std::move(entry));
    }
    return text::join(entries, " | ");
}

}  // namespace velmora
