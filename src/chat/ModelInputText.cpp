/*
 * Prepares free text for the model's line-based input by flattening it to one line or shortening
 * it. oneLine repairs the encoding, then walks the text one code point at a time and swaps
 * line-breaking ones for blanks. cut works on its own and counts characters, not bytes.
 */
#include "chat/ModelInputText.hpp"

#include "base/Text.hpp"

namespace velmora::modeltext {

namespace {

// Decodes one UTF-8 sequence at `i` (input already valid UTF-8); returns its code point and length.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& length) {
    auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
        length = 1;
        return byte;
    }
    std::size_t n = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // Keeps the payload bits of the lead byte. For C3 A9, n is 2, C3 gives 3, and 3 * 64 + 0x29 is
    // 233, U+00E9.
    char32_t cp = byte & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    length = n;
    return cp;
}

bool breaksLine(char32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::string oneLine(std::string_view input) {
    // Must come first, since decodeAt takes the sequence length from the lead byte without
    // checking it.
    std::string s = text::sanitizeUtf8(input);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t length = 1;
        char32_t cp = decodeAt(s, i, length);
        if (breaksLine(cp))
            out.push_back(' ');
        else
            out.append(s, i, length);
        i += length;
    }
    return out;
}

std::string cut(std::string_view s, std::size_t n, std::string_view marker) {
    // The marker comes on top of the n characters, so a cut text is longer than n by the marker.
    if (text::characterCount(s) <= n) return std::string(s);
    return text::prefixCharacters(s, n) + std::string(marker);
}

}  // namespace velmora::modeltext
