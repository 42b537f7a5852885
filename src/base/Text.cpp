/*
 * String helpers that walk UTF-8 one code point at a time, nearly all of them through one decoder
 * that steps over an invalid byte as U+FFFD. Functions that re-encode what they decode therefore
 * repair broken input, while those that copy pieces of the source keep its bytes. Functions that
 * work on whole characters feed successive code points to utf8proc's stateful break test and cut
 * where it reports a boundary. Case folding and composition sanitize first and hand the text to
 * utf8proc_map. Numbers are read with from_chars, so the global locale has no say.
 */
#include "base/Text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <sstream>

#include <fmt/format.h>
#include <utf8proc.h>

namespace velmora::text {

namespace {

// Decodes one code point at `i`; invalid bytes decode as U+FFFD of length 1.
utf8proc_int32_t decodeAt(std::string_view s, std::size_t i, std::size_t& length) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // The length of 1 keeps the callers' loops moving, since they advance by it; the bytes after a
    // bad one are then tried afresh.
    if (n <= 0) {
        length = 1;
        return 0xFFFD;
    }
    length = static_cast<std::size_t>(n);
    return cp;
}

// Four bytes hold the longest UTF-8 form. utf8proc_encode_char does not reject surrogates, so a
// caller that may hold one must replace it first.
void appendCodePoint(std::string& out, utf8proc_int32_t cp) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool isWhite(utf8proc_int32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The range stops before U+200B: the zero-width space is not White_Space.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// The result may be longer than the reserved size, since a mapped code point can need more bytes
// and an invalid byte grows to the three of U+FFFD.
template <class F>
std::string mapCodePoints(std::string_view s, F f) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        auto cp = decodeAt(s, i, len);
        appendCodePoint(out, f(cp));
        i += len;
    }
    return out;
}

// The space separators include the no-break space, but not U+2028 and U+2029, which have
// categories of their own.
bool isSpaceSeparatorOrTab(utf8proc_int32_t cp) {
    return cp == 0x09 || utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
}

// Gives the part of the text between its blank ends, and an empty string when everything is blank.
// The second loop stops at `begin`, so it does not read back into what the first one removed.
template <class IsBlank>
std::string trimWhere(std::string_view s, IsBlank isBlank) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end) {
        std::size_t len = 0;
        if (!isBlank(decodeAt(s, begin, len))) break;
        begin += len;
    }
    // Walk backwards over whole code points.
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        auto cp = decodeAt(s, start, len);
        // The character found by stepping back must end exactly at `end`. In "a", a blank and a
        // stray byte 0x80, the step back lands on the blank, whose length of 1 falls short of
        // `end`; without this test the stray byte would be cut off along with the blank.
        if (start + len != end || !isBlank(cp)) break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

}  // namespace

std::string trim(std::string_view s) {
    return trimWhere(s, isWhite);
}
std::string trimSpaces(std::string_view s) {
    return trimWhere(s, isSpaceSeparatorOrTab);
}

std::string lowercase(std::string_view s) {
    return mapCodePoints(s, utf8proc_tolower);
}
std::string uppercase(std::string_view s) {
    return mapCodePoints(s, utf8proc_toupper);
}

std::string lowercaseFull(std::string_view s) {
    // The simple mapping differs from the full one in a single character: the capital I with a dot
    // above, whose lower case is two (the other entries of the full mapping are conditional).
    std::string out;
    // Only a first guess: "İ" takes two bytes and its lower case three.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        auto cp = decodeAt(s, i, len);
        if (cp == 0x130) {
            out += "i\u0307";
        } else {
            appendCodePoint(out, utf8proc_tolower(cp));
        }
        i += len;
    }
    return out;
}

