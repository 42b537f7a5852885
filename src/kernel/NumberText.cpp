#include "kernel/NumberText.hpp"

#include <cstdint>
#include <limits>

namespace velmora::NumberText {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Blanks other than line breaks: space, tab, vertical tab, form feed, no-break spaces.
std::string_view trimBlanks(std::string_view s) {
    auto blankAtFront = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        if (t[0] == ' ' || t[0] == '\t' || t[0] == '\v' || t[0] == '\f') return 1;
        if (t.starts_with("\u00A0")) return 2;
        if (t.starts_with("\u202F")) return 3;
        return 0;
    };
    auto blankAtBack = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        const char c = t.back();
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f') return 1;
        if (t.ends_with("\u00A0")) return 2;
        if (t.ends_with("\u202F")) return 3;
        return 0;
    };
    while (std::size_t n = blankAtFront(s)) s.remove_prefix(n);
    while (std::size_t n = blankAtBack(s)) s.remove_suffix(n);
    return s;
}

// "digits k digits{0,3}" as a whole number of units; nothing for any other text or on overflow.
bool expandThousands(std::string_view s, std::string& out) {
    const std::size_t k = s.find_first_of("kK");
    if (k == std::string_view::npos || k == 0) return false;
    const std::string_view whole = s.substr(0, k);
    const std::string_view fraction = s.substr(k + 1);
    if (fraction.size() > 3) return false;
    for (char c : whole) {
        if (!isDigit(c)) return false;
    }
    for (char c : fraction) {
        if (!isDigit(c)) return false;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : whole) {
        if (value > (kMax - (c - '0')) / 10) return false;
        value = value * 10 + (c - '0');
    }
    if (value > (kMax - 999) / 1000) return false;
    std::int64_t thousandths = 0;
    for (std::size_t i = 0; i < 3; ++i)
        thousandths = thousandths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    out = std::to_string(value * 1000 + thousandths);
    return true;
}

}  // namespace

std::string normalized(std::string_view text) {
    std::string s(text);
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == ',' && isDigit(s[i - 1]) && isDigit(s[i + 1])) s[i] = '.';
    }
    std::string expanded;
    if (expandThousands(trimBlanks(s), expanded)) return expanded;
    return s;
}

}  // namespace velmora::NumberText
