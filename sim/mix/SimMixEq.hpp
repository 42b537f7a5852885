#pragma once

#include <vector>

#include "sim/mix/SimMix.hpp"

namespace velmora::sim {

// Runs a high-shelf or bell insert over a block: one biquad section with the textbook coefficients
// of the audio-EQ cookbook (shelf slope 1), starting from rest.
void applyEq(const SimMixInsert& insert, std::vector<double>& x, int rate);

}  // namespace velmora::sim