std::string fold(std::string_view s) {
    // utf8proc_map fails on invalid UTF-8, so the text is repaired before it is folded.
    auto clean = sanitizeUtf8(s);
    utf8proc_uint8_t* out = nullptr;
    // Folding can lengthen a text ("ß" becomes "ss"), and composing makes a letter with a separate
    // accent equal to the single accented one. utf8proc allocates the output with malloc, so it is
    // released with free below.
    auto n = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t*>(clean.data()), static_cast<utf8proc_ssize_t>(clean.size()),
        &out, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    // If utf8proc fails, simple lower-casing stands in, so a comparison still ignores plain case
    // differences.
    if (n < 0 || out == nullptr) return lowercase(clean);
    std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    std::free(out);
    return result;
}

// "Straße" equals "STRASSE", as both fold to "strasse".
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return fold(a) == fold(b);
}

// An empty needle is found in any text.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return fold(haystack).find(fold(needle)) != std::string::npos;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    // substr clamps to the text's length, so a prefix longer than the text just compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a suffix longer
    // than the text.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty `from` would match at `pos` without moving it, and the loop would not end.
    if (from.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (true) {
        auto hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        // The search resumes after the match in the source, so inserted text is not searched
        // again: replacing "aa" by "a" in "aaa" gives "aa".
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

// Empty pieces are kept: "a,,b" split on "," gives "a", "" and "b", and an empty text gives one
// empty piece. An empty separator leaves the text whole. Joining the pieces with the same
// separator restores the text.
std::vector<std::string> split(std::string_view s, std::string_view separator) {
    std::vector<std::string> parts;
    if (separator.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    std::size_t pos = 0;
    while (true) {
        auto hit = s.find(separator, pos);
        if (hit == std::string_view::npos) break;
        parts.emplace_back(s.substr(pos, hit - pos));
        pos = hit + separator.size();
    }
    parts.emplace_back(s.substr(pos));
    return parts;
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        bool white = isWhite(decodeAt(s, i, len));
        if (white) {
            // Inside a run of white space `start` already equals `i`, so no empty word is added.
            if (i > start) out.emplace_back(s.substr(start, i - start));
            start = i + len;
        }
        i += len;
    }
    if (s.size() > start) out.emplace_back(s.substr(start));
    return out;
}

std::string withoutWhiteSpace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        // Copies the source bytes and not the decoded code point, which would turn an invalid byte
        // into U+FFFD.
        if (!isWhite(decodeAt(s, i, len))) out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

std::vector<std::string> graphemes(std::string_view s) {
    std::vector<std::string> out;
    // The state carries what the break rules need beyond the last two code points, as for flags,
    // where regional indicators pair up. Each neighbouring pair must therefore be passed once and
    // in order.
    utf8proc_int32_t state = 0;
    // -1 means no code point has been read yet, so no break is reported before the first one.
    utf8proc_int32_t previous = -1;
    std::string current;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        auto cp = decodeAt(s, i, len);
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, cp, &state)) {
            out.push_back(std::move(current));
            current.clear();
        }
        appendCodePoint(current, cp);
        previous = cp;
        i += len;
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// Cuts at the same breaks as graphemes, but the pieces point into `s` and are valid only as long
// as its bytes are. Nothing is re-encoded, so invalid bytes stay as they were.
std::vector<std::string_view> characterViews(std::string_view s) {
    std::vector<std::string_view> out;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        auto cp = decodeAt(s, i, len);
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, cp, &state)) {
            out.push_back(s.substr(start, i - start));
            start = i;
        }
        previous = cp;
        i += len;
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

bool startsWithCharacters(std::string_view s, std::string_view prefix) {
    // A cheap byte comparison settles most mismatches; what remains is whether the prefix ends on
    // a character boundary.
    if (!s.starts_with(prefix)) return false;
    if (prefix.empty() || prefix.size() == s.size()) return true;
    // The prefix ends where one of the text's characters ends: only the characters up to there are
    // walked, however long the text.
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        auto cp = decodeAt(s, i, len);
        // The position is tested last so that the break state still sees each pair before the
        // prefix's end. The first break at or after that end decides: for the prefix "- " and a
        // text whose blank carries an accent, it comes after the accent, beyond the prefix, and
        // the answer is false.
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, cp, &state) && i >= prefix.size())
            return i == prefix.size();
        previous = cp;
        i += len;
    }
    // No break at or after the prefix's end: the text's last character runs across it, as when "e"
    // is tested against "e" with a combining accent.
    return false;
}

