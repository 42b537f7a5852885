#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The pre-normaliser that every reader of a number in one of Logic's displays calls first: turns
// decimal commas into points and expands the "1k2" form.
namespace NumberText {

// A comma between two digits becomes a point ("1,5" → "1.5", also "1,000" → "1.000"); a whole
// text of digits, one "k" and up to three digits becomes the integer it stands for ("1k2" → "1200",
// "2k" → "2000"). Never fails: a "k" form too long for a 64-bit integer is left as it was.
std::string normalized(std::string_view text);

}  // namespace NumberText

}  // namespace velmora
