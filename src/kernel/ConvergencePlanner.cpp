/*
 * Decides, one observation at a time, which raw value to write next so that a displayed number
 * reaches a target; raw-only mode just writes a given raw value and checks it. nextAction deals
 * with the iteration limit, unreadable input and landing, then hands over to the step method of
 * the mode, which judges the previous write by phase_ and returns another write or a final
 * outcome. Readings gather in history_, best_ and the two brackets, which feed the guesses, the
 * bisection and the closing snap. Each write must be carried out before the next observation,
 * since phase_ describes that write.
 */
#include "kernel/ConvergencePlanner.hpp"

#include <algorithm>
#include <cmath>

#include "base/Difference.hpp"
#include "base/Overloaded.hpp"
#include "base/Text.hpp"

namespace velmora {

// The default tolerance is taken from target_, as the parameter has been moved from by then.
// Members are initialized in declaration order, so target_ has to be declared before tolerance_.
ConvergencePlanner::ConvergencePlanner(Mode mode, std::optional<DisplayValue> target,
                                       std::optional<raw::Range> rawRange, std::optional<double> tolerance,
                                       int maxIterations)
    : maxIterations_(maxIterations),
      target_(std::move(target)),
      tolerance_(tolerance ? *tolerance : DisplayValue::tolerance(target_ ? target_->unit : std::nullopt)),
      mode_(std::move(mode)),
      rawRange_(rawRange) {}

// --- finishing ----------------------------------------------------------------------------------

ConvergencePlanner::Action ConvergencePlanner::giveUp(FailureReason reason) const {
    Outcome o;
    o.landed = false;
    // best_ holds only finite readings, so a failed run still reports the closest number seen, and
    // displayVerified says whether there was one.
    o.displayVerified = best_.has_value();
    if (best_) {
        o.closest = best_->display;
        o.closestRaw = best_->raw;
    }
    o.iterations = iterations_;
    o.failure = std::move(reason);
    return Action::done(std::move(o));
}

ConvergencePlanner::Action ConvergencePlanner::landedAt(const DisplayValue& display, Raw raw) const {
    Outcome o;
    o.landed = true;
    o.displayVerified = true;
    o.closest = display;
    o.closestRaw = raw;
    o.iterations = iterations_;
    return Action::done(std::move(o));
}

// Callers must have checked best_, which is dereferenced here. The observation after this write
// goes to snapJudgement, which ends the run.
ConvergencePlanner::Action ConvergencePlanner::snapToBest() {
    phase_ = SnappingToBest{};
    return Action::write(best_->raw);
}

// --- the loop's one question --------------------------------------------------------------------

ConvergencePlanner::Action ConvergencePlanner::nextAction(const Observation& obs) {
    ++iterations_;
    // With a limit of 10, the tenth call can still write; the eleventh gives up without looking at
    // its observation.
    if (iterations_ > maxIterations_) return giveUp(FailureReason::exhausted());
    if (mode_.kind == Mode::Kind::RawOnly) return rawOnlyStep(obs);
    if (!target_) return giveUp(FailureReason::unreadable());
    if (!obs.display || !obs.raw) {
        // A missing number is tolerated only when the raw value and the range are both known,
        // since wordReadout needs them to choose a direction.
        if (mode_.kind == Mode::Kind::Adaptive && obs.raw && !obs.display && rawRange_)
            return wordReadout(*obs.raw);
        return giveUp(FailureReason::unreadable());
    }
    const DisplayValue& display = *obs.display;
    const Raw raw = *obs.raw;
    // Units are compared only when both sides have one; a display without a unit is taken to be in
    // the target's.
    if (target_->unit && display.unit && *target_->unit != *display.unit)
        return giveUp(FailureReason::unitMismatch(*display.unit));

    trackBest(display, raw);
    if (std::isfinite(display.number)) history_.push_back({raw, display.number});
    if (display.matches(*target_, tolerance_)) return landedAt(display, raw);

    // Counts repeats, not readings: raw values 40, 40, 40 give 0, 1, 2. The earlier raw is saved
    // before being overwritten because predictiveStep needs both to see whether a crossing
    // happened between neighbours.
    rawUnchangedCount_ = (lastObservedRaw_ && *lastObservedRaw_ == raw) ? rawUnchangedCount_ + 1 : 0;
    std::optional<Raw> previousRaw = lastObservedRaw_;
    lastObservedRaw_ = raw;
    if (mode_.kind == Mode::Kind::Predictive)
        return predictiveStep(target_->number, display, raw, previousRaw);
    return adaptiveStep(target_->number, display, raw);
}

// The display shows a word (e.g. "Off") instead of a number: move away from whichever end of the
// range is closer until a number reappears.
ConvergencePlanner::Action ConvergencePlanner::wordReadout(Raw raw) {
    ++wordReadouts_;
    // The count runs over the whole run, not over consecutive readouts. The seventh returns to the
    // best number seen, or gives up when there is none or when that return itself showed a word.
    if (wordReadouts_ > 6) {
        if (!best_ || std::holds_alternative<SnappingToBest>(phase_))
            return giveUp(FailureReason::unreadable());
        return snapToBest();
    }
    // Earlier probe or nudge state is dropped, so the next number starts a fresh probe from
    // wherever it appears.
    phase_ = Start{};
    Raw span = rawRange_->span();
    // A twentieth of the range, and 1 for spans too small to divide. In a range of 0 to 100, raw
    // 80 is nearer the top and moves down by 5 to 75; the exact middle moves up.
    Raw step = span > 19 ? span / 20 : 1;
    bool downward = raw::sub(rawRange_->upper, raw) < raw::sub(raw, rawRange_->lower);
    return Action::write(clamp(downward ? raw::sub(raw, step) : raw::add(raw, step)));
}

ConvergencePlanner::Action ConvergencePlanner::rawOnlyStep(const Observation& obs) {
    if (!obs.raw) return giveUp(FailureReason::unreadable());
    // The first call writes the target and the second judges the raw value read back, accepting
    // one unit off: 39 to 41 for a target of 40. The display is not consulted, hence
    // displayVerified stays false.
    if (auto* landing = std::get_if<RawLanding>(&phase_)) {
        Outcome o;
        o.landed = raw::distance(*obs.raw, landing->targetRaw) <= 1;
        o.displayVerified = false;
        o.closestRaw = *obs.raw;
        o.iterations = iterations_;
        if (!o.landed) o.failure = FailureReason::stuck(*obs.raw);
        return Action::done(std::move(o));
    }
    phase_ = RawLanding{mode_.targetRaw};
    return Action::write(mode_.targetRaw);
}

void ConvergencePlanner::trackBest(const DisplayValue& display, Raw raw) {
    if (!std::isfinite(display.number)) return;
    double t = target_->number;
    // The strict comparison keeps the earlier of two equally close readings.
    if (!best_ || std::fabs(display.number - t) < std::fabs(best_->display.number - t))
        best_ = Best{display, raw};
}

// --- predictive ---------------------------------------------------------------------------------

ConvergencePlanner::Action ConvergencePlanner::predictiveStep(double target, const DisplayValue& display,
                                                              Raw raw, std::optional<Raw> previousRaw) {
    const double d = display.number;
    return std::visit(Overloaded{
                          [&](const Start&) -> Action {
                              Raw predicted = clamp(mode_.predictRaw(target));
                              phase_ = VerifyingPrediction{predicted};
                              return Action::write(predicted);
                          },
                          [&](const VerifyingPrediction&) -> Action {
                              // Two repeats mean three observations in a row with the same raw
                              // value: the writes have no effect.
                              if (rawUnchangedCount_ >= 2) return giveUp(FailureReason::stuck(raw));
                              // A negative product means the display went from one side of the
                              // target to the other, such as from -2 off to +1 off. If the two raw
                              // values are neighbours, no raw value lies between them to try.
                              if (lastDelta_ && (d - target) * *lastDelta_ < 0) {
                                  ++crossings_;
                                  if (previousRaw && raw::distance(*previousRaw, raw) <= 1)
                                      bracketedByAdjacentRaws_ = true;
                              }
                              // A third crossing is taken as oscillation, so the search settles
                              // for the best reading.
                              if ((bracketedByAdjacentRaws_ || crossings_ >= 3) && best_) return snapToBest();
                              lastDelta_ = d - target;
                              if (auto guess = finiteDifferenceGuess(target)) {
                                  Raw g = clamp(*guess);
                                  phase_ = VerifyingPrediction{g};
                                  return Action::write(g);
                              }
                              // Without a usable slope, as after a single reading, take a fixed
                              // step, assuming that the display rises with the raw value. A span
                              // of 1000 gives steps of 5, and spans under 200 give 1.
                              Raw step = 5;
                              if (rawRange_) step = rawRange_->span() >= 200 ? rawRange_->span() / 200 : 1;
                              Raw next = clamp(d < target ? raw::add(raw, step) : raw::sub(raw, step));
                              phase_ = VerifyingPrediction{next};
                              return Action::write(next);
                          },
                          [&](const SnappingToBest&) -> Action { return snapJudgement(display, raw); },
                          [&](const auto&) -> Action { return giveUp(FailureReason::exhausted()); },
                      },
                      phase_);
}

// --- adaptive -----------------------------------------------------------------------------------

ConvergencePlanner::Action ConvergencePlanner::adaptiveStep(double target, const DisplayValue& display,
                                                            Raw raw) {
    const double d = display.number;
    auto moved = [&](double startDisplay) {
        // A change counts once it exceeds 1% of the starting display, capped at half the tolerance
        // and never below 1e-9. From 50 with a tolerance of 0.5 the threshold is 0.25, so 50.3 is
        // a rise and 50.2 is not.
        double threshold = std::max(std::min(0.01 * std::fabs(startDisplay), 0.5 * tolerance_), 1e-9);
        return std::pair{d > startDisplay + threshold, d < startDisplay - threshold};
    };
    return std::visit(Overloaded{
                          [&](const Start&) -> Action {
                              // The direction is unknown at first, so a small move upwards tests
                              // it. The starting raw and display are kept because later probes are
                              // measured from them, not from the last write.
                              phase_ = ProbingUp{5, raw, d};
                              return Action::write(clamp(raw::add(raw, 5)));
                          },
                          [&](const ProbingUp& p) -> Action {
                              auto [rose, fell] = moved(p.startDisplay);
                              if (rose || fell) {
                                  phase_ = Nudging{rose, p.step};
                                  return nudge(target, display, raw);
                              }
                              phase_ = ProbingDown{p.step, p.startRaw, p.startDisplay};
                              return Action::write(clamp(raw::sub(p.startRaw, p.step)));
                          },
                          [&](const ProbingDown& p) -> Action {
                              auto [rose, fell] = moved(p.startDisplay);
                              if (rose || fell) {
                                  // The raw value went down this time, so a falling display means
                                  // that the two rise together.
                                  phase_ = Nudging{fell, p.step};
                                  return nudge(target, display, raw);
                              }
                              Raw doubled = raw::mul(p.step, 2);
                              Raw limit = 500;
                              if (rawRange_) {
                                  Raw span = rawRange_->span();
                                  limit = span <= 99 ? 50 : span / 2;
                              }
                              // Steps double after both directions failed. A span of 80 has a
                              // limit of 50, so 5, 10, 20 and 40 are tried and 80 gives up; with
                              // no range the last step is 320.
                              if (doubled > limit) return giveUp(FailureReason::unresponsive());
                              phase_ = ProbingUp{doubled, p.startRaw, p.startDisplay};
                              return Action::write(clamp(raw::add(p.startRaw, doubled)));
                          },
                          [&](const Nudging&) -> Action { return nudge(target, display, raw); },
                          [&](const SnappingToBest&) -> Action { return snapJudgement(display, raw); },
                          [&](const auto&) -> Action { return giveUp(FailureReason::exhausted()); },
                      },
                      phase_);
}

ConvergencePlanner::Action ConvergencePlanner::nudge(double target, const DisplayValue& display, Raw raw) {
    // phase_ must already hold Nudging, or std::get throws; the probing steps set it before
    // calling. `ascending` tells whether the display rises with the raw value.
    auto& phase = std::get<Nudging>(phase_);
    const bool ascending = phase.ascending;
    Raw step = phase.step;
    const double d = display.number;

    // Three repeats suggest that the writes are not taking. A larger step is cut to 1 and the
    // count starts over; at step 1 the search ends with a snap or as stuck.
    if (rawUnchangedCount_ >= 3) {
        if (step <= 1) {
            if (best_) return snapToBest();
            Outcome o;
            o.iterations = iterations_;
            o.failure = FailureReason::stuck(raw);
            return Action::done(std::move(o));
        }
        rawUnchangedCount_ = 0;
        step = 1;
        phase_ = Nudging{ascending, step};
    }

    updateBracket(d, raw, target);

    if (!bracketBelow_ || !bracketAbove_) {
        double delta = d - target;
        if (lastDelta_ && delta * *lastDelta_ < 0) {
            ++crossings_;
            if (crossings_ >= 3 && best_) return snapToBest();
            step = std::max<Raw>(step / 2, 1);
        }
        lastDelta_ = delta;
        // The logarithmic guess comes first and the linear one is the fallback. A guess clamped
        // back to the current raw value is passed over, since writing it would change nothing.
        for (auto guess : {logExtrapolationGuess(target), finiteDifferenceGuess(target)}) {
            if (!guess) continue;
            Raw g = clamp(*guess);
            if (g != raw) {
                phase_ = Nudging{ascending, step};
                return Action::write(g);
            }
        }
        if (delta != 0) {
            Raw cap = 500;
            if (rawRange_) {
                Raw span = rawRange_->span();
                // Half the range limits the doubling: with a span of 100, a step of 40 becomes 50
                // rather than 80.
                cap = span <= 1 ? 1 : span / 2;
            }
            step = std::min(raw::mul(step, 2), cap);
        }
        // A display that is too high calls for a lower raw value when ascending and a higher one
        // when descending; one that is too low calls for the reverse.
        bool downward = (d >= target) == ascending;
        Raw next = clamp(downward ? raw::sub(raw, step) : raw::add(raw, step));
        phase_ = Nudging{ascending, step};
        return Action::write(next);
    }

    const Reading below = *bracketBelow_;
    const Reading above = *bracketAbove_;
    // No raw value is left between the two sides, so the better one has to do. The flag makes
    // snapJudgement accept a wider miss.
    if (raw::distance(above.raw, below.raw) <= 1 && best_) {
        bracketedByAdjacentRaws_ = true;
        return snapToBest();
    }
    Raw lo = std::min(above.raw, below.raw);
    Raw hi = std::max(above.raw, below.raw);
    // The sum is formed in 128 bits so that adding two large raw values cannot overflow.
    Raw mid = static_cast<Raw>((static_cast<__int128>(below.raw) + above.raw) / 2);
    // Interpolate between the logarithms while readings keep changing sides; a third in a row on
    // one side falls back to bisection. With 100 at raw 0 and 10000 at raw 100, a target of 1000
    // gives f = 0.5 and raw 50. Logarithms need all three numbers to be positive.
    if (sameSideStreak_ <= 1 && below.display > 0 && above.display > 0 && target > 0) {
        double f = (std::log(target) - std::log(below.display)) /
                   (std::log(above.display) - std::log(below.display));
        if (std::isfinite(f)) {
            auto g = raw::rounded(f * static_cast<double>(raw::sub(above.raw, below.raw)) +
                                  static_cast<double>(below.raw));
            if (g && lo < *g && *g < hi) return Action::write(*g);
        }
    }
    // Stay strictly between the ends, whose displays are already known: for 10 and 15 the midpoint
    // 12 lies within 11 to 14.
    Raw bisect = std::min(std::max(mid, raw::add(lo, 1)), raw::sub(hi, 1));
    return Action::write(bisect);
}

void ConvergencePlanner::updateBracket(double display, Raw raw, double target) {
    if (!std::isfinite(display)) return;
    // A display equal to the target counts as above. Each side keeps its closest reading, so a
    // worse one does not widen the bracket.
    bool above = display >= target;
    auto& bracket = above ? bracketAbove_ : bracketBelow_;
    if (!bracket || std::fabs(display - target) < std::fabs(bracket->display - target))
        bracket = Reading{raw, display};
    // The streak is 0 for the first reading on a side, 1 for the second and 2 for the third, where
    // nudge stops interpolating.
    sameSideStreak_ = (!lastBracketSideAbove_ || *lastBracketSideAbove_ != above) ? 0 : sameSideStreak_ + 1;
    lastBracketSideAbove_ = above;
}

// --- the snap ---------------------------------------------------------------------------------

ConvergencePlanner::Action ConvergencePlanner::snapJudgement(const DisplayValue& display, Raw raw) {
    const double t = target_->number;
    std::string unit = target_->unit ? text::lowercase(*target_->unit) : std::string();
    double floor = unit == "db" ? 0.5 : unit == "ms" ? 2.0 : unit == "%" ? 1.0 : 0.0;
    if (bracketedByAdjacentRaws_) {
        // Between neighbouring raw values the display cannot get closer, so the widest of three
        // allowances applies. For a target of -12 dB with tolerance 0.1 these are 0.5, 0.2 and
        // 1.2, so -11 still lands.
        double loose = std::max({floor, 2 * tolerance_, 0.1 * std::fabs(t)});
        if (difference::atMost(display.number, t, loose)) return landedAt(display, raw);
    }
    Outcome o;
    // Outside that case the reading may miss by twice the tolerance; beyond it the run ends as
    // exhausted, still reporting this reading.
    o.landed = display.matches(*target_, 2 * tolerance_);
    o.displayVerified = true;
    o.closest = display;
    o.closestRaw = raw;
    o.iterations = iterations_;
    if (!o.landed) o.failure = FailureReason::exhausted();
    return Action::done(std::move(o));
}

// --- guesses from what was seen -----------------------------------------------------------------

std::optional<raw::Raw> ConvergencePlanner::finiteDifferenceGuess(double target) const {
    if (history_.size() < 2) return std::nullopt;
    const Reading last = history_.back();
    for (auto it = history_.rbegin() + 1; it != history_.rend(); ++it) {
        // Look back for the latest reading that differs in both raw and display, as equal values
        // would give a zero divisor or a flat slope.
        if (it->raw == last.raw || it->display == last.display) continue;
        double slope = (last.display - it->display) / static_cast<double>(raw::sub(last.raw, it->raw));
        if (!std::isfinite(slope) || std::fabs(slope) <= 1e-9) return std::nullopt;
        // Raw 100 showing 20 and raw 110 showing 25 give a slope of 0.5, so a target of 40 lies 30
        // further, at raw 140. Near-flat slopes and jumps of a million or more are refused.
        double x = (target - last.display) / slope;
        if (!std::isfinite(x) || std::fabs(x) >= 1e6) return std::nullopt;
        Raw guess = raw::add(last.raw, *raw::rounded(x));
        // A distance that rounds to nothing still moves by one unit, so the guess differs from the
        // reading it started from.
        if (guess == last.raw) guess = x > 0 ? raw::add(last.raw, 1) : raw::sub(last.raw, 1);
        return guess;
    }
    return std::nullopt;
}

std::optional<raw::Raw> ConvergencePlanner::logExtrapolationGuess(double target) const {
    if (!(target > 0) || history_.size() < 2 || !(history_.back().display > 0)) return std::nullopt;
    const Reading last = history_.back();
    for (auto it = history_.rbegin() + 1; it != history_.rend(); ++it) {
        if (it->raw == last.raw || !(it->display > 0) || it->display == last.display) continue;
        // The same extrapolation on logarithms, for displays that grow by ratio: 100 at raw 10 and
        // 200 at raw 20 double every 10, so a target of 800 is 20 further, at raw 40.
        double slope = (std::log(last.display) - std::log(it->display)) /
                       static_cast<double>(raw::sub(last.raw, it->raw));
        if (!std::isfinite(slope) || std::fabs(slope) <= 1e-12) return std::nullopt;
        double x = (std::log(target) - std::log(last.display)) / slope;
        if (!std::isfinite(x) || std::fabs(x) >= 1e7) return std::nullopt;
        Raw steps = *raw::rounded(x);
        // Unlike the linear guess, this one gives nothing when it rounds to no move, and nudge
        // then tries the linear one.
        if (steps == 0) return std::nullopt;
        return raw::add(last.raw, steps);
    }
    return std::nullopt;
}

}  // namespace velmora
