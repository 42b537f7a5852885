/*
 * Replaces a requested gain reduction with a Threshold entry at the same place in the list.
 * apply() takes out the first entry with a target reduction name, then settles the ratio, the key
 * source and the capture in that order, because the key source decides which track's capture is
 * asked for. threshold() does the arithmetic. An outcome holds either a failure line, with the
 * entry left out, or a success line, with the new entry put in.
 */
#include "chat/CompressorTargetReduction.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/Text.hpp"
#include "kernel/NumberText.hpp"

namespace velmora {

namespace {

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kReductionNumber(R"(([-+]?\d+(\.\d+)?))");
}  // namespace

// Takes the first number anywhere in the normalized text, so words or a unit around it do not
// matter. A sign is kept here and dropped later by apply(); a number that is not finite counts as
// unreadable.
std::optional<double> askedReduction(const std::string& value) {
    std::string match;
    if (!RE2::PartialMatch(NumberText::normalized(value), kReductionNumber, &match)) return std::nullopt;
    auto parsed = text::parseDouble(match);
    if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
    return parsed;
}

// `lowerName` must already be lower case, since only the entry's name is folded here. With
// duplicates the first entry wins.
std::optional<std::string> valueOf(const std::vector<CompressorTargetReduction::Entry>& entries,
                                   const std::string& lowerName) {
    for (const auto& e : entries)
        if (text::lowercase(e.name) == lowerName) return e.value;
    return std::nullopt;
}

}  // namespace

// Above the threshold T a peak is reduced by (peak - T) * (1 - 1/r); this solves that for T. A
// peak of -6 dB at 4:1 with a target of 3 dB gives -6 - 12/3 = -10 dB. A ratio of 1 or less cannot
// reduce anything and would divide by zero or flip the sign, so the peak itself is used.
double CompressorTargetReduction::threshold(double peakDbfs, std::optional<double> ratio, double targetDb) {
    const double r = ratio.value_or(4.0);
    const double t = std::fabs(targetDb);
    const double raw = r > 1 ? peakDbfs - r * t / (r - 1) : peakDbfs;
    return std::clamp(raw, -50.0, 0.0);
}

std::optional<CompressorTargetReduction::Outcome> CompressorTargetReduction::apply(
    const std::vector<Entry>& entries, const std::string& trackName, const Sources& sources) {
    auto target = std::find_if(entries.begin(), entries.end(),
                               [](const Entry& e) { return CompressorMath::isTargetReductionLabel(e.name); });
    if (target == entries.end()) return std::nullopt;
    const Entry asked = *target;
    // Kept as an index because `target` points into `entries`, not into the copy that is edited
    // below.
    const auto position = static_cast<std::size_t>(target - entries.begin());
    Outcome out;
    out.entries = entries;
    out.entries.erase(out.entries.begin() + static_cast<std::ptrdiff_t>(position));

    auto reduction = askedReduction(asked.value);
    if (!reduction) {
        out.failureLine =
            asked.name + ": could not read '" + asked.value + "' as a dB amount (write it like \"3 dB\").";
        return out;
    }
    // A ratio or key source in the same request comes before the displayed one. The plug-in is
    // read only when one of the two is still missing, and once for both.
    auto ratioText = valueOf(out.entries, "ratio");
    std::optional<double> ratio = ratioText ? CompressorMath::parseRatio(*ratioText) : std::nullopt;
    std::optional<std::string> keySource = valueOf(out.entries, "side chain");
    if ((!ratio || !keySource) && sources.readPluginDisplays) {
        auto shown = sources.readPluginDisplays();
        if (!ratio)
            if (auto it = shown.find("Ratio"); it != shown.end())
                ratio = CompressorMath::parseRatio(it->second);
        if (!keySource)
            if (auto it = shown.find("Side Chain"); it != shown.end()) keySource = it->second;
    }
    if (!keySource && sources.storedKeySource) keySource = sources.storedKeySource();
    std::optional<std::string> keyTrack;
    if (keySource) {
        const auto lower = text::lowercase(text::trim(*keySource));
        // These words mean that no other track keys the compressor, so the track's own capture is
        // used.
        if (!lower.empty() && lower != "internal" && lower != "none" && lower != "off" && lower != "-")
            keyTrack = text::trim(*keySource);
    }

    std::optional<Capture> capture;
    if (sources.latestCapture) capture = sources.latestCapture(keyTrack.value_or(trackName));
    if (!capture || !capture->levels) {
        out.failureLine =
            keyTrack
                ? asked.name + ": this compressor is keyed from '" + *keyTrack +
                      "', so the threshold must come from THAT track's level, and there is no capture of it. "
                      "listen_to_playback with '" +
                      *keyTrack + "' in `tracks` first, then set the target reduction."
                : asked.name + ": no capture of '" + trackName +
                      "' to measure from \u2014 listen_to_playback on it first, then set the target "
                      "reduction.";
        return out;
    }
    const double peak = capture->levels->peakDbfs;
    const double r = ratio.value_or(4.0);
    const double t = std::fabs(*reduction);
    const double thresholdDb = threshold(peak, ratio, t);
    // The erase above moved later entries down by one, so inserting at the old index restores the
    // request order.
    out.entries.insert(out.entries.begin() + static_cast<std::ptrdiff_t>(position),
                       Entry{"Threshold", fmt::format("{:.1f} dB", thresholdDb)});
    const std::string from =
        keyTrack ? "the KEY track '" + *keyTrack + "' (this compressor is side-chained from it)"
                 : std::string("the capture");
    std::string line = fmt::format(
        "Target Gain Reduction {:.1f} dB \u2192 Threshold {:.1f} dB (derived from {}'s peak {:.1f} dBFS at "
        "{:.1f}:1; "
        "an estimate from that peak)",
        t, thresholdDb, from, peak, r);
    // Without a true peak or a level offset, a capture at the ceiling gives only a lower bound for
    // the peak, so the line has to say that the estimate falls short.
    if (!capture->hasTruePeak && capture->levelOffsetDb == 0 && capture->hitCaptureCeiling)
        line +=
            " NOTE: that capture stops at full scale and the track runs at or over it, so the real reduction "
            "is "
            "larger than the target by however far over it runs.";
    out.successLine = line;
    return out;
}

}  // namespace velmora
