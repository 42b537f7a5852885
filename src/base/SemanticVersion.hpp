#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora {

// Version ordering used throughout. Parsing is total: split on dots, skip empty parts, and take
// each part's leading ASCII digits as its number, or 0 if there are none or they overflow 64 bits.
std::vector<std::int64_t> parseSemver(std::string_view version);
// True when `a` is lower than `b`; a missing component counts as 0 (1.2 equals 1.2.0).
bool compareSemver(std::string_view a, std::string_view lessThan);
// True when neither is lower than the other (1.2 and 1.2.0 are the same version).
bool sameSemver(std::string_view a, std::string_view b);

}  // namespace velmora
