#include "networking/APITraceLogger.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <re2/re2.h>

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "networking/SentTokenMask.hpp"
#include "platform/Log.hpp"

namespace velmora::APITraceLogger {

namespace {

struct MaskRule {
    RE2 pattern;
    std::string replacement;
};

// RE2 runs in linear time, so a multi-megabyte body cannot make the masking blow up. The rules are
// built as the program starts: RE2 does not survive memory running out while it builds a pattern,
// and the first reply is logged inside a request.
const MaskRule kMaskRules[] = {
    {RE2(R"re((?i)"Authorization"\s*:\s*"[^"]+")re"), R"("Authorization":"<redacted>")"},
    // The token characters of RFC 6750, so an opaque (non-JWT) token is masked whole too.
    {RE2(R"re((?i)Bearer\s+[A-Za-z0-9_\-\.~+/]+=*)re"), "Bearer <redacted>"},
    {RE2(R"re((?i)data:image/[^;]+;base64,[A-Za-z0-9+/=]+)re"), "data:image/...;base64,<redacted>"},
};

// The text with the first `count` mask rules applied: two mask the credentials, the third image data.
std::string applyMasks(std::string_view input, int count) {
    std::string s(input);
    for (int i = 0; i < count; ++i) RE2::GlobalReplace(&s, kMaskRules[i].pattern, kMaskRules[i].replacement);
    return s;
}

// The length in bytes of the line break starting at `i`, or 0.
std::size_t lineBreakAt(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        unsigned char d = static_cast<unsigned char>(s[i + 2]);
        if (d == 0xA8 || d == 0xA9) return 3;
    }
    return 0;
}

// The masks that work inside one string, as one pattern whose leftmost match wins: bearer tokens
// (group 1) and image data URLs (group 2). Their tails are runs of characters that JSON never
// escapes, so a run can be followed in the raw string.
const RE2 kInStringMasks(
    R"re((?i)(Bearer\s+[A-Za-z0-9_\-\.~+/]+=*)|(data:image/[^;]+;base64,[A-Za-z0-9+/=]+))re");

// Character classes of the two runs, as tables: a run may be megabytes long.
struct RunClasses {
    bool token[256] = {};
    bool base64[256] = {};
    RunClasses() {
        for (int c = 0; c < 256; ++c) {
            const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            token[c] = alnum || c == '_' || c == '-' || c == '.' || c == '~' || c == '+' || c == '/';
            base64[c] = alnum || c == '+' || c == '/' || c == '=';
        }
    }
};
const RunClasses& runClasses() {
    static const RunClasses classes;
    return classes;
}

// Where the run of base64 characters from `from` ends. Eight bytes are tested at a time, each
// byte's answer in its top bit (every sum below stays inside its byte for 7-bit input): an inline
// image is megabytes of such characters.
std::size_t endOfBase64Run(const std::string& s, std::size_t from) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    auto atLeast = [](std::uint64_t x, unsigned lo) { return (x + (0x80 - lo) * kOnes) & kHigh; };
    auto atMost = [](std::uint64_t x, unsigned hi) { return ~(x + (0x7F - hi) * kOnes) & kHigh; };
    auto equal = [](std::uint64_t x, unsigned v) { return ~((x ^ (v * kOnes)) + 0x7F * kOnes) & kHigh; };
    std::size_t i = from;
    while (i + 8 <= s.size()) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        if (x & kHigh) break;
        const std::uint64_t lower = x | (0x20 * kOnes);
        const std::uint64_t inside = (atLeast(lower, 'a') & atMost(lower, 'z')) |
                                     (atLeast(x, '0') & atMost(x, '9')) | equal(x, '+') | equal(x, '/') |
                                     equal(x, '=');
        if (inside != kHigh) break;
        i += 8;
    }
    const auto& classes = runClasses();
    while (i < s.size() && classes.base64[static_cast<unsigned char>(s[i])]) ++i;
    return i;
}

// The body of a request entry: the pretty-printed body, masked and cut, written only as far as
// the cut keeps. The masks apply where they can match in that text: an "Authorization" member with
// a string value, and bearer tokens and image data URLs inside each string (key or value). A long
// string is escaped and masked window by window, and the run of a match that reaches the end of a
// window is followed to its end, so no part of a token is ever written.
class BodyTraceWriter {
  public:
    // False once enough is written.
    bool write(const nlohmann::json& v, std::size_t depth) {
        if (full()) return false;
        if (v.is_object()) {
            if (v.empty()) {
                out_ += "{}";
                return true;
            }
            out_ += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out_ += ',';
                first = false;
                newline(depth + 1);
                if (text::equalsIgnoringCase(it.key(), "Authorization") && it.value().is_string() &&
                    !it.value().get_ref<const std::string&>().empty()) {
                    out_ += R"("Authorization":"<redacted>")";
                    continue;
                }
                if (!writeString(it.key())) return false;
                out_ += ": ";
                if (!write(it.value(), depth + 1)) return false;
            }
            newline(depth);
            out_ += '}';
            return true;
        }
        if (v.is_array()) {
            if (v.empty()) {
                out_ += "[]";
                return true;
            }
            out_ += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out_ += ',';
                first = false;
                newline(depth + 1);
                if (!write(item, depth + 1)) return false;
            }
            newline(depth);
            out_ += ']';
            return true;
        }
        if (v.is_string()) return writeString(v.get_ref<const std::string&>());
        out_ += json::dumpCompact(v);
        return true;
    }

    // The written text cut to its first kBodyCharacterLimit characters.
    std::string finish() {
        // A text of at most as many bytes as the limit has at most that many characters.
        if (out_.size() <= kBodyCharacterLimit) return std::move(out_);
        std::string head = text::prefixCharacters(out_, kBodyCharacterLimit);
        if (head.size() >= out_.size()) return std::move(out_);
        return head + "\n... <truncated>";
    }

  private:
    static constexpr std::size_t kWindow = 64 * 1024;
    // Kept from a window without a match, so that a match across the window's end is still found.
    static constexpr std::size_t kOverlap = 1024;

    void newline(std::size_t depth) {
        out_ += '\n';
        out_.append(depth * 2, ' ');
    }

    // Enough is written once the text holds more characters than the cut keeps and one more, so
    // that the last kept character is complete. Counting is costly, so it waits until enough bytes
    // for that many characters have been written.
    bool full() {
        if (full_) return true;
        if (out_.size() < nextCount_) return false;
        const std::size_t count = text::characterCount(out_);
        if (count > kBodyCharacterLimit + 1) {
            full_ = true;
        } else {
            nextCount_ = out_.size() + (kBodyCharacterLimit + 2 - count);
        }
        return full_;
    }

    bool writeString(const std::string& s) {
        // Escaped window by window, each ending before a byte that starts a character: the escaping
        // (and the replacement of invalid UTF-8) then gives what the whole string would give.
        std::size_t raw = 0;
        std::string pending;
        auto more = [&] {
            const std::size_t limit = std::min(s.size(), raw + kWindow);
            std::size_t end = limit;
            while (end > raw && end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
            if (end == raw) end = limit;
            const std::string q = json::quoted(std::string_view(s).substr(raw, end - raw));
            pending.append(q, 1, q.size() - 2);
            raw = end;
        };
        out_ += '"';
        more();
        while (true) {
            re2::StringPiece groups[3];
            const bool found = kInStringMasks.Match(pending, 0, pending.size(), RE2::UNANCHORED, groups, 3);
            if (!found) {
                if (raw >= s.size()) {
                    out_ += pending;
                    break;
                }
                std::size_t keep = std::min(kOverlap, pending.size());
                std::size_t cut = pending.size() - keep;
                while (cut > 0 && (static_cast<unsigned char>(pending[cut]) & 0xC0) == 0x80) --cut;
                out_.append(pending, 0, cut);
                pending.erase(0, cut);
                if (full()) return false;
                more();
                continue;
            }
            const auto start = static_cast<std::size_t>(groups[0].data() - pending.data());
            const std::size_t end = start + groups[0].size();
            out_.append(pending, 0, start);
            const bool bearer = groups[1].data() != nullptr;
            out_ += bearer ? "Bearer <redacted>" : "data:image/...;base64,<redacted>";
            if (end == pending.size() && raw < s.size()) {
                // The run goes on past this window: follow it in the raw string, where its
                // characters stand unescaped.
                const auto& classes = runClasses();
                auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
                if (bearer && pending[end - 1] != '=')
                    while (raw < s.size() && classes.token[at(raw)]) ++raw;
                if (bearer) {
                    while (raw < s.size() && s[raw] == '=') ++raw;
                } else {
                    raw = endOfBase64Run(s, raw);
                }
                pending.clear();
            } else {
                pending.erase(0, end);
            }
            if (full()) return false;
            if (pending.size() < kOverlap && raw < s.size()) more();
        }
        out_ += '"';
        return !full();
    }

    std::string out_;
    bool full_ = false;
    std::size_t nextCount_ = kBodyCharacterLimit + 2;
};

}  // namespace

