#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

// Human-readable trace of chat-endpoint traffic in the system log: a multi-line record
// per request and per reply. Secrets and embedded images are redacted and large bodies truncated
// first, keeping tokens out of the log and the log compact. No state; thread-safe.
namespace APITraceLogger {

using Headers = std::map<std::string, std::string>;

// Bodies longer than this many characters (after masking) are cut.
inline constexpr std::size_t kBodyCharacterLimit = 8000;

// A copy in which every header named "Authorization" (in any letter case) reads "<redacted>".
Headers sanitize(const Headers& headers);
// Masks "Authorization" members, bearer tokens and image data URLs (all ignoring letter case), then
// cuts the text to its first 8,000 characters followed by "\n... <truncated>".
std::string sanitize(std::string_view text);
// Puts four blanks before every line; every Unicode line break ends a line, so "\r\n" makes an
// empty line between its two characters.
std::string indent(std::string_view multiline);

// The header dictionary as a readable text: ["Name": "value", ...].
std::string describe(const Headers& headers);

// The request entry: "[API] API Proxy request", the POST line, the sanitised headers and, when the
// body can be written, the body pretty-printed with sorted keys, sanitised and indented. The body is
// written and masked only as far as the cut keeps it (an "Authorization" member with a string value
// is masked whole), so a body of megabytes costs no more than a short one.
std::string requestEntry(std::string_view url, const Headers& headers, const nlohmann::json* body);
// The reply entry; the status and body lines only when given (and the body valid, non-empty UTF-8).
// The access tokens the call sent are hidden wherever the body repeats one, before it is sanitised.
std::string responseEntry(std::string_view label, std::string_view url, std::optional<int> statusCode,
                          const std::string* bodyData, const std::vector<std::string>& sentTokens = {});
// Writes the reply entry to the system log as one message.
void logResponse(std::string_view label, std::string_view url, std::optional<int> statusCode,
                 const std::string* bodyData, const std::vector<std::string>& sentTokens = {});

}  // namespace APITraceLogger

}  // namespace velmora
