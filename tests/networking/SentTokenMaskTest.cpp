#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "networking/SentTokenMask.hpp"

namespace velmora {
namespace {

std::string repeatedTo(std::string_view piece, std::size_t size) {
    std::string out;
    out.reserve(size + piece.size());
    while (out.size() < size) out += piece;
    return out;
}

// The body read whole, each unit of the reading with the stretch of the body it came from. A lone
// surrogate reads as a unit no token holds (-1).
struct Unit {
    int byte;
    std::size_t first;
    std::size_t last;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint32_t> hexAt(std::string_view body, std::size_t at) {
    if (at + 4 > body.size()) return std::nullopt;
    std::uint32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int d = hexDigit(body[i]);
        if (d < 0) return std::nullopt;
        unit = unit * 16 + static_cast<std::uint32_t>(d);
    }
    return unit;
}

std::vector<Unit> wholeReading(std::string_view body) {
    std::vector<Unit> units;
    auto readAs = [&](std::uint32_t cp, std::size_t first, std::size_t last) {
        std::vector<int> bytes;
        if (cp < 0x80) {
            bytes = {static_cast<int>(cp)};
        } else if (cp < 0x800) {
            bytes = {static_cast<int>(0xC0 | (cp >> 6)), static_cast<int>(0x80 | (cp & 0x3F))};
        } else if (cp < 0x10000) {
            bytes = {static_cast<int>(0xE0 | (cp >> 12)), static_cast<int>(0x80 | ((cp >> 6) & 0x3F)),
                     static_cast<int>(0x80 | (cp & 0x3F))};
        } else {
            bytes = {static_cast<int>(0xF0 | (cp >> 18)), static_cast<int>(0x80 | ((cp >> 12) & 0x3F)),
                     static_cast<int>(0x80 | ((cp >> 6) & 0x3F)), static_cast<int>(0x80 | (cp & 0x3F))};
        }
        for (int b : bytes) units.push_back({b, first, last});
    };
    for (std::size_t i = 0; i < body.size();) {
        const std::string_view simple = "\"\\/bfnrt";
        const std::string_view meant = "\"\\/\b\f\n\r\t";
        if (body[i] == '\\' && i + 1 < body.size() && simple.find(body[i + 1]) != std::string_view::npos) {
            units.push_back({static_cast<unsigned char>(meant[simple.find(body[i + 1])]), i, i + 2});
            i += 2;
            continue;
        }
        const auto high =
            body[i] == '\\' && i + 1 < body.size() && body[i + 1] == 'u' ? hexAt(body, i + 2) : std::nullopt;
        if (!high) {
            units.push_back({static_cast<unsigned char>(body[i]), i, i + 1});
            ++i;
            continue;
        }
        std::uint32_t cp = *high;
        std::size_t end = i + 6;
        if (cp >= 0xD800 && cp <= 0xDBFF && body.substr(end, 2) == "\\u") {
            const auto low = hexAt(body, end + 2);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                end += 6;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF)
            units.push_back({-1, i, end});
        else
            readAs(cp, i, end);
        i = end;
    }
    return units;
}

// What the masking must give, found the slow and plain way: every place where a token is written,
// and every place where the whole reading spells it, hidden.
std::string maskedTheSlowWay(std::string_view body, const std::vector<std::string>& tokens) {
    std::vector<std::pair<std::size_t, std::size_t>> covered;
    const auto units = wholeReading(body);
    for (const auto& token : tokens) {
        if (token.empty()) continue;
        for (auto at = body.find(token); at != std::string_view::npos; at = body.find(token, at + 1))
            covered.emplace_back(at, at + token.size());
        for (std::size_t at = 0; at + token.size() <= units.size(); ++at) {
            bool spelled = true;
            for (std::size_t k = 0; k < token.size() && spelled; ++k)
                spelled = units[at + k].byte == static_cast<unsigned char>(token[k]);
            if (spelled) covered.emplace_back(units[at].first, units[at + token.size() - 1].last);
        }
    }
    std::sort(covered.begin(), covered.end());
    std::string out;
    std::size_t written = 0;
    for (std::size_t i = 0; i < covered.size();) {
        std::size_t last = covered[i].second;
        const std::size_t first = covered[i].first;
        for (++i; i < covered.size() && covered[i].first <= last; ++i)
            last = std::max(last, covered[i].second);
        out.append(body.substr(written, first - written));
        out += "<redacted>";
        written = last;
    }
    out.append(body.substr(written));
    return out;
}

// Random replies built of the tokens as written and spelled with escapes, backslashes that start no
// escape (a lone one, "\x", a cut "\u12", paths), lone and paired surrogates and plain runs; a few
// are long enough to be read in several windows, some with tokens longer than a window, and some fill
// a window with escapes up to a few bytes before its end, so that the tokens after them lie across
// the place where the window is cut.
TEST(SentTokenMask, HidesWhatReadingTheWholeReplyAtOnceFinds) {
    std::mt19937_64 random(20261215);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::string letters = "ab-/\\\"\n\xC3\xA9";
    int differing = 0;
    int hidden = 0;
    for (int round = 0; round < 3000 && differing < 3; ++round) {
        std::vector<std::string> tokens(1 + below(3));
        const bool longTokens = round % 300 == 7;
        const bool acrossTheCut = round % 10 == 5;
        for (auto& token : tokens) {
            const std::size_t length =
                below(8) == 0 ? 0 : 1 + below(longTokens ? 70000 : (below(4) == 0 || acrossTheCut ? 60 : 8));
            for (std::size_t i = 0; i < length; ++i)
                token += letters[below(below(3) == 0 ? letters.size() : 3)];
        }
        std::string body;
        if (acrossTheCut)
            for (std::size_t i = 64 * 1024 - below(120); i > 0; --i) body += "\\n";
        const std::size_t size =
            round % 100 == 3 || longTokens ? 20000 + below(200000) : body.size() + below(300);
        while (body.size() < size) {
            const auto& token = tokens[below(tokens.size())];
            switch (below(14)) {
                case 0:
                    body += token;
                    break;
                case 1:
                    for (unsigned char c : token) {
                        const std::size_t how = below(4);
                        if (c < 0x80 && how == 0) {
                            body += "\\u00";
                            body += "0123456789abcdef"[c >> 4];
                            body += "0123456789ABCDEF"[c & 15];
                        } else if (c == '/' && how == 1) {
                            body += "\\/";
                        } else if (c == '\\') {
                            body += how < 3 ? "\\\\" : "\\";
                        } else if (c == '"' && how < 3) {
                            body += "\\\"";
                        } else if (c == '\n' && how < 3) {
                            body += "\\n";
                        } else {
                            body += static_cast<char>(c);
                        }
                    }
                    break;
                case 2:
                    body += "\\x";
                    break;
                case 3:
                    body += "\\";
                    break;
                case 4:
                    body += "\\u12";
                    break;
                case 5:
                    body += "\\uD800";
                    break;
                case 6:
                    body += "\\uD83D\\uDE00";
                    break;
                case 7:
                    body += "\\uDBFF\\u0041";
                    break;
                case 8:
                    body += "\\n";
                    break;
                case 9:
                    body += std::string(1 + below(below(10) == 0 ? 300 : 5), "ab-"[below(3)]);
                    break;
                case 10:
                    body += "C:\\Users\\Name\\File ";
                    break;
                case 11:
                    body += "\\u00e9";
                    break;
                case 12:
                    body += "\\\\";
                    break;
                default:
                    body += letters[below(letters.size())];
                    break;
            }
        }
        const std::string expected = maskedTheSlowWay(body, tokens);
        const std::string got = maskSentTokensInBody(body, tokens);
        if (got != expected) {
            ++differing;
            ADD_FAILURE() << "round " << round << ", a body of " << body.size() << " bytes"
                          << (body.size() < 400 ? ": " + body : std::string());
        }
        if (expected != body) ++hidden;
    }
    EXPECT_GT(hidden, 1000) << "most replies repeat a token";
}

// A window full of escapes is cut where a token begins that reaches past the cut by one escape: for
// each place of the cut among the token's bytes, the whole token is hidden.
TEST(SentTokenMask, ATokenAcrossTheCutOfAFullWindowIsHidden) {
    const std::string token = "tok-en/" + std::string(40, 'q');
    const std::string spelled = token.substr(0, token.size() - 1) + "\\u0071";
    for (std::size_t escapes = 64 * 1024 - token.size() - 2; escapes <= 64 * 1024; ++escapes) {
        const std::string before = repeatedTo("\\n", 2 * escapes);
        const std::string masked = maskSentTokensInBody(before + spelled + "\\n", {token});
        EXPECT_TRUE(masked == before + "<redacted>\\n")
            << escapes << " escapes before it: " << masked.substr(before.size() - 10);
    }
}

// Reading the escapes of a large reply costs no more than a few times its length, whatever
// backslashes it holds and however long the token: each byte is read once, and stepped over and moved
// at most once more each when the reading lets go of its front (not once per run it lets go of).
TEST(SentTokenMask, ReadingTheEscapesCostsAboutTheReplysLengthWhateverItsBackslashes) {
    const std::string token = "tok-" + std::string(1020, 'k');
    const std::string spelled = "tok\\u002d" + std::string(1020, 'k');
    const std::size_t size = 8u << 20;
    for (const auto& filler :
         {repeatedTo("\\x", size), repeatedTo("C:\\Users\\Name\\File ", size),
          repeatedTo("\\n\\x\\x C:\\Temp ", size),
          repeatedTo(R"(The kick sits \"under\" the bass,\nso cut \u2014 then listen.\n)", size)}) {
        SCOPED_TRACE(filler.substr(0, 20));
        const std::string body = filler + spelled + filler;
        SentTokenMaskWork work;
        EXPECT_EQ(maskSentTokensInBody(body, {token}, &work), filler + "<redacted>" + filler);
        EXPECT_GT(work.escapePassSteps, 0u);
        EXPECT_LE(work.escapePassSteps, 3 * body.size()) << body.size() << " bytes";
    }
}

}  // namespace
}  // namespace velmora
