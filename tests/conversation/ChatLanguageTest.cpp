/*
 * Checks how a chat's language is chosen: texts that are too short are dropped, the recogniser is
 * asked about the rest, and its answer becomes one of seven languages, English or no result. For a
 * conversation, the newest user message that gives a result decides, with English as the fallback.
 * A scripted recogniser pins the rules with exact probabilities, and the CLD2 one then shows that
 * real sentences get through them.
 */
#include "conversation/ChatLanguage.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "adapters/Cld2LanguageRecognizer.hpp"

namespace velmora {
namespace {

// A recogniser that answers one scripted hypothesis and counts how often it was asked.
class ScriptedRecognizer final : public LanguageRecognizer {
  public:
    ScriptedRecognizer(std::string language, double probability)
        : answer_{std::move(language), probability} {}

    // The call is counted before anything else, so a question that gets no answer counts too. An
    // empty scripted language stands for a recogniser that found nothing.
    std::vector<LanguageHypothesis> hypotheses(std::string_view, std::size_t maximum) const override {
        ++calls;
        if (answer_.language.empty() || maximum == 0) return {};
        return {answer_};
    }

    // Mutable because `hypotheses` is const and still has to count.
    mutable std::atomic<int> calls{0};

  private:
    LanguageHypothesis answer_;
};

ConversationEntry entry(ConversationRole role, std::string content) {
    ConversationEntry e;
    e.role = role;
    e.content = std::move(content);
    return e;
}

TEST(ChatLanguage, RawValuesRoundTripInTableOrder) {
    std::string codes;
    for (auto language : kAllChatLanguages) {
        codes += rawValue(language);
        EXPECT_EQ(chatLanguageFromRaw(rawValue(language)), language);
    }
    // The joined codes pin the order en, it, fr, es, de, pt, nl, so `nl` is at position 6 counting
    // from 0.
    EXPECT_EQ(codes, "enitfresdeptnl");
    EXPECT_EQ(position(ChatLanguage::nl), 6u);
    // The lookup is case-sensitive and gives an empty result for a code outside the table.
    EXPECT_FALSE(chatLanguageFromRaw("EN"));
    EXPECT_FALSE(chatLanguageFromRaw("ja"));
}

TEST(ChatLanguage, ShortTextsNeverReachTheRecogniser) {
    ScriptedRecognizer french("fr", 0.99);
    // A text needs at least three words and at least 12 characters after trimming. Characters are
    // counted as a reader sees them: in the fourth text six letters each carry a combining accent,
    // so 17 code points make 6 + 2 letters and 3 spaces, 11 in all.
    const char* shortTexts[] = {
        "Yes please",                                       // two words
        "ab cd ef",                                         // three two-letter words, 8 characters
        "  a b c d e f  ",                                  // six one-letter words trim to 11 characters
        "e\u0301e\u0301 a\u0300a\u0300 o\u0302o\u0302 uu",  // 11 characters of 17 code points
        " \n\t ",
    };
    for (const char* text : shortTexts) EXPECT_EQ(detectChatLanguage(text, french), std::nullopt) << text;
    EXPECT_EQ(french.calls, 0);

    // Exactly on both limits: 3 + 4 + 3 letters and two spaces make 12. The next text has the same
    // length, split by a line break and an ideographic space.
    EXPECT_EQ(detectChatLanguage("abc defg hij", french), ChatLanguage::fr) << "3 words, 12 characters";
    EXPECT_EQ(detectChatLanguage("abc\ndefg\u3000hij", french), ChatLanguage::fr) << "any white space splits";
    EXPECT_EQ(french.calls, 2);
}

TEST(ChatLanguage, HypothesesMapToTheSevenOrToEnglish) {
    const std::string text = "turn the bass down a little please";
    struct Case {
        const char* language;
        double probability;
        std::optional<ChatLanguage> expected;
    };
    // A probability of 0.5 is enough and 0.49 is not. A confident answer outside the seven becomes
    // English, while a weak or missing one gives no result, which lets a conversation fall back on
    // an older message.
    const Case cases[] = {
        {"it", 0.9, ChatLanguage::it},  {"pt", 0.8, ChatLanguage::pt},  {"nl", 0.5, ChatLanguage::nl},
        {"sv", 0.97, ChatLanguage::en}, {"ja", 0.97, ChatLanguage::en}, {"zh-Hant", 0.9, ChatLanguage::en},
        {"de", 0.49, std::nullopt},     {"", 1.0, std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedRecognizer recognizer(c.language, c.probability);
        EXPECT_EQ(detectChatLanguage(text, recognizer), c.expected) << c.language << " " << c.probability;
    }
}

TEST(ChatLanguage, ConversationTakesTheNewestUserMessageThatTells) {
    Cld2LanguageRecognizer cld2;
    std::vector<ConversationEntry> entries = {
        entry(ConversationRole::user, "Puoi abbassare un po' il basso nel ritornello, per favore?"),
        entry(ConversationRole::assistant, "Sure, I lowered the bass by two decibels in the chorus."),
        entry(ConversationRole::user, "Grazie"),
    };
    // "Grazie" is a single word and gives no result, so the search goes on past the assistant's
    // English to the first Italian message.
    EXPECT_EQ(chatLanguageOf(entries, cld2), ChatLanguage::it);

    // Long enough to be recognised as German, so the result would change if assistant messages
    // were counted.
    entries.push_back(
        entry(ConversationRole::assistant, "Kannst du den Bass im Refrain etwas leiser machen?"));
    EXPECT_EQ(chatLanguageOf(entries, cld2), ChatLanguage::it) << "only user messages count";

    entries.push_back(entry(ConversationRole::user, "Peux-tu baisser un peu la basse sur le refrain ?"));
    EXPECT_EQ(chatLanguageOf(entries, cld2), ChatLanguage::fr);

    // With no user message, or no message at all, the answer is English.
    EXPECT_EQ(chatLanguageOf({entry(ConversationRole::assistant, "Hallo, wie geht es dir heute?")}, cld2),
              ChatLanguage::en);
    EXPECT_EQ(chatLanguageOf({}, cld2), ChatLanguage::en);
}

TEST(Cld2LanguageRecognizer, TellsFrenchGermanAndJapanese) {
    Cld2LanguageRecognizer cld2;
    struct Case {
        const char* text;
        const char* language;
    };
    // The Japanese text has no spaces, which is fine here because `hypotheses` is asked directly.
    // The one given to `detectChatLanguage` below is written with spaces, since as a single word
    // it would be dropped before reaching the recogniser.
    const Case cases[] = {
        {"Peux-tu baisser un peu la basse sur le refrain ?", "fr"},
        {"Kannst du den Bass im Refrain etwas leiser machen?", "de"},
        {"ベースを少し下げてもらえますか？サビの部分だけでいいです。", "ja"},
        {"Kan je de bas in het refrein wat zachter zetten?", "nl"},
    };
    for (const auto& c : cases) {
        auto found = cld2.hypotheses(c.text, 1);
        ASSERT_EQ(found.size(), 1u) << c.text;
        EXPECT_EQ(found[0].language, c.language) << c.text;
        // 0.5 is also the least that `detectChatLanguage` accepts, so these answers are strong
        // enough for it to use.
        EXPECT_GE(found[0].probability, 0.5) << c.text;
    }
    EXPECT_EQ(detectChatLanguage("Peux-tu baisser un peu la basse sur le refrain ?", cld2), ChatLanguage::fr);
    EXPECT_EQ(detectChatLanguage("Kannst du den Bass im Refrain etwas leiser machen?", cld2),
              ChatLanguage::de);
    // Japanese is not a chat language: a confident Japanese message answers in English.
    EXPECT_EQ(detectChatLanguage("ベースを 少し 下げて もらえますか？", cld2), ChatLanguage::en);
}

TEST(Cld2LanguageRecognizer, GivesNothingForNoiseEmptyOrBrokenText) {
    Cld2LanguageRecognizer cld2;
    // Three words and 14 characters would pass the length check, so for such noise it is the
    // recogniser that has to stay silent.
    EXPECT_TRUE(cld2.hypotheses("asdf qwer zxcv", 3).empty());
    EXPECT_TRUE(cld2.hypotheses("", 3).empty());
    // The sentence is clear French; the maximum of 0 alone makes the result empty.
    EXPECT_TRUE(cld2.hypotheses("Peux-tu baisser un peu la basse ?", 0).empty());
    // Invalid bytes are replaced, not a reason to give up on the rest of the text.
    auto found = cld2.hypotheses("Kannst du den Bass \xff\xfe im Refrain etwas leiser machen?", 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].language, "de");
}

}  // namespace
}  // namespace velmora
