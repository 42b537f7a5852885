/*
 * Filters a block in place through a single second-order section, and builds the two insert kinds
 * that need one. applyEq checks the insert, lets design turn its frequency, gain and Q into
 * coefficients, then runs the recursion over the samples. No filter history outlives a call.
 */
#include "sim/mix/SimMixEq.hpp"

#include <cmath>
#include <numbers>

namespace velmora::sim {

namespace {

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // normalised by a0
};

Biquad design(const SimMixInsert& insert, int rate) {
    // Divides by 40, not 20, because a is the square root of the linear gain: at +12 dB a is about
    // 2, and a bell's centre gain, a squared, is about 4.
    const double a = std::pow(10.0, insert.gainDb / 40.0);
    const double w = 2 * std::numbers::pi * insert.cutoffHz / rate;
    const double cw = std::cos(w);
    const double sw = std::sin(w);
    double b0, b1, b2, a0, a1, a2;
    if (insert.kind == SimMixInsert::Kind::HighShelf) {
        const double alpha = sw / 2 * std::sqrt(2.0);  // slope 1
        const double root = 2 * std::sqrt(a) * alpha;
        b0 = a * ((a + 1) + (a - 1) * cw + root);
        b1 = -2 * a * ((a - 1) + (a + 1) * cw);
        b2 = a * ((a + 1) + (a - 1) * cw - root);
        a0 = (a + 1) - (a - 1) * cw + root;
        a1 = 2 * ((a - 1) - (a + 1) * cw);
        a2 = (a + 1) - (a - 1) * cw - root;
    } else {
        // The floor on q keeps the division finite when q is 0.
        const double alpha = sw / (2 * std::max(insert.q, 0.05));
        b0 = 1 + alpha * a;
        b1 = -2 * cw;
        b2 = 1 - alpha * a;
        a0 = 1 + alpha / a;
        a1 = -2 * cw;
        a2 = 1 - alpha / a;
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace

void applyEq(const SimMixInsert& insert, std::vector<double>& x, int rate) {
    // The negated comparison also turns away a NaN cutoff. At a rate of 16000 a cutoff of 8000 or
    // more leaves the block unchanged.
    if (insert.bypassed || rate <= 0 || !(insert.cutoffHz > 0) || insert.cutoffHz >= rate / 2.0) return;
    const Biquad f = design(insert, rate);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (auto& v : x) {
        const double y = f.b0 * v + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

SimMixInsert SimMixInsert::highShelf(double hz, double gainDb) {
    SimMixInsert i;
    i.kind = Kind::HighShelf;
    i.cutoffHz = hz;
    i.gainDb = gainDb;
    return i;
}

SimMixInsert SimMixInsert::bell(double hz, double gainDb, double q) {
    SimMixInsert i;
    i.kind = Kind::Bell;
    i.cutoffHz = hz;
    i.gainDb = gainDb;
    i.q = q;
    return i;
}

}  // namespace velmora::sim
