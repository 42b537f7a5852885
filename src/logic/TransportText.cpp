/*
 * Converts accessibility values by testing one kind after another; non-finite numbers and
 * unhandled kinds give nothing instead of a default.
 */
#include "logic/TransportText.hpp"

#include <cmath>

#include "base/Text.hpp"

namespace velmora::transporttext {

std::optional<std::string> plainText(const AXValue& value) {
    if (auto* t = value.text()) return *t;
    if (auto* b = value.boolean()) return std::string(*b ? "1" : "0");
    if (auto* n = value.number()) {
        if (!std::isfinite(*n)) return std::nullopt;
        // The bound keeps the cast within 64 bits: 3.0 gives "3", while 2.5 or 1e15 goes to
        // formatNumber.
        if (std::floor(*n) == *n && std::fabs(*n) < 1e15)
            return std::to_string(static_cast<std::int64_t>(*n));
        return text::formatNumber(*n);
    }
    return std::nullopt;
}

std::optional<std::int64_t> integer(const std::optional<AXValue>& value) {
    if (!value) return std::nullopt;
    // The limit lies below 2^53 (about 9.007e15), up to which a double represents every integer
    // exactly.
    if (auto* n = value->number(); n && std::isfinite(*n) && std::floor(*n) == *n && std::fabs(*n) < 9e15)
        return static_cast<std::int64_t>(*n);
    // Booleans count as integers too: true reads as 1, false as 0.
    if (auto* b = value->boolean()) return *b ? 1 : 0;
    return std::nullopt;
}

std::optional<double> number(const std::optional<AXValue>& value) {
    if (!value) return std::nullopt;
    if (auto* n = value->number(); n && std::isfinite(*n)) return *n;
    if (auto* b = value->boolean()) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::vector<std::int64_t> integerRuns(std::string_view text) {
    std::vector<std::int64_t> out;
    for (const auto& run : text::numberRuns(text))
        if (auto v = text::parseInteger(run)) out.push_back(*v);
    return out;
}

std::string shortestDouble(double value) {
    std::string s = text::formatNumber(value);
    // An exponent also blocks the suffix, as does the "n" of "nan" or "inf"; a plain "8" becomes
    // "8.0".
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

}  // namespace velmora::transporttext
