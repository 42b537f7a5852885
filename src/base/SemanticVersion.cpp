/*
 * Splits version texts on dots and compares them by two different rules. Ordering turns each part
 * into a 64-bit number and compares the numbers, so text after the leading digits is lost.
 * Identity keeps the parts as text and reads only all-digit parts by value. Both rules share the
 * same splitting and treat a shorter version as padded with zeros.
 */
#include "base/SemanticVersion.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <limits>
#include <string>

#include "base/Text.hpp"

namespace velmora {

namespace {

bool isNumeric(utf8proc_int32_t codepoint) {
    auto category = utf8proc_category(codepoint);
    return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL ||
           category == UTF8PROC_CATEGORY_NO;
}

// "5rc1" gives 5 and "rc1" gives 0. An invalid UTF-8 byte ends the run like a letter does.
std::int64_t pieceValue(std::string_view piece) {
    // The leading run of numerals, in code points.
    std::size_t end = 0;
    bool asciiOnly = true;
    while (end < piece.size()) {
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(piece.data() + end),
                                  static_cast<utf8proc_ssize_t>(piece.size() - end), &cp);
        if (n <= 0 || !isNumeric(cp)) break;
        // One numeral outside 0-9 spoils the whole run: "1²" gives 0, not 1.
        if (cp < '0' || cp > '9') asciiOnly = false;
        end += static_cast<std::size_t>(n);
    }
    if (end == 0 || !asciiOnly) return 0;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < end; ++i) {
        int digit = piece[i] - '0';
        // Checked before multiplying, as signed overflow is undefined. At 922337203685477580 a
        // further 7 still fits (the 64-bit maximum), while an 8 returns 0.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// The dot-separated parts of a trimmed version text, empty ones skipped.
std::vector<std::string_view> versionParts(std::string_view version) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The start may equal the size after a trailing dot: "1." then yields one last empty piece,
    // which is skipped.
    while (start <= version.size()) {
        auto dot = version.find('.', start);
        auto piece =
            version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!piece.empty()) parts.push_back(piece);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool digitsOnly(std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

// "007" and "7" agree. "0" and "00" both strip to nothing, so they agree as well.
bool samePart(std::string_view a, std::string_view b) {
    if (digitsOnly(a) && digitsOnly(b)) {
        // By number, without reading it into an integer (no length is too long).
        auto strip = [](std::string_view d) {
            const auto first = d.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view() : d.substr(first);
        };
        return strip(a) == strip(b);
    }
    return a == b;
}

}  // namespace

std::vector<std::int64_t> parseSemver(std::string_view version) {
    std::vector<std::int64_t> parts;
    for (auto piece : versionParts(version)) parts.push_back(pieceValue(piece));
    return parts;
}

// A strict order: equal versions give false both ways round. 1.2 is below 1.10, since 2 < 10 as
// numbers.
bool compareSemver(std::string_view a, std::string_view lessThan) {
    const auto x = parseSemver(a);
    const auto y = parseSemver(lessThan);
    const auto length = std::max(x.size(), y.size());
    for (std::size_t i = 0; i < length; ++i) {
        const auto p = i < x.size() ? x[i] : 0;
        const auto q = i < y.size() ? y[i] : 0;
        if (p != q) return p < q;
    }
    return false;
}

bool sameVersion(std::string_view a, std::string_view b) {
    // Blanks around a text (a line break after a stated version) are no part of it.
    const auto trimmedA = text::trim(a);
    const auto trimmedB = text::trim(b);
    // The parts are views into the two trimmed strings, which must therefore stay alive as long as
    // x and y.
    const auto x = versionParts(trimmedA);
    const auto y = versionParts(trimmedB);
    // Without this, an empty text would be padded with "0" and match version 0.
    if (x.empty() || y.empty()) return false;
    for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        if (!samePart(i < x.size() ? x[i] : "0", i < y.size() ? y[i] : "0")) return false;
    }
    return true;
}

// A stated text of dots alone is not empty but has no parts, so it gives `differs`, not
// `unstated`.
VersionConfirmation confirmVersion(const std::optional<std::string>& stated, std::string_view offered) {
    if (!stated || text::trim(*stated).empty()) return VersionConfirmation::unstated;
    return sameVersion(*stated, offered) ? VersionConfirmation::confirmed : VersionConfirmation::differs;
}

}  // namespace velmora
