/*
 * Writes the text that sets a track's measured figures beside what the user asked for. The block
 * grows as a list of lines, from the request through the track's own figures to the other tracks
 * and the closing instruction, and is joined only at the end. Small helpers turn one figure or
 * target into a phrase and return an empty string when they have nothing to add, so callers append
 * them without a test. Missing or non-finite values of the reading become words or are left out,
 * not printed as numbers.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/AskMeasure.hpp"
#include "base/Text.hpp"

namespace velmora {

namespace {

// The typographic minus sign, not the ASCII hyphen, which already opens each list line of the
// block.
constexpr std::string_view kMinus = "\u2212";

using Quality = AskTarget::Quality;

// Tells the qualities that are judged by frequency range from those judged by a figure of their
// own; only the former can have notes listed under them.
bool hasRanges(Quality q) {
    return !AskTarget::ranges(q).empty();
}

// "   <- ASKED: MORE" for the first target whose quality covers the range.
std::string rangeMarker(const std::vector<AskTarget>& targets, std::size_t range) {
    // The order of the targets matters: when two of them cover the same range, the earlier one
    // decides the direction shown and the later one leaves no trace on that line.
    for (const auto& t : targets) {
        const auto& ranges = AskTarget::ranges(t.quality);
        if (std::find(ranges.begin(), ranges.end(), range) != ranges.end()) {
            return "   <- ASKED: " + text::uppercase(AskTarget::rawValue(t.direction));
        }
    }
    return {};
}

// The counterpart of the range marker for the lines that show a single figure, such as level or
// width. It is empty when the quality was not asked for, so it can be appended to every such line.
std::string qualityMarker(const std::vector<AskTarget>& targets, Quality quality) {
    for (const auto& t : targets) {
        if (t.quality == quality) return "   <- ASKED: " + text::uppercase(AskTarget::rawValue(t.direction));
    }
    return {};
}

// Decides whether a missing figure deserves a line of its own: what was asked about is explained
// when it could not be measured, while the rest is passed over in silence.
bool asks(const std::vector<AskTarget>& targets, Quality quality) {
    return std::any_of(targets.begin(), targets.end(),
                       [&](const AskTarget& t) { return t.quality == quality; });
}

std::string wholeDb(double magnitude) {
    return fmt::format("{:.0f}", std::round(magnitude));
}

// Words for the track's level in one range against its own loudest range, where 0 is the loudest
// and the others are negative. So -0.3 reads as the loudest range, -12.4 as 12 dB down, and -50 as
// next to nothing with its figure in brackets.
std::string levelText(const AskMeasure::Reading& reading, std::size_t r) {
    const auto& own = reading.ownDb[r];
    if (!own || !std::isfinite(*own)) {
        const auto& range = FrequencyRange::all()[r];
        // An empty value has two meanings, told apart by the Nyquist frequency: a range that
        // starts at or above it could not be captured at all, while any other simply held no
        // energy. A Nyquist of 0 counts as unknown and gives the second wording.
        return reading.nyquistHz > 0 && reading.nyquistHz <= range.lowerHz ? "outside what this capture hears"
                                                                           : "nothing there";
    }
    if (*own >= -0.5) return "the track's loudest range";
    const std::string db = std::string(kMinus) + wholeDb(std::abs(*own)) + " dB";
    if (*own < -45) return "next to nothing (" + db + ")";
    return db;
}

// The value is positive when the track lies below the mix. It is left out when the track has no
// level of its own in the range, so "nothing there" is not followed by a distance.
std::string underText(const AskMeasure::Reading& reading, std::size_t r) {
    const auto& u = reading.underMixDb[r];
    if (!reading.ownDb[r] || !u || !std::isfinite(*u)) return {};
    // Also takes in negative values, where the track measures above the mix, so the text does not
    // speak of a negative distance under it.
    if (*u <= 0.5) return " | level with the full mix there";
    return fmt::format(" | {:.0f} dB under the full mix there", *u);
}

std::string joined(const std::vector<std::string>& parts) {
    return text::join(parts, ", ");
}

}  // namespace

std::string AskMeasure::towardLine(const AskTarget& target) {
    const std::string phrase(AskTarget::phrase(target.quality));
    // Hold comes before the switch because its sentence is the same for every quality; below this
    // point the direction is either more or less.
    if (target.direction == AskTarget::Direction::hold) {
        return phrase +
               ", HOLD: its figures stay within about a dB of where they are now. If another move pushes it, "
               "make that back in the same treatment.";
    }
    const bool more = target.direction == AskTarget::Direction::more;
    switch (target.quality) {
        case Quality::level:
            return more ? "MORE level: the track arrives closer to the full mix (fader, a gain stage, less "
                          "gain "
                          "reduction). Anything that takes level off the track goes against it."
                        : "LESS level: the track arrives further under the full mix.";
        case Quality::width:
            return more
                       ? "MORE width: the track's width figure goes up and its phase moves away from +1 (a "
                         "stereo "
                         "effect, a wider source, a send to a stereo aux kept or raised). Muting a send to a "
                         "stereo aux, or summing to mono, goes against it."
                       : "LESS width: the width figure comes down and phase moves toward +1.";
        case Quality::punch:
            return more ? "MORE punch: the crest figure goes up (the attack let through, less limiting or "
                          "fast "
                          "compression, the body held back). Shaving the attack goes against it."
                        : "LESS punch: the crest figure comes down (the peaks held, the body brought up).";
        case Quality::space:
            return more ? "MORE space: a send level or a wet mix goes up, or a reverb or delay is added. "
                          "Muting or "
                          "lowering a send goes against it."
                        : "LESS space: a send level or a wet mix comes down. The dry signal is not touched.";
        // Qualities without a sentence of their own leave the switch here and get the general
        // wording below. That wording speaks of "the marked lines", which are the range lines that
        // rangeMarker tags in the block, so a quality that has no ranges needs its own case above.
        default:
            break;
    }
    if (more) {
        return "MORE " + phrase +
               ": the marked lines come up on the track, or what sits over them in the mix comes down. A cut "
               "inside those ranges, or a drop in the track's level, goes against it.";
    }
    return "LESS " + phrase +
           ": the marked lines come down on the track. A boost inside those ranges goes against it.";
}

std::string AskMeasure::block(std::string_view trackName, const std::vector<AskTarget>& targets,
                              const Reading& reading, int bar, double seconds,
                              const std::vector<double>& peaksHz, const std::vector<std::string>& sends,
                              const Neighbours& neighbours) {
    std::vector<std::string> lines;
    if (targets.empty()) {
        lines.emplace_back(
            "NO QUALITY NAMED: the user did not say what they want more or less of, so nothing below is "
            "marked. "
            "These figures are where the track stands.");
    } else {
        std::vector<std::string> phrases;
        for (const auto& t : targets) phrases.push_back(t.phrase());
        lines.push_back("ASKED: " + text::join(phrases, "; ") + ".");
    }

    // Whole seconds are cut, not rounded, so 7.9 s is shown as 7 and the text does not claim more
    // than was heard. A length that is not finite is shown as 0.
    const double wholeSeconds = std::isfinite(seconds) ? std::trunc(seconds) : 0.0;
    lines.push_back(fmt::format(
        "{}{}, {:.0f} s. For each range: the track's level there against its own loudest range, then how far "
        "under the full mix it arrives there after its fader (0 dB under = this track is all there is in "
        "that "
        "range; 10 dB or more under = other parts carry it).",
        trackName, bar >= 1 ? fmt::format(" from bar {}", bar) : std::string(), wholeSeconds));

    // Every range gets a line, even one with no level, so the reader can tell an empty range from
    // one that was forgotten. The marker comes last, after both figures.
    for (std::size_t r = 0; r < FrequencyRange::kCount; ++r) {
        lines.push_back("- " + std::string(FrequencyRange::all()[r].label) + ": " + levelText(reading, r) +
                        underText(reading, r) + rangeMarker(targets, r));
    }

    if (reading.levelUnderMixDb && std::isfinite(*reading.levelUnderMixDb)) {
        // A measured level is shown whether or not it was asked for, and only the marker depends
        // on the targets. The width line below works the same way, and in both the fallback
        // wording appears only when the quality was asked for.
        lines.push_back(fmt::format("- level: while it plays the track arrives {:.0f} dB under the full mix.",
                                    *reading.levelUnderMixDb) +
                        qualityMarker(targets, Quality::level));
    } else if (asks(targets, Quality::level)) {
        lines.push_back("- level: not measured on this capture (see the track's fader and the ear)." +
                        qualityMarker(targets, Quality::level));
    }

    if (reading.width && std::isfinite(*reading.width)) {
        // Width arrives as a fraction and is shown as a percentage, 0.42 as 42%. Phase is printed
        // with an explicit sign, since the side of zero it lies on decides how it is read.
        std::string line =
            fmt::format("- width (the plugin's meter at the end of the pass): the track reads {:.0f}% wide",
                        *reading.width * 100);
        if (reading.phase && std::isfinite(*reading.phase))
            line += fmt::format(", phase {:+.2f}", *reading.phase);
        if (reading.mixWidth && std::isfinite(*reading.mixWidth)) {
            line += fmt::format("; the full mix {:.0f}%", *reading.mixWidth * 100);
        }
        if (reading.mixPhase && std::isfinite(*reading.mixPhase)) {
            line += fmt::format(", phase {:+.2f}", *reading.mixPhase);
        }
        line += " (0% is mono; phase near +1 is mono-safe, near 0 is very wide, below 0 cancels in mono).";
        lines.push_back(line + qualityMarker(targets, Quality::width));
    } else if (asks(targets, Quality::width)) {
        lines.push_back(
            "- width: no width reading came with this capture, and the ear's clip is mono, so nothing here "
            "can "
            "judge width." +
            qualityMarker(targets, Quality::width));
    }

    if (reading.crestDb && std::isfinite(*reading.crestDb)) {
        lines.push_back(
            fmt::format("- punch: peaks stand {:.0f} dB over the track's average level (crest). A higher "
                        "figure is more attack against sustain; a lower one is flatter.",
                        *reading.crestDb) +
            qualityMarker(targets, Quality::punch));
    }

    // Space has no figure, so the sends stand in for one. They are listed even when space was not
    // asked for, because a send also bears on width.
    if (asks(targets, Quality::space) || !sends.empty()) {
        std::string line = "- space: not metered. ";
        if (!sends.empty()) {
            line +=
                "The track's sends: " + joined(sends) +
                ". A send is part of the track's space, and of its width when the aux it feeds is stereo.";
        } else {
            line += "The track has no sends; its space is whatever reverb or delay sits on its own chain.";
        }
        lines.push_back(line + qualityMarker(targets, Quality::space));
    }

    // One line for each target with ranges, holding the peaks that fall inside them in the order
    // given. A peak covered by two targets is listed under both, each time with the advice for
    // that target's direction.
    for (const auto& t : targets) {
        if (!hasRanges(t.quality)) continue;
        const auto& ranges = AskTarget::ranges(t.quality);
        std::vector<std::string> notes;
        for (double hz : peaksHz) {
            if (!std::isfinite(hz)) continue;
            if (std::find(ranges.begin(), ranges.end(), FrequencyRange::indexOf(hz)) != ranges.end()) {
                notes.push_back(fmt::format("{:.0f} Hz", hz));
            }
        }
        // Without a peak in its ranges a target adds no line, which avoids an introduction
        // followed by an empty list.
        if (notes.empty()) continue;
        switch (t.direction) {
            case AskTarget::Direction::more:
                lines.push_back(
                    "Loudest notes of the track inside the asked range: " + joined(notes) +
                    ". With MORE asked there, these are what the track already has to build on, not a "
                    "fault to cut.");
                break;
            case AskTarget::Direction::less:
                lines.push_back("Loudest notes of the track inside the asked range: " + joined(notes) +
                                ". With LESS asked there, these are the first place to look.");
                break;
            case AskTarget::Direction::hold:
                lines.push_back("Loudest notes of the track inside the range to hold: " + joined(notes) +
                                ". Leave them as they are.");
                break;
        }
    }

    // Bounded by both sizes: a shorter list of neighbours is not read past its end, and a longer
    // one does not index past the known ranges.
    const std::size_t carried = std::min(neighbours.carriers.size(), FrequencyRange::kCount);
    // The outer list can have an entry for every range and still hold no track, as when carriers()
    // finds none, so the inner lists are what is tested. With no carrier at all, the whole section
    // and its closing remark are left out.
    const bool anyCarrier = std::any_of(neighbours.carriers.begin(),
                                        neighbours.carriers.begin() + static_cast<std::ptrdiff_t>(carried),
                                        [](const auto& list) { return !list.empty(); });
    if (anyCarrier) {
        lines.emplace_back(
            "Who else is in each range on this listen: the other tracks Velmora heard, loudest first, each "
            "with how "
            "far under the full mix it arrives there (its own capture plus its fader; pan, sends and "
            "anything after "
            "the fader are not counted):");
        for (std::size_t r = 0; r < carried; ++r) {
            std::string line = "- " + std::string(FrequencyRange::all()[r].label) + ": ";
            const auto& list = neighbours.carriers[r];
            if (list.empty()) {
                // The figure comes from the same constant by which carriers() drops distant
                // tracks, so the sentence follows if that limit changes.
                line +=
                    fmt::format("no other part within {} dB of the mix", static_cast<int>(kCarrierRangeDb));
            } else {
                std::vector<std::string> parts;
                for (const auto& c : list) {
                    // The same 0.5 dB limit as for the track itself, so 0.4 or -2 reads as level
                    // with the mix and 12.3 as 12 dB under.
                    parts.push_back(c.underDb <= 0.5
                                        ? c.name + " (level with the mix)"
                                        : fmt::format("{} ({:.0f} dB under)", c.name, c.underDb));
                }
                line += joined(parts);
            }
            lines.push_back(line);
        }
        lines.emplace_back(
            "A range where this track is far under the mix and other parts stand near it is carried by those "
            "parts: what the user hears there in the song is theirs as much as this track's, and a move on "
            "this "
            "track alone may not be heard in the mix.");
    }
    // Three separate reasons for a track to be absent from the lists above: it made no sound, its
    // level could not be related to the mix, or it was not captured. Keeping them apart stops the
    // reader from taking an unmeasured track for a silent one.
    if (!neighbours.silent.empty())
        lines.push_back("Silent at these bars: " + joined(neighbours.silent) + ".");
    if (!neighbours.notPlaced.empty()) {
        lines.push_back("Heard but not placed above (the strip's fader or routing could not be matched): " +
                        joined(neighbours.notPlaced) + ".");
    }
    if (!neighbours.notHeard.empty()) {
        lines.push_back("Not heard at all (no Velmora on them, so no figure here covers them): " +
                        joined(neighbours.notHeard) + ".");
    }

    // The ending depends on whether anything was asked. With targets, each gets its line on what a
    // move does to the figures, and the treatment is bound to them; without any, the figures serve
    // instead to check what the ear reports.
    if (!targets.empty()) {
        lines.emplace_back("What a move toward each target does to these figures:");
        for (const auto& t : targets) lines.push_back("- " + towardLine(t));
        lines.emplace_back(
            "Every move in the treatment has to be one that moves an asked figure the asked way, or holds "
            "one that "
            "was asked to hold. A move that cannot be explained that way does not belong in it. The ear's "
            "description is colour; these figures are where the track stands on what the user asked for.");
    } else {
        lines.emplace_back(
            "Hold what the ear says against these figures before calling anything a fault. A range the ear "
            "calls "
            "heavy should be this track's loudest or stand near the full mix; a part it calls buried should "
            "arrive "
            "well under the mix; a width complaint should show in the width figure. Where the figures agree "
            "with "
            "the ear, name the fault with its figure. Where they do not, it is an impression of a few bars: "
            "say it "
            "as that.");
    }
    return text::join(lines, "\n");
}

}  // namespace velmora
