/*
 * Moves simulated sliders to target values and checks where they end, what the result reports and
 * how many accessibility calls it took. Each test adds sliders to one shared panel, then lets
 * ValueConverger write raw values and read the display text until the reading is close enough to
 * the target or the attempt fails. The raw value is what gets written, while the display decides
 * success, except in convergeRaw, which judges the raw value itself. Expected results are also
 * compared with the slider's own state, so a result cannot claim a landing the control did not
 * make.
 */
#include "kernel/ValueConverger.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/controls/ChannelLaws.hpp"
#include "sim/logic/controls/SimSliderPanel.hpp"

namespace velmora {
namespace {

using sim::SimSlider;
using sim::SliderLaw;
using sim::SliderWrites;

// Spreads 100 dB evenly over the raw range. Over 0 to 1000 a raw step is 0.1 dB, so 540 shows -60
// + 54 = -6.0 dB; over 0 to 10000 a step is 0.01 dB.
SliderLaw decibelLaw(int decimals = 1) {
    return SliderLaw::linear(-60, 40, SliderLaw::fixed(decimals, "dB"));
}

// Logic's main window with a panel of simulated sliders; each test adds the controls it needs.
class ValueConvergerTest : public ::testing::Test {
  protected:
    ValueConvergerTest() {
        panel = std::make_shared<sim::SimSliderPanel>(world.logic, "test", 0, "Controls",
                                                      makeRect(400, 200, 300, 400));
        world.logic.addComponent(panel);
    }

    // Refreshes the application after adding, so that the new slider can be looked up as an
    // element. The returned reference lets a test set lag, granularity or write behaviour; each
    // caller here uses it before adding another slider.
    SimSlider& add(const std::string& id, raw::Range range, SliderLaw law, raw::Raw start) {
        SimSlider s(id, id, sim::raw::Range{range.lower, range.upper}, std::move(law));
        s.value = start;
        auto& added = panel->add(std::move(s));
        world.logic.refresh();
        return added;
    }

    AXElement element(const std::string& id) { return panel->element(id); }

    // Builds a display source that makes its own attribute read on each call. An empty text
    // becomes nullopt, meaning no display, so it is not handed on as a text to parse. The id is
    // captured by value because the lambda is used after this call has returned.
    ValueConverger::ReadDisplay reader(const std::string& id) {
        return [this, id]() -> std::optional<std::string> {
            auto text = ax::string(world.ax, element(id), "AXValueDescription");
            if (text.empty()) return std::nullopt;
            return text;
        };
    }

    // Takes the raw range from the slider itself, so the id must have been added first: the
    // pointer is used unchecked. Without a prediction the converger has to find its way from the
    // readings alone.
    ValueConverger::Result converge(const std::string& id, const std::string& targetText,
                                    ConvergencePlanner::PredictRaw predict = nullptr,
                                    std::optional<std::string> expectedUnit = std::nullopt) {
        auto* s = panel->slider(id);
        return ValueConverger::converge(world.ax, world.clock, element(id), id, targetText, expectedUnit,
                                        raw::Range{s->range.lower, s->range.upper}, std::move(predict),
                                        reader(id));
    }

    // Asks the simulated slider directly, at the current virtual time, instead of going through
    // the accessibility calls under test. With a display lag the answer therefore depends on how
    // much time the converger let pass.
    std::string shown(const std::string& id) { return panel->slider(id)->displayText(world.clock.now()); }

