/*
 * Supplies the menu bar's names, translated titles and node keys, and finds a menu again in a
 * built bar. English titles are the identifiers throughout: they index the translation table and
 * are turned into keys, so a key stays the same whatever language is shown. The functions hold no
 * state beyond two constant tables built on first use.
 */
#include "sim/logic/controls/SimMenuBar.hpp"

#include <array>
#include <map>

#include "base/Text.hpp"

namespace velmora::sim {

namespace {

// The menu titles and items the simulated Logic shows, in German, French, Spanish and Japanese.
struct Texts {
    // The table below fills these fields by position, so their order must match the order of the
    // strings in every row.
    const char* de;
    const char* fr;
    const char* es;
    const char* ja;
};

// Lookups need the exact English title, including the single ellipsis character in "New Tracks…".
const std::map<std::string, Texts>& texts() {
    static const std::map<std::string, Texts> table{
        {"Logic Pro", {"Logic Pro", "Logic Pro", "Logic Pro", "Logic Pro"}},
        {"File", {"Ablage", "Fichier", "Archivo", "\u30D5\u30A1\u30A4\u30EB"}},
        {"Edit", {"Bearbeiten", "\u00C9dition", "Edici\u00F3n", "\u7DE8\u96C6"}},
        {"Track", {"Spur", "Piste", "Pista", "\u30C8\u30E9\u30C3\u30AF"}},
        {"Navigate", {"Navigieren", "Naviguer", "Navegar", "\u30CA\u30D3\u30B2\u30FC\u30C8"}},
        {"Record", {"Aufnahme", "Enregistrement", "Grabar", "\u9332\u97F3"}},
        {"Mix", {"Mix", "Mixage", "Mezcla", "\u30DF\u30C3\u30AF\u30B9"}},
        {"View", {"Darstellung", "Pr\u00E9sentation", "Visualizaci\u00F3n", "\u8868\u793A"}},
        {"Window", {"Fenster", "Fen\u00EAtre", "Ventana", "\u30A6\u30A4\u30F3\u30C9\u30A6"}},
        {"Help", {"Hilfe", "Aide", "Ayuda", "\u30D8\u30EB\u30D7"}},
        {"Open Mixer",
         {"Mixer \u00F6ffnen", "Ouvrir la table de mixage", "Abrir mezclador",
          "\u30DF\u30AD\u30B5\u30FC\u3092\u958B\u304F"}},
        {"New Tracks\u2026",
         {"Neue Spuren \u2026", "Nouvelles pistes\u2026", "Nuevas pistas\u2026",
          "\u65B0\u898F\u30C8\u30E9\u30C3\u30AF\u2026"}},
        {"Rename Track",
         {"Spur umbenennen", "Renommer la piste", "Renombrar pista",
          "\u30C8\u30E9\u30C3\u30AF\u540D\u3092\u5909\u66F4"}},
        {"Show Output Track",
         {"Output-Spur einblenden", "Afficher la piste de sortie", "Mostrar pista de salida",
          "\u51FA\u529B\u30C8\u30E9\u30C3\u30AF\u3092\u8868\u793A"}},
        {"Hide Output Track",
         {"Output-Spur ausblenden", "Masquer la piste de sortie", "Ocultar pista de salida",
          "\u51FA\u529B\u30C8\u30E9\u30C3\u30AF\u3092\u96A0\u3059"}},
        {"Master Track",
         {"Master-Spur", "Piste Master", "Pista Master", "\u30DE\u30B9\u30BF\u30FC\u30C8\u30E9\u30C3\u30AF"}},
    };
    return table;
}

// Makes a title usable in a key: "Logic Pro" becomes "logic-pro".
std::string slug(const std::string& name) {
    std::string out;
    for (char c : text::lowercase(name)) out += c == ' ' ? '-' : c;
    return out;
}

}  // namespace

const std::vector<std::string>& SimMenuBar::menuNames() {
    static const std::vector<std::string> names{"Logic Pro", "File", "Edit", "Track",  "Navigate",
                                                "Record",    "Mix",  "View", "Window", "Help"};
    return names;
}

std::string SimMenuBar::logicText(const std::string& english, const std::string& language) {
    // Only the part before the first "-" or "_" counts, in lower case, so "en-GB" and "EN_us" both
    // become "en". A code without either is used whole.
    const std::string code = text::lowercase(language.substr(0, language.find_first_of("-_")));
    // English returns before the table lookup, so a title that has no row still reads correctly in
    // English but comes back empty in the other languages.
    if (code == "en") return english;
    auto it = texts().find(english);
    if (it == texts().end()) return "";
    if (code == "de") return it->second.de;
    if (code == "fr") return it->second.fr;
    if (code == "es") return it->second.es;
    if (code == "ja") return it->second.ja;
    return "";
}

std::string SimMenuBar::titleKey(const std::string& menuName) {
    return "mixer/menubar/" + slug(menuName);
}

// The menu's key extends its title's key: "File" gives "mixer/menubar/file" and then
// "mixer/menubar/file/menu". The lookup in menu() depends on this pairing.
std::string SimMenuBar::menuKey(const std::string& menuName) {
    return titleKey(menuName) + "/menu";
}

// Searches two levels only, the bar's titles and their direct children. The result points into
// `bar`, so it must not be used after the bar is gone.
NodeSpec* SimMenuBar::menu(NodeSpec& bar, const std::string& menuName) {
    for (auto& title : bar.children)
        if (title.key == titleKey(menuName))
            for (auto& child : title.children)
                if (child.key == menuKey(menuName)) return &child;
    return nullptr;
}

}  // namespace velmora::sim
