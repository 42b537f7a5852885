#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "conversation/ConversationEntry.hpp"
#include "platform/LanguageRecognizer.hpp"

namespace velmora {

// The seven languages the chat window speaks, written as their two-letter codes. The order is the
// column order of the chat strings.
enum class ChatLanguage { en, it, fr, es, de, pt, nl };

inline constexpr std::array<ChatLanguage, 7> kAllChatLanguages{
    ChatLanguage::en, ChatLanguage::it, ChatLanguage::fr, ChatLanguage::es,
    ChatLanguage::de, ChatLanguage::pt, ChatLanguage::nl};

const char* rawValue(ChatLanguage language);  // "en", "it", …
// Nothing for any other text.
std::optional<ChatLanguage> chatLanguageFromRaw(std::string_view text);
// The language's place in kAllChatLanguages (0 for English to 6 for Dutch).
std::size_t position(ChatLanguage language);

// The language a user writes in: nothing for a text of fewer than 3 words or 12 characters (checked
// before any recognition, so quick replies cost nothing), for no hypothesis, or for one below even
// odds; English for a confident language outside the seven.
std::optional<ChatLanguage> detectChatLanguage(std::string_view text, const LanguageRecognizer& recognizer);

// The language of a conversation: that of its newest user message whose language can be told;
// English when none can (also for no entries).
ChatLanguage chatLanguageOf(const std::vector<ConversationEntry>& entries,
                            const LanguageRecognizer& recognizer);

}  // namespace velmora
