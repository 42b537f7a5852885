#pragma once

#include <cstddef>

namespace velmora::text {

// The length of the valid UTF-8 sequence at p (strict: no overlong forms, no surrogates, nothing
// above U+10FFFF, as the JSON library accepts), or 0 when it is not one.
inline std::size_t utf8SequenceLength(const unsigned char* p, std::size_t available) {
    const unsigned char c = p[0];
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (length > available || p[1] < lo || p[1] > hi) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    return length;
}

}  // namespace velmora::text
