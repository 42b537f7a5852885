/*
 * Maps chat languages to codes and positions, and tells the language of a text or a conversation.
 * A conversation is searched message by message through detectChatLanguage, which drops short
 * texts before it asks the recognizer.
 */
#include "conversation/ChatLanguage.hpp"

#include "base/Text.hpp"

namespace velmora {

namespace {

// Indexed by position, so the codes must stay in the order of the enumerators.
constexpr std::array<const char*, kAllChatLanguages.size()> kCodes{"en", "it", "fr", "es", "de", "pt", "nl"};

constexpr std::size_t kMinimumWords = 3;
constexpr std::size_t kMinimumCharacters = 12;
constexpr double kMinimumProbability = 0.5;

}  // namespace

std::size_t position(ChatLanguage language) {
    return static_cast<std::size_t>(language);
}

const char* rawValue(ChatLanguage language) {
    return kCodes[position(language)];
}

// The match is exact: "pt" is found, "PT" and "pt-BR" are not.
std::optional<ChatLanguage> chatLanguageFromRaw(std::string_view text) {
    for (auto language : kAllChatLanguages)
        if (text == rawValue(language)) return language;
    return std::nullopt;
}

std::optional<ChatLanguage> detectChatLanguage(std::string_view text, const LanguageRecognizer& recognizer) {
    // Trimmed first, so that surrounding blanks cannot help a short text reach the character
    // minimum.
    const std::string trimmed = text::trim(text);
    if (text::words(trimmed).size() < kMinimumWords) return std::nullopt;
    if (text::characterCount(trimmed) < kMinimumCharacters) return std::nullopt;
    auto hypotheses = recognizer.hypotheses(trimmed, 1);
    if (hypotheses.empty()) return std::nullopt;
    const auto& best = hypotheses.front();
    // Exactly 0.5 passes; the negated test also turns away a NaN.
    if (!(best.probability >= kMinimumProbability)) return std::nullopt;
    // Recognisers name a language by its ISO 639 code, with a script or region after a hyphen for some.
    std::string_view code = best.language;
    // "pt-BR" becomes "pt"; a code without either mark is kept whole.
    code = code.substr(0, code.find_first_of("-_"));
    return chatLanguageFromRaw(code).value_or(ChatLanguage::en);
}

ChatLanguage chatLanguageOf(const std::vector<ConversationEntry>& entries,
                            const LanguageRecognizer& recognizer) {
    // Walks from the back, so entries must be ordered oldest first.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->role != ConversationRole::user) continue;
        if (auto language = detectChatLanguage(entry->content, recognizer)) return *language;
    }
    return ChatLanguage::en;
}

}  // namespace velmora
