/*
 * Turns display text into a number with a canonical unit, and decides whether two such readings
 * agree. Parsing evens out spaces and minus signs first, then tries infinity, ratio and plain
 * number in that order, and last the text after the final comma. Kilohertz and seconds are scaled
 * to hertz and milliseconds along the way, so tolerances and comparisons work on one scale per
 * quantity.
 */
#include "kernel/DisplayValue.hpp"

#include <cmath>
#include <limits>

#include "base/Difference.hpp"
#include "base/Text.hpp"
#include "kernel/NumberText.hpp"

namespace velmora {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// `shown` is a view into the scanned text, so this must not outlive that text.
struct LeadingNumber {
    double value = 0;
    std::string_view shown;  // the number as the text shows it
    std::size_t end = 0;
};

// The first signed decimal number of the text (no exponent, no leading point), accepted only when
// everything before it is spaces or plus signs.
std::optional<LeadingNumber> leadingNumber(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::size_t digits = i;
        // A sign counts only with a digit right after it: "-6" starts at the sign, while "- 6" is
        // rejected because of the loose minus before the 6.
        if ((s[i] == '-' || s[i] == '+') && i + 1 < s.size() && isDigit(s[i + 1])) digits = i + 1;
        if (!isDigit(s[digits])) continue;
        for (std::size_t j = 0; j < i; ++j)
            if (s[j] != ' ' && s[j] != '+') return std::nullopt;
        std::size_t end = digits;
        while (end < s.size() && isDigit(s[end])) ++end;
        // A point is taken only with a digit after it, so "5." gives 5 and leaves the point to the
        // unit text.
        if (end + 1 < s.size() && s[end] == '.' && isDigit(s[end + 1])) {
            end += 1;
            while (end < s.size() && isDigit(s[end])) ++end;
        }
        auto value = text::parseDouble(s.substr(i, end - i));
        if (!value) return std::nullopt;
        return LeadingNumber{*value, s.substr(i, end - i), end};
    }
    return std::nullopt;
}

// The shown number times 1000, read from its decimal digits: "2.01" gives 2010 itself, where
// 2.01 * 1000 in binary is 2009.9999999999998.
double thousandfold(const LeadingNumber& n) {
    return text::parseDouble(std::string(n.shown) + "e3").value_or(n.value * 1000);
}

DisplayValue canonicalize(const LeadingNumber& n, const std::string& rawUnit) {
    const double value = n.value;
    std::string u = text::lowercase(rawUnit);
    auto starts = [&](std::string_view p) { return text::startsWith(u, p); };
    if (u.empty()) return {value, std::nullopt};
    if (starts("khz") || u == "k") return {thousandfold(n), "Hz"};
    if (starts("hz")) return {value, "Hz"};
    if (starts("ms")) return {value, "ms"};
    // A lone "s" must match whole; as a prefix it would also claim "st" and "semi".
    if (starts("sec") || u == "s") return {thousandfold(n), "ms"};
    if (starts("db")) return {value, "dB"};
    if (starts("%")) return {value, "%"};
    if (starts("st") || starts("semi")) return {value, "st"};
    if (starts("ct") || starts("cent")) return {value, "ct"};
    return {value, rawUnit};
}

}  // namespace

std::optional<DisplayValue> DisplayValue::parse(std::string_view input) {
    std::string s = NumberText::normalized(input);
    s = text::replaceAll(s, "\u202F", " ");
    s = text::replaceAll(s, "\u00A0", " ");
    s = text::replaceAll(s, "\u2212", "-");
    s = text::trim(s);
    if (s.empty()) return std::nullopt;

    std::string lower = text::lowercase(s);
    if (text::contains(s, "\u221E") || text::contains(lower, "inf") || text::contains(lower, "-oo")) {
        double inf = std::numeric_limits<double>::infinity();
        // U+2212 has already become "-" here, so "−∞ dB" gives minus infinity in dB.
        DisplayValue v{text::contains(s, "-") ? -inf : inf, std::nullopt};
        if (text::contains(lower, "db")) v.unit = "dB";
        return v;
    }

    // Whatever follows ":1" is dropped, so "4.0:1 x" has the unit ":1"; the general path below
    // would keep ":1 x".
    if (auto ratio = s.find(":1"); ratio != std::string::npos)
        if (auto n = leadingNumber(std::string_view(s).substr(0, ratio))) return DisplayValue{n->value, ":1"};

    auto n = leadingNumber(s);
    if (!n) {
        // "Threshold, -20 dB": the value follows the label.
        auto comma = s.rfind(", ");
        if (comma == std::string::npos) return std::nullopt;
        // Each recursion gets a shorter text, so it ends.
        return parse(std::string_view(s).substr(comma + 2));
    }
    return canonicalize(*n, text::trimSpaces(std::string_view(s).substr(n->end)));
}

double DisplayValue::tolerance(const std::optional<std::string>& unit) {
    if (!unit) return 0.05;
    if (*unit == "dB") return 0.2;
    if (*unit == "ms") return 0.25;
    if (*unit == "Hz") return 2.0;
    if (*unit == "%") return 0.5;
    if (*unit == ":1") return 0.1;
    if (*unit == "st") return 0.1;
    if (*unit == "ct") return 1.0;
    return 0.05;
}

bool DisplayValue::matches(const DisplayValue& other, std::optional<double> given) const {
    // Handled before units and tolerance: infinity minus infinity is NaN, and a bare "-∞" has to
    // agree with "-∞ dB".
    if (std::isinf(number) || std::isinf(other.number)) return number == other.number;
    if (unit && other.unit && *unit != *other.unit) return false;
    double t = given ? *given : tolerance(unit ? unit : other.unit);
    return difference::atMost(number, other.number, t);
}

}  // namespace velmora
