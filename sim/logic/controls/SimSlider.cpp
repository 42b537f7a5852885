/*
 * Moves a simulated control and reports what it shows. A requested number is rounded, clamped and
 * snapped to the grid before `writes` decides its fate, and each change of value goes through
 * `moveTo`, which records the old value and the time so that `displayText` can lag behind.
 */
#include "sim/logic/controls/SimSlider.hpp"

namespace velmora::sim {

raw::Raw SimSlider::onGrid(raw::Raw position) const {
    // With lower 0, upper 25 and granularity 10, 17 gives (17 + 5) / 10 = 2 and so 20, while 25
    // gives 30, which the last clamp brings back to 25.
    position = range.clamp(position);
    if (granularity <= 1) return position;
    raw::Raw offset = raw::sub(position, range.lower);
    raw::Raw k = (offset + granularity / 2) / granularity;
    return range.clamp(raw::add(range.lower, raw::mul(k, granularity)));
}

void SimSlider::moveTo(raw::Raw position, Clock::TimePoint now) {
    // A move to the same place must not restart the display lag.
    if (position == value) return;
    shownBefore_ = value;
    movedAt_ = now;
    moved_ = true;
    value = position;
}

AXError SimSlider::write(const AXValue& requested, Clock::TimePoint now) {
    const double* number = requested.number();
    if (!number) return AXError::IllegalArgument;
    auto position = raw::rounded(*number);
    if (!position) return AXError::IllegalArgument;
    raw::Raw target = onGrid(*position);
    switch (writes) {
        case SliderWrites::Refuse:
            return AXError::CannotComplete;
        case SliderWrites::Ignore:
            return AXError::Success;
        case SliderWrites::SecondWrite:
            // The snapped targets are compared, so two different requests that land on one grid
            // position count as a repeat.
            if (pendingSecondWrite_ != target) {
                pendingSecondWrite_ = target;
                return AXError::Success;
            }
            pendingSecondWrite_.reset();
            break;
        case SliderWrites::Accept:
            break;
    }
    moveTo(target, now);
    return AXError::Success;
}

void SimSlider::nudge(int steps, Clock::TimePoint now) {
    if (writes == SliderWrites::Refuse || writes == SliderWrites::Ignore) return;
    moveTo(onGrid(raw::add(value, raw::mul(steps, granularity < 1 ? 1 : granularity))), now);
}

std::string SimSlider::displayText(Clock::TimePoint now) const {
    bool lagging = moved_ && now < movedAt_ + displayLag;
    return law.display(lagging ? shownBefore_ : value, range);
}

}  // namespace velmora::sim