Headers sanitize(const Headers& headers) {
    Headers out = headers;
    for (auto& [name, value] : out)
        if (text::equalsIgnoringCase(name, "Authorization")) value = "<redacted>";
    return out;
}

std::string sanitize(std::string_view input) {
    std::string s = applyMasks(input, 3);
    // A text of at most as many bytes as the limit has at most that many characters.
    if (s.size() <= kBodyCharacterLimit) return s;
    std::string head = text::prefixCharacters(s, kBodyCharacterLimit);
    if (head.size() >= s.size()) return s;
    return head + "\n... <truncated>";
}

std::string indent(std::string_view multiline) {
    std::string out;
    out.reserve(multiline.size() + multiline.size() / 16 + 8);
    out += "    ";
    for (std::size_t i = 0; i < multiline.size();) {
        if (std::size_t n = lineBreakAt(multiline, i)) {
            out += "\n    ";
            i += n;
        } else {
            out += multiline[i++];
        }
    }
    return out;
}

std::string describe(const Headers& headers) {
    std::string out = "[";
    bool first = true;
    for (const auto& [name, value] : headers) {
        if (!first) out += ", ";
        first = false;
        out += "\"" + name + "\": \"" + value + "\"";
    }
    return out + "]";
}

std::string requestEntry(std::string_view url, const Headers& headers, const nlohmann::json* body) {
    std::string entry = "[API] API Proxy request\n  POST ";
    entry += url;
    if (!headers.empty()) entry += "\n  headers: " + describe(sanitize(headers));
    if (body) {
        entry += "\n  body:\n";
        BodyTraceWriter writer;
        writer.write(*body, 0);
        entry += indent(writer.finish());
    }
    return entry;
}

std::string responseEntry(std::string_view label, std::string_view url, std::optional<int> statusCode,
                          const std::string* bodyData, const std::vector<std::string>& sentTokens) {
    std::string entry = "[API] ";
    entry += label;
    entry += " response\n  ";
    entry += url;
    if (statusCode) entry += "\n  status: " + std::to_string(*statusCode);
    if (bodyData && !bodyData->empty() && text::isValidUtf8(*bodyData)) {
        entry += "\n  body:\n";
        entry += indent(sanitize(maskSentTokensInBody(*bodyData, sentTokens)));
    }
    return entry;
}

void logResponse(std::string_view label, std::string_view url, std::optional<int> statusCode,
                 const std::string* bodyData, const std::vector<std::string>& sentTokens) {
    logLine(responseEntry(label, url, statusCode, bodyData, sentTokens));
}

}  // namespace velmora::APITraceLogger
