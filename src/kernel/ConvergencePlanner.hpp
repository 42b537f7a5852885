#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kernel/DisplayValue.hpp"
#include "kernel/RawValue.hpp"

namespace velmora {

// The pure decision-maker of the write-and-verify loop: after each write the loop reads the control
// back (raw value and display) and asks what to do next — write another raw value or finish with an
// outcome. It makes no accessibility calls and never waits; it learns the unknown raw-to-display
// law (linear, logarithmic, stepped, reversed, words for part of the travel) from what it sees, by
// prediction, probing, extrapolation, bracketing and bisection. One planner serves one pass.
class ConvergencePlanner {
  public:
    using Raw = raw::Raw;
    using PredictRaw = std::function<Raw(double)>;

    // How raw values are chosen.
    struct Mode {
        enum class Kind { Predictive, RawOnly, Adaptive };
        Kind kind = Kind::Adaptive;
        PredictRaw predictRaw;  // Predictive: the first write
        Raw targetRaw = 0;      // RawOnly: the value to land

        static Mode predictive(PredictRaw f) { return {Kind::Predictive, std::move(f), 0}; }
        static Mode rawOnly(Raw target) { return {Kind::RawOnly, nullptr, target}; }
        static Mode adaptive() { return {}; }
    };

    // One reading of the control: its raw value (absent when not an integer) and its parsed display
    // (absent when there was no text or it held no number).
    struct Observation {
        std::optional<Raw> raw;
        std::optional<DisplayValue> display;
    };

    // Why a run ended without landing: the raw value stopped moving (at `atRaw`); the display
    // shows another unit than the target (`controlUnit`); the observation budget ran out; no usable
    // reading; probing moved as far as allowed and the display never moved.
    struct FailureReason {
        enum class Kind { Stuck, UnitMismatch, Exhausted, Unreadable, Unresponsive };
        Kind kind = Kind::Exhausted;
        Raw atRaw = 0;
        std::string controlUnit;

        static FailureReason stuck(Raw atRaw) { return {Kind::Stuck, atRaw, {}}; }
        static FailureReason unitMismatch(std::string unit) {
            return {Kind::UnitMismatch, 0, std::move(unit)};
        }
        static FailureReason exhausted() { return {Kind::Exhausted, 0, {}}; }
        static FailureReason unreadable() { return {Kind::Unreadable, 0, {}}; }
        static FailureReason unresponsive() { return {Kind::Unresponsive, 0, {}}; }
        friend bool operator==(const FailureReason&, const FailureReason&) = default;
    };

    struct Outcome {
        bool landed = false;
        bool displayVerified = false;  // `closest` is a displayed reading
        std::optional<DisplayValue> closest;
        std::optional<Raw> closestRaw;
        int iterations = 0;
        std::optional<FailureReason> failure;  // absent when landed
    };

    // Write this raw value and observe again, or stop with an outcome.
    struct Action {
        std::optional<Raw> writeRaw;
        std::optional<Outcome> finish;
        static Action write(Raw r) { return {r, std::nullopt}; }
        static Action done(Outcome o) { return {std::nullopt, std::move(o)}; }
        bool isWrite() const { return writeRaw.has_value(); }
    };

    // An absent tolerance stands for the target unit's own (DisplayValue::tolerance).
    ConvergencePlanner(Mode mode, std::optional<DisplayValue> target, std::optional<raw::Range> rawRange,
                       std::optional<double> tolerance, int maxIterations = 40);

    // Called once per observation: first with the control as found, then after every write.
    Action nextAction(const Observation& observation);

    int iterations() const { return iterations_; }

  private:
    struct VerifyingPrediction {
        Raw lastRaw;
    };
    struct ProbingUp {
        Raw step;
        Raw startRaw;
        double startDisplay;
    };
    struct ProbingDown {
        Raw step;
        Raw startRaw;
        double startDisplay;
    };
    struct Nudging {
        bool ascending;
        Raw step;
    };
    struct RawLanding {
        Raw targetRaw;
    };
    struct Start {};
    struct SnappingToBest {};
    using Phase =
        std::variant<Start, VerifyingPrediction, ProbingUp, ProbingDown, Nudging, RawLanding, SnappingToBest>;

    struct Reading {
        Raw raw;
        double display;
    };
    struct Best {
        DisplayValue display;
        Raw raw;
    };

    Action rawOnlyStep(const Observation& obs);
    Action predictiveStep(double target, const DisplayValue& display, Raw raw,
                          std::optional<Raw> previousRaw);
    Action adaptiveStep(double target, const DisplayValue& display, Raw raw);
    Action nudge(double target, const DisplayValue& display, Raw raw);
    Action wordReadout(Raw raw);
    Action snapJudgement(const DisplayValue& display, Raw raw);
    void trackBest(const DisplayValue& display, Raw raw);
    void updateBracket(double display, Raw raw, double target);
    std::optional<Raw> finiteDifferenceGuess(double target) const;
    std::optional<Raw> logExtrapolationGuess(double target) const;

    Action giveUp(FailureReason reason) const;
    Action snapToBest();
    Action landedAt(const DisplayValue& display, Raw raw) const;
    Raw clamp(Raw r) const { return rawRange_ ? rawRange_->clamp(r) : r; }

    const int maxIterations_;
    const std::optional<DisplayValue> target_;
    const double tolerance_;
    const Mode mode_;
    const std::optional<raw::Range> rawRange_;

    Phase phase_ = Start{};
    int iterations_ = 0;
    std::optional<Best> best_;
    std::optional<double> lastDelta_;
    std::optional<Raw> lastObservedRaw_;
    int rawUnchangedCount_ = 0;
    int wordReadouts_ = 0;
    int crossings_ = 0;
    bool bracketedByAdjacentRaws_ = false;
    std::vector<Reading> history_;
    std::optional<Reading> bracketBelow_;
    std::optional<Reading> bracketAbove_;
    std::optional<bool> lastBracketSideAbove_;
    int sameSideStreak_ = 0;
};

}  // namespace velmora
