#include "kernel/ValueConverger.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/Text.hpp"

namespace velmora {

namespace {

constexpr double kSettleDeadline = 2.5;
constexpr int kMaxIterations = 40;
constexpr int kMaxWrites = 64;

long long millisecondsSince(Clock& clock, Clock::TimePoint start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

// The target number as plain decimal text, for re-reading it with an expected unit.
std::string plainNumber(double n) {
    if (std::isinf(n)) return n < 0 ? "-inf" : "inf";
    return fmt::format("{:f}", n);
}

struct PassSettings {
    AXBackend& ax;
    Clock& clock;
    const AXElement& element;
    const std::string& parameterLabel;
    const std::string& targetValue;
    const DisplayValue& target;
    const std::optional<raw::Range>& rawRange;
    const ConvergencePlanner::PredictRaw& predictRaw;
    const ValueConverger::ReadDisplay& readDisplay;
    Clock::TimePoint start;
};

ValueConverger::Result runPass(const PassSettings& s, double tolerance) {
    using Mode = ConvergencePlanner::Mode;
    ConvergencePlanner planner(s.predictRaw ? Mode::predictive(s.predictRaw) : Mode::adaptive(), s.target,
                               s.rawRange, tolerance, kMaxIterations);
    ValueConverger::Result result;
    result.beforeDisplay = s.readDisplay();

    std::optional<ConvergencePlanner::Outcome> outcome;
    int writes = 0;
    while (true) {
        auto text = s.readDisplay();
        ConvergencePlanner::Observation obs;
        obs.raw = ValueConverger::readRaw(s.ax, s.element);
        if (text) obs.display = DisplayValue::parse(*text);
        auto action = planner.nextAction(obs);
        if (action.finish) {
            outcome = std::move(action.finish);
            break;
        }
        auto before = ValueConverger::readRaw(s.ax, s.element);
        ++writes;
        auto settled =
            ValueConverger::settleWrite(s.ax, s.clock, s.element, *action.writeRaw, kSettleDeadline);
        if (settled != before) {
            // Give the display a moment to follow the new position.
            const auto end = s.clock.now() + Clock::seconds(0.04);
            while (s.clock.now() < end) {
                s.clock.sleepSeconds(0.005);
                auto now = s.readDisplay();
                if (now != text) break;
            }
        }
        if (writes >= kMaxWrites) break;
    }

    result.afterDisplay = s.readDisplay();
    result.afterRaw = ValueConverger::readRaw(s.ax, s.element);
    result.elapsedMs = millisecondsSince(s.clock, s.start);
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
    return raw::fromValue(r.value);
}

std::optional<raw::Raw> ValueConverger::settleWrite(AXBackend& ax, Clock& clock, const AXElement& element,
                                                    Raw value, double deadline) {
    const auto end = clock.now() + Clock::seconds(std::isfinite(deadline) ? deadline : 0);
    if (clock.now() < end) {
        auto first = readRaw(ax, element);
        if (first == value) return first;
        if (!raw::writable(value)) return first;
        if (ax.setAttributeValue(element, "AXValue", AXValue(static_cast<double>(value))) != AXError::Success)
            return first;
        auto previous = first;
        int unchanged = 0;
        while (true) {
            clock.sleepSeconds(0.002);
            if (!(clock.now() < end)) break;
            auto now = readRaw(ax, element);
            if (!now) return std::nullopt;
            if (*now == value) return value;
            if (now == previous) {
                if (unchanged == 4) return now;  // the control refuses to move
                ++unchanged;
            } else {
                unchanged = 0;
            }
            if (ax.setAttributeValue(element, "AXValue", AXValue(static_cast<double>(value))) !=
                AXError::Success)
                return now;
            previous = now;
        }
    }
    return readRaw(ax, element);
}

ValueConverger::Result ValueConverger::convergeRaw(AXBackend& ax, Clock& clock, const AXElement& element,
                                                   const std::string& parameterLabel, Raw targetRaw) {
    const auto start = clock.now();
    Result result;
    std::optional<Raw> settled;
    if (raw::writable(targetRaw)) settled = settleWrite(ax, clock, element, targetRaw, kSettleDeadline);
    result.elapsedMs = millisecondsSince(clock, start);
    result.afterRaw = settled;
    result.iterations = 1;
    result.landed = settled && raw::writable(targetRaw) && raw::distance(*settled, targetRaw) <= 1;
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
    const auto start = clock.now();
    auto target = DisplayValue::parse(targetValue);
    if (!target) {
        Result result;
        result.beforeDisplay = readDisplay();
        result.elapsedMs = millisecondsSince(clock, start);
        result.error = LogicAXError::writeDidNotConverge(parameterLabel, targetValue, std::nullopt);
        return result;
    }
    if (!target->unit && expectedUnit)
        if (auto withUnit = DisplayValue::parse(plainNumber(target->number) + " " + *expectedUnit))
            target = withUnit;

    const double magnitude = std::fabs(target->number);
    const double proportional = 0.02 * magnitude;
    double tolerance = (magnitude <= 1 && (!target->unit || target->unit->empty()))
                           ? std::max(proportional, 0.01)
                           : std::max(proportional, DisplayValue::tolerance(target->unit));

    PassSettings settings{ax,      clock,    element,    parameterLabel, targetValue,
                          *target, rawRange, predictRaw, readDisplay,    start};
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
