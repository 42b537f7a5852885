/*
 * Moves a control by writing raw values over accessibility until its display, or the raw value
 * itself, matches a target. `converge` parses the target, chooses a tolerance and calls `runPass`,
 * whose loop shows the planner the current raw value and display, writes the raw value it asks
 * for, lets the control settle and looks again. `convergeRaw` needs no planner and settles once on
 * a known raw value. Within one call the steps share a `ControlProbe`, whose stored readings are
 * dropped by each pause and write, so new code must wait or write through the probe to avoid stale
 * values.
 */
#include "kernel/ValueConverger.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"

namespace velmora {

namespace {

// Seconds allowed for one settle step, not for a whole convergence.
constexpr double kSettleDeadline = 2.5;
constexpr int kMaxIterations = 40;
// Counted by `runPass` itself, apart from the iteration limit handed to the planner: a planner
// that keeps asking for writes is cut off after 64 and the pass reports a timeout.
constexpr int kMaxWrites = 64;

long long millisecondsSince(Clock& clock, Clock::TimePoint start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

// The target number as plain decimal text, for re-reading it with an expected unit.
std::string plainNumber(double n) {
    if (std::isinf(n)) return n < 0 ? "-inf" : "inf";
    // Fixed notation keeps an exponent out of the text: 0.00001 becomes "0.000010".
    return fmt::format("{:f}", n);
}

constexpr double kSettlePoll = 0.002;
constexpr double kFollowWindow = 0.04;
constexpr double kFirstFollowPoll = 0.005;

// The reads of one control during a write, each round trip made only when needed: what was read
// since the last pause or write still holds, so it is taken as read. With the display on the
// control itself, one multiple-attribute request reads the raw value and the display together.
class ControlProbe {
  public:
    using Raw = raw::Raw;

    // Keeps references and a pointer, not copies, so the backend, clock, element and display
    // source must outlive the probe. `display` may be null when only raw values matter.
    ControlProbe(AXBackend& ax, Clock& clock, const AXElement& element,
                 const ValueConverger::DisplaySource* display)
        : ax_(ax), clock_(clock), element_(element), display_(display) {}

    std::optional<Raw> raw() {
        // A failed read is remembered too: nullopt is returned again, without a new request, until
        // the next pause or write.
        if (rawFresh_) return raw_;
        if (together()) {
            readTogether();
        } else {
            raw_ = ValueConverger::readRaw(ax_, element_);
            rawFresh_ = true;
        }
        return raw_;
    }

    std::optional<std::string> display() {
        if (displayFresh_) return text_;
        if (together()) {
            readTogether();
        } else {
            text_ = display_ && display_->reader ? display_->reader() : std::nullopt;
            displayFresh_ = true;
        }
        return text_;
    }

    // Whether the display was read since the last pause or write.
    bool displayKnown() const { return displayFresh_; }

    void pause(double seconds) {
        clock_.sleepSeconds(seconds);
        forget();
    }

    bool write(Raw value) {
        // Forgotten before the request goes out, so that even a failed write makes the next read
        // go to the control.
        forget();
        return ax_.setAttributeValue(element_, "AXValue", AXValue(static_cast<double>(value))) ==
               AXError::Success;
    }

    Clock& clock() { return clock_; }

  private:
    bool together() const { return display_ && (!display_->attribute.empty() || display_->withValue); }

    void readTogether() {
        // A named attribute wins when both sources are set. When it is empty, `together` has
        // already ensured that `withValue` can be called.
        if (display_->attribute.empty()) {
            auto reading = display_->withValue();
            raw_ = reading.value ? raw::fromValue(*reading.value) : std::nullopt;
            text_ = std::move(reading.display);
        } else {
            auto values = ax::copyAttributes(ax_, element_, {"AXValue", display_->attribute});
            raw_ = values[0] ? raw::fromValue(*values[0]) : std::nullopt;
            text_ = ax::textOf(values[1]);
            // Empty text counts as no display, so the planner is not shown a reading that says
            // nothing.
            if (text_ && text_->empty()) text_.reset();
        }
        rawFresh_ = displayFresh_ = true;
    }

    void forget() { rawFresh_ = displayFresh_ = false; }

    AXBackend& ax_;
    Clock& clock_;
    const AXElement& element_;
    const ValueConverger::DisplaySource* display_;
    std::optional<Raw> raw_;
    std::optional<std::string> text_;
    bool rawFresh_ = false;
    bool displayFresh_ = false;
};

// The settle step with the control's raw value before the write already known (`first`). The first
// read after the write comes after `firstPause` seconds, the later ones at the settle poll.
std::optional<raw::Raw> settleFrom(ControlProbe& probe, raw::Raw value, std::optional<raw::Raw> first,
                                   double deadline, double firstPause = kSettlePoll) {
    Clock& clock = probe.clock();
    // A deadline that is not finite becomes 0, which skips the writes and leaves just the read at
    // the end.
    const auto end = clock.now() + Clock::seconds(std::isfinite(deadline) ? deadline : 0);
    if (clock.now() < end) {
        // An unreadable first value never equals the target, so in that case the write is still
        // tried.
        if (first == value) return first;
        if (!probe.write(value)) return first;
        auto previous = first;
        int unchanged = 0;
        double pause = firstPause;
        while (true) {
            probe.pause(pause);
            pause = kSettlePoll;
            // The pause has already dropped the stored readings, so the read after the loop is a
            // fresh one.
            if (!(clock.now() < end)) break;
            auto now = probe.raw();
            if (!now) return std::nullopt;
            if (*now == value) return value;
            if (now == previous) {
                // With a control stuck at 10 and a target of 50, the first four reads raise the
                // count from 0 to 4 and the fifth returns 10, after five writes in all. A single
                // unchanged read is not enough, as the control may be slow to react.
                if (unchanged == 4) return now;  // the control refuses to move
                ++unchanged;
            } else {
                unchanged = 0;
            }
            // Written again after each read that misses the target, so a control that moves only
            // part of the way per write keeps advancing until the deadline.
            if (!probe.write(value)) return now;
            previous = now;
        }
    }
    return probe.raw();
}

// After a write that moved the control: until the display differs from `before` (or can no longer
// be read while it could), for at most the follow window. A display read together with the settle
// step's last raw value counts as the first look; further looks come at widening intervals, since a
// display that follows at all usually does so at once or after one screen refresh.
void waitForDisplay(ControlProbe& probe, const std::optional<std::string>& before) {
    if (probe.displayKnown() && probe.display() != before) return;
    Clock& clock = probe.clock();
    const auto end = clock.now() + Clock::seconds(kFollowWindow);
    double interval = kFirstFollowPoll;
    while (clock.now() < end) {
        double left = Clock::toSeconds(end - clock.now());
        // Taking the smaller of the two ends the last pause with the window. If reads take no
        // time, the looks come after pauses of 5, 15 and 20 ms, the last cut from 45, which makes
        // 40 ms in all.
        probe.pause(std::min(interval, left));
        if (probe.display() != before) return;
        interval *= 3;
    }
}

// Holds references into the frame of `converge`, so it must not outlive that call. `start` is
// shared by both passes, so the elapsed time of a second pass includes the first.
struct PassSettings {
    ControlProbe& probe;
    const std::string& parameterLabel;
    const std::string& targetValue;
    const DisplayValue& target;
    const std::optional<raw::Range>& rawRange;
    const ConvergencePlanner::PredictRaw& predictRaw;
    Clock::TimePoint start;
};

// Builds a new planner each time, so a second pass inherits only the control's position and the
// probe's readings, not what the first planner had observed.
ValueConverger::Result runPass(const PassSettings& s, double tolerance) {
    using Mode = ConvergencePlanner::Mode;
    ControlProbe& probe = s.probe;
    Clock& clock = probe.clock();
    ConvergencePlanner planner(s.predictRaw ? Mode::predictive(s.predictRaw) : Mode::adaptive(), s.target,
                               s.rawRange, tolerance, kMaxIterations);
    ValueConverger::Result result;
    result.beforeDisplay = probe.display();

    std::optional<ConvergencePlanner::Outcome> outcome;
    int writes = 0;
    while (true) {
        auto text = probe.display();
        ConvergencePlanner::Observation obs;
        // No pause or write lies between the two reads, so the raw value and the display can be
        // treated as one observation.
        obs.raw = probe.raw();
        if (text) obs.display = DisplayValue::parse(*text);
        auto action = planner.nextAction(obs);
        if (action.finish) {
            outcome = std::move(action.finish);
            break;
        }
        // The raw value just observed is the value before this write.
        const auto before = obs.raw;
        ++writes;
        // A word covers a stretch of the travel, so a move from one mostly shows the same word: the
        // first read waits out the follow window, where polling would mostly read the word again.
        const bool fromWord = text && !obs.display;
        // Relies on the planner giving a raw value whenever it does not finish; the optional is
        // dereferenced without a test.
        auto settled = settleFrom(probe, *action.writeRaw, before, kSettleDeadline,
                                  fromWord ? kFollowWindow : kSettlePoll);
        // A control that did not move has no new display to wait for, and after a word the first
        // settle pause has already covered the window.
        if (settled != before && !fromWord) waitForDisplay(probe, text);
        if (writes >= kMaxWrites) break;
    }

    result.afterDisplay = probe.display();
    result.afterRaw = probe.raw();
    result.elapsedMs = millisecondsSince(clock, s.start);
    // No outcome means the loop stopped at the write limit, not that the planner gave up.
    if (!outcome) {
        result.iterations = kMaxWrites;
        result.error = LogicAXError::timedOut("Converging " + s.parameterLabel,
                                              static_cast<double>(result.elapsedMs) / 1000.0);
        return result;
    }
    result.landed = outcome->landed;
    result.displayVerified = outcome->displayVerified;
    result.iterations = outcome->iterations;
    if (!outcome->landed) {
        // Prefers the closest value the planner recorded and falls back to the last display text,
        // which may itself be missing.
        std::optional<std::string> closest =
            outcome->closest ? std::optional(ValueConverger::format(*outcome->closest)) : result.afterDisplay;
        result.error = LogicAXError::writeDidNotConverge(s.parameterLabel, s.targetValue, closest);
    }
    return result;
}

}  // namespace

std::optional<raw::Raw> ValueConverger::readRaw(AXBackend& ax, const AXElement& element) {
    auto r = ax.copyAttributeValue(element, "AXValue");
    if (!r.ok()) return std::nullopt;
    // Only whole numbers count as raw values, so a control that reports 0.5 is treated as
    // unreadable.
    return raw::fromValue(r.value);
}

std::optional<raw::Raw> ValueConverger::settleWrite(AXBackend& ax, Clock& clock, const AXElement& element,
                                                    Raw value, double deadline) {
    ControlProbe probe(ax, clock, element, nullptr);
    // Fixed before the first read, so the time that read takes is charged to the deadline and only
    // the remainder is passed on.
    const auto end = clock.now() + Clock::seconds(std::isfinite(deadline) ? deadline : 0);
    if (!(clock.now() < end)) return probe.raw();
    auto first = probe.raw();
    return settleFrom(probe, value, first, Clock::toSeconds(end - clock.now()));
}

ValueConverger::Result ValueConverger::convergeRaw(AXBackend& ax, Clock& clock, const AXElement& element,
                                                   const std::string& parameterLabel, Raw targetRaw) {
    const auto start = clock.now();
    Result result;
    const std::optional<Raw> settled = settleWrite(ax, clock, element, targetRaw, kSettleDeadline);
    result.elapsedMs = millisecondsSince(clock, start);
    result.afterRaw = settled;
    result.iterations = 1;
    // One raw step of difference is accepted, so a target of 64 lands on 63, 64 or 65. An
    // unreadable control never counts as landed.
    result.landed = settled && raw::distance(*settled, targetRaw) <= 1;
    if (!result.landed) {
        std::optional<std::string> closest;
        if (settled) closest = "raw " + std::to_string(*settled);
        result.error = LogicAXError::writeDidNotConverge(parameterLabel, "raw " + std::to_string(targetRaw),
                                                         std::move(closest));
    }
    return result;
}

ValueConverger::Result ValueConverger::converge(AXBackend& ax, Clock& clock, const AXElement& element,
                                                const std::string& parameterLabel,
                                                const std::string& targetValue,
                                                const std::optional<std::string>& expectedUnit,
                                                std::optional<raw::Range> rawRange,
                                                ConvergencePlanner::PredictRaw predictRaw,
                                                const ReadDisplay& readDisplay) {
    // The temporary display source lives until the inner call returns, which is as long as its
    // probe points to it.
    return converge(ax, clock, element, parameterLabel, targetValue, expectedUnit, rawRange,
                    std::move(predictRaw), DisplaySource::ofReader(readDisplay));
}

ValueConverger::Result ValueConverger::converge(AXBackend& ax, Clock& clock, const AXElement& element,
                                                const std::string& parameterLabel,
                                                const std::string& targetValue,
                                                const std::optional<std::string>& expectedUnit,
                                                std::optional<raw::Range> rawRange,
                                                ConvergencePlanner::PredictRaw predictRaw,
                                                const DisplaySource& display) {
    const auto start = clock.now();
    ControlProbe probe(ax, clock, element, &display);
    auto target = DisplayValue::parse(targetValue);
    // A target that cannot be parsed ends here, before any write, so the control keeps its
    // position.
    if (!target) {
        Result result;
        result.beforeDisplay = probe.display();
        result.elapsedMs = millisecondsSince(clock, start);
        result.error = LogicAXError::writeDidNotConverge(parameterLabel, targetValue, std::nullopt);
        return result;
    }
    // A bare "3" with expected unit "dB" is parsed again as "3.000000 dB". A unit in the target
    // itself takes precedence, and if the second parse fails the bare number stays.
    if (!target->unit && expectedUnit)
        if (auto withUnit = DisplayValue::parse(plainNumber(target->number) + " " + *expectedUnit))
            target = withUnit;

    const double magnitude = std::fabs(target->number);
    const double proportional = 0.02 * magnitude;
    // Two percent of the target with a floor. A unitless 0.2 gives 0.004 and is raised to 0.01,
    // while 440 Hz gives 8.8 unless the unit's own tolerance is larger. Without the floor, a
    // target of 0 would allow no deviation at all.
    double tolerance = (magnitude <= 1 && (!target->unit || target->unit->empty()))
                           ? std::max(proportional, 0.01)
                           : std::max(proportional, DisplayValue::tolerance(target->unit));

    PassSettings settings{probe, parameterLabel, targetValue, *target, rawRange, predictRaw, start};
    // A control with a wide raw range can resolve finer differences, so a tenth of the tolerance
    // is tried first, 0.88 instead of 8.8. If that pass does not land, its result is dropped and
    // the normal pass starts from where it left the control.
    if (rawRange && rawRange->span() >= 2000) {
        auto precise = runPass(settings, tolerance / 10);
        if (precise.landed) return precise;
    }
    return runPass(settings, tolerance);
}

std::string ValueConverger::format(const DisplayValue& value) {
    const double n = value.number;
    std::string number = (std::isfinite(n) && std::trunc(n) == n && std::fabs(n) < 1e6)
                             ? text::formatFixed(n, 0)
                             : text::formatFixed(n, 2);
    if (!value.unit) return number;
    if (*value.unit == ":1") return number + ":1";
    return number + " " + *value.unit;
}

}  // namespace velmora
