#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/logic/controls/SliderPosition.hpp"

namespace velmora::sim {

// How a simulated control shows its raw position as text: a curve from the position's fraction of
// the raw range (0 at the lower end, 1 at the upper) to a number, a formatter for that number, and
// optional twists — a reversed travel, a fixed number of steps, words (such as "Off") over part of
// the range. Laws are values; plug-in parameters, faders and knobs are built from the same ones.
class SliderLaw {
  public:
    using Curve = std::function<double(double fraction)>;
    using Format = std::function<std::string(double value)>;

    SliderLaw(Curve curve, Format format) : curve_(std::move(curve)), format_(std::move(format)) {}

    // from … to, evenly over the travel ("-6.0 dB").
    static SliderLaw linear(double from, double to, Format format);
    // from … to on a logarithmic curve (frequencies); both ends above zero.
    static SliderLaw logarithmic(double from, double to, Format format);
    // One fixed value per step of the travel, in order.
    static SliderLaw steps(std::vector<double> values, Format format);

    // Formatters: "%.Nf" and a unit after a blank; hertz below 1 kHz, "x.xx kHz" above; "x.x:1".
    static Format fixed(int decimals, std::string unit);
    static Format hertz();
    static Format ratio();

    SliderLaw reversed() const;
    // Only `count` evenly spaced values are shown (the display rounds to the nearest of them).
    SliderLaw quantized(int count) const;
    // Raw positions from `lower` to `upper` (inclusive) show `word` instead of a number.
    SliderLaw withWord(raw::Raw lower, raw::Raw upper, std::string word) const;

    std::string display(raw::Raw position, const raw::Range& range) const;
    // The number shown at a position (ignoring words): for predictions in tests and benchmarks.
    double valueAt(raw::Raw position, const raw::Range& range) const;

  private:
    struct Word {
        raw::Raw lower;
        raw::Raw upper;
        std::string word;
    };
    double fraction(raw::Raw position, const raw::Range& range) const;

    Curve curve_;
    Format format_;
    bool reversed_ = false;
    int quantize_ = 0;
    std::vector<Word> words_;
};

}  // namespace velmora::sim
