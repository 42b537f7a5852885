/*
 * Converts stored JSON values to text, boolean or number. Each reading fetches the value once
 * through the virtual object() and then branches on its JSON type, so a store only has to supply
 * raw values. Nothing here throws on a type mismatch: a missing key or an array falls through to
 * nullopt, false or 0.
 */
#include "platform/Defaults.hpp"

#include <cmath>

#include "base/Text.hpp"

namespace velmora {

std::optional<std::string> Defaults::string(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    // Integers are printed without passing through double, which would lose digits above 2^53.
    if (v->is_number_integer()) return std::to_string(v->get<long long>());
    if (v->is_number_float()) return text::formatNumber(v->get<double>());
    return std::nullopt;
}

// The platform's boolean reading: numbers are true when non-zero; texts are true when they begin with
// "Y", "y", "T", "t" or a non-zero digit.
bool Defaults::boolean(const std::string& key) const {
    auto v = object(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) {
        double d = v->get<double>();
        return std::isfinite(d) && d != 0;
    }
    if (v->is_string()) {
        auto s = v->get<std::string>();
        std::size_t i = 0;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
        while (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == '0')) ++i;
        // Nothing left after blanks, signs and zeros means false, as for "000". "-05" stops at 5
        // and reads true, while "0.5" stops at the point and reads false.
        if (i >= s.size()) return false;
        char c = s[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

double Defaults::number(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0;
    if (v->is_number()) {
        double d = v->get<double>();
        return std::isfinite(d) ? d : 0;
    }
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_string()) {
        auto d = text::parseDouble(text::trim(v->get<std::string>()));
        return d && std::isfinite(*d) ? *d : 0;
    }
    return 0;
}

}  // namespace velmora
