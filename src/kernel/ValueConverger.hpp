#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kernel/ConvergencePlanner.hpp"
#include "kernel/DisplayValue.hpp"
#include "kernel/LogicAXError.hpp"
#include "kernel/RawValue.hpp"
#include "platform/AXBackend.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// Sets any continuous control (Logic's or a plug-in's) by writing a raw accessibility value,
// reading the display back, and iterating until the display matches the target. Holds no state;
// calls block on accessibility round trips and brief sleeps, and report through Result, never by
// throwing.
class ValueConverger {
  public:
    using Raw = raw::Raw;
    using ReadDisplay = std::function<std::optional<std::string>()>;

    // One reading of a control by a caller's reader: the control's "AXValue" as read, and the
    // display worked out from the same round trip.
    struct Reading {
        std::optional<AXValue> value;
        std::optional<std::string> display;
    };
    using ReadWithValue = std::function<Reading()>;

    // Source of the displayed value. When it is an attribute on the control (say a fader's
    // "AXValueDescription") it is fetched in the same round trip as the raw value; so is a display
    // that a caller's reader works out from a read of the control that takes its raw value too; a
    // caller-supplied reader covers displays that live elsewhere (a label next to a slider, plug-in
    // text). Missing, non-string or empty attribute text means "no display".
    struct DisplaySource {
        std::string attribute;    // read on the control when not empty
        ReadWithValue withValue;  // otherwise, when given: the raw value comes with the display
        ReadDisplay reader;       // otherwise

        static DisplaySource ofAttribute(std::string name) { return {std::move(name), nullptr, nullptr}; }
        static DisplaySource ofReading(ReadWithValue read) { return {{}, std::move(read), nullptr}; }
        static DisplaySource ofReader(ReadDisplay read) { return {{}, nullptr, std::move(read)}; }
    };

    // What a write achieved.
    struct Result {
        bool landed = false;           // the display (or the raw value, for raw writes) reached the target
        bool displayVerified = false;  // what the outcome reports was read from the display
        std::optional<std::string> beforeDisplay;
        std::optional<std::string> afterDisplay;
        std::optional<Raw> afterRaw;
        int iterations = 0;
        long long elapsedMs = 0;
        std::optional<LogicAXError> error;  // absent when landed
    };

    // Converge on a display text such as "-6.0 dB" or "2.5 kHz", using `expectedUnit` if the text
    // has no unit. `predictRaw`, when given, supplies the first raw value to write; otherwise the
    // direction is found by probing. Fine-grained controls (raw span ≥ 2,000) start with a pass at
    // one tenth of the tolerance. Reads are never repeated without an intervening pause or write,
    // and after a write the display is polled at growing intervals for up to 0.04 s.
    static Result converge(AXBackend& ax, Clock& clock, const AXElement& element,
                           const std::string& parameterLabel, const std::string& targetValue,
                           const std::optional<std::string>& expectedUnit, std::optional<raw::Range> rawRange,
                           ConvergencePlanner::PredictRaw predictRaw, const ReadDisplay& readDisplay);
    // The same with the display where the control shows it; with the display on the control itself,
    // every reading takes the raw value and the display in one round trip. Whatever the caller read
    // before, the first reading is the converger's own: the control may have moved since.
    static Result converge(AXBackend& ax, Clock& clock, const AXElement& element,
                           const std::string& parameterLabel, const std::string& targetValue,
                           const std::optional<std::string>& expectedUnit, std::optional<raw::Range> rawRange,
                           ConvergencePlanner::PredictRaw predictRaw, const DisplaySource& display);

    // Converge on the raw value itself: done once the read-back raw is `targetRaw` ± 1. Targets an
    // accessibility number can't represent exactly are rejected before anything is written.
    static Result convergeRaw(AXBackend& ax, Clock& clock, const AXElement& element,
                              const std::string& parameterLabel, Raw targetRaw);

    // Writes `raw` until the control shows it, refuses to move (five unchanged reads) or `deadline`
    // seconds pass; the raw value last read, or nothing when none could be read. A raw value beyond
    // what an accessibility number carries exactly is never written.
    static std::optional<Raw> settleWrite(AXBackend& ax, Clock& clock, const AXElement& element, Raw raw,
                                          double deadline);

    // A reading for error messages: "-6 dB", "-6.25 dB", "4:1".
    static std::string format(const DisplayValue& value);

    // The control's raw value: its AXValue when it is a whole number.
    static std::optional<Raw> readRaw(AXBackend& ax, const AXElement& element);
};

}  // namespace velmora
