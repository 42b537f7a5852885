/*
 * Checks the chat's fixed texts in every supported language, the phrases built around numbers and
 * names, and the message that states a length limit. The language picks the words, while a
 * std::locale separately picks how digits are grouped, so the tests vary the two independently.
 * The last test compiles real system locales into a temporary folder and points the process
 * environment at it, then expects the same message from a locale passed in and from one taken from
 * the environment. Those environment changes are scoped and undone in reverse order.
 */
#include "conversation/ChatStrings.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/TempDir.hpp"

// POSIX leaves this declaration to the program. It is handed to the spawned localedef so the child
// runs with the test's current environment.
extern char** environ;

namespace velmora {
namespace {

using Key = ChatStrings::Key;

ChatStrings in(ChatLanguage language) {
    return ChatStrings{language};
}

// Groups thousands with a comma, as an English system locale does.
struct CommaGrouping final : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // The string holds one char of value 3, not the digit '3'. The last group size repeats, so
    // 12000 becomes 12,000 and 1234567 would become 1,234,567.
    std::string do_grouping() const override { return "\3"; }
};

TEST(ChatStrings, EveryKeyHasSevenNonEmptyTexts) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < ChatStrings::kKeyCount; ++i) {
        auto key = static_cast<Key>(i);
        const std::string name = ChatStrings::rawValue(key);
        ASSERT_FALSE(name.empty()) << "key " << i;
        // insert reports false in `second` for a name already seen. Two keys sharing a name could
        // not both survive the round trip through keyFromRaw.
        EXPECT_TRUE(names.insert(name).second) << "duplicate key name " << name;
        EXPECT_EQ(ChatStrings::keyFromRaw(name), key);
        auto texts = ChatStrings::localizations(key);
        // Must be an ASSERT, since the loop below dereferences `texts`.
        ASSERT_TRUE(texts) << name << " is missing from the table";
        for (auto language : kAllChatLanguages) {
            EXPECT_FALSE((*texts)[position(language)].empty()) << name << " in " << rawValue(language);
            EXPECT_EQ(in(language)[key], (*texts)[position(language)]);
        }
    }
    EXPECT_EQ(ChatStrings::rawValue(Key::runHearing), std::string("runHearing"));
    // The loop above reaches only values below kKeyCount; this pins runHearing as the last of
    // them.
    EXPECT_EQ(static_cast<std::size_t>(Key::runHearing), ChatStrings::kKeyCount - 1);
    // Differs from goodToGo only in its first letter: names match by exact case.
    EXPECT_FALSE(ChatStrings::keyFromRaw("GoodToGo"));
    // kKeyCount is one past the last key. The table gives nothing for it, and the lookup gives an
    // empty text.
    EXPECT_FALSE(ChatStrings::localizations(static_cast<Key>(ChatStrings::kKeyCount)));
    EXPECT_EQ(in(ChatLanguage::fr)[static_cast<Key>(ChatStrings::kKeyCount)], "");
}

TEST(ChatStrings, TextsAreExactInEachLanguage) {
    struct Case {
        ChatLanguage language;
        Key key;
        const char* text;
    };
    const Case cases[] = {
        {ChatLanguage::pt, Key::aiDisclosure, "O Velmora é uma IA e pode errar."},
        {ChatLanguage::en, Key::goodToGo, "Good to go?"},
        {ChatLanguage::es, Key::goodToGo, "¿Lo hago?"},
        {ChatLanguage::en, Key::working, "Working\u2026"},
        {ChatLanguage::de, Key::arrangeNowHelp,
         "Schaltet auch Einstellungen \u2192 Fenster \u2192 nebeneinander beim Start ein"},
        {ChatLanguage::it, Key::planTag, "PIANO"},
        {ChatLanguage::nl, Key::send, "Verstuur"},
        {ChatLanguage::fr, Key::chat, "Discussion"},
        {ChatLanguage::it, Key::aiDisclosure, "Velmora è un'IA e può sbagliare."},
        {ChatLanguage::de, Key::runHearing, "Höre mir die Aufnahme an."},
    };
    for (const auto& c : cases) EXPECT_EQ(in(c.language)[c.key], c.text) << ChatStrings::rawValue(c.key);
}

TEST(ChatStrings, PhraseBuilders) {
    const auto en = in(ChatLanguage::en);
    const auto de = in(ChatLanguage::de);
    EXPECT_EQ(en.moves(1), "1 move");
    EXPECT_EQ(en.moves(0), "0 moves");
    EXPECT_EQ(de.moves(2), "2 Änderungen");
    // Only 1 takes the singular here; 0, 2 and -1 take the plural, and the minus sign is kept.
    EXPECT_EQ(in(ChatLanguage::fr).moves(-1), "-1 réglages");
    EXPECT_EQ(de.slot(3), "Slot 3");
    EXPECT_EQ(in(ChatLanguage::nl).slot(3), "slot 3");
    EXPECT_EQ(en.landed(3, 5), "3 of 5 landed");
    EXPECT_EQ(in(ChatLanguage::fr).landed(1, 2), "1 sur 2 appliqués");
    EXPECT_EQ(in(ChatLanguage::it).captured(1, "bars 1\u20134"), "Registrate 1 traccia · bars 1\u20134");
    // The std::int64_t argument selects the form in seconds, while the string above is inserted as
    // given, untranslated.
    EXPECT_EQ(en.captured(2, std::int64_t{30}), "Captured 2 tracks · last 30s");
    EXPECT_EQ(in(ChatLanguage::es).capturingBars(5, 8), "Capturando · compases 5\u20138");
    EXPECT_EQ(in(ChatLanguage::pt).capturingBar(12), "A captar · compasso 12");
    EXPECT_EQ(in(ChatLanguage::nl).sentWithPlayback("Bass?"), "Verstuurd met je weergave · Bass?");

    EXPECT_EQ(in(ChatLanguage::fr).runningNote("listen_to_playback"),
              "Lecture du morceau dans Logic, à l'écoute.");
    EXPECT_EQ(en.runningNote("study_track"), en[Key::runStudying]);
    EXPECT_EQ(en.runningNote("analyze_audio"), en[Key::runHearing]);
    // A tool without a note of its own gives nullopt, not an empty text.
    EXPECT_EQ(en.runningNote("list_tracks"), std::nullopt);
    EXPECT_EQ(en.runningNote("Listen_To_Playback"), std::nullopt);
}

