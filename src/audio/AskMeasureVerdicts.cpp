/*
 * Judges whether a change moved what the user asked for, and turns each judgement into a line of
 * text. For one target, outcome() picks the figures that suit its quality, writes them into the
 * detail text and reduces them to one signed number e, where positive means more of the quality
 * and 0 means too little to count. fromDirection() then sets the sign of e against the asked
 * direction. verdictLines() does this for each target in order and closes with at most one
 * paragraph of advice. No state is kept between calls.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/AskMeasure.hpp"
#include "base/Difference.hpp"
#include "base/Text.hpp"

namespace velmora {

namespace {

using Quality = AskTarget::Quality;
using Outcome = AskMeasure::Outcome;

// An absent reading counts as not finite, so a caller may dereference the optional once this has
// returned true.
bool finite(const std::optional<double>& v) {
    return v && std::isfinite(*v);
}

// The mean change over the result's bands that belong to the quality's ranges; nothing when no band
// does. Figures that are not numbers are left out, so they never reach a verdict.
std::optional<double> meanDelta(const std::optional<ChangeMeasure::Result>& result, Quality quality) {
    if (!result) return std::nullopt;
    double sum = 0;
    int count = 0;
    // Bands are matched to ranges by label text, so a band whose name differs from the
    // FrequencyRange label is not counted. For top, which covers two ranges, bands at +3 and +1 dB
    // give +2; with only the first present the result is +3.
    for (std::size_t r : AskTarget::ranges(quality)) {
        const std::string_view label = FrequencyRange::all()[r].label;
        for (const auto& band : result->bands) {
            if (band.name == label && std::isfinite(band.deltaDb)) {
                sum += band.deltaDb;
                ++count;
            }
        }
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

// Keeps the sign of a figure that reaches the threshold and flattens a smaller one to exactly 0,
// which fromDirection() reads as no move: with 1.5, -1.6 stays -1.6 and 1.4 becomes 0.
double atLeast(double value, double threshold) {
    return std::abs(value) >= threshold ? value : 0.0;
}

// The change a - b between two readings when it is at least the threshold either way (exactly on
// it counts), else 0.
double changeOfAtLeast(double a, double b, double threshold) {
    return difference::atLeast(a, b, threshold) ? a - b : 0.0;
}

// The thresholds are already applied to e, so a plain comparison with 0 is enough here, and under
// hold a move either way counts as movedOnHold.
Outcome fromDirection(AskTarget::Direction direction, double e) {
    switch (direction) {
        case AskTarget::Direction::more:
            return e > 0 ? Outcome::toward : e < 0 ? Outcome::against : Outcome::noMove;
        case AskTarget::Direction::less:
            return e > 0 ? Outcome::against : e < 0 ? Outcome::toward : Outcome::noMove;
        case AskTarget::Direction::hold:
            return e == 0 ? Outcome::held : Outcome::movedOnHold;
    }
    return Outcome::notMeasured;
}

std::string_view ending(Outcome outcome) {
    switch (outcome) {
        case Outcome::toward:
            return " The change moved TOWARD what was asked.";
        case Outcome::against:
            return " The change moved AGAINST what was asked.";
        case Outcome::noMove:
            return " NO MEASURABLE MOVE on what was asked.";
        case Outcome::held:
            return " Held, as asked.";
        case Outcome::movedOnHold:
            return " It MOVED, and it was asked to stay where it was.";
        case Outcome::notMeasured:
            break;
    }
    return " Not measured here: the user's ears decide this one.";
}

}  // namespace

AskMeasure::Verdict AskMeasure::outcome(const AskTarget& target,
                                        const std::optional<ChangeMeasure::Result>& track,
                                        const std::optional<ChangeMeasure::Result>& mix,
                                        const std::optional<Reading>& before,
                                        const std::optional<Reading>& after) {
    // The early returns below hand v back without detail text and without passing through
    // fromDirection().
    Verdict v;
    double e = 0;
    switch (target.quality) {
        case Quality::lowEnd:
        case Quality::lowMids:
        case Quality::mids:
        case Quality::presence:
        case Quality::top: {
            const auto own = meanDelta(track, target.quality);
            const auto whole = meanDelta(mix, target.quality);
            std::vector<std::string> parts;
            if (own) parts.push_back("the track " + ChangeMeasure::signedDb(*own) + " dB there");
            if (whole) parts.push_back("the full mix " + ChangeMeasure::signedDb(*whole) + " dB there");
            if (!own && !whole) return v;
            v.detail = text::join(parts, ", ");
            // The track's own change decides from 2 dB up. Below that a mix change of 1 dB or more
            // takes over, even with the opposite sign, and failing that the track counts from 1
            // dB: track +1.5 with mix -1.2 gives -1.2, track +1.5 with mix +0.4 gives +1.5, track
            // +0.8 with mix +0.4 gives 0.
            if (own && std::abs(*own) >= 2) {
                e = *own;
            } else if (own && whole && std::abs(*whole) >= 1) {
                e = *whole;
            } else if (own) {
                e = atLeast(*own, 1);
            } else {
                e = atLeast(*whole, 1);
            }
            break;
        }
        case Quality::level:
            if (before && after && finite(before->levelUnderMixDb) && finite(after->levelUnderMixDb)) {
                v.detail =
                    fmt::format("it arrived {:.0f} dB under the full mix before and {:.0f} dB under now",
                                *before->levelUnderMixDb, *after->levelUnderMixDb);
                // Before minus after, the reverse of width and punch, because fewer dB under the
                // mix means louder: 12 before and 9 now gives +3, a move toward more. The text
                // rounds but e does not, so 12.6 to 12.4 prints as 13 and 12 and still counts as
                // no move.
                e = changeOfAtLeast(*before->levelUnderMixDb, *after->levelUnderMixDb, 1);
            } else if (!track || !std::isfinite(track->levelDb)) {
                return v;
            } else {
                v.detail = "the track's own level " + ChangeMeasure::signedDb(track->levelDb) + " dB";
                e = atLeast(track->levelDb, 1.5);
            }
            break;
        case Quality::width: {
            if (!before || !after || !finite(before->width) || !finite(after->width)) return v;
            v.detail = fmt::format("the width meter read {:.0f}% before and {:.0f}% now",
                                   *before->width * 100, *after->width * 100);
            // Widths are fractions, so the threshold is 5 percentage points: 0.40 to 0.48 gives
            // +8, 0.40 to 0.43 gives 0.
            e = changeOfAtLeast(*after->width * 100, *before->width * 100, 5);
            if (e == 0) {
                v.detail +=
                    " (the meter sits at Velmora's slot on the chain, so a change made by a plugin after "
                    "that slot or "
                    "on a send does not show in it; when that is where the change was made, the user's ears "
                    "decide)";
            }
            break;
        }
        case Quality::punch:
            if (!before || !after || !finite(before->crestDb) || !finite(after->crestDb)) return v;
            v.detail = fmt::format("peaks stood {:.0f} dB over the average before and {:.0f} dB now",
                                   *before->crestDb, *after->crestDb);
            e = changeOfAtLeast(*after->crestDb, *before->crestDb, 1.5);
            break;
        case Quality::space:
            return v;
    }
    v.outcome = fromDirection(target.direction, e);
    return v;
}

std::vector<std::string> AskMeasure::verdictLines(std::string_view trackName,
                                                  const std::vector<AskTarget>& targets,
                                                  const std::optional<ChangeMeasure::Result>& track,
                                                  const std::optional<ChangeMeasure::Result>& mix,
                                                  const std::optional<Reading>& before,
                                                  const std::optional<Reading>& after) {
    std::vector<std::string> lines;
    if (targets.empty()) return lines;
    lines.emplace_back("== WHAT THE USER ASKED FOR, AGAINST THE CHANGE (measured) ==");
    bool wentAgainst = false;
    bool noMove = false;
    for (const auto& target : targets) {
        const Verdict v = outcome(target, track, mix, before, after);
        std::string line = "- ASKED on " + std::string(trackName) + ": " + target.phrase() + ".";
        if (!v.detail.empty() && v.outcome != Outcome::notMeasured) {
            line += " Measured since the change: " + v.detail + ".";
        }
        line += ending(v.outcome);
        wentAgainst = wentAgainst || v.outcome == Outcome::against || v.outcome == Outcome::movedOnHold;
        // Found by searching for the words ending() adds for noMove, so both texts must change
        // together; it must also run before the line is moved into the list.
        noMove = noMove || text::contains(line, "NO MEASURABLE MOVE");
        lines.push_back(std::move(line));
    }
    // Going against wins over no move: with one target of each kind only the first paragraph is
    // added, while toward, held and notMeasured add none.
    if (wentAgainst) {
        lines.emplace_back(
            "A line above says the change went against what the user asked for. First hold it against the "
            "moves "
            "that were made. When they account for it (a cut where more was asked, gain taken off, a send "
            "muted), "
            "say so plainly and first, in the user's words, then put it right with a move that takes the "
            "measured "
            "figure the asked way; do not describe the change as having done what was asked. When they do "
            "not "
            "account for it (a range none of them touches, a level shift larger than the gain they add up "
            "to), the "
            "two passes may simply differ: say what you measured, that the moves you made should not have "
            "done "
            "that, and ask what the user hears before correcting anything.");
    } else if (noMove) {
        lines.emplace_back(
            "Where a line says no measurable move, do not claim the change did what was asked: say it was "
            "too small "
            "to measure and offer to go further.");
    }
    return lines;
}

}  // namespace velmora
