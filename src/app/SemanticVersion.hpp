#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora {

// The one version comparison of the system. A version text never fails to parse: each non-empty
// dot-separated piece counts as the number its leading numerals spell, 0 when there are none or
// they cannot be read (not ASCII digits, or beyond 64 bits).
std::vector<std::int64_t> parseSemver(std::string_view version);
// True when `a` is lower than `b`; a missing component counts as 0 (1.2 equals 1.2.0).
bool compareSemver(std::string_view a, std::string_view lessThan);

}  // namespace velmora
