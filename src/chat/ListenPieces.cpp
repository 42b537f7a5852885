/*
 * Measures captured PCM, chooses the bar where a listen should start, matches track names and
 * words spans and peaks as text. The functions keep no state and work from their arguments.
 * firstAudibleSecond() and reachesCeiling() read samples through sampleAt(), while listenAim()
 * merges each track's spans and then scores candidate bars with covers().
 */
#include "chat/ListenPieces.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/Text.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/MasterTrackName.hpp"

namespace velmora {

namespace {

// The caller must keep `i` below pcm.size() / 2; an odd last byte is then never read. The bytes
// are joined unsigned and the last cast brings in the sign, so 0x00 0x80 gives -32768.
std::int16_t sampleAt(const std::vector<std::uint8_t>& pcm, std::size_t i) {
    // Little-endian 16-bit, as the snapshot store keeps it.
    const auto lo = static_cast<std::uint16_t>(pcm[2 * i]);
    const auto hi = static_cast<std::uint16_t>(pcm[2 * i + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

// Spans are half-open bar ranges, sorted and neither overlapping nor touching; covers() needs this
// so as not to count a bar twice.
struct Merged {
    std::string name;
    std::vector<std::pair<int, int>> spans;
};

// The window [b, b + w) must hold at least half, rounded up, of the track's total bars or of the
// window, whichever is smaller. A track with 4 bars in total needs 2 of them inside an 8-bar
// window.
bool covers(const Merged& track, int b, int w) {
    long total = 0, overlap = 0;
    for (auto [s, e] : track.spans) {
        total += e - s;
        overlap += std::max(0, std::min(e, b + w) - std::max(s, b));
    }
    const long need = std::min<long>(total, w);
    if (need <= 0) return overlap > 0;
    return overlap >= (need + 1) / 2;
}

}  // namespace

std::optional<double> ListenPieces::firstAudibleSecond(const std::vector<std::uint8_t>& pcm, int sampleRate,
                                                       double thresholdDb) {
    if (sampleRate < 1) return std::nullopt;
    const std::size_t n = pcm.size() / 2;
    if (n == 0) return std::nullopt;
    // A quarter second, 11025 samples at 44100 Hz. The lower limit of 4 keeps the block at one
    // sample or more, without which the loop would never advance.
    const std::size_t block = static_cast<std::size_t>(std::max(sampleRate, 4) / 4);
    std::vector<double> levels;
    levels.reserve(n / block + 1);
    for (std::size_t start = 0; start < n; start += block) {
        const std::size_t end = std::min(start + block, n);
        double sum = 0;
        for (std::size_t i = start; i < end; ++i) {
            const double v = sampleAt(pcm, i) / 32768.0;
            sum += v * v;
        }
        const double rms = std::sqrt(sum / static_cast<double>(end - start));
        // An RMS of 1e-9 is -180 dB, so silence gets that floor and not the logarithm of zero.
        levels.push_back(rms <= 1e-9 ? -180.0 : 20 * std::log10(rms));
    }
    const double loudest = *std::max_element(levels.begin(), levels.end());
    // With the loudest block at -35 dB and `thresholdDb` at -50, this gives min(-50, -65) = -65
    // dB, so a quiet clip still finds its start.
    const double threshold = std::min(thresholdDb, std::max(loudest - 30, -70.0));
    for (std::size_t k = 0; k < levels.size(); ++k) {
        if (levels[k] > threshold) return static_cast<double>(k * block) / static_cast<double>(sampleRate);
    }
    return std::nullopt;
}

std::optional<ListenPieces::Aim> ListenPieces::listenAim(int askedBar, int windowBars,
                                                         const SpansByTrack& spansByTrack,
                                                         std::optional<std::pair<int, int>> cycle) {
    const int w = std::max(windowBars, 1);
    std::vector<Merged> tracks;
    for (const auto& [name, spans] : spansByTrack) {
        std::vector<std::pair<int, int>> usable;
        for (const auto& s : spans)
            if (s.size() == 2 && s[0] < s[1]) usable.emplace_back(s[0], s[1]);
        std::stable_sort(usable.begin(), usable.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        Merged m{name, {}};
        // Sorting comes first because each span is compared only with the last merged one.
        // Touching spans join: [1, 5) and [5, 9) become [1, 9).
        for (auto span : usable) {
            if (!m.spans.empty() && span.first <= m.spans.back().second)
                m.spans.back().second = std::max(m.spans.back().second, span.second);
            else
                m.spans.push_back(span);
        }
        if (!m.spans.empty()) tracks.push_back(std::move(m));
    }
    if (tracks.empty()) return std::nullopt;
    auto coveredAt = [&](int b) {
        std::vector<std::string> names;
        for (const auto& t : tracks)
            if (covers(t, b, w)) names.push_back(t.name);
        return names;
    };
    if (!coveredAt(askedBar).empty()) return std::nullopt;

    // Each span offers its start and the latest start whose window still ends with it: [9, 25)
    // with 8 bars offers 9 and 17. The part of a span inside the cycle offers the same two.
    std::set<int> candidates;
    for (const auto& t : tracks) {
        for (auto [s, e] : t.spans) {
            candidates.insert(s);
            candidates.insert(std::max(s, e - w));
            if (cycle && s < cycle->second && cycle->first < e) {
                const int c = std::max(s, cycle->first);
                candidates.insert(c);
                candidates.insert(std::max(c, std::min(cycle->second, e) - w));
            }
        }
    }
    auto inside = [&](int x) { return cycle && cycle->first <= x && x < cycle->second; };
    std::optional<int> best;
    std::size_t bestCount = 0;
    for (int x : candidates) {
        if (x <= 0) continue;
        const std::size_t count = coveredAt(x).size();
        if (!best) {
            best = x;
            bestCount = count;
            continue;
        }
        // More covered tracks win, then a start inside the cycle, then the shorter distance to the
        // asked bar, then the lower bar. Asked for 20, an otherwise equal 16 and 24 give 16.
        bool better = false;
        if (count != bestCount) {
            better = count > bestCount;
        } else if (cycle && inside(x) != inside(*best)) {
            better = inside(x);
        } else if (std::abs(x - askedBar) != std::abs(*best - askedBar)) {
            better = std::abs(x - askedBar) < std::abs(*best - askedBar);
        } else {
            better = x < *best;
        }
        if (better) {
            best = x;
            bestCount = count;
        }
    }
    // Scattered regions can leave every candidate short: eight one-bar regions 20 bars apart need
    // 4 bars in an 8-bar window, which holds only one.
    if (!best || bestCount == 0) return std::nullopt;
    return Aim{*best, coveredAt(*best), inside(*best)};
}

std::vector<ListenPieces::Span> ListenPieces::wellFormedSpans(const std::vector<Span>& spans) {
    std::vector<Span> out;
    for (const auto& s : spans)
        if (s.size() == 2) out.push_back(s);
    return out;
}

// The end is printed as stored, so [9, 17] reads "9-17", where aimSpansText() takes it as
// exclusive and writes "9 to 16".
std::string ListenPieces::spansText(const std::vector<Span>& spans) {
    std::vector<std::string> parts;
    for (const auto& s : spans) {
        if (s.size() != 2) continue;
        parts.push_back(s[0] == s[1] ? std::to_string(s[0])
                                     : std::to_string(s[0]) + "-" + std::to_string(s[1]));
    }
    return text::join(parts, ", ");
}

std::string ListenPieces::aimSpansText(const std::vector<Span>& spans) {
    std::vector<std::string> parts;
    std::vector<Span> seen;
    for (const auto& s : spans) {
        if (s.size() != 2 || std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
        seen.push_back(s);
        parts.push_back(s[0] < s[1] - 1 ? std::to_string(s[0]) + " to " + std::to_string(s[1] - 1)
                                        : std::to_string(s[0]));
    }
    return text::join(parts, ", ");
}

// The match runs one way: an element of `names` may be a shortened form of `name`, but not the
// reverse.
bool ListenPieces::containsNameOrShortening(const std::set<std::string>& names, const std::string& name) {
    const std::string skeleton = AudioSnapshotStore::nameSkeleton(name);
    for (const auto& e : names) {
        if (e == name) return true;
        // The length limit stops short names from matching by prefix: "Kick" does not match "Kick
        // In" here.
        if (text::characterCount(e) > 4 && text::startsWith(name, e)) return true;
        const std::string es = AudioSnapshotStore::nameSkeleton(e);
        const auto length = text::characterCount(es);
        if (length >= 4 && es == skeleton) return true;
        if (length >= 5 && text::startsWith(skeleton, es)) return true;
    }
    return false;
}

bool ListenPieces::reachesCeiling(const std::vector<std::uint8_t>& pcm) {
    int count = 0;
    for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
        // Counts samples anywhere in the clip, not only in a row, and stops at the fourth.
        if (std::abs(static_cast<int>(sampleAt(pcm, i))) >= 32766 && ++count > 3) return true;
    }
    return false;
}

double ListenPieces::capturePeakDbfs(const AudioSnapshotStore::Snapshot& snapshot) {
    if (snapshot.truePeakDbfs) return *snapshot.truePeakDbfs;
    return snapshot.clipPeakDbfs();
}

std::string ListenPieces::peakText(const AudioSnapshotStore::Snapshot& snapshot) {
    // Tested before the number is worded, because a clip cut off at full scale would otherwise
    // read as an exact peak near 0 dBFS.
    if (!snapshot.truePeakDbfs && snapshot.levelOffsetDb == 0 && reachesCeiling(snapshot.pcm))
        return "AT OR OVER 0.0 dBFS (the capture stops at full scale, so how far over is not known)";
    const double peak = capturePeakDbfs(snapshot);
    // Peaks up to 0.05 dB over take the plain form, which avoids an OVER text that reports 0.0 dB.
    if (peak > 0.05) return fmt::format("+{:.1f} dBFS (OVER full scale by {:.1f} dB)", peak, peak);
    return fmt::format("{:.1f} dBFS", peak);
}

std::string ListenPieces::labelOutputTrack(const std::string& name, const std::string& outputName) {
    if (!isMasterTrackName(name) && LogicInspector::sameTrackName(name, outputName))
        return name + " (this project's output track: Logic's Stereo Out, renamed by the user)";
    return name;
}

}  // namespace velmora