TEST(ChatStrings, TooLongGroupsTheLimitByTheSystemLocaleNotTheChatLanguage) {
    // The locale takes ownership of the facet and deletes it, so the bare `new` needs no matching
    // delete. Everything but the grouping stays classic.
    std::locale english(std::locale::classic(), new CommaGrouping);
    EXPECT_EQ(in(ChatLanguage::en).tooLong(12000, english),
              "Too long to send in one go (12,000 characters max). Send it in parts.");
    // German words keep the comma of the passed locale: the chat language has no say in the
    // digits.
    EXPECT_EQ(in(ChatLanguage::de).tooLong(12000, english),
              "Zu lang für eine Nachricht (max. 12,000 Zeichen). Schick es in Teilen.");
    EXPECT_EQ(in(ChatLanguage::it).tooLong(12000, std::locale::classic()),
              "Troppo lungo per un solo invio (max 12000 caratteri). Invialo in più parti.");
    // Below a thousand no locale groups: the system locale's form is the plain number.
    EXPECT_EQ(in(ChatLanguage::en).tooLong(500),
              "Too long to send in one go (500 characters max). Send it in parts.");
}

// Sets an environment variable for its lifetime.
class ScopedVariable {
  public:
    // Only the pointer to the name is kept, so the name must outlive this object; string literals
    // do.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* was = std::getenv(name)) previous_ = was;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        // An unset variable is removed again rather than left empty, which programs can tell
        // apart.
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

// Compiles the locale `name` (as "fr_FR") in the character set `charset` into `folder` with
// localedef; whether it did.
bool makeLocale(const std::filesystem::path& folder, const std::string& name, const std::string& charset) {
    // The slash in the path makes localedef write a folder there instead of installing the locale
    // under the system's own location.
    const std::string output = (folder / (name + "." + charset)).string();
    std::vector<std::string> args{"localedef", "-i", name, "-f", charset, output};
    std::vector<char*> argv;
    // These pointers stay valid because `args` is not changed after this; argv must end with a
    // null pointer.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp returns the error number itself, so anything but 0 means no child was started.
    if (::posix_spawnp(&child, "localedef", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    // 1 is localedef's "made, with warnings".
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 && std::filesystem::is_directory(output);
}

// The limit reads as the user's locale groups it, in Unicode text whatever the locale's own character
// set: a locale of a one-byte set gives its no-break space as a byte of that set, which must not be
// pasted into the UTF-8 text as it is. The locales are compiled for the test into a folder of its own.
TEST(ChatStrings, TheLimitIsGroupedAsTheUsersLocaleWritesItInAnyCharacterSet) {
    // Declared before `path`, so LOCPATH is restored before this object is destroyed.
    testing::TempDir locales;
    const struct {
        const char* name;
        const char* charset;
        const char* grouped;
    } cases[] = {
        {"fr_FR", "ISO-8859-1", "12\u00A0000"}, {"pl_PL", "ISO-8859-2", "12\u00A0000"},
        {"ru_RU", "KOI8-R", "12\u00A0000"},     {"de_DE", "UTF-8", "12.000"},
        {"fr_FR", "UTF-8", "12 000"},           {"C", nullptr, "12000"},
    };
    // Has to be set before any locale below is opened by name, or the C library would look only in
    // its usual places.
    const ScopedVariable path("LOCPATH", locales.path().string());
    for (const auto& c : cases) {
        // A null charset means the built-in "C" locale, which is named alone and needs no
        // compiling.
        const std::string locale = c.charset ? std::string(c.name) + "." + c.charset : c.name;
        SCOPED_TRACE(locale);
        if (c.charset) {
            ASSERT_TRUE(makeLocale(locales.path(), c.name, c.charset)) << "localedef failed";
        }
        // The words are French in every case; only the number changes with the locale.
        const std::string expected = std::string("Trop long pour un seul envoi (") + c.grouped +
                                     " caractères max). Envoie-le en plusieurs parties.";
        EXPECT_EQ(in(ChatLanguage::fr).tooLong(12000, std::locale(locale)), expected);
        // The same through the user's own locale, as the composer asks for it.
        const ScopedVariable all("LC_ALL", locale);
        // LC_ALL outranks LANG and the single LC_ variables, so this call sees `locale` whatever
        // the machine is set to. It is restored at the end of each round.
        EXPECT_EQ(in(ChatLanguage::fr).tooLong(12000), expected);
    }
}

}  // namespace
}  // namespace velmora
