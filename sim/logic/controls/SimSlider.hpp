#pragma once

#include <optional>
#include <string>

#include "platform/AXTypes.hpp"
#include "platform/Clock.hpp"
#include "sim/logic/controls/SliderLaw.hpp"
#include "sim/logic/controls/SliderPosition.hpp"

namespace velmora::sim {

// How a control answers a write of its raw value.
enum class SliderWrites {
    Accept,       // moves to the written position (rounded, clamped, on its grid)
    Refuse,       // the write fails with an error and nothing moves
    Ignore,       // the write succeeds but nothing moves
    SecondWrite,  // moves only when the same position is written twice in a row
};

// The model of one continuous control (slider, fader, knob): a raw position in a range, the law by
// which it displays that position, and how it reacts to writes. No accessibility in it; views show
// it and behaviours call `write`.
struct SimSlider {
    SimSlider(std::string id, std::string description, raw::Range range, SliderLaw law)
        : id(std::move(id)), description(std::move(description)), range(range), law(std::move(law)) {}

    std::string id;           // stable within its panel
    std::string description;  // "AXDescription"
    raw::Range range;
    SliderLaw law;
    raw::Raw value = 0;
    std::optional<Rect> frame;  // absent: laid out by its panel

    SliderWrites writes = SliderWrites::Accept;
    raw::Raw granularity = 1;      // positions it can hold: lower + k × granularity
    Clock::Duration displayLag{};  // the display shows the old position this long after a move

    // A write of "AXValue" at time `now`: the platform's error code of the write.
    AXError write(const AXValue& requested, Clock::TimePoint now);
    // Moves by whole steps of its grid (increment and decrement actions, arrow keys).
    void nudge(int steps, Clock::TimePoint now);
    // What the control displays at time `now`.
    std::string displayText(Clock::TimePoint now) const;

  private:
    void moveTo(raw::Raw position, Clock::TimePoint now);
    raw::Raw onGrid(raw::Raw position) const;

    raw::Raw shownBefore_ = 0;
    Clock::TimePoint movedAt_{};
    bool moved_ = false;
    std::optional<raw::Raw> pendingSecondWrite_;
};

}  // namespace velmora::sim
