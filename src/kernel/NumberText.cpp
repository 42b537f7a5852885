/*
 * Prepares display text for number parsing in two steps: commas between digits are replaced, then
 * a text that is wholly a k form is expanded. Wherever the second step cannot go on, the result of
 * the first is returned with its surrounding spaces intact.
 */
#include "kernel/NumberText.hpp"

#include <cmath>

#include "base/Text.hpp"
#include "kernel/RawValue.hpp"

namespace velmora::NumberText {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// e.g. "1k2", "2K", "12k500": digits, a single k/K, then at most three digits.
bool isKiloForm(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == 0 || i >= s.size() || (s[i] != 'k' && s[i] != 'K')) return false;
    std::size_t fraction = s.size() - i - 1;
    if (fraction > 3) return false;
    for (std::size_t j = i + 1; j < s.size(); ++j)
        if (!isDigit(s[j])) return false;
    return true;
}

}  // namespace

std::string normalized(std::string_view text) {
    std::string commaFree(text);
    // Starting at 1 and testing `i + 1` keeps both neighbours in range and avoids unsigned
    // wrap-around on empty text.
    for (std::size_t i = 1; i + 1 < commaFree.size(); ++i)
        if (commaFree[i] == ',' && isDigit(commaFree[i - 1]) && isDigit(commaFree[i + 1])) commaFree[i] = '.';

    std::string trimmed = text::trimSpaces(commaFree);
    if (!isKiloForm(trimmed)) return commaFree;
    auto k = trimmed.find_first_of("kK");
    auto whole = text::parseDouble(std::string_view(trimmed).substr(0, k));
    if (!whole) return commaFree;
    double fraction = 0;
    // The digits after the k are decimals of a thousand: "1k25" gives 1 + 0.25, hence 1250.
    if (k + 1 < trimmed.size()) fraction = text::parseDouble("0." + trimmed.substr(k + 1)).value_or(0);
    auto value = raw::rounded((*whole + fraction) * 1000);
    if (!value) return commaFree;
    return std::to_string(*value);
}

}  // namespace velmora::NumberText
