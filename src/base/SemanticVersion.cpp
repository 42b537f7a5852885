#include "base/SemanticVersion.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <limits>

namespace velmora {

namespace {

bool isNumeric(utf8proc_int32_t codepoint) {
    auto category = utf8proc_category(codepoint);
    return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL ||
           category == UTF8PROC_CATEGORY_NO;
}

std::int64_t pieceValue(std::string_view piece) {
    // The leading run of numerals, in code points.
    std::size_t end = 0;
    bool asciiOnly = true;
    while (end < piece.size()) {
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(piece.data() + end),
                                  static_cast<utf8proc_ssize_t>(piece.size() - end), &cp);
        if (n <= 0 || !isNumeric(cp)) break;
        if (cp < '0' || cp > '9') asciiOnly = false;
        end += static_cast<std::size_t>(n);
    }
    if (end == 0 || !asciiOnly) return 0;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < end; ++i) {
        int digit = piece[i] - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::vector<std::int64_t> parseSemver(std::string_view version) {
    std::vector<std::int64_t> parts;
    std::size_t start = 0;
    while (start <= version.size()) {
        auto dot = version.find('.', start);
        auto piece =
            version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!piece.empty()) parts.push_back(pieceValue(piece));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool compareSemver(std::string_view a, std::string_view lessThan) {
    auto left = parseSemver(a);
    auto right = parseSemver(lessThan);
    auto length = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < length; ++i) {
        auto x = i < left.size() ? left[i] : 0;
        auto y = i < right.size() ? right[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

bool sameSemver(std::string_view a, std::string_view b) {
    return !compareSemver(a, b) && !compareSemver(b, a);
}

}  // namespace velmora
