#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kernel/DisplayValue.hpp"
#include "kernel/RawValue.hpp"

namespace velmora {

// Side-effect-free brain of ValueConverger. The converger feeds it every observation (raw value
// plus parsed display) and gets back either the next raw value to try or a final outcome. No I/O
// and no sleeping here: the mapping from raw to display is unknown up front (could be linear, log,
// stepped, inverted, or partly words), so it is inferred from the readings by predicting, probing,
// extrapolating, bracketing and bisecting. Create a fresh planner per pass.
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

    // A snapshot of the control. `raw` is empty unless the value was an integer; `display` is
    // empty when the control showed no text or the text had no number in it.
    struct Observation {
        std::optional<Raw> raw;
        std::optional<DisplayValue> display;
    };

    // Reasons a pass gives up: raw value stuck (at `atRaw`); display unit differs from the
    // target's (`controlUnit`); too many observations; nothing readable; or probing hit its limit
    // while the display stayed put.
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

    // Feed one observation: the initial state first, then one per write.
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
