/*
 * Exercises the planner that steers a control's raw position until its displayed value meets a
 * target. Most tests go through drive(), which closes the loop: it reads the fake control, hands
 * the reading to nextAction() and applies the returned write until an outcome arrives. The others
 * feed readings by hand to reach the observation budget, raw-only runs and the ends of the integer
 * range. A planner keeps state between calls, so each run gets a new one and feeds it in order.
 */
#include "kernel/ConvergencePlanner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/Text.hpp"

namespace velmora {
namespace {

using Planner = ConvergencePlanner;
using Raw = raw::Raw;
using Reason = Planner::FailureReason;

// A control as the planner meets it: a raw position and what it displays there.
struct FakeControl {
    raw::Range range;
    Raw position = 0;
    // Gives nullopt for a control without a readout; a word such as Off also reaches the planner
    // as no value, because it does not parse.
    std::function<std::optional<std::string>(Raw)> display;
    bool ignoresWrites = false;
};

struct Run {
    Planner::Outcome outcome;
    std::vector<Raw> writes;
};

// Observes before it writes, so the planner judges the starting position first and a finished run
// has one observation more than it has writes. The run records the value asked for, even where the
// control clamps it.
Run drive(Planner& planner, FakeControl& control) {
    Run run;
    // The budget test below ends at observation 41, so 100 rounds are reached only by a planner
    // that does not stop.
    for (int guard = 0; guard < 100; ++guard) {
        auto text = control.display(control.position);
        Planner::Observation obs{control.position, text ? DisplayValue::parse(*text) : std::nullopt};
        auto action = planner.nextAction(obs);
        if (action.finish) {
            run.outcome = *action.finish;
            return run;
        }
        run.writes.push_back(*action.writeRaw);
        if (!control.ignoresWrites) control.position = control.range.clamp(*action.writeRaw);
    }
    ADD_FAILURE() << "the planner never finished";
    return run;
}

std::string decibels(double db) {
    return text::formatFixed(db, 1) + " dB";
}

// -60 dB at raw 0 to +40 dB at raw 1000, 0.1 dB per step.
FakeControl linearFader(Raw start) {
    // Raw 540 shows -60 + 54 = -6.0 dB, the target of several tests below.
    return {{0, 1000}, start, [](Raw r) { return decibels(-60 + 0.1 * static_cast<double>(r)); }};
}

DisplayValue target(const char* text) {
    return *DisplayValue::parse(text);
}

TEST(ConvergencePlannerTest, DisplayAlreadyOnTargetLandsWithoutWriting) {
    auto control = linearFader(540);
    Planner planner(Planner::Mode::adaptive(), target("-6.0 dB"), control.range, 0.2);
    auto run = drive(planner, control);
    EXPECT_TRUE(run.outcome.landed);
    EXPECT_TRUE(run.outcome.displayVerified);
    EXPECT_EQ(run.outcome.iterations, 1);
    EXPECT_EQ(run.outcome.closestRaw, 540);
    EXPECT_TRUE(run.writes.empty());
}

TEST(ConvergencePlannerTest, OffTargetPredictionIsCorrectedFromTheLastTwoReadings) {
    auto control = linearFader(0);
    // The prediction is a constant whatever the target; 500 shows -10.0 dB, 4 dB short of the
    // target, so a correction is needed.
    Planner planner(Planner::Mode::predictive([](double) { return Raw{500}; }), target("-6.0 dB"),
                    control.range, 0.2);
    auto run = drive(planner, control);
    EXPECT_TRUE(run.outcome.landed);
    // The slope between -60 dB at 0 and -10 dB at 500 puts -6 dB at 540.
    EXPECT_EQ(run.writes, (std::vector<Raw>{500, 540}));
}

TEST(ConvergencePlannerTest, PredictiveRunOnAControlThatNeverMovesEndsStuck) {
    auto control = linearFader(100);
    control.ignoresWrites = true;
    Planner planner(Planner::Mode::predictive([](double) { return Raw{540}; }), target("-6.0 dB"),
                    control.range, 0.2);
    auto run = drive(planner, control);
    EXPECT_FALSE(run.outcome.landed);
    // The reading at raw 100 is -50 dB and two writes leave it there; the reason carries the raw
    // position where it stayed.
    EXPECT_EQ(run.outcome.failure, Reason::stuck(100));
    EXPECT_EQ(run.outcome.iterations, 3);
    EXPECT_EQ(run.outcome.closest, (DisplayValue{-50, "dB"}));
}

TEST(ConvergencePlannerTest, TargetBetweenAdjacentRawValuesSnapsToTheCloserReading) {
    // -12 dB falls between raw 10 (-12.5 dB) and raw 11 (-11.4 dB).
    FakeControl control{{0, 100}, 0, [](Raw r) {
                            double d = r <= 10 ? -12.5 - 1.1 * static_cast<double>(10 - r)
                                               : -11.4 + 1.1 * static_cast<double>(r - 11);
                            return decibels(d);
                        }};
    // Neither neighbour is within 0.2: raw 10 is 0.5 dB off and raw 11 is 0.6 dB off. Predicting
    // 11, the worse one, means the run has to look at its neighbour before it can settle on 10.
    Planner planner(Planner::Mode::predictive([](double) { return Raw{11}; }), target("-12 dB"),
                    control.range, 0.2);
    auto run = drive(planner, control);
    EXPECT_TRUE(run.outcome.landed);  // 0.5 dB off, within the loose tolerance of 10 % of 12
    EXPECT_EQ(run.outcome.closest, (DisplayValue{-12.5, "dB"}));
    EXPECT_EQ(run.outcome.closestRaw, 10);
    EXPECT_FALSE(run.outcome.failure);
}

TEST(ConvergencePlannerTest, AdaptiveProbeOfADeadControlDoublesUntilTheLimitThenGivesUp) {
    // The position does follow the writes here and only the readout is frozen, which is why the
    // reason is unresponsive() and not stuck().
    FakeControl control{{0, 99}, 50, [](Raw) { return std::string("0.0 dB"); }};
    Planner planner(Planner::Mode::adaptive(), target("-6 dB"), control.range, 0.2);
    auto run = drive(planner, control);
    EXPECT_EQ(run.outcome.failure, Reason::unresponsive());
    // Steps 5, 10, 20 and 40 around the start, each up then down; 80 would exceed 50.
    EXPECT_EQ(run.writes, (std::vector<Raw>{55, 45, 60, 40, 70, 30, 90, 10}));
    EXPECT_TRUE(run.outcome.displayVerified);  // the best reading is a displayed one
}

TEST(ConvergencePlannerTest, WordReadoutsEndWithTheBestReadingOrUnreadable) {
    {
        FakeControl control{{0, 1000}, 0, [](Raw) { return std::string("Off"); }};
        Planner planner(Planner::Mode::adaptive(), target("-6 dB"), control.range, 0.2);
        auto run = drive(planner, control);
        EXPECT_EQ(run.outcome.failure, Reason::unreadable());
        EXPECT_EQ(run.outcome.iterations, 7);
        // Away from the lower end in twentieths of the span.
        EXPECT_EQ(run.writes, (std::vector<Raw>{50, 100, 150, 200, 250, 300}));
    }
    {
        FakeControl control{
            {0, 1000}, 0, [](Raw r) { return r == 0 ? std::string("-30 dB") : std::string("Off"); }};
        Planner planner(Planner::Mode::adaptive(), target("-6 dB"), control.range, 0.2);
        auto run = drive(planner, control);
        EXPECT_FALSE(run.outcome.landed);
        EXPECT_EQ(run.outcome.failure, Reason::exhausted());
        EXPECT_EQ(run.writes.back(), 0);  // the snap back to the one number seen
        EXPECT_EQ(run.outcome.closest, (DisplayValue{-30, "dB"}));
        EXPECT_EQ(run.outcome.closestRaw, 0);
    }
}

TEST(ConvergencePlannerTest, DisplayInAnotherUnitEndsAtOnce) {
    // A percentage cannot be compared with decibels, so the first reading ends the run before
    // anything is moved.
    FakeControl control{{0, 100}, 10, [](Raw) { return std::string("35 %"); }};
    Planner planner(Planner::Mode::adaptive(), target("-6 dB"), control.range, 0.2);
    auto run = drive(planner, control);
    EXPECT_EQ(run.outcome.failure, Reason::unitMismatch("%"));
    EXPECT_EQ(run.outcome.iterations, 1);
    EXPECT_TRUE(run.writes.empty());
}

TEST(ConvergencePlannerTest, ObservationBudgetEndsWithTheBestReading) {
    Planner planner(Planner::Mode::predictive([](double) { return Raw{1}; }), target("0 dB"), std::nullopt,
                    0.2);
    Planner::Action action = Planner::Action::write(0);
    for (int i = 0; i < 41; ++i) {
        // The raw position is reported as i whatever was written, and the display creeps up from
        // -30 dB by 0.1 each time. It stays far outside the tolerance around 0 dB, so only the
        // budget can end the run.
        action = planner.nextAction({Raw{i}, DisplayValue{-30 + 0.1 * i, "dB"}});
        if (i < 40) {
            ASSERT_TRUE(action.isWrite()) << "observation " << i + 1;
        }
    }
    ASSERT_TRUE(action.finish);
    EXPECT_EQ(action.finish->failure, Reason::exhausted());
    EXPECT_EQ(action.finish->iterations, 41);
    // Raw 40 shows -26.0 dB and is nearer to the target than the -26.1 dB at raw 39, yet it came
    // with the observation that ended the budget and is not weighed.
    EXPECT_EQ(action.finish->closestRaw, 39);  // the last of the 40 readings came closest
}

TEST(ConvergencePlannerTest, RawOnlyLandsWithinOne) {
    // With no display, landing is judged by raw distance: 99 and 101 are one off the wanted 100,
    // 102 is two off.
    for (auto [settlesAt, landed] : {std::pair<Raw, bool>{101, true}, {99, true}, {102, false}}) {
        Planner planner(Planner::Mode::rawOnly(100), std::nullopt, std::nullopt, std::nullopt);
        auto first = planner.nextAction({Raw{0}, std::nullopt});
        ASSERT_EQ(first.writeRaw, 100);
        auto end = planner.nextAction({settlesAt, std::nullopt});
        ASSERT_TRUE(end.finish);
        EXPECT_EQ(end.finish->landed, landed) << settlesAt;
        EXPECT_FALSE(end.finish->displayVerified);
        EXPECT_EQ(end.finish->closestRaw, settlesAt);
        if (!landed) {
            EXPECT_EQ(end.finish->failure, Reason::stuck(settlesAt));
        }
    }
}

TEST(ConvergencePlannerTest, AdaptiveRunsLandOnCurvedAndReversedLaws) {
    struct Case {
        const char* label;
        std::function<double(Raw)> curve;
        const char* target;
        const char* unit;
    };
    // On the hertz curve 2500 Hz lies near raw 699, where one step is about 17 Hz; the slope at
    // the start, about 4 Hz a step at raw 500, would overshoot it. On the reversed law raw 460
    // shows -6 dB and the slope is negative.
    const Case cases[] = {
        {"logarithmic hertz", [](Raw r) { return 20 * std::pow(1000.0, static_cast<double>(r) / 1000); },
         "2500 Hz", "Hz"},
        {"reversed decibels", [](Raw r) { return 40 - 0.1 * static_cast<double>(r); }, "-6 dB", "dB"},
    };
    for (const auto& c : cases) {
        FakeControl control{
            {0, 1000}, 500, [&](Raw r) { return text::formatFixed(c.curve(r), 1) + " " + c.unit; }};
        auto t = target(c.target);
        Planner planner(Planner::Mode::adaptive(), t, control.range, DisplayValue::tolerance(t.unit));
        auto run = drive(planner, control);
        EXPECT_TRUE(run.outcome.landed) << c.label;
        EXPECT_LT(run.outcome.iterations, 20) << c.label;
    }
}

TEST(ConvergencePlannerTest, AnAdaptiveRunFirstProbesFiveUpWhereverTheControlStands) {
    struct Case {
        const char* label;
        FakeControl control;
        const char* target;
        std::vector<Raw> firstWrites;
    };
    // Nine ratios over 0 to 127, and decibels whose lowest stretch reads "Off".
    const auto ratios = [](Raw r) {
        static const double values[] = {1, 1.5, 2, 3, 4, 6, 8, 10, 20};
        // The rounded index splits 0 to 127 into steps of about 16 raw values: raw 5 still shows
        // 1.0:1, and 4.0:1 covers raw 56 to 71.
        return text::formatFixed(values[std::lround(static_cast<double>(r) / 127 * 8)], 1) + ":1";
    };
    // Raw 50 and 100 show Off and 150 shows -45.0 dB, the first number; from there the probe goes
    // to 155.
    const auto worded = [](Raw r) -> std::optional<std::string> {
        if (r <= 120) return std::string("Off");
        return decibels(-60 + 0.1 * static_cast<double>(r));
    };
    const Case cases[] = {
        {"stepped, at the lower end", {{0, 127}, 0, ratios}, "4:1", {5}},
        // Five up is clamped to the top, where nothing moves: the probe turns down.
        {"reversed, at the upper end",
         {{0, 1000}, 1000, [](Raw r) { return decibels(40 - 0.1 * static_cast<double>(1000 - r)); }},
         "-6 dB",
         {1000, 995}},
        // Out of the words by twentieths of the span, then five up from the first number.
        {"worded", {{0, 1000}, 0, worded}, "-6 dB", {50, 100, 150, 155}},
        {"mid travel", linearFader(500), "-6.0 dB", {505}},
    };
    for (const auto& c : cases) {
        // A copy, because drive() moves the control's position and the cases are const.
        auto control = c.control;
        Planner planner(Planner::Mode::adaptive(), target(c.target), control.range, 0.2);
        auto run = drive(planner, control);
        EXPECT_TRUE(run.outcome.landed) << c.label;
        ASSERT_GE(run.writes.size(), c.firstWrites.size()) << c.label;
        EXPECT_EQ(std::vector<Raw>(run.writes.begin(), run.writes.begin() + c.firstWrites.size()),
                  c.firstWrites)
            << c.label;
    }
}

TEST(ConvergencePlannerTest, ExtremeRawValuesNeverOverflow) {
    // A control that reports positions at the very ends of the integer range.
    const Raw top = std::numeric_limits<Raw>::max();
    // Without a range there are no bounds to clamp to, so the step up from the largest Raw has to
    // saturate by itself.
    Planner planner(Planner::Mode::adaptive(), target("-6 dB"), std::nullopt, 0.2);
    auto first = planner.nextAction({top, DisplayValue{-30, "dB"}});
    ASSERT_TRUE(first.isWrite());
    EXPECT_EQ(*first.writeRaw, top);  // saturated, not wrapped to a negative number
    auto second = planner.nextAction({top, DisplayValue{-30, "dB"}});
    ASSERT_TRUE(second.isWrite());
    // The same reading as before shows that the upward probe did nothing, so the next one turns
    // down by five.
    EXPECT_EQ(*second.writeRaw, top - 5);
}

}  // namespace
}  // namespace velmora