// Marks after the first code point do not matter, so a digit with a combining mark still counts as
// a number.
bool isNumberCharacter(std::string_view character) {
    if (character.empty()) return false;
    std::size_t len = 0;
    switch (utf8proc_category(decodeAt(character, 0, len))) {
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

bool isWhiteSpaceCharacter(std::string_view character) {
    if (character.empty()) return false;
    std::size_t len = 0;
    return isWhite(decodeAt(character, 0, len));
}

// "12a3" gives "12" and "3". Whole characters are appended, so marks attached to a digit stay in
// its run.
std::vector<std::string> numberRuns(std::string_view s) {
    std::vector<std::string> runs;
    std::string run;
    for (auto character : characterViews(s)) {
        if (isNumberCharacter(character)) {
            run.append(character);
        } else if (!run.empty()) {
            runs.push_back(std::move(run));
            run.clear();
        }
    }
    if (!run.empty()) runs.push_back(std::move(run));
    return runs;
}

// Like fold but without case folding, so case is kept. If utf8proc fails, the sanitized text is
// returned uncomposed.
std::string composed(std::string_view s) {
    auto clean = sanitizeUtf8(s);
    utf8proc_uint8_t* out = nullptr;
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
                          static_cast<utf8proc_ssize_t>(clean.size()), &out,
                          static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    if (n < 0 || out == nullptr) return clean;
    std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    std::free(out);
    return result;
}

// Counts clusters, not bytes or code points: a CR LF pair is one. It builds the whole list, so its
// cost grows with the text.
std::size_t characterCount(std::string_view s) {
    return graphemes(s).size();
}

std::string prefixCharacters(std::string_view s, std::size_t n) {
    // Stops at the n-th break, so cutting the head off a long text costs only the head.
    std::string out;
    if (n == 0) return out;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    // Starts at 1 because the first code point opens the first character without a break. With n =
    // 2 and "abc", the break before "b" makes it 2 and the one before "c" makes it 3, which stops
    // the loop with "ab".
    std::size_t clusters = 1;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        auto cp = decodeAt(s, i, len);
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, cp, &state) && ++clusters > n) break;
        appendCodePoint(out, cp);
        previous = cp;
        i += len;
    }
    return out;
}

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        if (n <= 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string sanitizeUtf8(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    // The mapping changes nothing itself; the decoder supplies U+FFFD, one for each invalid byte.
    // A three-byte sequence cut after two bytes gives two of them.
    return mapCodePoints(s, [](utf8proc_int32_t cp) { return cp; });
}

std::u16string toUtf16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        auto cp = decodeAt(s, i, len);
        if (cp >= 0x10000) {
            // Beyond U+FFFF a code point becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600,
            // whose upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string fromUtf16(std::u16string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        utf8proc_int32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // The reverse of toUtf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra step of `i` consumes the second half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form, so it becomes U+FFFD.
            cp = 0xFFFD;
        }
        appendCodePoint(out, cp);
    }
    return out;
}

namespace {
// The digits of a number text after its one optional sign: a "+" is dropped (the number reader
// takes only "-"), and a second sign after it makes the text no number.
std::optional<std::string_view> withoutPlusSign(std::string_view s) {
    if (s.empty()) return std::nullopt;
    if (s.front() != '+') return s;
    s.remove_prefix(1);
    // Without this "+-6" would read as -6, since from_chars accepts the minus. A lone "+" passes
    // as an empty text, which from_chars then rejects.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    return s;
}
}  // namespace

