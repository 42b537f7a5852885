#include "sim/demo/DemoRequest.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "base/Text.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"

namespace velmora::sim {

namespace request {
namespace {

// What the write forms made of a change request: the change, or the question to ask instead (which
// quotes the words they could not place).
struct DemoReading {
    std::optional<DemoChange> change;
    std::string question;
};

// --- the words of a request ---------------------------------------------------------------------

// One piece of a request: a word (lower case), a figure (digits or words, with its sign) or a mark.
struct Token {
    enum class Kind { word, figure, mark };
    Kind kind = Kind::word;
    std::string text;                // a word in lower case, or a mark
    std::size_t begin = 0, end = 0;  // the bytes of the request it covers
    std::optional<double> value;     // a figure's signed value, when it reads whole
    bool sign = false;               // a figure written with a sign
    bool bareOne = false;            // the word "one" alone
};

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
char lowered(unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

constexpr std::string_view kMinusSign = "\u2212", kEnDash = "\u2013", kEmDash = "\u2014";
constexpr std::string_view kRightQuote = "\u2019";
constexpr std::string_view kInfinity = "\u221E";

// The bytes of a vulgar fraction ("½", "¾", "⅓" …) at the start of `s`; 0 when none.
std::size_t fractionLength(std::string_view s) {
    const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
    if (b(0) == 0xC2 && b(1) >= 0xBC && b(1) <= 0xBE) return 2;
    if (b(0) == 0xE2 && b(1) == 0x85 && b(2) >= 0x90 && b(2) <= 0x9E) return 3;
    if (b(0) == 0xE2 && b(1) == 0x86 && b(2) == 0x89) return 3;
    return 0;
}

// Units glued to a figure ("3db", "2k", "300hz").
const std::set<std::string>& gluedUnits() {
    static const std::set<std::string> units = {"db", "dbs", "hz", "khz", "k", "ms"};
    return units;
}

// The pieces of a request in one pass. A figure is read whole or not at all: grouped thousands
// ("1,000"), an exponent ("1e3", "10^3"), no whole part (".5"), letters glued to it that are no unit, two
// signs or a sign it cannot read (an em dash) leave it unread. A minus sign or an en dash right before a
// digit is a minus, as a hyphen is; a comma with one or two digits after it is a decimal comma.
std::vector<Token> pieces(const std::string& m) {
    std::vector<Token> out;
    const std::size_t n = m.size();
    auto at = [&](std::size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(m[k]) : 0; };
    auto is = [&](std::size_t k, std::string_view s) { return k < n && m.compare(k, s.size(), s) == 0; };
    auto fraction = [&](std::size_t k) { return k < n ? fractionLength(std::string_view(m).substr(k)) : 0; };
    auto figureStarts = [&](std::size_t k) {
        return isDigit(at(k)) || (at(k) == '.' && isDigit(at(k + 1))) || fraction(k) > 0;
    };
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = at(i);
        if (isBlank(c)) {
            ++i;
            continue;
        }
        // Signs, then a figure.
        std::size_t s = i;
        int signs = 0;
        bool minus = false, unreadableSign = false;
        for (;;) {
            if (at(s) == '-' || at(s) == '+') {
                minus = at(s) == '-';
                ++signs, ++s;
            } else if (is(s, kMinusSign) || is(s, kEnDash) || is(s, kEmDash)) {
                unreadableSign = unreadableSign || is(s, kEmDash);
                minus = true;
                ++signs, s += 3;
            } else {
                break;
            }
        }
        // "-∞", "−∞": the bottom of a fader, read as a figure of its own.
        if (signs == 1 && minus && !unreadableSign && is(s, kInfinity)) {
            Token f{Token::Kind::figure,
                    "",
                    i,
                    s + kInfinity.size(),
                    -std::numeric_limits<double>::infinity(),
                    true,
                    false};
            f.text = m.substr(f.begin, f.end - f.begin);
            out.push_back(f);
            std::size_t q = f.end;
            std::string glued;
            while (isLetter(at(q))) glued += lowered(at(q++));
            if (!glued.empty() && gluedUnits().count(glued)) {
                out.push_back({Token::Kind::word, glued, f.end, q, std::nullopt, false, false});
                i = q;
            } else {
                i = f.end;
            }
            continue;
        }
        if (figureStarts(s)) {
            Token f;
            f.kind = Token::Kind::figure;
            f.begin = i;
            f.sign = signs > 0;
            bool readable = signs <= 1 && !unreadableSign;
            std::size_t p = s;
            std::string digits;
            if (at(p) == '.') readable = false;  // no whole part
            while (isDigit(at(p))) digits += static_cast<char>(at(p++));
            // A vulgar fraction ("½", "1½") is no figure the demo reads.
            if (const std::size_t length = fraction(p); length > 0) {
                readable = false;
                p += length;
            }
            bool decimal = false;
            while ((at(p) == '.' || at(p) == ',') && isDigit(at(p + 1))) {
                std::size_t q = p + 1;
                while (isDigit(at(q))) ++q;
                const bool grouped = at(p) == ',' && q - (p + 1) == 3;
                if (!grouped && !decimal && readable) {
                    decimal = true;
                    digits += '.';
                    digits += m.substr(p + 1, q - (p + 1));
                } else {
                    readable = false;
                }
                p = q;
            }
            // An exponent or a power: not a figure the demo reads.
            const bool exponent =
                (at(p) == 'e' || at(p) == 'E') &&
                (isDigit(at(p + 1)) || ((at(p + 1) == '-' || at(p + 1) == '+') && isDigit(at(p + 2))));
            const bool power =
                at(p) == '^' &&
                (isDigit(at(p + 1)) || ((at(p + 1) == '-' || at(p + 1) == '+') && isDigit(at(p + 2))));
            if (exponent || power) {
                readable = false;
                p += 2;
                while (isDigit(at(p))) ++p;
            }
            std::size_t q = p;
            while (isLetter(at(q)) || isDigit(at(q))) ++q;
            std::string glued;
            for (std::size_t k = p; k < q; ++k) glued += lowered(at(k));
            Token unit;
            if (!glued.empty()) {
                if (gluedUnits().count(glued)) {
                    unit = Token{Token::Kind::word, glued, p, q, std::nullopt, false, false};
                } else {
                    readable = false;
                    p = q;
                }
            }
            f.end = p;
            if (readable) {
                if (auto v = text::parseDouble(digits); v && std::isfinite(*v)) f.value = minus ? -*v : *v;
            }
            f.text = m.substr(f.begin, f.end - f.begin);
            out.push_back(f);
            if (!unit.text.empty()) out.push_back(unit);
            i = unit.text.empty() ? p : q;
            continue;
        }
        if (signs > 0) {
            const std::size_t length = (c == '-' || c == '+') ? 1 : 3;
            out.push_back(
                {Token::Kind::mark, m.substr(i, length), i, i + length, std::nullopt, false, false});
            i += length;
            continue;
        }
        // A word: letters, with inner hyphens and apostrophes, and any letter outside ASCII.
        const bool typographic =
            is(i, "\u201C") || is(i, "\u201D") || is(i, kRightQuote) || is(i, "\u2018") || is(i, "\u2026");
        if (isLetter(c) || (c >= 0x80 && !typographic)) {
            std::size_t p = i, apostrophe = i;
            std::string word;
            for (;;) {
                if (isLetter(at(p))) {
                    word += lowered(at(p++));
                } else if (at(p) >= 0x80 && !is(p, "\u201C") && !is(p, "\u201D") && !is(p, kRightQuote) &&
                           !is(p, "\u2018") && !is(p, "\u2026") && !is(p, kMinusSign) && !is(p, kEnDash) &&
                           !is(p, kEmDash)) {
                    word += static_cast<char>(at(p++));
                } else if (at(p) == '-' && isLetter(at(p + 1))) {
                    word += '-';
                    ++p;
                } else if ((at(p) == '\'' || is(p, kRightQuote)) && !word.empty()) {
                    const std::size_t after = p + (at(p) == '\'' ? 1 : 3);
                    if (!isLetter(at(after)) && word.back() != 's') break;
                    word += '\'';
                    apostrophe = p;
                    p = after;
                } else if (isDigit(at(p)) && (word == "l" || word == "r" || word == "bus")) {
                    break;  // "l30", "bus1": a word, then its figure
                } else if (isDigit(at(p)) && !word.empty()) {
                    word += static_cast<char>(at(p++));
                } else {
                    break;
                }
            }
            // "the vocal's", "the keys'": the track, then whose.
            if (text::endsWith(word, "'s") && word.size() > 2) {
                out.push_back({Token::Kind::word, word.substr(0, word.size() - 2), i, apostrophe,
                               std::nullopt, false, false});
                out.push_back({Token::Kind::word, "'s", apostrophe, p, std::nullopt, false, false});
            } else if (word.size() > 1 && word.back() == '\'') {
                out.push_back({Token::Kind::word, word.substr(0, word.size() - 1), i, apostrophe,
                               std::nullopt, false, false});
                out.push_back({Token::Kind::word, "'s", apostrophe, p, std::nullopt, false, false});
            } else {
                out.push_back({Token::Kind::word, word, i, p, std::nullopt, false, false});
            }
            i = p;
            continue;
        }
        std::size_t length = 1;
        if (c >= 0x80) length = 3;
        out.push_back(
            {Token::Kind::mark, m.substr(i, length), i, std::min(n, i + length), std::nullopt, false, false});
        i += length;
    }
    return out;
}

const std::map<std::string, int>& unitWords() {
    static const std::map<std::string, int> words = {
        {"zero", 0},     {"one", 1},      {"two", 2},        {"three", 3},     {"four", 4},
        {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},
        {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
        {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}};
    return words;
}
const std::map<std::string, int>& tensWords() {
    static const std::map<std::string, int> words = {{"twenty", 20}, {"thirty", 30}, {"forty", 40},
                                                     {"fifty", 50},  {"sixty", 60},  {"seventy", 70},
                                                     {"eighty", 80}, {"ninety", 90}};
    return words;
}
bool isMagnitude(const std::string& w) {
    return w == "hundred" || w == "thousand" || w == "million" || w == "billion" || w == "trillion";
}
bool isNumberWord(const std::string& w) {
    if (unitWords().count(w) || tensWords().count(w)) return true;
    // "twenty-four"
    const auto parts = text::split(w, "-");
    return parts.size() == 2 && tensWords().count(parts[0]) && unitWords().count(parts[1]) &&
           unitWords().at(parts[1]) > 0 && unitWords().at(parts[1]) < 10;
}
int numberWordValue(const std::string& w) {
    if (auto u = unitWords().find(w); u != unitWords().end()) return u->second;
    if (auto t = tensWords().find(w); t != tensWords().end()) return t->second;
    const auto parts = text::split(w, "-");
    return tensWords().at(parts[0]) + unitWords().at(parts[1]);
}

// The pieces with every amount written in words made one figure: "minus six point five", "twenty-four",
// "three and a half". A sign word before a typed figure signs it ("minus 8"); a magnitude ("nine hundred
// ninety nine thousand") leaves the figure unread.
std::vector<Token> withSpelledFigures(const std::vector<Token>& t) {
    std::vector<Token> out;
    auto word = [&](std::size_t k) -> std::string {
        return k < t.size() && t[k].kind == Token::Kind::word ? t[k].text : std::string();
    };
    for (std::size_t i = 0; i < t.size();) {
        std::size_t j = i;
        int sign = 0;
        const std::string first = word(i);
        const bool numberAfter =
            i + 1 < t.size() && (t[i + 1].kind == Token::Kind::figure || isNumberWord(word(i + 1)));
        if ((first == "minus" || first == "negative") && numberAfter) {
            sign = -1, ++j;
        } else if (first == "plus" && numberAfter) {
            sign = 1, ++j;
        }
        if (j < t.size() && t[j].kind == Token::Kind::figure) {
            Token f = t[j];
            if (sign != 0) {
                if (f.sign) f.value.reset();
                if (f.value) f.value = sign * *f.value;
                f.sign = true;
                f.begin = t[i].begin;
            }
            out.push_back(f);
            i = j + 1;
            continue;
        }
        if (!isNumberWord(word(j))) {
            out.push_back(t[i]);
            ++i;
            continue;
        }
        Token f;
        f.kind = Token::Kind::figure;
        f.begin = t[i].begin;
        f.sign = sign != 0;
        std::size_t k = j;
        double value = numberWordValue(word(k++));
        if (tensWords().count(word(k - 1)) && unitWords().count(word(k)) && unitWords().at(word(k)) > 0 &&
            unitWords().at(word(k)) < 10)
            value += unitWords().at(word(k++));
        bool readable = true, fraction = false;
        if (isMagnitude(word(k))) {
            readable = false;
            while (isMagnitude(word(k)) || isNumberWord(word(k)) ||
                   (word(k) == "and" && isNumberWord(word(k + 1))))
                ++k;
        } else if (word(k) == "and" && word(k + 1) == "a" && word(k + 2) == "half") {
            value += 0.5;
            k += 3;
            fraction = true;
        } else if (word(k) == "point" && unitWords().count(word(k + 1)) && unitWords().at(word(k + 1)) < 10) {
            ++k;
            std::string decimals;
            while (unitWords().count(word(k)) && unitWords().at(word(k)) < 10)
                decimals += std::to_string(unitWords().at(word(k++)));
            value += *text::parseDouble("0." + decimals);
            fraction = true;
        }
        f.end = t[k - 1].end;
        f.bareOne = word(j) == "one" && k == j + 1 && sign == 0 && !fraction;
        if (readable) f.value = sign < 0 ? -value : value;
        if (readable && sign == 0) f.text = text::formatNumber(value);  // "band one gain": "band 1 gain"
        out.push_back(f);
        i = k;
    }
    return out;
}

// --- the song's tracks and the plug-ins by the words people use for them -------------------------

struct Named {
    std::vector<std::string> words;
    std::string name;
    std::vector<std::string> more;  // a plural's other tracks ("the vocals": Lead Vox, then Backing Vox)
};

std::vector<std::string> wordsOf(const std::string& s) {
    std::vector<std::string> words;
    for (const auto& t : pieces(s))
        if (t.kind == Token::Kind::word || t.kind == Token::Kind::figure)
            words.push_back(text::lowercase(t.text));
    return words;
}

// Every way of naming a track of the song: its name, and the usual short ways of saying it ("the
// vocal", "the verb"), each given to the first track whose name holds what it stands for.
std::vector<Named> trackWords(const std::vector<std::string>& names) {
    std::vector<Named> out;
    for (const auto& name : names)
        if (auto words = wordsOf(name); !words.empty()) out.push_back({words, name, {}});
    struct Alias {
        std::vector<const char*> said;
        std::vector<const char*> parts;
    };
    static const std::vector<Alias> aliases = {
        {{"lead vocal", "lead vocals", "lead vox", "lead", "vocal", "vocals", "vox", "voice", "voices",
          "singer", "singers"},
         {"lead vox", "lead", "vox", "vocal"}},
        {{"backing", "backings", "backing vocals", "backing vocal", "bvs", "harmonies"}, {"backing"}},
        {{"reverb", "verb"}, {"verb"}},
        {{"drum", "drums"}, {"drum"}},
        {{"piano", "synth", "keyboard", "keyboards"}, {"keys"}},
        {{"kick drum"}, {"kick"}},
        {{"snare drum"}, {"snare"}},
        {{"bass guitar"}, {"bass"}},
        {{"overhead"}, {"overheads"}},
    };
    // A plural names every track it stands for: "the vocals" are the lead and the backing vocals, never
    // the reverb they share.
    static const std::vector<const char*> pluralSaid = {"vocals", "voices", "singers"};
    std::vector<std::string> voices;
    for (const auto& name : names) {
        const std::string n = text::lowercase(name);
        if ((text::contains(n, "vox") || text::contains(n, "vocal")) && !text::contains(n, "verb"))
            voices.push_back(name);
    }
    if (voices.size() > 1)
        for (const char* said : pluralSaid)
            out.push_back({wordsOf(said), voices.front(), {voices.begin() + 1, voices.end()}});
    for (const auto& alias : aliases) {
        std::string target;
        for (const char* part : alias.parts) {
            for (const auto& name : names)
                if (text::contains(text::lowercase(name), part)) {
                    target = name;
                    break;
                }
            if (!target.empty()) break;
        }
        if (target.empty()) continue;
        for (const char* said : alias.said) out.push_back({wordsOf(said), target, {}});
    }
    return out;
}

const std::vector<Named>& pluginWords() {
    static const std::vector<Named> words = [] {
        const std::vector<std::pair<const char*, std::vector<const char*>>> named = {
            {"Compressor", {"compressor", "comp", "compression"}},
            {"Channel EQ", {"channel eq", "equaliser", "equalizer", "eq"}},
            {"DeEsser 2", {"de-esser", "deesser", "de esser"}},
            {"SpaceVerb", {"spaceverb", "space verb", "reverb plugin"}},
            {"Noise Gate", {"noise gate", "gate"}},
            {"Stereo Delay", {"stereo delay", "delay"}},
            {"Limiter", {"limiter"}},
            {"Gain", {"gain plugin"}},
            // Logic's other stock plug-ins, by their names.
            {"ChromaVerb", {"chromaverb", "chroma verb"}},
            {"Space Designer", {"space designer"}},
            {"Tape Delay", {"tape delay"}},
            {"Multipressor", {"multipressor"}},
            {"Adaptive Limiter", {"adaptive limiter"}},
            {"Linear Phase EQ", {"linear phase eq"}},
            {"Vintage Tube EQ", {"vintage tube eq"}},
        };
        std::vector<Named> out;
        for (const auto& [plugin, said] : named)
            for (const char* s : said) out.push_back({wordsOf(s), plugin, {}});
        return out;
    }();
    return words;
}

// --- the questions --------------------------------------------------------------------------------

std::string quoted(const std::string& words) {
    return "\u201C" + words + "\u201D";
}

constexpr const char* kVolumeExamples =
    " Say for example \u201Cturn the keys up 3 dB\u201D or \u201Cset the keys to -6 dB\u201D.";
constexpr const char* kEqExample = " Say for example \u201Ccut 3 dB at 300 Hz on the bass eq\u201D.";

// --- reading the words ----------------------------------------------------------------------------

struct Figure {
    std::optional<double> value;  // signed, when it reads whole
    bool sign = false;
    std::string unit;  // "db", "hz" (in Hz), "ms", "%" or empty
    bool defaulted = false;
    bool bareOne = false;
    std::size_t from = 0, to = 0;  // the pieces it covers
};

// Where a form stopped and what to ask there.
struct Stop {
    std::size_t at = 0;
    std::string question;  // empty: the words from `at` on cannot be placed
};

struct Attempt {
    std::optional<DemoChange> change;
    Stop stop;
};

class Reader {
  public:
    Reader(const std::string& message, const std::vector<std::string>& names)
        : message_(withPlainSpaces(message)),
          t_(withSpelledFigures(pieces(message_))),
          names_(names),
          tracks_(trackWords(names)) {}

    // The change the words ask for; `stoppedAt`, when given, is where the forms stopped reading.
    DemoReading read(std::size_t* stoppedAt = nullptr);
    bool leadsWithVerb();
    // The route the whole message takes; with `namesKnown` false only the forms that name no track.
    DemoRequest route(bool namesKnown);

  private:
    using Action = DemoChange::Action;

    bool isWord(std::size_t k, std::string_view w) const {
        return k < t_.size() && t_[k].kind == Token::Kind::word && t_[k].text == w;
    }
    bool isMark(std::size_t k, std::string_view m) const {
        return k < t_.size() && t_[k].kind == Token::Kind::mark && t_[k].text == m;
    }
    bool isFigure(std::size_t k) const { return k < t_.size() && t_[k].kind == Token::Kind::figure; }
    bool take(std::size_t& k, std::string_view w) const {
        if (!isWord(k, w)) return false;
        ++k;
        return true;
    }
    bool takeAny(std::size_t& k, std::initializer_list<std::string_view> words,
                 std::string* which = nullptr) const {
        for (auto w : words)
            if (isWord(k, w)) {
                if (which) *which = std::string(w);
                ++k;
                return true;
            }
        return false;
    }
    // The fillers a request may carry between its parts.
    void fillers(std::size_t& k) const {
        for (;;) {
            if (isMark(k, ",") || isMark(k, ".") || isMark(k, "!") || isMark(k, "?")) {
                ++k;
            } else if (takeAny(k, {"please", "kindly", "just", "thanks"})) {
            } else if ((isWord(k, "could") || isWord(k, "can") || isWord(k, "would") || isWord(k, "will") ||
                        isWord(k, "thank")) &&
                       isWord(k + 1, "you")) {
                k += 2;
            } else if ((isWord(k, "for") && isWord(k + 1, "me")) ||
                       (isWord(k, "then") && isWord(k + 1, "stop"))) {
                k += 2;
            } else {
                return;
            }
        }
    }
    // The longest of `named` that the words from `k` say, after "the", "my" or "a".
    const Named* longest(std::size_t& k, const std::vector<Named>& named,
                         std::initializer_list<std::string_view> articles) const {
        std::size_t p = k;
        takeAny(p, articles);
        std::size_t best = 0;
        const Named* found = nullptr;
        for (const auto& n : named) {
            std::size_t q = p, w = 0;
            while (w < n.words.size() && q < t_.size() && t_[q].kind != Token::Kind::mark &&
                   text::lowercase(t_[q].text) == n.words[w])
                ++q, ++w;
            if (w == n.words.size() && n.words.size() > best) best = n.words.size(), found = &n;
        }
        if (!found) return nullptr;
        k = p + best;
        return found;
    }
    // The track the words from `k` name; a plural ("the vocals") only where several tracks may go, its
    // other tracks in `more`.
    std::optional<std::string> track(std::size_t& k, bool* whose = nullptr,
                                     std::vector<std::string>* more = nullptr) const {
        std::size_t p = k;
        const Named* named = longest(p, tracks_, {"the", "my", "our"});
        if (!named || (!named->more.empty() && !more)) return std::nullopt;
        k = p;
        if (more) *more = named->more;
        std::optional<std::string> name = named->name;
        // "the bass track", "the keys channel" (not "the bass channel eq"); "the vocal's".
        if (isWord(k, "track") || (isWord(k, "channel") && !isWord(k + 1, "eq") && !isWord(k + 1, "strip")))
            ++k;
        if (whose && isWord(k, "'s")) {
            *whose = true;
            ++k;
        }
        return name;
    }
    // One track, or several: "the kick and the snare", "the kick, the snare and the bass".
    bool trackList(std::size_t& k, std::vector<std::string>& out, std::size_t* secondAt = nullptr,
                   bool* whose = nullptr) const {
        std::vector<std::string> more;
        const std::size_t start = k;
        auto first = track(k, whose, &more);
        if (!first) return false;
        if (secondAt && !more.empty()) *secondAt = start;
        out.push_back(*first);
        out.insert(out.end(), more.begin(), more.end());
        for (;;) {
            std::size_t p = k;
            const bool comma = isMark(p, ",");
            if (comma) ++p;
            const bool joined = takeAny(p, {"and"}) || (isMark(p, "&") && ++p);
            if (!comma && !joined) break;
            auto next = track(p, whose, &more);
            if (!next) break;
            if (secondAt && out.size() == 1 && more.empty()) *secondAt = k;
            more.insert(more.begin(), *next);
            for (const auto& name : more)
                if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
            k = p;
        }
        return true;
    }
    std::optional<std::string> plugin(std::size_t& k) const {
        const Named* named = longest(k, pluginWords(), {"the", "a", "an"});
        if (!named) return std::nullopt;
        if (isWord(k, "plugin") || isWord(k, "plug-in")) ++k;
        return named->name;
    }
    // A figure and the unit after it; "a touch" or "a bit" when `defaults` (the usual step); "-∞" only
    // when `bottom` (a level), else it is a figure it cannot read.
    std::optional<Figure> figure(std::size_t& k, bool defaults = false, bool bottom = false) const {
        Figure f;
        f.from = k;
        if (defaults && isWord(k, "a") && (isWord(k + 1, "touch") || isWord(k + 1, "bit"))) {
            f.defaulted = true;
            k += 2;
            f.to = k;
            return f;
        }
        if (!isFigure(k)) return std::nullopt;
        f.value = t_[k].value;
        if (f.value && std::isinf(*f.value) && !bottom) f.value.reset();
        f.sign = t_[k].sign;
        f.bareOne = t_[k].bareOne;
        ++k;
        std::string unit;
        if (takeAny(k, {"db", "dbs", "decibel", "decibels"})) {
            f.unit = "db";
        } else if (takeAny(k, {"hz", "hertz"})) {
            f.unit = "hz";
        } else if (takeAny(k, {"khz", "kilohertz", "k"})) {
            f.unit = "hz";
            if (f.value) *f.value *= 1000;
        } else if (takeAny(k, {"ms", "milliseconds", "millisecond"})) {
            f.unit = "ms";
        } else if (isMark(k, "%") || isWord(k, "percent")) {
            ++k;
            f.unit = "%";
        }
        f.to = k;
        return f;
    }
    // The words of pieces [from, to) as typed.
    std::string said(std::size_t from, std::size_t to) const {
        if (from >= t_.size() || to <= from) return "";
        to = std::min(to, t_.size());
        return text::trim(message_.substr(t_[from].begin, t_[to - 1].end - t_[from].begin));
    }
    // Words as a question quotes them: a long run cut short.
    static std::string cutShort(std::string words) {
        constexpr std::size_t kQuoted = 60;
        if (text::characterCount(words) > kQuoted)
            words = text::trim(text::prefixCharacters(words, kQuoted)) + "\u2026";
        return words;
    }
    // The words of pieces [from, to) as a question quotes them.
    std::string quotedSaid(std::size_t from, std::size_t to) const {
        return quoted(cutShort(said(from, to)));
    }
    // The words from `at` to the end, as a question's quote (a long run cut short).
    std::string rest(std::size_t at) const {
        while (at < t_.size() && (isMark(at, ",") || isWord(at, "and"))) ++at;
        // Nothing after the stop: the whole request is what it could not place.
        std::string words = text::trim(at < t_.size() ? message_.substr(t_[at].begin) : message_);
        while (!words.empty() && std::string_view(".!?,;").find(words.back()) != std::string_view::npos)
            words.pop_back();
        return cutShort(words);
    }
    Stop stopAt(std::size_t at, std::string question = "") const { return {at, std::move(question)}; }
    Attempt fail(std::size_t at, std::string question = "") const {
        return {std::nullopt, stopAt(at, question)};
    }
    std::string whichTrack() const {
        return "I couldn't tell which track you mean. The tracks in this song are: " +
               text::join(names_, ", ") + ".";
    }
    // The question for an amount it cannot read, quoting the words that stand for it.
    std::string howMuch(const std::string& words, bool eq) const {
        std::string q = "How much should it move?";
        if (!words.empty()) q += " I can't read " + quoted(words) + " as an amount.";
        return q + (eq ? kEqExample : kVolumeExamples);
    }
    std::string howMuch(const Figure& f, bool eq) const { return howMuch(cutShort(said(f.from, f.to)), eq); }
    // The question for a level or a move said in another unit than dB ("10 ms", "30%"), or for a bare
    // figure beyond what a fader moves ("80").
    std::string notInDb(const Figure& f, bool move) const {
        return std::string(move ? "How much should it move?" : "At what level?") + " I can't read " +
               quotedSaid(f.from, f.to) + (move ? " as an amount in dB." : " as a level in dB.") +
               kVolumeExamples;
    }
    // Words that stand where a track goes but name none of the song's ("the guitar", "it").
    bool trackLike(std::size_t k) const {
        for (const char* w : {"the", "my", "our", "it", "them", "this", "that"})
            if (isWord(k, w)) return true;
        return false;
    }
    // Words that stand where an amount goes but say none the demo reads ("loud", "a lot", "a few").
    bool amountLike(std::size_t k) const {
        if (isWord(k, "a")) ++k;  // "a few", "a lot", "a little"
        if (isFigure(k)) return true;
        for (const char* w : {"some", "loud", "quiet", "lot", "lots", "few", "much", "more", "less", "little",
                              "bit", "tad", "loads", "heaps", "half"})
            if (isWord(k, w)) return true;
        return false;
    }

    // --- the route forms ---
    // The words in order, fillers allowed between them; `k` moves past them only when all are there.
    bool words(std::size_t& k, std::initializer_list<std::string_view> said) const {
        std::size_t p = k;
        bool first = true;
        for (auto w : said) {
            if (!first) fillers(p);
            first = false;
            if (!take(p, w)) return false;
        }
        k = p;
        return true;
    }
    // Whether nothing but fillers follows `k`.
    bool done(std::size_t k) const {
        fillers(k);
        return k >= t_.size();
    }
    // How far a form read before words it could not place.
    void note(std::size_t k) { reach_ = std::max(reach_, k); }
    std::optional<DemoRequest::Route> answer(std::size_t k);
    std::optional<DemoRequest> undo(std::size_t k, bool namesKnown);
    std::optional<DemoRequest> plan(std::size_t k);
    std::optional<DemoRequest> listen(std::size_t k);
    std::optional<DemoRequest> question(std::size_t k);
    std::optional<DemoRequest> listOrDescribe(std::size_t k);
    bool mixWords(std::size_t& k) const;
    bool afterPlan(std::size_t& k) const;
    // The one route the words take whole, when one does (`reach_` says how far the others read).
    std::optional<DemoRequest> whole(bool namesKnown, std::size_t* changeStop);
    // Whether any word belongs to a form: a route's word, a change's verb, a track or a plug-in.
    bool touchesAForm() const;
    // Whether the words end in a question mark without opening with "can you", "could you" …: a
    // question about the command ("undo?", "do it?"), not a request of it.
    bool askedAbout(bool answering) const;
    // Where the words break into clauses (a mark that ends one, or a line break), in order.
    std::vector<std::size_t> clauseStarts() const;

    Attempt level(std::size_t k, const std::string& verb);
    Attempt move(std::size_t k, const std::string& verb);
    Attempt pan(std::size_t k);
    Attempt toggle(std::size_t k, Action action);
    Attempt addPlugin(std::size_t k);
    Attempt pluginOnTrack(std::size_t k, Action action, std::initializer_list<std::string_view> prepositions);
    Attempt movePlugin(std::size_t k);
    Attempt control(std::size_t k);
    Attempt send(std::size_t k);
    Attempt rename(std::size_t k);

    std::string message_;
    std::vector<Token> t_;
    std::vector<std::string> names_;
    std::vector<Named> tracks_;
    std::size_t reach_ = 0;
};

const std::set<std::string>& moveVerbs() {
    static const std::set<std::string> verbs = {"turn",     "bring", "push",   "pull",  "knock",  "take",
                                                "back",     "make",  "raise",  "lift",  "boost",  "bump",
                                                "increase", "lower", "drop",   "cut",   "reduce", "decrease",
                                                "dip",      "add",   "change", "adjust"};
    return verbs;
}

const std::set<std::string>& changeVerbs() {
    static const std::set<std::string> verbs = [] {
        std::set<std::string> v = moveVerbs();
        for (const char* w :
             {"set", "put", "pan", "mute", "unmute", "solo", "unsolo", "insert", "load", "remove", "delete",
              "bypass", "unbypass", "un-bypass", "enable", "move", "reorder", "send", "rename"})
            v.insert(w);
        return v;
    }();
    return verbs;
}

bool Reader::leadsWithVerb() {
    std::size_t k = 0;
    fillers(k);
    return k < t_.size() && t_[k].kind == Token::Kind::word && changeVerbs().count(t_[k].text);
}

// "set the keys to -6 dB", "set keys volume -6 dB", "set the volume of the keys to -6 dB", "put the bass
// at -6 dB": the level as said.
Attempt Reader::level(std::size_t k, const std::string& verb) {
    DemoChange c;
    c.action = Action::setLevel;
    bool named = false, volumeWord = false;
    std::optional<Figure> amount;
    std::size_t secondTrack = 0;
    while (k < t_.size()) {
        fillers(k);
        if (k >= t_.size()) break;
        if (!named && trackList(k, c.tracks, &secondTrack)) {
            named = true;
            continue;
        }
        if (!volumeWord && verb == "set") {
            // "set the volume of the keys …": the article before it, when no track came first.
            std::size_t p = k;
            if (!named) take(p, "the");
            if (takeAny(p, {"volume", "level", "fader"})) {
                k = p;
                volumeWord = true;
                if (!named) take(k, "of");
                continue;
            }
        }
        const std::size_t before = k;
        const bool introduced = takeAny(k, {"to", "at"});
        if (!amount && (introduced || volumeWord)) {
            auto f = figure(k, false, true);
            if (!f) {
                if (introduced || amountLike(k)) return fail(k, howMuch(rest(k), false));
                k = before;
                break;
            }
            if (!f->value) return fail(f->from, howMuch(*f, false));
            // A level is in dB: another unit, or a bare figure above the fader's top ("to 80", "to 100"),
            // is asked about, never sent as the top.
            if ((!f->unit.empty() && f->unit != "db") || (f->unit.empty() && *f->value > 6))
                return fail(f->from, notInDb(*f, false));
            amount = f;
            continue;
        }
        k = before;
        break;
    }
    if (k < t_.size()) return fail(k, !named && trackLike(k) ? whichTrack() : "");
    if (!named) return fail(k, whichTrack());
    if (!amount) return fail(k, howMuch(std::string(), false));
    c.db = *amount->value;
    return {c, {}};
}

// "turn the keys up 3 dB", "bring the keys down by one", "take 2 dB off the keys", "cut 3 dB at 300 Hz
// on the bass eq", "boost the vocal's 2k by one and a half dB": which way from the verb or the word that
// says it, by how much (3 dB when no amount is said), at which frequency when one is named.
Attempt Reader::move(std::size_t k, const std::string& verb) {
    // The ways a verb's particles say; a verb that says its own way takes none.
    static const std::map<std::string, int> kOwnWay = {
        {"raise", 1},  {"lift", 1},   {"boost", 1}, {"increase", 1}, {"add", 1},
        {"lower", -1}, {"drop", -1},  {"cut", -1},  {"reduce", -1},  {"decrease", -1},
        {"dip", -1},   {"change", 0}, {"adjust", 0}};
    static const std::map<std::string, std::map<std::string, int>> kParticles = {
        {"turn", {{"up", 1}, {"down", -1}}},
        {"bring", {{"up", 1}, {"down", -1}}},
        {"push", {{"up", 1}, {"down", -1}}},
        {"bump", {{"up", 1}}},
        {"pull", {{"back", -1}, {"down", -1}, {"up", 1}}},
        {"knock", {{"down", -1}, {"back", -1}, {"off", -1}}},
        {"take", {{"down", -1}, {"off", -1}, {"out", -1}}},
        {"back", {{"off", -1}}},
        {"make", {{"louder", 1}, {"quieter", -1}, {"softer", -1}}},
    };
    const auto own = kOwnWay.find(verb);
    const auto particles = kParticles.find(verb);
    std::vector<std::string> tracks;
    std::optional<int> way;
    std::optional<Figure> amount, frequency;
    bool eq = false, whose = false, volumeWord = false;
    std::size_t secondTrack = 0;
    while (k < t_.size()) {
        fillers(k);
        if (k >= t_.size()) break;
        const std::size_t start = k;
        if (tracks.empty()) {
            std::size_t p = k;
            std::string preposition;
            takeAny(p, {"on", "in", "to", "from", "off", "out", "of", "for"}, &preposition);
            if (preposition == "out") take(p, "of");
            if (trackList(p, tracks, &secondTrack, &whose)) {
                // "take 2 dB off the keys": the word before the track says the way too.
                if (!way && particles != kParticles.end() && particles->second.count(preposition))
                    way = particles->second.at(preposition);
                k = p;
                if (takeAny(k, {"eq"}) || (isWord(k, "channel") && isWord(k + 1, "eq") && (k += 2)))
                    eq = true;
                continue;
            }
        }
        if (!way && particles != kParticles.end()) {
            if (k < t_.size() && t_[k].kind == Token::Kind::word && particles->second.count(t_[k].text)) {
                way = particles->second.at(t_[k].text);
                ++k;
                continue;
            }
        }
        if (!volumeWord && !tracks.empty() && takeAny(k, {"volume", "level", "fader"})) {
            volumeWord = true;
            continue;
        }
        if (!eq && !tracks.empty() &&
            (takeAny(k, {"eq"}) || (isWord(k, "channel") && isWord(k + 1, "eq") && (k += 2)))) {
            eq = true;
            continue;
        }
        if (isWord(k, "by")) {
            if (amount) break;
            ++k;
            auto f = figure(k);
            if (!f || !f->value)
                return fail(k,
                            f ? howMuch(*f, frequency.has_value()) : howMuch(rest(k), frequency.has_value()));
            if (f->unit == "hz") return fail(f->from);
            if (!f->unit.empty() && f->unit != "db") return fail(f->from, notInDb(*f, true));
            amount = f;
            continue;
        }
        if (takeAny(k, {"at", "around"})) {
            auto f = figure(k);
            if (frequency || !f || f->unit != "hz") {
                k = start;
                break;
            }
            frequency = f;
            continue;
        }
        if (auto f = figure(k, true)) {
            if (f->unit == "hz") {
                if (frequency) {
                    k = start;
                    break;
                }
                frequency = f;
                continue;
            }
            if (amount) {
                k = start;
                break;
            }
            if (!f->defaulted && !f->value) return fail(f->from, howMuch(*f, frequency.has_value()));
            if (!f->defaulted && !f->unit.empty() && f->unit != "db") return fail(f->from, notInDb(*f, true));
            amount = f;
            continue;
        }
        // The way said again, or the other way: not one request.
        break;
    }
    if (k < t_.size()) {
        if (tracks.empty() && trackLike(k)) return fail(k, whichTrack());
        if (!amount && amountLike(k)) return fail(k, howMuch(rest(k), frequency.has_value()));
        return fail(k);
    }
    if (tracks.empty()) return fail(k, whichTrack());
    const bool atFrequency = frequency.has_value() || eq;
    const std::string whichWay =
        atFrequency
            ? "Which way should it move? Say for example \u201Ccut 3 dB at 300 Hz on the bass eq\u201D or "
              "\u201Cboost 2 dB at 5 kHz on the bass eq\u201D."
            : "Which way should it move? Say for example \u201Cturn the keys up 3 dB\u201D or \u201Cturn "
              "the keys down 3 dB\u201D.";
    if (atFrequency && (!frequency || !frequency->value || *frequency->value <= 0))
        return fail(k, "At which frequency?" + std::string(kEqExample));
    if (atFrequency && tracks.size() > 1) return fail(secondTrack);
    // A bare figure beyond a fader's reach ("up 80") is no move in dB: asked about, as a set is.
    if (!atFrequency && amount && !amount->defaulted && amount->unit.empty() && std::fabs(*amount->value) > 6)
        return fail(amount->from, notInDb(*amount, true));
    int direction = own != kOwnWay.end() ? own->second : way.value_or(0);
    if (own != kOwnWay.end() && way) direction = 0;
    // "make the snare -8 dB" reads two ways: a level to set, or a move by that much. Both are named.
    if (verb == "make" && direction == 0 && !atFrequency && amount && !amount->defaulted &&
        (amount->unit == "db" || amount->unit.empty()) && amount->value && *amount->value != 0) {
        const double v = *amount->value;
        const std::string level = (v > 0 && amount->sign ? "+" : "") + text::formatNumber(v) + " dB";
        const std::string by = text::formatNumber(std::fabs(v)) + " dB";
        const std::string way = v < 0 ? "down" : "up";
        std::vector<std::string> asNamed;
        for (const auto& t : tracks) asNamed.push_back("the " + text::lowercase(t));
        const std::string named = text::join(asNamed, " and ");
        return fail(k, "Set " + text::join(tracks, " and ") + " to " + level + ", or move " +
                           (tracks.size() > 1 ? "them " : "it ") + way + " " + by + "? Say \u201Cset " +
                           named + " to " + level + "\u201D or \u201Cturn " + named + " " + way + " " + by +
                           "\u201D.");
    }
    if (verb == "add" && (!amount || amount->defaulted || amount->unit != "db")) return fail(k, whichWay);
    if (direction == 0) return fail(k, whichWay);
    double size = 3;
    if (amount && !amount->defaulted) {
        // A figure with no dB beside it is no gain an EQ band takes.
        if (atFrequency && amount->unit != "db") return fail(amount->from, howMuch(*amount, true));
        const double v = *amount->value;
        if (amount->sign && ((v < 0) != (direction < 0)) && v != 0) return fail(k, whichWay);
        size = std::fabs(v);
    }
    DemoChange c;
    c.tracks = tracks;
    c.db = direction * size;
    if (atFrequency) {
        c.action = Action::moveEqGain;
        c.hz = *frequency->value;
    } else {
        c.action = Action::moveLevel;
    }
    return {c, {}};
}

// "pan the keys left 30", "pan the keys 12,5 right", "pan the bass center", "pan the keys hard left".
Attempt Reader::pan(std::size_t k) {
    static const std::string kWhere =
        "Where should it sit? Say for example \u201Cpan the keys left 30\u201D or \u201Cpan the bass "
        "center\u201D.";
    DemoChange c;
    c.action = Action::pan;
    fillers(k);
    if (!trackList(k, c.tracks)) return fail(k, whichTrack());
    fillers(k);
    const std::size_t where = k;
    take(k, "to");
    const bool the = take(k, "the");
    auto side = [&](std::size_t& p) -> std::string {
        std::string w;
        if (takeAny(p, {"left", "l"}, &w)) return "L";
        if (takeAny(p, {"right", "r"}, &w)) return "R";
        return "";
    };
    // A pan is in the knob's steps (L64 … R63): a figure in percent or another unit, or one past the
    // knob's end on its side, is asked about.
    auto inSteps = [&](const Figure& f, const std::string& s) -> std::optional<Attempt> {
        const bool past = f.value && !f.sign && *f.value > (s == "L" ? 64.0 : 63.0);
        if (f.unit.empty() && !past) return std::nullopt;
        return fail(f.from, "Where should it sit? The pan knob runs from L64 to R63, so I can't place " +
                                quotedSaid(f.from, f.to) +
                                ". Say for example \u201Cpan the keys left 30\u201D or \u201Cpan the bass "
                                "center\u201D.");
    };
    auto amountFor = [&](const std::string& s, const Figure& f) -> std::optional<std::string> {
        if (!f.value || f.sign) return std::nullopt;
        return s + text::formatNumber(*f.value);
    };
    if (takeAny(k, {"center", "centre", "middle"})) {
        c.pan = "C";
    } else if (take(k, "hard")) {
        const std::string s = side(k);
        if (s.empty()) return fail(where, kWhere);
        c.pan = s == "L" ? "L64" : "R63";
    } else if (std::string s = side(k); !s.empty()) {
        std::size_t p = k;
        if (the && isFigure(p) && t_[p].bareOne) {
            c.pan = s + "32";  // "to the left one": the left side
            ++k;
        } else if (auto f = figure(p)) {
            if (auto asked = inSteps(*f, s)) return *asked;
            auto placed = amountFor(s, *f);
            if (!placed) return fail(where, kWhere);
            c.pan = *placed;
            k = p;
        } else {
            c.pan = s + "32";
        }
    } else if (auto f = figure(k)) {
        const std::string s2 = side(k);
        if (auto asked = inSteps(*f, s2)) return *asked;
        if (s2.empty()) return fail(where, kWhere);
        auto placed = amountFor(s2, *f);
        if (!placed) return fail(where, kWhere);
        c.pan = *placed;
    } else {
        return fail(where, k < t_.size() ? "" : kWhere);
    }
    fillers(k);
    if (k < t_.size()) return fail(k);
    return {c, {}};
}

// "mute the snare", "solo the lead vox and the keys".
Attempt Reader::toggle(std::size_t k, Action action) {
    DemoChange c;
    c.action = action;
    fillers(k);
    if (!trackList(k, c.tracks)) return fail(k, k < t_.size() ? "" : whichTrack());
    fillers(k);
    if (k < t_.size()) return fail(k);
    return {c, {}};
}

// "add a limiter to the bass".
Attempt Reader::addPlugin(std::size_t k) {
    DemoChange c;
    c.action = Action::addPlugin;
    fillers(k);
    const std::size_t named = k;
    auto p = plugin(k);
    if (!p) return fail(k);
    c.plugin = *p;
    if (!takeAny(k, {"to", "on", "onto", "in", "into"})) return fail(k);
    // Only a plug-in Logic can insert here is added.
    const auto catalogue = SimInsertChainConfig::defaultCatalogue();
    if (std::none_of(catalogue.begin(), catalogue.end(),
                     [&](const SimCatalogueEntry& e) { return e.name == c.plugin; }))
        return fail(named, "Which plug-in should I add? " + c.plugin +
                               " isn't one Logic can insert here. Say for example \u201Cadd ChromaVerb to "
                               "the keys\u201D.");
    auto name = track(k);
    if (!name) return fail(k, whichTrack());
    c.tracks = {*name};
    fillers(k);
    if (k < t_.size()) return fail(k);
    return {c, {}};
}

// "remove the de-esser from the lead vox", "bypass the compressor on the lead vox", "take the compressor
// off the vocal".
Attempt Reader::pluginOnTrack(std::size_t k, Action action,
                              std::initializer_list<std::string_view> prepositions) {
    DemoChange c;
    c.action = action;
    fillers(k);
    auto p = plugin(k);
    if (!p) {
        std::size_t q = k;
        if (k >= t_.size() || track(q))
            return fail(k,
                        "Which plug-in? Say for example \u201Cbypass the compressor on the lead vox\u201D.");
        return fail(k);
    }
    c.plugin = *p;
    bool on = false;
    for (auto w : prepositions)
        if (take(k, w)) {
            on = true;
            if (w == "out") take(k, "of");
            break;
        }
    if (!on) return fail(k);
    auto name = track(k);
    if (!name) return fail(k, whichTrack());
    c.tracks = {*name};
    fillers(k);
    if (k < t_.size()) return fail(k);
    return {c, {}};
}

// "move the compressor on the lead vox before the eq", "move the compressor on the bass to slot 2".
Attempt Reader::movePlugin(std::size_t k) {
    static const std::string kWhere =
        "Where should it go? Say for example \u201Cmove the compressor on the lead vox before the eq\u201D.";
    DemoChange c;
    c.action = Action::movePlugin;
    fillers(k);
    auto p = plugin(k);
    if (!p) return fail(k);
    c.plugin = *p;
    bool named = false;
    while (k < t_.size()) {
        fillers(k);
        if (k >= t_.size()) break;
        if (!named && takeAny(k, {"on", "of", "in", "from"})) {
            auto name = track(k);
            if (!name) return fail(k, whichTrack());
            c.tracks = {*name};
            named = true;
            continue;
        }
        if (c.place.empty()) {
            std::string word;
            if (takeAny(k, {"before", "above", "after", "below"}, &word)) {
                auto other = plugin(k);
                if (!other) return fail(k, kWhere);
                c.place = word == "before" || word == "above" ? "before" : "after";
                c.otherPlugin = *other;
                continue;
            }
            std::size_t q = k;
            take(q, "to");
            take(q, "the");
            if (take(q, "slot")) {
                if (!isFigure(q) || !t_[q].value || t_[q].sign || *t_[q].value != std::floor(*t_[q].value) ||
                    *t_[q].value > 1000)
                    return fail(q, kWhere);
                c.place = "slot";
                c.slot = static_cast<long long>(*t_[q].value);
                k = q + 1;
                continue;
            }
            if (takeAny(q, {"first", "top", "start"}, &word) ||
                takeAny(q, {"last", "end", "bottom"}, &word)) {
                c.place = word == "first" || word == "top" || word == "start" ? "first" : "last";
                takeAny(q, {"slot", "position", "place"});
                take(q, "of");
                take(q, "the");
                take(q, "chain");
                k = q;
                continue;
            }
        }
        break;
    }
    if (k < t_.size()) return fail(k);
    if (!named) return fail(k, whichTrack());
    if (c.place.empty()) return fail(k, kWhere);
    return {c, {}};
}

// "set the compressor threshold on the lead vox to -24 dB", "set the threshold of the compressor on the
// lead vox to -24 dB": the control as named, the value with its unit as the tool takes it.
Attempt Reader::control(std::size_t k) {
    static const std::string kWhichControl =
        "Tell me the plug-in, the control and the value, for example \u201Cset the compressor threshold on "
        "the "
        "lead vox to -24 dB\u201D.";
    DemoChange c;
    c.action = Action::setControl;
    fillers(k);
    auto words = [&](std::size_t& p) {
        std::vector<std::string> name;
        while (name.size() < 4 && p < t_.size() && !isWord(p, "on") && !isWord(p, "of") &&
               !isWord(p, "for") && !isWord(p, "in") && !isWord(p, "to") &&
               (t_[p].kind == Token::Kind::word ||
                (t_[p].kind == Token::Kind::figure && t_[p].value && !t_[p].sign)))
            name.push_back(t_[p++].text);
        return name;
    };
    std::vector<std::string> name;
    // Words before a plug-in is named are not placed by this form: a stop there quotes from them.
    const std::size_t unplaced = k;
    if (auto p = plugin(k)) {
        c.plugin = *p;
        name = words(k);
    } else {
        take(k, "the");
        name = words(k);
        if (!take(k, "of") && !take(k, "on")) return fail(unplaced);
        auto q = plugin(k);
        if (!q) return fail(unplaced);
        c.plugin = *q;
    }
    if (name.empty()) return fail(k);
    if (!takeAny(k, {"on", "of", "for", "in"})) return fail(k);
    auto track1 = track(k);
    if (!track1) return fail(k, whichTrack());
    c.tracks = {*track1};
    if (!take(k, "to")) return fail(k);
    auto f = figure(k);
    if (!f || !f->value) return fail(f ? f->from : k, kWhichControl);
    std::string value = text::formatNumber(*f->value);
    if (f->unit.empty() && isMark(k, ":") && isFigure(k + 1) && t_[k + 1].value) {
        value += ":" + text::formatNumber(*t_[k + 1].value);
        k += 2;
    } else if (f->unit == "db") {
        value += " dB";
    } else if (f->unit == "hz") {
        value = *f->value >= 1000 ? text::formatNumber(*f->value / 1000) + " kHz" : value + " Hz";
    } else if (f->unit == "ms") {
        value += " ms";
    } else if (f->unit == "%") {
        value += "%";
    }
    fillers(k);
    if (k < t_.size()) return fail(k);
    std::string control;
    for (const auto& w : name) control += (control.empty() ? "" : " ") + w;
    bool start = true;
    for (auto& ch : control) {
        if (start && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        start = ch == ' ' || ch == '-';
    }
    c.control = control;
    c.value = value;
    return {c, {}};
}

// "send the keys to the vocal verb at -15 dB", "send the keys to bus 1 at -12 dB".
Attempt Reader::send(std::size_t k) {
    static const std::string kWhatLevel =
        "At what level? Say for example \u201Csend the keys to bus 1 at -12 dB\u201D.";
    static const std::string kWhichBus =
        "Which bus? Say for example \u201Csend the keys to bus 1 at -12 dB\u201D.";
    DemoChange c;
    c.action = Action::send;
    fillers(k);
    auto source = track(k);
    if (!source) return fail(k, whichTrack());
    c.tracks = {*source};
    bool to = false, at = false;
    while (k < t_.size()) {
        fillers(k);
        if (k >= t_.size()) break;
        if (!to && take(k, "to")) {
            to = true;
            std::size_t p = k;
            take(p, "the");
            if (take(p, "bus")) {
                if (!isFigure(p) || !t_[p].value || t_[p].sign || *t_[p].value != std::floor(*t_[p].value) ||
                    *t_[p].value > 1000000 || *t_[p].value < 1)
                    return fail(p, kWhichBus);
                c.bus = "Bus " + std::to_string(static_cast<long long>(*t_[p].value));
                k = p + 1;
                continue;
            }
            auto destination = track(k);
            if (!destination) return fail(k, kWhichBus);
            c.destination = *destination;
            continue;
        }
        if (!at && take(k, "at")) {
            at = true;
            auto f = figure(k);
            if (!f) return fail(k, kWhatLevel);
            // A send's level is read as a fader's: a bare figure is in dB, up to the knob's top; another
            // unit, or a figure it cannot take, is asked about, quoting it.
            if (!f->value || (!f->unit.empty() && f->unit != "db") || (f->unit.empty() && *f->value > 6))
                return fail(f->from,
                            "At what level? I can't read " + quotedSaid(f->from, f->to) +
                                " as an amount in dB. Say for example \u201Csend the keys to bus 1 at "
                                "-12 dB\u201D.");
            c.sendDb = *f->value;
            continue;
        }
        break;
    }
    if (k < t_.size()) return fail(k);
    if (!to) return fail(k, kWhichBus);
    return {c, {}};
}

// "rename the keys to Piano": the new name as typed after "to".
Attempt Reader::rename(std::size_t k) {
    DemoChange c;
    c.action = Action::rename;
    fillers(k);
    auto name = track(k);
    if (!name) return fail(k, whichTrack());
    c.tracks = {*name};
    if (!isWord(k, "to")) return fail(k);
    // A second rename in the same words ("… to Piano and the bass to Sub") is not a name: asked about.
    for (std::size_t p = k + 1; p < t_.size(); ++p) {
        std::size_t q = p;
        if (track(q) && isWord(q, "to")) return fail(p);
    }
    static const std::string kWhatName =
        "What should it be called? Say for example \u201Crename the keys to Piano\u201D.";
    const std::size_t to = k++;
    // A name in a matching pair of quotes is the name as it stands inside them.
    static const std::pair<std::string_view, std::string_view> kQuotes[] = {
        {"\"", "\""}, {"\u201C", "\u201D"}, {"'", "'"}, {"\u2018", "\u2019"}};
    std::size_t q = t_[to].end;
    while (q < message_.size() && isBlank(static_cast<unsigned char>(message_[q]))) ++q;
    for (const auto& [open, close] : kQuotes) {
        if (message_.compare(q, open.size(), open) != 0) continue;
        // The name ends at the first closing quote; an apostrophe inside a word ("Bob's") closes nothing.
        auto end = message_.find(close, q + open.size());
        while (end != std::string::npos && (close == "'" || close == kRightQuote) &&
               isLetter(static_cast<unsigned char>(
                   end + close.size() < message_.size() ? message_[end + close.size()] : ' ')))
            end = message_.find(close, end + close.size());
        if (end == std::string::npos) break;
        c.newName = text::trim(message_.substr(q + open.size(), end - q - open.size()));
        // Only fillers may follow the closing quote.
        std::size_t p = k;
        while (p < t_.size() && t_[p].begin < end + close.size()) ++p;
        fillers(p);
        if (p < t_.size()) return fail(p);
        if (c.newName.empty()) return fail(to, kWhatName);
        return {c, {}};
    }
    // Unquoted: the words up to the fillers that end the request. A negation or a second clause is not
    // part of a name the demo guesses at: asked about.
    std::size_t end = t_.size();
    for (;;) {
        std::size_t p = end;
        while (p > k && (isMark(p - 1, ".") || isMark(p - 1, "!") || isMark(p - 1, ","))) --p;
        if (p > k && (isWord(p - 1, "please") || isWord(p - 1, "thanks") || isWord(p - 1, "kindly"))) {
            end = p - 1;
        } else if (p > k + 1 && ((isWord(p - 2, "thank") && isWord(p - 1, "you")) ||
                                 (isWord(p - 2, "for") && isWord(p - 1, "me")))) {
            end = p - 2;
        } else {
            end = p;
            break;
        }
    }
    if (end <= k) return fail(to, kWhatName);
    for (std::size_t p = k; p < end; ++p)
        if (isMark(p, ",") || isMark(p, ";") || isMark(p, ".") || isMark(p, "!") || isMark(p, "?") ||
            isWord(p, "not") || isWord(p, "don't") || isWord(p, "never") || isWord(p, "no") ||
            isWord(p, "but"))
            return fail(k, "What should it be called? I can't tell whether " + quoted(said(k, end)) +
                               " is all of the name. Put the name in quotes, for example \u201Crename the "
                               "keys to \"Piano\"\u201D.");
    c.newName = said(k, end);
    return {c, {}};
}

DemoReading Reader::read(std::size_t* stoppedAt) {
    std::size_t k = 0;
    fillers(k);
    std::vector<Attempt> attempts;
    const std::string verb = k < t_.size() && t_[k].kind == Token::Kind::word ? t_[k].text : "";
    const std::size_t after = k + 1;
    if (verb == "set" || verb == "change") attempts.push_back(control(after));
    if (verb == "set" || verb == "put") attempts.push_back(level(after, verb));
    if (verb == "add" || verb == "insert" || verb == "load" || verb == "put")
        attempts.push_back(addPlugin(after));
    if (moveVerbs().count(verb)) attempts.push_back(move(after, verb));
    if (verb == "take")
        attempts.push_back(pluginOnTrack(after, Action::removePlugin, {"off", "from", "out"}));
    if (verb == "remove" || verb == "delete")
        attempts.push_back(pluginOnTrack(after, Action::removePlugin, {"from", "on", "off"}));
    if (verb == "bypass")
        attempts.push_back(pluginOnTrack(after, Action::bypass, {"on", "of", "from", "in"}));
    if (verb == "unbypass" || verb == "un-bypass" || verb == "enable")
        attempts.push_back(pluginOnTrack(after, Action::unbypass, {"on", "of", "in"}));
    if (verb == "move" || verb == "reorder") attempts.push_back(movePlugin(after));
    if (verb == "pan") attempts.push_back(pan(after));
    if (verb == "mute") attempts.push_back(toggle(after, Action::mute));
    if (verb == "unmute") attempts.push_back(toggle(after, Action::unmute));
    if (verb == "solo") attempts.push_back(toggle(after, Action::solo));
    if (verb == "unsolo") attempts.push_back(toggle(after, Action::unsolo));
    if (verb == "send") attempts.push_back(send(after));
    if (verb == "rename") attempts.push_back(rename(after));
    for (const auto& a : attempts)
        if (a.change) {
            if (stoppedAt) *stoppedAt = t_.size();
            return {a.change, ""};
        }
    // The form that read furthest says where the words stopped making sense.
    // A form that ran to the end without its last slot has no words to quote: the others say more.
    Stop stop{k, ""};
    for (const auto& a : attempts) {
        if (a.stop.at >= t_.size() && a.stop.question.empty()) continue;
        if (a.stop.at > stop.at ||
            (a.stop.at == stop.at && stop.question.empty() && !a.stop.question.empty()))
            stop = a.stop;
    }
    if (stoppedAt) *stoppedAt = stop.at;
    if (!stop.question.empty()) return {std::nullopt, stop.question};
    return {std::nullopt, cannotPlace(rest(stop.at))};
}

// --- the routes -------------------------------------------------------------------------------------

// "yes", "Do it", "Yes, do it", "Yes, remove it", "ok", "go ahead", "confirm"; "no", "Not now", "No, keep
// it", "no, don't"; "Listen first".
std::optional<DemoRequest::Route> Reader::answer(std::size_t k) {
    using Route = DemoRequest::Route;
    std::size_t p = k;
    if (words(p, {"listen", "first"})) {
        note(p);
        if (done(p)) return Route::listenFirst;
        return std::nullopt;
    }
    bool lead = takeAny(p, {"yes", "yeah", "yep", "yup", "sure", "ok", "okay", "alright"}) ||
                words(p, {"all", "right"});
    if (lead) note(p);
    std::size_t q = p;
    fillers(q);
    const bool yesTail = words(q, {"do", "it"}) || words(q, {"do", "that"}) || words(q, {"go", "ahead"}) ||
                         words(q, {"go", "for", "it"}) || (lead && words(q, {"remove", "it"})) ||
                         takeAny(q, {"confirm", "confirmed"}) || words(q, {"i", "confirm"}) ||
                         words(q, {"sounds", "good"});
    if (yesTail) {
        note(q);
        p = q;
    }
    if ((lead || yesTail) && done(p)) return Route::yes;
    p = k;
    lead = takeAny(p, {"no", "nope", "nah"});
    if (lead) note(p);
    q = p;
    fillers(q);
    const bool noTail = words(q, {"keep", "it"}) || words(q, {"leave", "it"}) || words(q, {"not", "now"}) ||
                        words(q, {"not", "yet"}) || (lead && (take(q, "don't") || words(q, {"do", "not"}))) ||
                        take(q, "cancel") || words(q, {"never", "mind"});
    if (noTail) {
        words(q, {"as", "it", "is"});
        note(q);
        p = q;
    }
    if ((lead || noTail) && done(p)) return Route::no;
    return std::nullopt;
}

// "put it back", "undo (that)", "revert (that)", "go back", "undo my last change"; "revert the keys",
// "put the keys back": the newest change to that track.
std::optional<DemoRequest> Reader::undo(std::size_t k, bool namesKnown) {
    DemoRequest r;
    r.route = DemoRequest::Route::undo;
    std::size_t p = k;
    bool matched =
        words(p, {"put", "it", "back"}) || words(p, {"put", "that", "back"}) || words(p, {"go", "back"});
    if (!matched && takeAny(p, {"undo", "revert"})) {
        matched = true;
        std::size_t q = p;
        if (takeAny(q, {"that", "it", "this"}) || words(q, {"the", "last", "change"}) ||
            words(q, {"my", "last", "change"}) || words(q, {"your", "last", "change"})) {
            p = q;
        } else if (namesKnown) {
            if (auto name = track(q)) {
                r.tracks = {*name};
                p = q;
            }
        }
    }
    if (!matched && namesKnown) {
        std::size_t q = p;
        if (take(q, "put")) {
            auto name = track(q);
            if (name && take(q, "back")) {
                r.tracks = {*name};
                matched = true;
                p = q;
            }
        }
    }
    if (!matched) return std::nullopt;
    note(p);
    take(p, "again");
    if (!done(p)) return std::nullopt;
    return r;
}

// "the mix", "the whole song", "everything": what the output plays.
bool Reader::mixWords(std::size_t& k) const {
    std::size_t p = k;
    if (take(p, "everything") || words(p, {"stereo", "out"})) {
        k = p;
        return true;
    }
    takeAny(p, {"the", "my", "our"});
    takeAny(p, {"whole", "full", "entire"});
    if (!takeAny(p, {"mix", "song", "master"})) return false;
    k = p;
    return true;
}

// What may follow a plan's ask: "Can you tell me why?", "why?", "fix it".
bool Reader::afterPlan(std::size_t& k) const {
    fillers(k);
    (void)(words(k, {"tell", "me", "why"}) || take(k, "why") || words(k, {"fix", "it"}));
    return done(k);
}

// The asks a plan answers: "Help my vocal sit better", "Why does this sound muddy?", "My drums sound
// flat. Can you tell me why?", "Make my vocal brighter and more upfront".
std::optional<DemoRequest> Reader::plan(std::size_t k) {
    using Plan = DemoRequest::Plan;
    DemoRequest r;
    r.route = DemoRequest::Route::plan;
    auto made = [&](Plan kind, std::size_t p,
                    std::vector<std::string> tracks = {}) -> std::optional<DemoRequest> {
        note(p);
        if (!afterPlan(p)) return std::nullopt;
        r.plan = kind;
        r.tracks = std::move(tracks);
        return r;
    };
    auto flat = [&](std::size_t& q) { return takeAny(q, {"flat", "weak", "lifeless", "dull"}); };
    auto muddy = [&](std::size_t& q) { return takeAny(q, {"muddy", "boomy", "boxy", "murky"}); };
    // The drums, before any track of that name.
    std::size_t p = k;
    if (takeAny(p, {"my", "the", "our"}) && take(p, "drums") && takeAny(p, {"sound", "are", "feel"}) &&
        flat(p))
        return made(Plan::flatDrums, p);
    p = k;
    if (take(p, "why") && takeAny(p, {"do", "are"}) && takeAny(p, {"my", "the", "our"}) && take(p, "drums")) {
        take(p, "sound");
        if (flat(p)) return made(Plan::flatDrums, p);
    }
    p = k;
    if (take(p, "make") && takeAny(p, {"my", "the", "our"}) && take(p, "drums") &&
        takeAny(p, {"punchier", "punchy"}))
        return made(Plan::flatDrums, p);
    // The mud.
    auto mix = [&](std::size_t& q) { return takeAny(q, {"this", "it"}) || mixWords(q); };
    p = k;
    if (take(p, "why") && takeAny(p, {"does", "is"}) && mix(p)) {
        take(p, "sound");
        take(p, "so");
        if (muddy(p)) return made(Plan::muddy, p);
    }
    p = k;
    if (mix(p) && (takeAny(p, {"sounds", "is", "'s"})) && (take(p, "so"), muddy(p)))
        return made(Plan::muddy, p);
    p = k;
    if (takeAny(p, {"fix", "clear", "clean"}) && (take(p, "up"), words(p, {"the", "mud"}))) {
        take(p, "up");
        return made(Plan::muddy, p);
    }
    // A track brighter, sitting better, or buried.
    p = k;
    if (take(p, "brighten")) {
        take(p, "up");
        if (auto name = track(p)) return made(Plan::brighter, p, {*name});
        return std::nullopt;
    }
    p = k;
    if (take(p, "help")) {
        take(p, "with");
        auto name = track(p);
        if (!name || !take(p, "sit")) return std::nullopt;
        take(p, "better");
        words(p, {"in", "the", "mix"});
        return made(Plan::sitBetter, p, {*name});
    }
    p = k;
    if (takeAny(p, {"make", "get"})) {
        auto name = track(p);
        if (!name) return std::nullopt;
        if (take(p, "brighter")) {
            words(p, {"and", "more", "upfront"});
            return made(Plan::brighter, p, {*name});
        }
        if (words(p, {"more", "upfront"})) return made(Plan::brighter, p, {*name});
        if (words(p, {"sit", "better"})) {
            words(p, {"in", "the", "mix"});
            return made(Plan::sitBetter, p, {*name});
        }
        std::string way;
        if (takeAny(p, {"darker", "duller"}, &way)) {
            note(p);
            if (!done(p)) return std::nullopt;
            DemoRequest asked;
            asked.route = DemoRequest::Route::ask;
            asked.reply = "I have no plan for a " + way + " " + *name +
                          " yet. Say for example \u201Cset the channel eq band 3 gain on the " +
                          text::lowercase(*name) + " to -3 dB\u201D to take some top end off it.";
            return asked;
        }
        return std::nullopt;
    }
    p = k;
    if (auto name = track(p)) {
        if (takeAny(p, {"is", "sounds", "feels", "'s"}) && takeAny(p, {"buried", "lost"})) {
            words(p, {"in", "the", "mix"});
            return made(Plan::sitBetter, p, {*name});
        }
    }
    return std::nullopt;
}

// "listen", "listen to the mix", "listen to the lead vox", "analyse the keys", "how does the mix sound?".
std::optional<DemoRequest> Reader::listen(std::size_t k) {
    DemoRequest r;
    r.route = DemoRequest::Route::listen;
    std::size_t p = k;
    auto heard = [&](std::size_t q) -> std::optional<DemoRequest> {
        note(q);
        take(q, "again");
        if (!done(q)) return std::nullopt;
        return r;
    };
    auto what = [&](std::size_t& q) { return mixWords(q) || trackList(q, r.tracks); };
    if (take(p, "listen")) {
        if (take(p, "to") && !what(p)) return std::nullopt;
        return heard(p);
    }
    if (takeAny(p, {"analyse", "analyze"})) {
        if (!what(p)) return std::nullopt;
        return heard(p);
    }
    if (take(p, "how") && takeAny(p, {"does", "do"}) && what(p) && take(p, "sound")) return heard(p);
    p = k;
    if (take(p, "what") && take(p, "does") && what(p) && words(p, {"sound", "like"})) return heard(p);
    return std::nullopt;
}

// "what's the bass level?", "what is the volume of the keys?", "how loud is the kick?", "where is the keys
// panned?", "what's the keys' pan?".
std::optional<DemoRequest> Reader::question(std::size_t k) {
    DemoRequest r;
    r.route = DemoRequest::Route::question;
    auto asked = [&](std::size_t& q) {
        std::string w;
        if (!takeAny(q, {"level", "volume", "fader", "pan", "panning"}, &w)) return false;
        take(q, "level");
        r.asked = w == "pan" || w == "panning" ? "pan" : "level";
        return true;
    };
    auto answered = [&](std::size_t q) -> std::optional<DemoRequest> {
        // "… right now", "… now", "… at the moment": when is always now.
        if (!words(q, {"right", "now"}) && !words(q, {"at", "the", "moment"}))
            takeAny(q, {"now", "currently"});
        note(q);
        if (!done(q)) return std::nullopt;
        return r;
    };
    std::size_t p = k;
    if ((take(p, "what") && takeAny(p, {"'s", "is"})) || (p = k, take(p, "whats"))) {
        std::size_t q = p;
        // "what's on the lead vox?": its plug-ins.
        if (take(q, "on"))
            if (auto name = track(q)) {
                r.tracks = {*name};
                r.asked = "plugins";
                return answered(q);
            }
        q = p;
        bool whose = false;
        if (auto name = track(q, &whose); name && asked(q)) {
            r.tracks = {*name};
            return answered(q);
        }
        q = p;
        if (take(q, "the") && asked(q) && take(q, "of"))
            if (auto name = track(q)) {
                r.tracks = {*name};
                return answered(q);
            }
        return std::nullopt;
    }
    p = k;
    if (words(p, {"how", "loud", "is"}))
        if (auto name = track(p)) {
            r.tracks = {*name};
            r.asked = "level";
            return answered(p);
        }
    p = k;
    if (take(p, "where") && takeAny(p, {"is", "'s"}))
        if (auto name = track(p)) {
            take(p, "panned");
            r.tracks = {*name};
            r.asked = "pan";
            return answered(p);
        }
    return std::nullopt;
}

// "list the tracks", "show me the tracks", "what tracks are there?"; "describe the tracks", "describe the
// song".
std::optional<DemoRequest> Reader::listOrDescribe(std::size_t k) {
    DemoRequest r;
    std::size_t p = k;
    auto found = [&](std::size_t q, DemoRequest::Route route) -> std::optional<DemoRequest> {
        note(q);
        if (!done(q)) return std::nullopt;
        r.route = route;
        return r;
    };
    auto tracksWord = [&](std::size_t& q) {
        take(q, "all");
        take(q, "the");
        return take(q, "tracks");
    };
    if (take(p, "list")) {
        tracksWord(p);
        return found(p, DemoRequest::Route::list);
    }
    if (take(p, "show")) {
        take(p, "me");
        if (tracksWord(p)) return found(p, DemoRequest::Route::list);
        take(p, "the");
        take(p, "track");
        if (take(p, "details")) return found(p, DemoRequest::Route::describe);
        return std::nullopt;
    }
    if (takeAny(p, {"what", "which"}) && take(p, "tracks")) {
        (void)(words(p, {"are", "there"}) || words(p, {"do", "i", "have"}) ||
               words(p, {"are", "in", "the", "song"}));
        return found(p, DemoRequest::Route::list);
    }
    p = k;
    if (take(p, "tracks")) return found(p, DemoRequest::Route::list);
    if (take(p, "describe")) {
        std::vector<std::string> named;
        if (!tracksWord(p) && !mixWords(p) && !trackList(p, named)) return std::nullopt;
        return found(p, DemoRequest::Route::describe);
    }
    return std::nullopt;
}

std::optional<DemoRequest> Reader::whole(bool namesKnown, std::size_t* changeStop) {
    std::size_t k = 0;
    fillers(k);
    note(k);
    if (auto answered = answer(k)) {
        DemoRequest r;
        r.route = *answered;
        return r;
    }
    if (auto r = undo(k, namesKnown)) return r;
    if (!namesKnown) return std::nullopt;
    for (auto form : {&Reader::plan, &Reader::listen, &Reader::question, &Reader::listOrDescribe})
        if (auto r = (this->*form)(k)) return r;
    if (!leadsWithVerb()) return std::nullopt;
    std::size_t stop = k;
    DemoReading reading = read(&stop);
    if (changeStop) *changeStop = stop;
    if (reading.change) {
        DemoRequest r;
        r.route = DemoRequest::Route::change;
        r.change = reading.change;
        return r;
    }
    // The change's question, unless another form read further.
    if (reach_ > stop) return std::nullopt;
    DemoRequest r;
    r.route = DemoRequest::Route::ask;
    r.reply = reading.question;
    if (changeStop) *changeStop = t_.size();  // asked: nothing more to place
    return r;
}

bool Reader::touchesAForm() const {
    static const std::set<std::string> routeWords = {
        "yes",     "yeah",     "yep",      "yup",    "sure",     "ok",      "okay",   "no",
        "nope",    "confirm",  "undo",     "revert", "back",     "listen",  "hear",   "analyse",
        "analyze", "brighter", "brighten", "darker", "duller",   "upfront", "muddy",  "mud",
        "boomy",   "boxy",     "murky",    "drums",  "drum",     "flat",    "punchy", "punchier",
        "sit",     "buried",   "list",     "tracks", "describe", "details", "level",  "volume",
        "fader",   "pan",      "loud",     "louder", "quieter",  "db",      "eq"};
    for (std::size_t k = 0; k < t_.size(); ++k) {
        if (t_[k].kind != Token::Kind::word) continue;
        if (routeWords.count(t_[k].text) || changeVerbs().count(t_[k].text)) return true;
        std::size_t p = k;
        if (words(p, {"do", "it"}) || words(p, {"do", "that"}) || words(p, {"go", "ahead"})) return true;
        p = k;
        if (track(p)) return true;
        p = k;
        if (plugin(p)) return true;
    }
    return false;
}

bool Reader::askedAbout(bool answering) const {
    std::size_t last = t_.size();
    bool question = false;
    for (; last > 0 && t_[last - 1].kind == Token::Kind::mark; --last)
        if (t_[last - 1].text == "?") question = true;
    if (!question) return false;
    std::size_t k = 0;
    while (takeAny(k, {"please", "kindly", "just"}) || isMark(k, ",")) {
    }
    std::string lead;
    const bool polite = takeAny(k, {"can", "could", "would", "will"}, &lead) && isWord(k, "you");
    if (!polite) return true;
    if (!answering) return false;
    // Asked politely, a yes is a request ("could you do it?"); "can you confirm?" asks the demo to confirm,
    // and "will you do it?" what it will do: both are questions.
    if (lead == "will") return true;
    return std::any_of(t_.begin(), t_.end(), [](const Token& t) {
        return t.kind == Token::Kind::word && (t.text == "confirm" || t.text == "confirmed");
    });
}

std::vector<std::size_t> Reader::clauseStarts() const {
    std::vector<std::size_t> starts;
    bool open = false;
    for (std::size_t k = 0; k < t_.size(); ++k) {
        const bool mark =
            isMark(k, ",") || isMark(k, ".") || isMark(k, "!") || isMark(k, "?") || isMark(k, ";");
        const bool newLine =
            k > 0 &&
            message_.substr(t_[k - 1].end, t_[k].begin - t_[k - 1].end).find('\n') != std::string::npos;
        if (newLine) open = false;
        if (mark) {
            open = false;
            continue;
        }
        if (!open) starts.push_back(k);
        open = true;
    }
    return starts;
}

// Two requests in one message are asked about, never one of them guessed.
constexpr std::size_t kClausesRead = 8;

DemoRequest Reader::route(bool namesKnown) {
    std::size_t start = 0;
    fillers(start);
    std::size_t changeStop = 0;
    const auto wholeRead = whole(namesKnown, &changeStop);
    DemoRequest r;
    if (wholeRead && wholeRead->route != DemoRequest::Route::ask) {
        using Route = DemoRequest::Route;
        const bool writes = wholeRead->route == Route::yes || wholeRead->route == Route::undo ||
                            wholeRead->route == Route::change;
        if (!writes || !askedAbout(wholeRead->route == Route::yes)) return *wholeRead;
        std::size_t last = t_.size();
        while (last > 0 && t_[last - 1].kind == Token::Kind::mark) --last;
        // "Can you confirm?" is answered as "confirm?" is: the words after the polite lead are quoted.
        std::size_t from = start;
        if (std::size_t p = start; takeAny(p, {"can", "could", "would", "will"}) && take(p, "you")) from = p;
        r.route = Route::ask;
        r.asksYes = wholeRead->route == Route::yes;
        r.reply = "Should I? Say " + quoted(said(from, last)) + " and I will.";
        return r;
    }
    if (!namesKnown) {
        r.route = DemoRequest::Route::tracksNeeded;
        return r;
    }
    // Clauses that each read whole as a request of its own.
    const auto starts = clauseStarts();
    if (starts.size() > 1 && starts.size() <= kClausesRead) {
        auto clauseText = [&](std::size_t from, std::size_t to) {
            std::size_t last = to;  // the clause's last piece that is not a mark
            while (last > from && t_[last - 1].kind == Token::Kind::mark) --last;
            return message_.substr(t_[from].begin, t_[last - 1].end - t_[from].begin);
        };
        std::vector<std::string> requests;
        bool all = true;
        for (std::size_t i = 0; i < starts.size() && all;) {
            bool found = false;
            for (std::size_t j = starts.size(); j > i; --j) {
                const std::size_t end = j < starts.size() ? starts[j] : t_.size();
                const std::string clauseWords = clauseText(starts[i], end);
                Reader clause(clauseWords, names_);
                if (auto one = clause.whole(true, nullptr); one && one->route != DemoRequest::Route::ask) {
                    requests.push_back(clauseWords);
                    i = j;
                    found = true;
                    break;
                }
            }
            all = found;
        }
        if (all && requests.size() > 1) {
            std::string listed;
            for (std::size_t i = 0; i < requests.size(); ++i)
                listed += std::string(i == 0                     ? ""
                                      : i + 1 == requests.size() ? " and "
                                                                 : ", ") +
                          quoted(std::as_const(requests[i]));
            r.route = DemoRequest::Route::ask;
            r.reply = "That reads as " + std::to_string(requests.size()) + " requests: " + listed +
                      ". Which one should I do? Send it on its own.";
            if (requests.size() == 2) r.reply = text::replaceAll(r.reply, "as 2 requests", "as two requests");
            return r;
        }
    }
    if (wholeRead) return *wholeRead;
    if (reach_ <= start && !touchesAForm()) {
        r.route = DemoRequest::Route::unknown;
        return r;
    }
    r.route = DemoRequest::Route::ask;
    // The quote starts at the first word no form placed, not at a mark or a filler before it.
    std::size_t unplaced = std::max(reach_, changeStop);
    fillers(unplaced);
    r.reply = cannotPlace(rest(unplaced < t_.size() ? unplaced : std::max(reach_, changeStop)));
    return r;
}

}  // namespace
}  // namespace request

namespace {

// The code point a character of UTF-8 text begins with; 0 when it is no UTF-8.
char32_t codePoint(std::string_view c) {
    if (c.empty()) return 0;
    const auto b = [&](std::size_t k) { return k < c.size() ? static_cast<unsigned char>(c[k]) : 0u; };
    if (b(0) < 0x80) return b(0);
    if ((b(0) & 0xE0) == 0xC0) return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    if ((b(0) & 0xF0) == 0xE0) return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    if ((b(0) & 0xF8) == 0xF0)
        return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
    return 0;
}

}  // namespace

std::string withPlainSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const auto c : text::characterViews(text)) {
        if (c.size() > 1 && text::isWhiteSpaceCharacter(c))
            out += ' ';
        else
            out += c;
    }
    return out;
}

bool isForeignLetter(std::string_view character) {
    const char32_t c = codePoint(character);
    if (c < 0x80 || text::isWhiteSpaceCharacter(character) || text::isNumberCharacter(character))
        return false;
    const bool symbol = (c >= 0xA1 && c <= 0xBF) || c == 0xD7 || c == 0xF7 ||  // Latin-1's signs, × and ÷
                        (c >= 0x2000 && c <= 0x2BFF) ||  // punctuation, arrows, maths, technical signs …
                        (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE00 && c <= 0xFE0F) ||
                        (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0xFFFD;
    return !symbol;
}

DemoRequest readRequest(const std::string& message,
                        const std::optional<std::vector<std::string>>& trackNames) {
    static const std::vector<std::string> none;
    return request::Reader(message, trackNames ? *trackNames : none).route(trackNames.has_value());
}

std::string cannotPlace(const std::string& words) {
    return "I can't tell what to do with " + request::quoted(words) +
           ". Say for example \u201Cturn the bass up 3 dB\u201D.";
}

}  // namespace velmora::sim
