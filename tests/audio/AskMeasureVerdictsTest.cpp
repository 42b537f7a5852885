/*
 * Checks how AskMeasure turns a measured change into a verdict on each target, and into the lines
 * that report it. outcome() takes one target and up to four optional inputs: the change on the
 * track, the change in the full mix, and the readings before and after. Range targets are judged
 * from the band changes. Level, width and punch are judged from the two readings, with level
 * falling back to the track's own change. verdictLines() words the verdicts under a heading and
 * adds a closing instruction when a target was missed.
 */
#include <gtest/gtest.h>

#include "audio/AskMeasure.hpp"

namespace velmora {
namespace {

using Q = AskTarget::Quality;
using D = AskTarget::Direction;
using Outcome = AskMeasure::Outcome;
using Result = ChangeMeasure::Result;

// A target finds its bands by label, not by position, so the labels must match the range names
// exactly. A mistyped one would make the target read as not measured.
Result bands(std::vector<Result::Band> b, double levelDb = 0) {
    Result r;
    r.bands = std::move(b);
    r.levelDb = levelDb;
    r.seconds = 8;
    return r;
}

// The order is level under the mix, width, crest. Passing {} leaves that figure unmeasured, which
// is not the same as zero.
AskMeasure::Reading readingWith(std::optional<double> under, std::optional<double> width,
                                std::optional<double> crest) {
    AskMeasure::Reading r;
    r.levelUnderMixDb = under;
    r.width = width;
    r.crestDb = crest;
    return r;
}

TEST(AskMeasureVerdictsTest, JudgesEachTargetFromTheMeasuredChange) {
    const Result lowBoost = bands({{"sub (under 70 Hz)", 2.4}, {"bass (80 to 200 Hz)", 1.8}});
    const Result presenceTrack = bands({{"upper mids (2 to 4 kHz)", 1.5}});
    const Result presenceMix = bands({{"upper mids (2 to 4 kHz)", -1.2}});
    const Result topSmall = bands({{"highs (5 to 10 kHz)", 0.8}});
    // Used as a mix result with no top band in it, so the verdict on top end has to come from the
    // track.
    const Result noTop = bands({{"mids (630 Hz to 1.6 kHz)", 4}});
    struct Case {
        const char* name;
        AskTarget target;
        // An empty optional means no measurement at all, while a result may also exist without the
        // wanted band. The table has both for mids, and both end as notMeasured.
        std::optional<Result> track, mix;
        std::optional<AskMeasure::Reading> before, after;
        Outcome outcome;
        // Stays empty in each row that expects notMeasured.
        std::string detail;
    };
    // Low end averages its bands: (2.4 + 1.8) / 2 is +2.1. Where track and mix both have the band,
    // the mix decides, so +1.5 against −1.2 goes against MORE. Level readings count dB under the
    // mix, so 12 to 10 is a rise; 12 to 12.5 is too small a change, and 12.5 prints as 12. Without
    // readings the track's own level is used, where 1.4 dB is no move and 1.6 is. Width from 42%
    // to 45% holds and its text carries a caveat, which the move to 50% does without.
    const std::vector<Case> cases{
        {"low end up",
         {Q::lowEnd, D::more},
         lowBoost,
         {},
         {},
         {},
         Outcome::toward,
         "the track +2.1 dB there"},
        {"presence: the mix decides",
         {Q::presence, D::more},
         presenceTrack,
         presenceMix,
         {},
         {},
         Outcome::against,
         "the track +1.5 dB there, the full mix \u22121.2 dB there"},
        {"top too small",
         {Q::top, D::more},
         topSmall,
         noTop,
         {},
         {},
         Outcome::noMove,
         "the track +0.8 dB there"},
        {"only the mix",
         {Q::top, D::less},
         {},
         bands({{"air (over 12 kHz)", -1.1}}),
         {},
         {},
         Outcome::toward,
         "the full mix \u22121.1 dB there"},
        {"mids without results", {Q::mids, D::more}, {}, {}, {}, {}, Outcome::notMeasured, ""},
        {"mids without its band", {Q::mids, D::more}, lowBoost, lowBoost, {}, {}, Outcome::notMeasured, ""},
        {"low mids held",
         {Q::lowMids, D::hold},
         bands({{"low mids (250 to 500 Hz)", 0.9}}),
         {},
         {},
         {},
         Outcome::held,
         "the track +0.9 dB there"},
        {"level closer to the mix",
         {Q::level, D::more},
         {},
         {},
         readingWith(12, {}, {}),
         readingWith(10, {}, {}),
         Outcome::toward,
         "it arrived 12 dB under the full mix before and 10 dB under now"},
        {"level barely moved",
         {Q::level, D::more},
         {},
         {},
         readingWith(12, {}, {}),
         readingWith(12.5, {}, {}),
         Outcome::noMove,
         "it arrived 12 dB under the full mix before and 12 dB under now"},
        {"level from the track",
         {Q::level, D::less},
         bands({}, -1.4),
         {},
         {},
         {},
         Outcome::noMove,
         "the track's own level \u22121.4 dB"},
        {"level from the track, enough",
         {Q::level, D::less},
         bands({}, -1.6),
         {},
         {},
         {},
         Outcome::toward,
         "the track's own level \u22121.6 dB"},
        {"level unmeasured",
         {Q::level, D::hold},
         {},
         {},
         readingWith({}, {}, {}),
         {},
         Outcome::notMeasured,
         ""},
        {"width held",
         {Q::width, D::hold},
         {},
         {},
         readingWith({}, 0.42, {}),
         readingWith({}, 0.45, {}),
         Outcome::held,
         "the width meter read 42% before and 45% now (the meter sits at Velmora's slot on the chain, so a "
         "change "
         "made by a plugin after that slot or on a send does not show in it; when that is where the change "
         "was "
         "made, the user's ears decide)"},
        {"width moved on hold",
         {Q::width, D::hold},
         {},
         {},
         readingWith({}, 0.42, {}),
         readingWith({}, 0.50, {}),
         Outcome::movedOnHold,
         "the width meter read 42% before and 50% now"},
        {"punch less",
         {Q::punch, D::less},
         {},
         {},
         readingWith({}, {}, 14),
         readingWith({}, {}, 12),
         Outcome::toward,
         "peaks stood 14 dB over the average before and 12 dB now"},
        {"punch without a reading after",
         {Q::punch, D::less},
         {},
         {},
         readingWith({}, {}, 14),
         {},
         Outcome::notMeasured,
         ""},
        {"space", {Q::space, D::more}, lowBoost, lowBoost, {}, {}, Outcome::notMeasured, ""},
        {"figures that are not numbers",
         {Q::lowEnd, D::more},
         bands({{"sub (under 70 Hz)", NAN}}),
         {},
         readingWith(NAN, {}, {}),
         readingWith(3, {}, {}),
         Outcome::notMeasured,
         ""},
    };
    // The text is compared as well as the outcome, since a right verdict could still quote the
    // wrong figures. In the last row a NaN band must end as notMeasured: comparisons with NaN are
    // false, so it could otherwise pass for no move.
    for (const auto& c : cases) {
        const auto v = AskMeasure::outcome(c.target, c.track, c.mix, c.before, c.after);
        EXPECT_EQ(v.outcome, c.outcome) << c.name;
        EXPECT_EQ(v.detail, c.detail) << c.name;
    }
}

// Readings whose change is exactly the threshold (in binary each difference comes out just under it)
// count as a move; a change clearly under it does not.
TEST(AskMeasureVerdictsTest, AChangeExactlyOnTheThresholdIsAMove) {
    struct Case {
        Q quality;
        AskMeasure::Reading before, after;
        // MORE depends on the sign of the change and HOLD only on its size, so each row is judged
        // both ways.
        Outcome more, hold;
    };
    // The limits are 0.05 for width, 1 dB for level and 1.5 dB for punch. 0.15 − 0.10 comes out
    // just below 0.05, so a plain >= would miss it and the comparison needs a small tolerance. The
    // near misses cap that tolerance: below 0.001 for width, where 0.149 is a change of 0.049, and
    // below 0.01 dB for the others. Level runs backwards, as 0.4 to 1.4 means further under the
    // mix.
    const Case cases[] = {
        {Q::width, readingWith({}, 0.10, {}), readingWith({}, 0.15, {}), Outcome::toward,
         Outcome::movedOnHold},
        {Q::width, readingWith({}, 0.15, {}), readingWith({}, 0.10, {}), Outcome::against,
         Outcome::movedOnHold},
        {Q::width, readingWith({}, 0.10, {}), readingWith({}, 0.149, {}), Outcome::noMove, Outcome::held},
        {Q::level, readingWith(0.4, {}, {}), readingWith(1.4, {}, {}), Outcome::against,
         Outcome::movedOnHold},
        {Q::level, readingWith(1.4, {}, {}), readingWith(0.4, {}, {}), Outcome::toward, Outcome::movedOnHold},
        {Q::level, readingWith(0.4, {}, {}), readingWith(1.39, {}, {}), Outcome::noMove, Outcome::held},
        {Q::punch, readingWith({}, {}, 2.6), readingWith({}, {}, 4.1), Outcome::toward, Outcome::movedOnHold},
        {Q::punch, readingWith({}, {}, 2.6), readingWith({}, {}, 4.09), Outcome::noMove, Outcome::held},
    };
    for (const auto& c : cases) {
        // No change results are passed, so level cannot fall back to the track's own change and
        // the readings alone decide.
        const auto more = AskMeasure::outcome({c.quality, D::more}, {}, {}, c.before, c.after);
        const auto hold = AskMeasure::outcome({c.quality, D::hold}, {}, {}, c.before, c.after);
        EXPECT_EQ(more.outcome, c.more) << more.detail;
        EXPECT_EQ(hold.outcome, c.hold) << hold.detail;
    }
}

TEST(AskMeasureVerdictsTest, VerdictLinesEndWithTheRightInstruction) {
    // Without targets there is no heading either.
    EXPECT_TRUE(AskMeasure::verdictLines("Keys", {}, {}, {}, {}, {}).empty());

    // There is no air band here, so top end is judged from the highs alone, at +0.2.
    const Result track = bands({{"upper mids (2 to 4 kHz)", -3}, {"highs (5 to 10 kHz)", 0.2}});
    // One target for each case: −3 against MORE, +0.2 as no move, and mids with no band to
    // measure.
    const std::vector<AskTarget> targets{{Q::presence, D::more}, {Q::top, D::more}, {Q::mids, D::less}};
    const auto lines = AskMeasure::verdictLines("Keys", targets, track, {}, {}, {});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "== WHAT THE USER ASKED FOR, AGAINST THE CHANGE (measured) ==");
    EXPECT_EQ(lines[1],
              "- ASKED on Keys: MORE presence (upper mids). Measured since the change: the track \u22123.0 "
              "dB there. "
              "The change moved AGAINST what was asked.");
    EXPECT_EQ(lines[2],
              "- ASKED on Keys: MORE top end (highs and air). Measured since the change: the track +0.2 dB "
              "there. NO "
              "MEASURABLE MOVE on what was asked.");
    EXPECT_EQ(lines[3], "- ASKED on Keys: LESS mids. Not measured here: the user's ears decide this one.");
    // One line went against and another did not move, yet a single instruction follows: the one
    // for against comes first.
    EXPECT_TRUE(lines[4].starts_with("A line above says the change went against"));

    const auto small = AskMeasure::verdictLines("Keys", {{Q::top, D::more}}, track, {}, {}, {});
    ASSERT_EQ(small.size(), 3u);
    EXPECT_TRUE(small[2].starts_with("Where a line says no measurable move"));

    // The same −3 dB that went against MORE is toward LESS. With nothing to correct, the lines end
    // after the verdict.
    const auto fine = AskMeasure::verdictLines("Keys", {{Q::presence, D::less}}, track, {}, {}, {});
    ASSERT_EQ(fine.size(), 2u);
    EXPECT_TRUE(fine[1].ends_with(" The change moved TOWARD what was asked."));
}

}  // namespace
}  // namespace velmora
