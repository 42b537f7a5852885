/*
 * Turns keys, counts and inserted text into chat wording in the language the object holds. Fixed
 * texts come from a table filled from ChatStringsTable::rows() and are reached through
 * localizations and operator[]. Phrases with numbers are assembled in the methods from small
 * per-language arrays that pick reads by the language's position. Both kinds rely on the one
 * column order of kAllChatLanguages, so adding or moving a language means changing every such
 * array here as well as the rows.
 */
#include "conversation/ChatStrings.hpp"

#include <stdexcept>

#include "base/Text.hpp"

#include "conversation/ChatStringsTable.hpp"

namespace velmora {

namespace {

using Key = ChatStrings::Key;
// Sizes both the table texts and the phrase arrays. A phrase array with too many entries does not
// compile, but one with too few compiles and ends in null pointers.
constexpr std::size_t kLanguages = kAllChatLanguages.size();
using Texts = std::array<std::string_view, kLanguages>;
using Column = std::array<const char*, kLanguages>;

// The names stand in the order of the Key values, because rawValue and keyFromRaw convert between
// key and index with a plain cast. A name dropped from the list would shift the later ones and
// leave a null pointer at the end, which the comparison in keyFromRaw would then read.
constexpr std::array<const char*, ChatStrings::kKeyCount> kKeyNames{"goodToGo",
                                                                    "no",
                                                                    "yesDoIt",
                                                                    "planTag",
                                                                    "doneTag",
                                                                    "leftAsItWas",
                                                                    "yoursToSetByHand",
                                                                    "aiDisclosure",
                                                                    "yourCall",
                                                                    "hideOptionsHelp",
                                                                    "working",
                                                                    "dropImage",
                                                                    "listeningDictation",
                                                                    "askAboutYourMix",
                                                                    "mixing",
                                                                    "listeningMode",
                                                                    "modeHelp",
                                                                    "attachImage",
                                                                    "removeAttachedImage",
                                                                    "removeAttachedImages",
                                                                    "stop",
                                                                    "send",
                                                                    "report",
                                                                    "reportHelp",
                                                                    "sideBySideQuestion",
                                                                    "arrangeNow",
                                                                    "arrangeNowHelp",
                                                                    "notNow",
                                                                    "notOnStereoOut",
                                                                    "openProjectToStart",
                                                                    "addItForMe",
                                                                    "adding",
                                                                    "addItHelp",
                                                                    "dismiss",
                                                                    "noProject",
                                                                    "backToSong",
                                                                    "chat",
                                                                    "changesHelp",
                                                                    "addSongBrief",
                                                                    "editSongBrief",
                                                                    "clearChat",
                                                                    "capturing",
                                                                    "removeCaptureHelp",
                                                                    "fromLastPlaybackHelp",
                                                                    "logicNotOpenReply",
                                                                    "beforeThatStopped",
                                                                    "stopping",
                                                                    "runListening",
                                                                    "runStudying",
                                                                    "runHearing"};

// The table indexed by key, built once on first use (a function-local static is built exactly once
// even when several threads ask at the same time).
const std::array<std::optional<Texts>, ChatStrings::kKeyCount>& table() {
    // Each key starts with no texts, and one without a row stays that way, which makes operator[]
    // answer with the key's name.
    static const auto kTable = [] {
        std::array<std::optional<Texts>, ChatStrings::kKeyCount> built{};
        for (const auto& row : ChatStringsTable::rows()) {
            Texts texts{};
            // A null text becomes an empty one, since a string_view must not be made from a null
            // pointer. The views copy no characters, so the row texts have to outlive the table.
            for (std::size_t i = 0; i < kLanguages; ++i) texts[i] = row.texts[i] ? row.texts[i] : "";
            // The key is the index, so row order does not matter; if two rows share a key, the
            // later one wins.
            built[static_cast<std::size_t>(row.key)] = texts;
        }
        return built;
    }();
    return kTable;
}

// There is no bounds check: the language must be one of the enumerators.
const char* pick(const Column& column, ChatLanguage language) {
    return column[position(language)];
}

// Writes digits without grouping, whatever the locale: 1200 gives "1200". Only the length limit in
// tooLong is grouped.
std::string plainInteger(std::int64_t value) {
    return std::to_string(value);
}

// The system locale of the user; the classic one when the environment names a locale this machine
// does not have.
std::locale systemLocale() {
    try {
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

}  // namespace

// A value outside the enumerators gives an empty text instead of reading past the names.
const char* ChatStrings::rawValue(Key key) {
    auto index = static_cast<std::size_t>(key);
    return index < kKeyNames.size() ? kKeyNames[index] : "";
}

// The reverse of rawValue, by an exact comparison with each name in turn; the index of the match
// is the key.
std::optional<Key> ChatStrings::keyFromRaw(std::string_view text) {
    for (std::size_t i = 0; i < kKeyNames.size(); ++i)
        if (text == kKeyNames[i]) return static_cast<Key>(i);
    return std::nullopt;
}

std::optional<std::array<std::string_view, kAllChatLanguages.size()>> ChatStrings::localizations(Key key) {
    auto index = static_cast<std::size_t>(key);
    // Checked before the table is touched, so a value cast from a bad number yields nothing.
    if (index >= kKeyCount) return std::nullopt;
    return table()[index];
}

// Without texts the key's own name is returned, so a key missing from the table shows up as, say,
// "planTag" rather than as a blank.
std::string ChatStrings::operator[](Key key) const {
    auto texts = localizations(key);
    if (!texts) return rawValue(key);
    auto index = position(language);
    // A language beyond the columns falls back to the first one, English. A text that is merely
    // empty is returned empty, with no such fallback.
    const auto& chosen = index < texts->size() ? (*texts)[index] : (*texts)[0];
    return std::string(chosen);
}

// The spaces belong to the pieces, so nothing is added between them: 3 and 5 give "3 of 5 landed"
// in English and "3 di 5 applicate" in Italian.
std::string ChatStrings::landed(std::int64_t landed, std::int64_t total) const {
    static constexpr Column kMiddle{" of ", " di ", " sur ", " de ", " von ", " de ", " van "};
    static constexpr Column kEnd{" landed",    " applicate", " appliqués", " aplicados",
                                 " umgesetzt", " aplicados", " toegepast"};
    return plainInteger(landed) + pick(kMiddle, language) + plainInteger(total) + pick(kEnd, language);
}

// Only a count of exactly 1 takes the singular, in every language: "1 move", but "0 moves" and "2
// moves".
std::string ChatStrings::moves(std::int64_t count) const {
    static constexpr Column kOne{"move", "modifica", "réglage", "ajuste", "Änderung", "ajuste", "wijziging"};
    static constexpr Column kMany{"moves",      "modifiche", "réglages",   "ajustes",
                                  "Änderungen", "ajustes",   "wijzigingen"};
    return plainInteger(count) + " " + pick(count == 1 ? kOne : kMany, language);
}

// German writes the noun with a capital, so 2 gives "Slot 2" there and "slot 2" elsewhere.
std::string ChatStrings::slot(std::int64_t number) const {
    return (language == ChatLanguage::de ? "Slot " : "slot ") + plainInteger(number);
}

// Tool names are compared exactly, and a tool other than these three has no note. The texts come
// through operator[], so they follow the same fallbacks.
std::optional<std::string> ChatStrings::runningNote(std::string_view toolName) const {
    if (toolName == "listen_to_playback") return (*this)[Key::runListening];
    if (toolName == "study_track") return (*this)[Key::runStudying];
    if (toolName == "analyze_audio") return (*this)[Key::runHearing];
    return std::nullopt;
}

// Looks up the system locale on each call and passes it on; the other overload takes the locale
// from the caller, which makes its result independent of the machine's settings.
std::string ChatStrings::tooLong(std::int64_t max) const {
    return tooLong(max, systemLocale());
}

// The words follow the chat language while the number's grouping follows the locale, so the two
// may belong to different countries.
std::string ChatStrings::tooLong(std::int64_t max, const std::locale& numberLocale) const {
    static constexpr Column kPrefix{
        "Too long to send in one go (",      "Troppo lungo per un solo invio (max ",
        "Trop long pour un seul envoi (",    "Demasiado largo para enviarlo de una vez (máx. ",
        "Zu lang für eine Nachricht (max. ", "Demasiado longo para enviar de uma vez (máx. ",
        "Te lang voor één bericht (max. "};
    // Each suffix closes the parenthesis its prefix opened. English and French carry "max" here,
    // the other five in the prefix, so the two arrays must be edited together.
    static constexpr Column kSuffix{" characters max). Send it in parts.",
                                    " caratteri). Invialo in più parti.",
                                    " caractères max). Envoie-le en plusieurs parties.",
                                    " caracteres). Envíalo por partes.",
                                    " Zeichen). Schick es in Teilen.",
                                    " caracteres). Envia por partes.",
                                    " tekens). Verstuur het in delen."};
    return pick(kPrefix, language) + text::groupedInteger(max, numberLocale) + pick(kSuffix, language);
}

// The given text is appended unchanged, whatever language it is in.
std::string ChatStrings::sentWithPlayback(std::string_view text) const {
    static constexpr Column kPrefix{"Sent with your playback · ",        "Inviato con la tua riproduzione · ",
                                    "Envoyé avec ta lecture · ",         "Enviado con tu reproducción · ",
                                    "Mit deiner Wiedergabe gesendet · ", "Enviado com a tua reprodução · ",
                                    "Verstuurd met je weergave · "};
    return pick(kPrefix, language) + std::string(text);
}

namespace {
// Used by both capturing methods, so a range and a single bar open with the same word.
constexpr Column kCapturingWord{"Capturing", "Registro", "Capture", "Capturando",
                                "Aufnahme",  "A captar", "Opnemen"};
constexpr Column kBars{"bars", "battute", "mesures", "compases", "Takte", "compassos", "maten"};
constexpr Column kBar{"bar", "battuta", "mesure", "compás", "Takt", "compasso", "maat"};
}  // namespace

// Bars 5 and 8 give "Capturing · bars 5–8". The bounds are written as given, neither ordered nor
// merged when equal. The first word is made a std::string because two character pointers cannot be
// joined with a plus.
std::string ChatStrings::capturingBars(std::int64_t from, std::int64_t to) const {
    return std::string(pick(kCapturingWord, language)) + " · " + pick(kBars, language) + " " +
           plainInteger(from) + "–" + plainInteger(to);
}

// The singular form for one bar: 5 gives "Capturing · bar 5".
std::string ChatStrings::capturingBar(std::int64_t bar) const {
    return std::string(pick(kCapturingWord, language)) + " · " + pick(kBar, language) + " " +
           plainInteger(bar);
}

// Counts like moves: 1 gives "1 track", 0 and 4 give "0 tracks" and "4 tracks". Both captured
// overloads take their count from here.
std::string ChatStrings::tracks(std::int64_t count) const {
    static constexpr Column kOne{"track", "traccia", "piste", "pista", "Spur", "faixa", "spoor"};
    static constexpr Column kMany{"tracks", "tracce", "pistes", "pistas", "Spuren", "faixas", "sporen"};
    return plainInteger(count) + " " + pick(count == 1 ? kOne : kMany, language);
}

namespace {
// One fixed form per language, which does not change with the count.
constexpr Column kCapturedWord{"Captured",    "Registrate", "Capturé",  "Capturadas",
                               "Aufgenommen", "Captadas",   "Opgenomen"};
// Each entry ends in a space, as the seconds follow directly.
constexpr Column kLast{"last ", "ultimi ", "dernières ", "últimos ", "letzte ", "últimos ", "laatste "};
}  // namespace

// The bars arrive as ready wording and are not translated: 3 tracks with "bars 5–8" give "Captured
// 3 tracks · bars 5–8".
std::string ChatStrings::captured(std::int64_t trackCount, std::string_view bars) const {
    return std::string(pick(kCapturedWord, language)) + " " + tracks(trackCount) + " · " + std::string(bars);
}

// Chosen when the second argument is a number, which is a length in seconds, not a bar: 2 tracks
// and 30 give "Captured 2 tracks · last 30s". The "s" is the same in all languages.
std::string ChatStrings::captured(std::int64_t trackCount, std::int64_t lastSeconds) const {
    return std::string(pick(kCapturedWord, language)) + " " + tracks(trackCount) + " · " +
           pick(kLast, language) + plainInteger(lastSeconds) + "s";
}

}  // namespace velmora