    sim::SimWorld world;
    std::shared_ptr<sim::SimSliderPanel> panel;
};

TEST_F(ValueConvergerTest, LandsOnSlidersOfEveryLaw) {
    add("fader", {0, 1000}, decibelLaw(), 100);
    add("frequency", {0, 1000}, SliderLaw::logarithmic(20, 20000, SliderLaw::hertz()), 100);
    add("ratio", {0, 127}, SliderLaw::steps({1, 1.5, 2, 3, 4, 6, 8, 10, 20}, SliderLaw::ratio()), 0);
    add("reversed", {0, 1000}, decibelLaw().reversed(), 100);
    add("worded", {0, 1000}, decibelLaw().withWord(0, 120, "Off"), 0);
    add("coarse", {0, 1000}, decibelLaw().quantized(41), 900);
    struct Case {
        const char* slider;
        const char* target;
        const char* expectedDisplay;
    };
    // Targets and displays may differ in spelling, as "4:1" and "4.0:1" or "2.5 kHz" and "2.50
    // kHz" do, so landing has to compare parsed values. The frequency spans three decades over
    // 1000 steps: 2.5 kHz is 125 times 20 Hz, and log10(125) / 3 × 1000 is about raw 699.
    const Case cases[] = {
        {"fader", "-6.0 dB", "-6.0 dB"},  {"frequency", "2.5 kHz", "2.50 kHz"},
        {"ratio", "4:1", "4.0:1"},        {"reversed", "-6.0 dB", "-6.0 dB"},
        {"worded", "-6.0 dB", "-6.0 dB"}, {"coarse", "-7.5 dB", "-7.5 dB"},
    };
    for (const auto& c : cases) {
        auto result = converge(c.slider, c.target);
        EXPECT_TRUE(result.landed) << c.slider << ": " << (result.error ? result.error->message() : "");
        EXPECT_TRUE(result.displayVerified) << c.slider;
        EXPECT_FALSE(result.error) << c.slider;
        EXPECT_EQ(result.afterDisplay, c.expectedDisplay) << c.slider;
        EXPECT_EQ(shown(c.slider), c.expectedDisplay) << c.slider;
        // The reported raw value must be where the control really is, not merely the last value
        // that was asked for.
        EXPECT_EQ(result.afterRaw, panel->slider(c.slider)->value) << c.slider;
    }
}

// Controls that can show only a few values, the nearest exactly the tolerance from the target: a
// display already there is not written, and a control moved from one end lands there, by the
// ordinary tolerance or, between two adjacent raw values, by the loose one (a tenth of the target).
TEST_F(ValueConvergerTest, AReadingExactlyTheToleranceFromTheTargetLands) {
    struct Case {
        const char* id;
        std::vector<double> values;
        SliderLaw::Format format;
        const char* target;
        raw::Raw start;
        const char* landedOn;  // nothing: does not land
    };
    // Four values over raw 0 to 3 make each raw value show one entry. For "fader", -6.2 is 0.2
    // from -6.0, but in binary floating point the difference comes out slightly above 0.2, so the
    // limit needs some slack. "snap" is 0.2 off, a tenth of 2.0, and "loose" is 0.7 off, a tenth
    // of 7. The last two rows miss these limits: 2.3 is 0.3 away, and -7.8 and -6.1 are 0.8 and
    // 0.9 away.
    const Case cases[] = {
        {"fader", {-20, -12, -6.2, -2}, SliderLaw::fixed(1, "dB"), "-6.0 dB", 2, "-6.2 dB"},
        {"above", {-20, -12, -5.8, -2}, SliderLaw::fixed(1, "dB"), "-6.0 dB", 2, "-5.8 dB"},
        {"ratio", {1, 2, 3.1, 6}, SliderLaw::ratio(), "3.0:1", 2, "3.1:1"},
        {"pitch", {-1, 0, 2.1, 4}, SliderLaw::fixed(1, "st"), "2.0 st", 2, "2.1 st"},
        {"snap", {-1, 0, 2.2, 4}, SliderLaw::fixed(1, "st"), "2.0 st", 0, "2.2 st"},
        {"loose", {-20, -7.7, -6.2, 0}, SliderLaw::fixed(1, "dB"), "-7 dB", 0, "-7.7 dB"},
        {"pastSnap", {-1, 0, 2.3, 4}, SliderLaw::fixed(1, "st"), "2.0 st", 0, nullptr},
        {"pastLoose", {-20, -7.8, -6.1, 0}, SliderLaw::fixed(1, "dB"), "-7 dB", 0, nullptr},
    };
    for (const auto& c : cases) {
        add(c.id, {0, 3}, SliderLaw::steps(c.values, c.format), c.start);
        const auto writesBefore = world.ax.counters().attributeWrites;
        auto result = converge(c.id, c.target);
        EXPECT_EQ(result.landed, c.landedOn != nullptr) << c.id << " shows " << shown(c.id);
        if (c.landedOn) {
            EXPECT_EQ(result.afterDisplay, c.landedOn) << c.id;
            EXPECT_EQ(shown(c.id), c.landedOn) << c.id;
        }
        // The rows that start at raw 2 already show an acceptable value; those that start at 0
        // have to be moved. The counter runs on across the rows, so it is compared with its value
        // before the call.
        if (c.start != 0) {
            EXPECT_EQ(world.ax.counters().attributeWrites, writesBefore) << c.id << ": already there";
        }
    }
}

TEST_F(ValueConvergerTest, DisplayReadWithTheRawValueGivesTheReadersOutcomesInFewerRoundTrips) {
    struct Case {
        const char* id;
        raw::Range range;
        SliderLaw law;
        raw::Raw start;
        const char* target;
        bool predictive;
        int lagMs;
        SliderWrites writes;
    };
    const Case cases[] = {
        {"fader", {0, 1000}, decibelLaw(), 100, "-6.0 dB", false, 0, SliderWrites::Accept},
        {"predicted", {0, 1000}, decibelLaw(), 100, "-6.0 dB", true, 0, SliderWrites::Accept},
        {"frequency",
         {0, 1000},
         SliderLaw::logarithmic(20, 20000, SliderLaw::hertz()),
         100,
         "2.5 kHz",
         false,
         0,
         SliderWrites::Accept},
        {"ratio",
         {0, 127},
         SliderLaw::steps({1, 1.5, 2, 3, 4, 6, 8, 10, 20}, SliderLaw::ratio()),
         0,
         "4:1",
         false,
         0,
         SliderWrites::Accept},
        {"worded",
         {0, 1000},
         decibelLaw().withWord(0, 120, "Off"),
         0,
         "-6.0 dB",
         false,
         0,
         SliderWrites::Accept},
        {"wide", {0, 10000}, decibelLaw(1), 0, "-6.05 dB", false, 0, SliderWrites::Accept},
        {"lagging", {0, 1000}, decibelLaw(), 100, "-6.0 dB", false, 30, SliderWrites::Accept},
        {"twice", {0, 1000}, decibelLaw(), 100, "-6.0 dB", true, 0, SliderWrites::SecondWrite},
        {"dead", {0, 99}, decibelLaw(2), 50, "-6.0 dB", false, 0, SliderWrites::Ignore},
        {"unreachable", {0, 1000}, decibelLaw(), 500, "-80 dB", false, 0, SliderWrites::Accept},
    };
    // Flattens the fields of a result into one string, with "-" for an absent optional, so that
    // two runs can be compared at once and a mismatch prints in full.
    auto outcome = [](const ValueConverger::Result& r) {
        return std::to_string(r.landed) + std::to_string(r.displayVerified) + "|" +
               r.beforeDisplay.value_or("-") + "|" + r.afterDisplay.value_or("-") + "|" +
               (r.afterRaw ? std::to_string(*r.afterRaw) : "-") + "|" + std::to_string(r.iterations) + "|" +
               (r.error ? r.error->message() : "");
    };
    for (const auto& c : cases) {
        std::string results[2];
        std::uint64_t calls[2];
        // Runs each case on two new sliders with equal settings, since the first run leaves its
        // slider moved. Index 0 reads the display through a separate reader, index 1 names the
        // attribute so that it can be fetched along with the raw value.
        for (int onControl = 0; onControl < 2; ++onControl) {
            std::string id = std::string(c.id) + (onControl ? "/attribute" : "/reader");
            auto& s = add(id, c.range, c.law, c.start);
            s.displayLag = std::chrono::milliseconds(c.lagMs);
            s.writes = c.writes;
            ConvergencePlanner::PredictRaw predict;
            // The inverse of decibelLaw over 0 to 1000: -6.0 dB gives (-6 + 60) × 10 = 540.
            if (c.predictive) predict = [](double db) { return *raw::rounded((db + 60) * 10); };
            auto display = onControl ? ValueConverger::DisplaySource::ofAttribute("AXValueDescription")
                                     : ValueConverger::DisplaySource::ofReader(reader(id));
            world.ax.resetCounters();
            // Both runs pass the same name "s", although their ids differ, so the name cannot make
            // the error messages differ.
            auto r = ValueConverger::converge(world.ax, world.clock, element(id), "s", c.target, std::nullopt,
                                              c.range, predict, display);
            calls[onControl] = world.ax.counters().total();
            results[onControl] = outcome(r);
        }
        EXPECT_EQ(results[1], results[0]) << c.id;
        // The saving must hold in the failing cases too, where the control ignores writes or the
        // target lies below the slider's lowest value.
        EXPECT_LT(calls[1], calls[0]) << c.id;
    }
}

TEST_F(ValueConvergerTest, APredictedWriteThatLandsCostsOneWriteAndTwoReads) {
    add("fader", {0, 1000}, decibelLaw(), 100);
    world.ax.resetCounters();
    auto result = ValueConverger::converge(
        world.ax, world.clock, element("fader"), "fader", "-6.0 dB", std::nullopt, raw::Range{0, 1000},
        [](double db) { return *raw::rounded((db + 60) * 10); },
        ValueConverger::DisplaySource::ofAttribute("AXValueDescription"));
    EXPECT_TRUE(result.landed);
    EXPECT_EQ(result.beforeDisplay, "-50.0 dB");
    EXPECT_EQ(result.afterDisplay, "-6.0 dB");
    EXPECT_EQ(result.afterRaw, 540);
    // The display and the raw value arrive together in one multiple read. The sequence is read,
    // write 540, read, which makes three calls in total; a separate read of either value would
    // show up in the total.
    const auto counters = world.ax.counters();
    EXPECT_EQ(counters.attributeWrites, 1u);
    EXPECT_EQ(counters.multipleReads, 2u) << "before the write, and once it settled";
    EXPECT_EQ(counters.total(), 3u);
}

// The volume writes' call: no prediction, the fader's range, its value description as the display.
TEST_F(ValueConvergerTest, AFaderAtTheTopOfItsTravelComesDownToEveryLevel) {
    add("fader", {0, 255}, sim::channel::faderLaw(), 255);
    std::vector<std::string> missed;
    // Counts in tenths of a decibel, so the loop steps exactly: from +6.0 down to -60.0 dB in
    // steps of 0.5, which gives 133 targets.
    for (int tenths = 60; tenths >= -600; tenths -= 5) {
        // Puts the fader back at the top for each target, so every descent starts from the end of
        // the range, where a probe upwards can change nothing.
        panel->slider("fader")->value = 255;
        const std::string target = text::formatFixed(tenths / 10.0, 1) + " dB";
        auto result = converge("fader", target);
        if (!result.landed) missed.push_back(target + " (ended at " + shown("fader") + ")");
    }
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(missed.empty()) << missed.size() << " missed, first " << missed.front();
}

TEST_F(ValueConvergerTest, FromAnEndOfItsTravelAControlIsProbedAndLands) {
    struct Case {
        const char* id;
        raw::Range range;
        SliderLaw law;
        raw::Raw start;
        const char* target;
        const char* shows;
        int iterations;
    };
    // In the reversed row a raw step is 72 / 127, about 0.57 dB. Raw 5 is 9.17 dB but shows 9, so
    // the two readings suggest a fall of 0.6 dB per step. That slope puts -13 dB near raw 42,
    // where the display would round to -12, so whole decibels call for a further correction. An
    // iteration count of 0 means the row does not check the count.
    const Case cases[] = {
        // Five up from the top changes nothing; five down shows which way the display goes.
        {"fader at the top", {0, 255}, sim::channel::faderLaw(), 255, "-30.0 dB", "-30.1 dB", 0},
        // Whole decibels falling from +12 at raw 0: five up, then the slope of the two readings.
        {"reversed, whole decibels",
         {0, 127},
         SliderLaw::linear(-60, 12, SliderLaw::fixed(0, "dB")).reversed(),
         0,
         "-13 dB",
         "-13 dB",
         4},
        {"ratio at the lower end",
         {0, 127},
         SliderLaw::steps({1, 1.5, 2, 3, 4, 6, 8, 10, 20}, SliderLaw::ratio()),
         0,
         "4:1",
         "4.0:1",
         0},
        {"out of a word", {0, 1000}, decibelLaw().withWord(0, 120, "Off"), 0, "-6.0 dB", "-6.0 dB", 0},
    };
    for (const auto& c : cases) {
        add(c.id, c.range, c.law, c.start);
        auto result = converge(c.id, c.target);
        EXPECT_TRUE(result.landed) << c.id << ": " << (result.error ? result.error->message() : "");
        EXPECT_EQ(shown(c.id), c.shows) << c.id;
        EXPECT_EQ(result.afterDisplay, c.shows) << c.id;
        if (c.iterations > 0) {
            EXPECT_EQ(result.iterations, c.iterations) << c.id;
        }
    }
}

TEST_F(ValueConvergerTest, AnUnreadableDisplayAttributeIsNoDisplay) {
    add("fader", {0, 1000}, decibelLaw(), 100);
    world.ax.resetCounters();
    // The prediction of 540 would be right for this slider, yet it must not be written: with no
    // readable display a landing could not be confirmed. The raw value is still reported, as the
    // unchanged 100.
    auto result = ValueConverger::converge(
        world.ax, world.clock, element("fader"), "fader", "-6.0 dB", std::nullopt, raw::Range{0, 1000},
        [](double) { return raw::Raw{540}; }, ValueConverger::DisplaySource::ofAttribute("AXTitle"));
    EXPECT_FALSE(result.landed);
    EXPECT_FALSE(result.beforeDisplay);
    EXPECT_FALSE(result.afterDisplay);
    EXPECT_EQ(result.afterRaw, 100);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(world.ax.counters().attributeWrites, 0u);
}

TEST_F(ValueConvergerTest, DisplayAlreadyOnTargetMakesNoWrite) {
    add("fader", {0, 1000}, decibelLaw(), 540);
    world.ax.resetCounters();
    auto result = converge("fader", "-6.0 dB");
    EXPECT_TRUE(result.landed);
    // Raw 540 already shows -6.0 dB. The reading that discovers this counts as an iteration, so
    // the count is 1 and not 0.
    EXPECT_EQ(result.iterations, 1);
    EXPECT_EQ(world.ax.counters().attributeWrites, 0u);
    EXPECT_EQ(result.beforeDisplay, "-6.0 dB");
    EXPECT_EQ(result.afterDisplay, "-6.0 dB");
}

TEST_F(ValueConvergerTest, UnreadableTargetWritesNothing) {
    add("fader", {0, 1000}, decibelLaw(), 100);
    world.ax.resetCounters();
    auto result = converge("fader", "abc");
    EXPECT_FALSE(result.landed);
    // The target fails to parse before any iteration starts. The display is still read once for
    // the report, but there is no display afterwards and no closest reading, since nothing was
    // compared.
    EXPECT_EQ(result.iterations, 0);
    EXPECT_EQ(world.ax.counters().attributeWrites, 0u);
    EXPECT_EQ(result.beforeDisplay, "-50.0 dB");
    EXPECT_FALSE(result.afterDisplay);
    ASSERT_TRUE(result.error);
    auto* e = result.error->as<LogicAXError::WriteDidNotConverge>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->target, "abc");
    EXPECT_FALSE(e->closest);
}

TEST_F(ValueConvergerTest, BareTargetTakesTheExpectedUnit) {
    add("frequency", {0, 1000}, SliderLaw::logarithmic(20, 20000, SliderLaw::hertz()), 100);
    // The number alone does not say whether hertz or kilohertz is meant; the expected unit makes
    // it 2500 Hz.
    auto result = converge("frequency", "2.5", nullptr, "kHz");
    EXPECT_TRUE(result.landed);
    EXPECT_EQ(result.afterDisplay, "2.50 kHz");
}

TEST_F(ValueConvergerTest, PrecisePassRunsOnlyForWideRawSpans) {
    // 0.01 dB per step on the wide control, 0.1 dB on the narrow one; both predictions land
    // 0.1 dB short, inside the ordinary tolerance (0.2 dB) but outside a tenth of it.
    add("wide", {0, 10000}, decibelLaw(2), 0);
    add("narrow", {0, 1000}, decibelLaw(2), 0);
    // Raw 5410 shows -5.90 dB, 0.15 dB from the target. The precise pass allows 0.02 dB, so it
    // goes on to a closer value; raw 5395 shows -6.05 exactly.
    auto wide = converge("wide", "-6.05 dB", [](double) { return raw::Raw{5410}; });
    EXPECT_TRUE(wide.landed);
    EXPECT_EQ(wide.afterDisplay, "-6.05 dB");  // the precise pass corrected the prediction
    // Raw 541 shows the same -5.90 dB, but here the ordinary 0.2 dB accepts it. A precise pass
    // could not succeed on this control: its nearest positions, -6.1 and -6.0, are both 0.05 dB
    // away.
    auto narrow = converge("narrow", "-6.05 dB", [](double) { return raw::Raw{541}; });
    EXPECT_TRUE(narrow.landed);
    EXPECT_EQ(narrow.afterDisplay, "-5.90 dB");  // accepted by the only pass
}

TEST_F(ValueConvergerTest, FailedPrecisePassIsFollowedByTheMainPass) {
    // One decimal on the display: the precise pass (tolerance 0.02 dB) cannot see -6.05.
    add("wide", {0, 10000}, decibelLaw(1), 0);
    // A display with one decimal can say -6.0 or -6.1, each 0.05 dB from the target. That is too
    // far for the precise pass but well within the 0.2 dB of the main pass, which starts from
    // wherever the first one stopped.
    auto result = converge("wide", "-6.05 dB");
    EXPECT_TRUE(result.landed);
    ASSERT_TRUE(result.beforeDisplay);
    EXPECT_NE(*result.beforeDisplay, "-60.0 dB");  // read where the precise pass left the control
    EXPECT_NEAR(DisplayValue::parse(*result.afterDisplay)->number, -6.05, 0.2);
}

TEST_F(ValueConvergerTest, LaggingDisplayIsWaitedFor) {
    auto& s = add("fader", {0, 1000}, decibelLaw(), 100);
    // For 30 ms after a write the display still shows the old text. Judging that text as the
    // result of the new raw value would give a wrong slope, so the converger has to let the
    // display catch up.
    s.displayLag = std::chrono::milliseconds(30);
    auto result = converge("fader", "-6.0 dB");
    EXPECT_TRUE(result.landed);
    EXPECT_EQ(shown("fader"), "-6.0 dB");
}

TEST_F(ValueConvergerTest, ControlsThatRefuseOrIgnoreWritesNeverReportSuccess) {
    struct Case {
        SliderWrites writes;
        bool predictive;
    };
    const Case cases[] = {{SliderWrites::Ignore, true},
                          {SliderWrites::Ignore, false},
                          {SliderWrites::Refuse, true},
                          {SliderWrites::Refuse, false}};
    int n = 0;
    for (const auto& c : cases) {
        // Earlier sliders stay on the panel, so each case needs an id of its own.
        std::string id = "dead" + std::to_string(n++);
        add(id, {0, 99}, decibelLaw(2), 50).writes = c.writes;
        auto result =
            converge(id, "-6.0 dB",
                     c.predictive ? [](double) { return raw::Raw{54}; } : ConvergencePlanner::PredictRaw());
        // The only reading is about 3.5 dB from the target, outside even the loose tolerance of
        // 0.6 dB. Ignored and refused writes must end alike: success rests on what is read back,
        // not on the write call's answer.
        EXPECT_FALSE(result.landed) << id;
        ASSERT_TRUE(result.error) << id;
        auto* e = result.error->as<LogicAXError::WriteDidNotConverge>();
        ASSERT_TRUE(e) << id;
        EXPECT_EQ(e->closest, "-9.49 dB") << id;  // the one reading there was (-60 + 50/99 × 100)
        // A predictive pass sees the raw value stuck after three readings; an adaptive one probes
        // with steps 5 to 40 before calling the control unresponsive.
        EXPECT_EQ(result.iterations, c.predictive ? 3 : 9) << id;
        EXPECT_EQ(panel->slider(id)->value, 50) << id;
    }
}

TEST_F(ValueConvergerTest, SettleWriteGivesUpAfterSixEqualReads) {
    add("dead", {0, 99}, decibelLaw(), 50).writes = SliderWrites::Ignore;
    world.ax.resetCounters();
    auto settled = ValueConverger::settleWrite(world.ax, world.clock, element("dead"), 70, 2.5);
    // Giving up returns the value last read, 50, rather than the requested 70, so the caller can
    // see that the write did not take. The write is repeated while the value stays put, and six
    // equal reads bring only five writes.
    EXPECT_EQ(settled, 50);
    EXPECT_EQ(world.ax.readsOf("AXValue"), 6u);
    EXPECT_EQ(world.ax.counters().attributeWrites, 5u);
}

TEST_F(ValueConvergerTest, RawConvergenceLandsWithinOne) {
    // Controls whose positions lie on a grid: 100 settles at 101 on one, at 102 on the other.
    add("grid3", {2, 200}, decibelLaw(), 2).granularity = 3;
    // With a step of 6 from 0, the positions around 100 are 96 and 102, so the nearest is 2 away
    // and one too far.
    add("grid6", {0, 200}, decibelLaw(), 0).granularity = 6;
    add("twice", {0, 200}, decibelLaw(), 0).writes = SliderWrites::SecondWrite;
    auto near = ValueConverger::convergeRaw(world.ax, world.clock, element("grid3"), "grid3", 100);
    EXPECT_TRUE(near.landed);
    EXPECT_EQ(near.afterRaw, 101);
    EXPECT_EQ(near.iterations, 1);
    // A raw convergence reads no display text, so it can land without the display being verified.
    EXPECT_FALSE(near.displayVerified);
    auto far = ValueConverger::convergeRaw(world.ax, world.clock, element("grid6"), "grid6", 100);
    EXPECT_FALSE(far.landed);
    ASSERT_TRUE(far.error);
    auto* e = far.error->as<LogicAXError::WriteDidNotConverge>();
    ASSERT_TRUE(e);
    // Raw targets and readings carry the prefix "raw" in the error, which sets them apart from
    // display values.
    EXPECT_EQ(e->target, "raw 100");
    EXPECT_EQ(e->closest, "raw 102");
    auto twice = ValueConverger::convergeRaw(world.ax, world.clock, element("twice"), "twice", 150);
    EXPECT_TRUE(twice.landed);  // the settle step writes again until it sticks
}

// Any 64-bit raw target is written: one beyond 2^53 lands on a control that holds it, and the
// largest one is offered to a control that refuses it and reported with where the control stayed.
TEST_F(ValueConvergerTest, EverySixtyFourBitRawTargetIsWritten) {
    // The range reaches 2 × 10^16, so the target of 10^16 is a position this control can take. It
    // lies past 2^53, about 9.007 × 10^15, above which a double no longer represents every
    // integer.
    add("wide", {0, 20000000000000000}, decibelLaw(), 0);
    auto wide =
        ValueConverger::convergeRaw(world.ax, world.clock, element("wide"), "wide", 10000000000000000);
    EXPECT_TRUE(wide.landed);
    EXPECT_EQ(wide.afterRaw, 10000000000000000);
    EXPECT_EQ(panel->slider("wide")->value, 10000000000000000);

    add("fader", {0, 1000}, decibelLaw(), 10);
    world.ax.resetCounters();
    auto top = ValueConverger::convergeRaw(world.ax, world.clock, element("fader"), "fader",
                                           std::numeric_limits<raw::Raw>::max());
    // A target far outside the slider's range is still sent to the control; convergeRaw takes no
    // range and leaves the refusal to the control.
    EXPECT_GT(world.ax.counters().attributeWrites, 0u);
    EXPECT_FALSE(top.landed);
    EXPECT_EQ(panel->slider("fader")->value, 10) << "this control refuses a number so large";
    ASSERT_TRUE(top.error);
    auto* e = top.error->as<LogicAXError::WriteDidNotConverge>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->closest, "raw 10");
}

// Pins the number style used in error texts: whole numbers drop their decimals, others get two,
// and ":1" follows the number without a space. One million is whole but still prints with two
// decimals, so the short form does not extend to numbers that large. Without a unit the number
// stands alone.
TEST(ValueConvergerFormatTest, FormatsReadingsForMessages) {
    struct Case {
        DisplayValue value;
        const char* expected;
    };
    const Case cases[] = {
        {{-6.0, "dB"}, "-6 dB"}, {{-6.25, "dB"}, "-6.25 dB"},    {{4, ":1"}, "4:1"},
        {{0.25, "%"}, "0.25 %"}, {{1e6, "Hz"}, "1000000.00 Hz"}, {{12, std::nullopt}, "12"},
    };
    for (const auto& c : cases) EXPECT_EQ(ValueConverger::format(c.value), c.expected);
}

}  // namespace
}  // namespace velmora
