#pragma once

#include <string>
#include <string_view>

namespace velmora {

// First step of every numeric display parse: decimal commas become points and the "1k2"
// shorthand is expanded.
namespace NumberText {

// Digit-comma-digit turns into digit-point-digit ("1,5" → "1.5"; "1,000" → "1.000" as well). If the
// entire text has the k shorthand, it is expanded to an integer ("1k2" → "1200", "2k" → "2000").
// Cannot fail: a k form that would overflow int64 is returned unchanged.
std::string normalized(std::string_view text);

}  // namespace NumberText

}  // namespace velmora
