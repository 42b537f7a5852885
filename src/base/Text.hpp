#pragma once

#include <cstddef>
#include <locale>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Common string utilities. Strings are UTF-8, a "character" means a grapheme cluster, and
// case-insensitive comparison uses Unicode case folding.
namespace velmora::text {

// Trims white space (and, with newlines, line breaks) at both ends, by Unicode's White_Space.
std::string trim(std::string_view s);
// Trims only blanks: Unicode space separators and the tab, never line breaks.
std::string trimSpaces(std::string_view s);
// Lower-cases by Unicode's simple case mapping.
std::string lowercase(std::string_view s);
// Lower-cases by Unicode's full case mapping, where one character may become several ("İ" gives
// "i" and a combining dot above).
std::string lowercaseFull(std::string_view s);
std::string uppercase(std::string_view s);
// Unicode case folding (for comparisons only, never for display).
std::string fold(std::string_view s);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);

// Only the letters, marks and numbers of a text, in order (any script); everything else dropped.
std::string alphanumerics(std::string_view s);
// The runs of letters, marks and numbers of a text, in order; every other character (blank,
// punctuation, a dash or a degree sign) ends a run. Empty runs are not listed.
std::vector<std::string> alphanumericRuns(std::string_view s);

// Replaces every occurrence of `from` by `to`.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
std::vector<std::string> split(std::string_view s, std::string_view separator);
// The pieces between runs of white space (Unicode's White_Space, line breaks included); no empty piece.
std::vector<std::string> words(std::string_view s);
// The text without any white-space character (Unicode's White_Space, line breaks included); every
// other byte is kept as it is.
std::string withoutWhiteSpace(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The extended grapheme clusters of a text, in order.
std::vector<std::string> graphemes(std::string_view s);
// The same characters as pieces of the text itself (a byte that is not UTF-8 is a piece of its own).
std::vector<std::string_view> characterViews(std::string_view s);
// Whether the text begins with the characters of `prefix`, compared as whole characters: "e" does
// not begin "e" followed by a combining accent, nor "- " a blank that carries one.
bool startsWithCharacters(std::string_view s, std::string_view prefix);
// Whether a character has Unicode's number property (general category Nd, Nl or No) or is white
// space (White_Space), each read from its first code point.
bool isNumberCharacter(std::string_view character);
bool isWhiteSpaceCharacter(std::string_view character);
// The maximal runs of number characters (as isNumberCharacter reads them), in order; every other
// character ends a run. Empty runs are not listed.
std::vector<std::string> numberRuns(std::string_view s);
// Canonical composition (NFC): canonically equivalent texts give the same bytes. Invalid UTF-8 is
// replaced as sanitizeUtf8 does.
std::string composed(std::string_view s);
std::size_t characterCount(std::string_view s);
// The first `n` characters.
std::string prefixCharacters(std::string_view s, std::size_t n);

// Replaces invalid UTF-8 by U+FFFD.
std::string sanitizeUtf8(std::string_view s);
bool isValidUtf8(std::string_view s);
std::u16string toUtf16(std::string_view s);
std::string fromUtf16(std::u16string_view s);

// Locale-independent number reading and writing. A number text is read as a whole, with at most
// one sign ("+" or "-") in front: "+6" and "-6" read, "+-6", "++6" and "-+6" do not.
std::optional<double> parseDouble(std::string_view s);      // the whole text must be a number
std::optional<long long> parseInteger(std::string_view s);  // decimal, optional sign
// The major number of a version text: its first non-empty piece between dots, read whole by
// parseInteger ("11.2" and "..11" give 11); nothing without such a piece or when it does not read.
std::optional<long long> versionMajor(std::string_view version);
std::string formatNumber(double d);               // shortest round-trip form
std::string formatFixed(double d, int decimals);  // like "%.Nf"
// An integer with the digit grouping of `locale` ("12,000", "12.000", "12 000"; "12000" where it
// groups none), as UTF-8 text whatever the locale's own character set: a locale of a one-byte set
// names its separator by a byte of that set (0xA0 for a no-break space in ISO-8859-1, 0x9A in
// KOI8-R), which is written here as the character it stands for. A separator that stands for no
// character is left out.
std::string groupedInteger(long long value, const std::locale& locale);

}  // namespace velmora::text
