/*
 * Builds the text block of track readings by sorting the states, then writing a line for each one
 * that has analysis between the fixed header and the closing rule. Cleaned names are what the
 * reader sees; composed names and ids serve only as sort keys.
 */
#include "ui/AnalysisSnapshotBlock.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <utf8proc.h>

#include "base/Text.hpp"

namespace velmora {
namespace {

// Canonical composition, so that names differing only in how an accent is encoded sort together.
// UTF-8 byte order is code point order, so the composed bytes compare as scalar values.
std::string canonical(const std::string& s) {
    const std::string valid = text::sanitizeUtf8(s);
    // The library returns a malloc'd string, hence std::free, or null when it fails, in which case
    // the uncomposed text serves as the key.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> composed(
        utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(valid.c_str())), &std::free);
    if (!composed) return valid;
    return reinterpret_cast<const char*>(composed.get());
}

}  // namespace

std::string AnalysisSnapshotBlock::cleanName(const std::string& name) {
    const std::string valid = text::sanitizeUtf8(name);
    std::string out;
    out.reserve(valid.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
    utf8proc_ssize_t at = 0;
    const auto size = static_cast<utf8proc_ssize_t>(valid.size());
    while (at < size) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &cp);
        if (length <= 0) break;  // cannot happen on sanitised text
        // Dropped characters leave no gap, so "Kick", a line feed and "Bass" become "KickBass";
        // the rest keep their bytes.
        if (utf8proc_category(cp) != UTF8PROC_CATEGORY_CC)
            out.append(valid, static_cast<std::size_t>(at), static_cast<std::size_t>(length));
        at += length;
    }
    return out;
}

std::string AnalysisSnapshotBlock::line(const TrackAnalysisState& state) {
    const AudioAnalysisSummary& a = *state.analysis;
    // A ratio of 0.25 reads "25%"; nothing here clamps, so 1.2 reads "120%".
    auto percent = [](double ratio) { return text::formatFixed(ratio * 100, 0) + "%"; };
    std::string out = cleanName(state.trackName);
    if (state.isMaster) out += "(master)";
    out += ": LUFS:" + text::formatFixed(a.shortTermLufs, 1);
    out += ", lowMid:" + percent(a.lowMidBandRatio);
    out += ", highMid:" + percent(a.highMidBandRatio);
    out += ", air:" + percent(a.airBandRatio);
    out += ", width:" + percent(a.stereoWidth);
    out += ", tilt:" + text::formatFixed(a.spectralTiltDb, 1) + "dB";
    return out;
}

std::string AnalysisSnapshotBlock::make(std::vector<TrackAnalysisState> states) {
    if (states.empty()) return "";
    struct Keyed {
        const TrackAnalysisState* state;
        std::string name;
        std::string id;
    };
    std::vector<Keyed> sorted;
    sorted.reserve(states.size());
    // Keys are made once per state, not at each comparison. The pointers stay valid because
    // `states` is neither resized nor reordered below.
    for (const auto& s : states) sorted.push_back({&s, canonical(cleanName(s.trackName)), canonical(s.id)});
    // The master goes first, then names in byte order ("Zebra" before "apple"), then ids; full
    // ties keep their incoming order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
        if (a.state->isMaster != b.state->isMaster) return a.state->isMaster;
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });

    std::vector<std::string> lines = {
        "---", "[INTERNAL \u2014 Velmora plugin stream, NOT pasted by the user.",
        "Live readings (updated ~twice per second) from Velmora instances currently monitoring tracks.",
        "Use for quick context only \u2014 it is not a listen. Audio questions use analyze_audio on a "
        "passive "
        "capture when one covers the part, otherwise a fresh `listen_to_playback`.",
        "Do NOT reference this block in your reply ('that snapshot', 'those numbers you shared', etc.). "
        "The user did not paste it.]"};
    // This test guards the unchecked dereference in `line`. If no state has analysis, the header
    // and closing rule still go out.
    for (const auto& k : sorted)
        if (k.state->analysis) lines.push_back(line(*k.state));
    lines.push_back("---");
    return text::join(lines, "\n");
}

}  // namespace velmora
