/*
 * Estimates how hard a compressor works from a captured piece of audio and its threshold and
 * ratio. The capture is reduced to peak and RMS levels, the displayed settings are parsed from
 * text, and both feed a note with the likely gain reduction and the threshold that would give
 * about 3 dB. Anything unreadable or not finite is dropped along the way, so the note always has
 * printable numbers.
 */
#include "chat/CompressorMath.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>

#include "audio/Pcm16.hpp"
#include "base/Text.hpp"
#include "kernel/NumberText.hpp"

namespace velmora {

namespace {

constexpr std::size_t kMinimumSamples = 101;

double roundedToTenth(double v) {
    return std::round(v * 10.0) / 10.0;
}

// Signs that displays use in place of the ASCII hyphen-minus.
std::string asciiMinusBeforeDigits(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // Both signs take three bytes in UTF-8, hence the steps of 3. A dash not followed by a
        // digit is copied unchanged, so ordinary text keeps its punctuation.
        const bool dash = s.substr(i).starts_with("\u2212") || s.substr(i).starts_with("\u2013");
        if (dash && i + 3 < s.size() && s[i + 3] >= '0' && s[i + 3] <= '9') {
            out.push_back('-');
            i += 3;
        } else {
            out.push_back(s[i]);
            ++i;
        }
    }
    return out;
}

std::optional<double> firstNumber(const std::string& s, const RE2& pattern) {
    std::string match;
    if (!RE2::PartialMatch(s, pattern, &match)) return std::nullopt;
    auto value = text::parseDouble(match);
    // A digit run too long for a double reads as infinity, which no setting can be.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

}  // namespace

// Returns nothing for fewer than 101 samples, which is 202 bytes of 16-bit audio, and for pure
// silence, whose logarithm would be minus infinity.
std::optional<CompressorMath::Levels> CompressorMath::levels(std::span<const std::uint8_t> pcm,
                                                             double levelOffsetDb) {
    if (pcm.size() < 2 * kMinimumSamples || !std::isfinite(levelOffsetDb)) return std::nullopt;
    const std::vector<std::int16_t> samples = pcm16::decode(pcm);
    const std::uint32_t peak = pcm16::peakMagnitude(samples);
    if (peak < 1) return std::nullopt;
    double sumSquares = 0;
    for (std::int16_t s : samples) sumSquares += static_cast<double>(s) * s;
    const double rms = std::sqrt(sumSquares / static_cast<double>(samples.size()));
    Levels out;
    // Full scale is 32768, so a peak of 16384 gives about -6.02 dBFS before the offset is added.
    out.peakDbfs = 20.0 * std::log10(static_cast<double>(peak) / 32768.0) + levelOffsetDb;
    out.rmsDbfs = rms == 0 ? -120.0 : 20.0 * std::log10(rms / 32768.0) + levelOffsetDb;
    return out;
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kSignedDbNumber(R"(([-+]?\d+(?:\.\d+)?))");
}  // namespace

// Takes the first number in the text with its sign, so "-18.0 dB" gives -18. Typographic minus
// signs must be converted first, or the pattern would skip them and return a positive value.
std::optional<double> CompressorMath::parseDb(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return firstNumber(asciiMinusBeforeDigits(NumberText::normalized(*text)), kSignedDbNumber);
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kRatioNumber(R"((\d+(?:\.\d+)?))");
}  // namespace

// Takes the first number and ignores a sign, so "4.0:1" gives 4.
std::optional<double> CompressorMath::parseRatio(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return firstNumber(NumberText::normalized(*text), kRatioNumber);
}

nlohmann::json CompressorMath::estimateNote(const Levels& levels, std::optional<double> thresholdDb,
                                            std::optional<double> ratio, double snapshotAgeSeconds) {
    // Levels that are not finite are replaced by -120, because JSON has no way to write infinity
    // or NaN.
    const double peak = std::isfinite(levels.peakDbfs) ? levels.peakDbfs : -120.0;
    const double rms = std::isfinite(levels.rmsDbfs) ? levels.rmsDbfs : -120.0;
    // Truncated toward zero, after a range check: an out-of-range conversion is undefined.
    constexpr double kLimit = 9.0e15;
    const double age =
        std::isfinite(snapshotAgeSeconds) ? std::clamp(snapshotAgeSeconds, -kLimit, kLimit) : 0.0;

    nlohmann::json out = {{"capturePeakDbfs", roundedToTenth(peak)},
                          {"captureRmsDbfs", roundedToTenth(rms)},
                          {"captureAgeSeconds", static_cast<std::int64_t>(age)}};
    // A setting that is not finite is treated like one that could not be read, which leads to the
    // short note below.
    if (thresholdDb && !std::isfinite(*thresholdDb)) thresholdDb.reset();
    if (ratio && !std::isfinite(*ratio)) ratio.reset();
    if (!thresholdDb || !ratio) {
        out["note"] = fmt::format("Threshold/ratio not readable; capture peak is {:.1f} dBFS.", peak);
        return out;
    }
    const double t = *thresholdDb;
    const double r = *ratio;
    double reduction = 0;
    double t3 = peak;
    // At a ratio of 1 or less there is no reduction to estimate, and the test also keeps r - 1
    // from being zero.
    if (r > 1) {
        // Each dB over the threshold is cut by 1 - 1/r. With a peak of -6, a threshold of -18 and
        // a ratio of 4, that is 12 * 0.75 = 9 dB.
        reduction = std::max(peak - t, 0.0) * (1.0 - 1.0 / r);
        // The same formula solved for the threshold at 3 dB: -6 - 3 * 4 / 3 = -10, and 4 dB over
        // at 0.75 is 3 dB again.
        t3 = peak - 3.0 * r / (r - 1.0);
    }
    out["estimatedReductionDb"] = roundedToTenth(reduction);
    out["thresholdForAbout3dB"] = roundedToTenth(t3);
    if (reduction < 0.5) {
        out["note"] = fmt::format(
            "On this track's last capture (peak {:.1f} dBFS), Threshold {:.1f} dB at {:.1f}:1 gives ~{:.1f} "
            "dB of "
            "reduction \u2014 the threshold sits above the peaks, so the compressor is idle. For about 3 dB "
            "of "
            "reduction at this ratio the threshold would be \u2248 {:.1f} dB. Or pass `Target Gain "
            "Reduction` (e.g. "
            "\"3 dB\") to set_plugin_parameters and the threshold is derived from the measured peak. Capture "
            "is "
            "post-chain: if the compressor were already working, peaks would read lower than its input.",
            peak, t, r, reduction, t3);
    } else {
        out["note"] = fmt::format(
            "On this track's last capture (peak {:.1f} dBFS, post-chain), Threshold {:.1f} dB at {:.1f}:1 "
            "should "
            "give roughly {:.1f} dB of reduction on the loudest hits. Pass `Target Gain Reduction` to "
            "set_plugin_parameters to aim for a specific amount.",
            peak, t, r, reduction);
    }
    return out;
}

// The whole label has to match after trimming and lowercasing, so "Gain Reduction" counts but
// "Gain Reduction Meter" does not.
bool CompressorMath::isTargetReductionLabel(std::string_view label) {
    const std::string s = text::trimSpaces(text::lowercase(label));
    return s == "target gain reduction" || s == "gain reduction" || s == "target reduction" ||
           s == "reduction";
}

}  // namespace velmora
