#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Hides the access tokens a call sent wherever a text repeats one: each stretch that a token covers
// (overlaps and neighbours joined into one) becomes "<redacted>"; every other character is kept.
std::string maskSentTokens(std::string_view text, const std::vector<std::string>& tokens);

// What masking a reply body cost its reading of the escapes, counted rather than timed: the bytes
// and runs of the reading that it copied, moved or let go of.
struct SentTokenMaskWork {
    std::size_t escapePassSteps = 0;
};

// The same for a reply body as it came, which may spell a token with JSON escapes ("\u002d" for
// "-", "\/" for "/"): such a spelling is hidden whole too. `work`, when given, receives the cost.
std::string maskSentTokensInBody(std::string_view body, const std::vector<std::string>& tokens,
                                 SentTokenMaskWork* work = nullptr);

}  // namespace velmora
