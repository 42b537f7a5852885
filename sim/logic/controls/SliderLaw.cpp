/*
 * Turns a raw slider position into display text. `display` first looks for a word covering the
 * position; otherwise `fraction` maps the position to 0 to 1, the curve turns that into a number
 * and the formatter into text. The modifiers return changed copies, so a shared law is not
 * altered.
 */
#include "sim/logic/controls/SliderLaw.hpp"

#include <algorithm>
#include <cmath>

#include "base/Text.hpp"

namespace velmora::sim {

SliderLaw SliderLaw::linear(double from, double to, Format format) {
    return SliderLaw([from, to](double f) { return from + f * (to - from); }, std::move(format));
}

SliderLaw SliderLaw::logarithmic(double from, double to, Format format) {
    // Equal travel multiplies by equal factors: from 20 to 20000, the middle gives 20 × √1000,
    // about 632.
    return SliderLaw([from, to](double f) { return from * std::pow(to / from, f); }, std::move(format));
}

SliderLaw SliderLaw::steps(std::vector<double> values, Format format) {
    return SliderLaw(
        [values = std::move(values)](double f) {
            if (values.empty()) return 0.0;
            // The nearest entry is taken: with four values, 0.5 gives 1.5, which rounds to index
            // 2.
            auto i = static_cast<std::size_t>(std::lround(f * static_cast<double>(values.size() - 1)));
            return values[std::min(i, values.size() - 1)];
        },
        std::move(format));
}

SliderLaw::Format SliderLaw::fixed(int decimals, std::string unit) {
    return [decimals, unit = std::move(unit)](double v) {
        auto number = text::formatFixed(v, decimals);
        // Drops the sign of a small negative value that rounds to zero, so "-0.0" becomes "0.0".
        if (number == "-" + text::formatFixed(0, decimals)) number = text::formatFixed(0, decimals);
        return unit.empty() ? number : number + " " + unit;
    };
}

SliderLaw::Format SliderLaw::hertz() {
    return [](double hz) {
        if (hz < 1000) return text::formatFixed(hz, 0) + " Hz";
        return text::formatFixed(hz / 1000, 2) + " kHz";
    };
}

SliderLaw::Format SliderLaw::ratio() {
    return [](double r) { return text::formatFixed(r, 1) + ":1"; };
}

SliderLaw SliderLaw::reversed() const {
    SliderLaw copy = *this;
    copy.reversed_ = !reversed_;
    return copy;
}

SliderLaw SliderLaw::quantized(int count) const {
    SliderLaw copy = *this;
    copy.quantize_ = count;
    return copy;
}

SliderLaw SliderLaw::withWord(raw::Raw lower, raw::Raw upper, std::string word) const {
    SliderLaw copy = *this;
    copy.words_.push_back({lower, upper, std::move(word)});
    return copy;
}

double SliderLaw::fraction(raw::Raw position, const raw::Range& range) const {
    double span = static_cast<double>(range.span());
    // A range without width counts as its lower end and avoids a division by zero.
    double f = span > 0 ? static_cast<double>(raw::sub(range.clamp(position), range.lower)) / span : 0;
    if (reversed_) f = 1 - f;
    // With a count of 5, 0.3 becomes round(1.2) / 4 = 0.25. This follows the reversal, so the
    // steps apply to the reversed travel.
    if (quantize_ > 1) f = std::round(f * (quantize_ - 1)) / (quantize_ - 1);
    return f;
}

double SliderLaw::valueAt(raw::Raw position, const raw::Range& range) const {
    return curve_(fraction(position, range));
}

std::string SliderLaw::display(raw::Raw position, const raw::Range& range) const {
    // Where words overlap, the one added first wins.
    for (const auto& w : words_)
        if (position >= w.lower && position <= w.upper) return w.word;
    return format_(valueAt(position, range));
}

}  // namespace velmora::sim
