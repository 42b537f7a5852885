#include "networking/SentTokenMask.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velmora {

namespace {

constexpr std::string_view kMask = "<redacted>";

// A text read for tokens: what it says, and for each byte of that the stretch of the original text
// that spelled it.
struct Reading {
    std::string said;
    std::vector<std::size_t> from;
    std::vector<std::size_t> to;

    void add(std::string_view bytes, std::size_t start, std::size_t end) {
        said.append(bytes);
        from.insert(from.end(), bytes.size(), start);
        to.insert(to.end(), bytes.size(), end);
    }
};

std::optional<std::uint32_t> hexUnit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    std::uint32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9') {
            unit |= static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            unit |= static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            unit |= static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return unit;
}

std::string utf8(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// JSON's escapes read as the characters they stand for; any other byte as itself.
Reading unescaped(std::string_view text) {
    Reading r;
    r.said.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            r.add(text.substr(i, 1), i, i + 1);
            ++i;
            continue;
        }
        const char kind = text[i + 1];
        static constexpr std::string_view kSimple = "\"\\/bfnrt";
        static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
        if (auto at = kSimple.find(kind); at != std::string_view::npos) {
            r.add(kMeant.substr(at, 1), i, i + 2);
            i += 2;
            continue;
        }
        const auto unit = kind == 'u' ? hexUnit(text, i + 2) : std::nullopt;
        if (!unit) {
            r.add(text.substr(i, 1), i, i + 1);
            ++i;
            continue;
        }
        std::size_t end = i + 6;
        std::uint32_t cp = *unit;
        if (cp >= 0xD800 && cp <= 0xDBFF && text.substr(end, 2) == "\\u") {
            const auto low = hexUnit(text, end + 2);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                end += 6;
            }
        }
        // A lone surrogate stands for no character: a byte no token holds.
        const bool lone = cp >= 0xD800 && cp <= 0xDFFF;
        r.add(lone ? std::string("\xFF") : utf8(cp), i, end);
        i = end;
    }
    return r;
}

// Marks every stretch of the text that spells a token: as the text spells it, or as `reading` says
// it when given.
void cover(std::string_view text, const std::vector<std::string>& tokens, std::vector<bool>& covered,
           const Reading* reading = nullptr) {
    const std::string_view said = reading ? std::string_view(reading->said) : text;
    for (const auto& token : tokens) {
        if (token.empty()) continue;
        for (auto at = said.find(token); at != std::string_view::npos; at = said.find(token, at + 1)) {
            const auto end = at + token.size();
            const auto first = reading ? reading->from[at] : at;
            const auto last = reading ? reading->to[end - 1] : end;
            std::fill(covered.begin() + static_cast<std::ptrdiff_t>(first),
                      covered.begin() + static_cast<std::ptrdiff_t>(last), true);
        }
    }
}

std::string masked(std::string_view text, const std::vector<bool>& covered) {
    if (std::find(covered.begin(), covered.end(), true) == covered.end()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!covered[i]) {
            out += text[i];
        } else if (i == 0 || !covered[i - 1]) {
            out.append(kMask);
        }
    }
    return out;
}

bool anyToken(const std::vector<std::string>& tokens) {
    return std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) { return !t.empty(); });
}

}  // namespace

std::string maskSentTokens(std::string_view text, const std::vector<std::string>& tokens) {
    if (!anyToken(tokens)) return std::string(text);
    std::vector<bool> covered(text.size(), false);
    cover(text, tokens, covered);
    return masked(text, covered);
}

std::string maskSentTokensInBody(std::string_view body, const std::vector<std::string>& tokens) {
    if (!anyToken(tokens)) return std::string(body);
    std::vector<bool> covered(body.size(), false);
    cover(body, tokens, covered);
    // Without a backslash the body reads the same with its escapes undone.
    if (body.find('\\') != std::string_view::npos) {
        const Reading reading = unescaped(body);
        cover(body, tokens, covered, &reading);
    }
    return masked(body, covered);
}

}  // namespace velmora
