#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AXTypes.hpp"

// How the transport, playhead and arrangement readers turn Logic's accessibility values and texts
// into numbers.
namespace velmora::transporttext {

// The plain text of a value: a whole number without decimals ("1"), another number in its shortest
// form, a boolean as "1" or "0", a text as it is; nothing for other kinds.
std::optional<std::string> plainText(const AXValue& value);
// A value read as an integer: a whole, finite number; nothing otherwise.
std::optional<std::int64_t> integer(const std::optional<AXValue>& value);
// A value read as a number (a number, or a boolean as 0 or 1); nothing otherwise.
std::optional<double> number(const std::optional<AXValue>& value);
// Every maximal run of number characters (Unicode's number property: any digit, numeral, fraction
// or superscript) that parses as a decimal integer, in order. Any other character separates; a run
// that does not parse ("1²3", "2½") gives nothing.
std::vector<std::int64_t> integerRuns(std::string_view text);
// A double in its shortest form, always with a fraction part ("8.0", "0.15").
std::string shortestDouble(double value);

}  // namespace velmora::transporttext