std::optional<double> parseDouble(std::string_view number) {
    auto s = withoutPlusSign(number);
    if (!s) return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(s->data(), s->data() + s->size(), value);
    // The end test rejects trailing text such as "1.5x". A value out of range ("1e999") gives
    // nothing, yet from_chars does read "inf" and "nan", so a caller that needs a finite number
    // must check for it.
    if (ec != std::errc() || ptr != s->data() + s->size()) return std::nullopt;
    return value;
}

std::optional<long long> parseInteger(std::string_view number) {
    auto s = withoutPlusSign(number);
    if (!s) return std::nullopt;
    long long value = 0;
    auto [ptr, ec] = std::from_chars(s->data(), s->data() + s->size(), value);
    // "6.0" fails at its dot, and a number too large for long long gives nothing instead of a
    // clipped value.
    if (ec != std::errc() || ptr != s->data() + s->size()) return std::nullopt;
    return value;
}

std::optional<long long> versionMajor(std::string_view version) {
    // Stricter than parseSemver: "11rc1.2" gives nothing here, while parseSemver reads its first
    // part as 11. Later pieces are not tried when the first non-empty one fails.
    for (const auto& piece : split(version, "."))
        if (!piece.empty()) return parseInteger(piece);
    return std::nullopt;
}

namespace {
// Marks count so that an accent stored as its own code point does not split a word.
bool isLetterMarkOrNumber(utf8proc_int32_t cp) {
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}
}  // namespace

// "can't" gives "can" and "t". An invalid byte decodes to U+FFFD, a symbol, and so ends a run too.
std::vector<std::string> alphanumericRuns(std::string_view s) {
    std::vector<std::string> runs;
    std::string run;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        auto cp = decodeAt(s, i, len);
        if (isLetterMarkOrNumber(cp)) {
            appendCodePoint(run, cp);
        } else if (!run.empty()) {
            runs.push_back(std::move(run));
            run.clear();
        }
        i += len;
    }
    if (!run.empty()) runs.push_back(std::move(run));
    return runs;
}

// Joins what alphanumericRuns would separate: "can't" gives "cant".
std::string alphanumerics(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        auto cp = decodeAt(s, i, len);
        if (isLetterMarkOrNumber(cp)) appendCodePoint(out, cp);
        i += len;
    }
    return out;
}

std::string formatNumber(double d) {
    // Handled before fmt, which would write a NaN with its sign bit set as "-nan".
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    return fmt::format("{}", d);
}

std::string formatFixed(double d, int decimals) {
    // The inner braces take the precision from `decimals`, which must not be negative: fmt throws
    // on that.
    return fmt::format("{:.{}f}", d, decimals);
}

std::string groupedInteger(long long value, const std::locale& locale) {
    std::ostringstream written;
    written.imbue(locale);
    written << value;
    const std::string plain = written.str();
    const auto& punctuation = std::use_facet<std::numpunct<char>>(locale);
    // An empty grouping means no separator was written, so there is nothing to convert.
    if (punctuation.grouping().empty()) return plain;
    // The separator is a byte of the locale's character set; the locale's own conversion tells the
    // character it stands for (WEOF when it stands for none).
    const char separator = punctuation.thousands_sep();
    const std::wint_t character =
        static_cast<std::wint_t>(std::use_facet<std::ctype<wchar_t>>(locale).widen(separator));
    std::string grouped;
    // Works byte by byte, as the stream wrote the separator as one char. A separator that is
    // itself a digit or a minus sign is copied unchanged, because it could not be told from the
    // number.
    for (const char c : plain) {
        // An integer is written with digits, a minus sign and the separator alone.
        if (c != separator || (c >= '0' && c <= '9') || c == '-') {
            grouped += c;
            continue;
        }
        const auto codePoint = static_cast<utf8proc_int32_t>(character);
        // When the separator has no usable character nothing is appended and the groups close up:
        // 12000 comes out as "12000".
        if (character != WEOF && character != 0 && utf8proc_codepoint_valid(codePoint))
            appendCodePoint(grouped, codePoint);
    }
    return grouped;
}

}  // namespace velmora::text
