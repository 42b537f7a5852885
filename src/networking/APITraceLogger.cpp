#include "networking/APITraceLogger.hpp"

#include <re2/re2.h>

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "platform/Log.hpp"

namespace velmora::APITraceLogger {

namespace {

struct MaskRule {
    RE2 pattern;
    std::string replacement;
};

// RE2 runs in linear time, so a multi-megabyte body cannot make the masking blow up.
const MaskRule* maskRules() {
    static const MaskRule rules[] = {
        {RE2(R"re((?i)"Authorization"\s*:\s*"[^"]+")re"), R"("Authorization":"<redacted>")"},
        // The token characters of RFC 6750, so an opaque (non-JWT) token is masked whole too.
        {RE2(R"re((?i)Bearer\s+[A-Za-z0-9_\-\.~+/]+=*)re"), "Bearer <redacted>"},
        {RE2(R"re((?i)data:image/[^;]+;base64,[A-Za-z0-9+/=]+)re"), "data:image/...;base64,<redacted>"},
    };
    return rules;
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

}  // namespace

Headers sanitize(const Headers& headers) {
    Headers out = headers;
    for (auto& [name, value] : out)
        if (text::equalsIgnoringCase(name, "Authorization")) value = "<redacted>";
    return out;
}

std::string sanitize(std::string_view input) {
    std::string s(input);
    const MaskRule* rules = maskRules();
    for (int i = 0; i < 3; ++i) RE2::GlobalReplace(&s, rules[i].pattern, rules[i].replacement);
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
        entry += indent(sanitize(json::dumpPretty(*body)));
    }
    return entry;
}

std::string responseEntry(std::string_view label, std::string_view url, std::optional<int> statusCode,
                          const std::string* bodyData) {
    std::string entry = "[API] ";
    entry += label;
    entry += " response\n  ";
    entry += url;
    if (statusCode) entry += "\n  status: " + std::to_string(*statusCode);
    if (bodyData && !bodyData->empty() && text::isValidUtf8(*bodyData)) {
        entry += "\n  body:\n";
        entry += indent(sanitize(*bodyData));
    }
    return entry;
}

void logResponse(std::string_view label, std::string_view url, std::optional<int> statusCode,
                 const std::string* bodyData) {
    logLine(responseEntry(label, url, statusCode, bodyData));
}

}  // namespace velmora::APITraceLogger
