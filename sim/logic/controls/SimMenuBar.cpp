#include "sim/logic/controls/SimMenuBar.hpp"

#include <array>
#include <map>

#include "base/Text.hpp"

namespace velmora::sim {

namespace {

// English, German and French texts of the menu titles and items the simulated Logic shows.
struct Texts {
    const char* de;
    const char* fr;
};

const std::map<std::string, Texts>& texts() {
    static const std::map<std::string, Texts> table{
        {"Logic Pro", {"Logic Pro", "Logic Pro"}},
        {"File", {"Ablage", "Fichier"}},
        {"Edit", {"Bearbeiten", "\u00C9dition"}},
        {"Track", {"Spur", "Piste"}},
        {"Navigate", {"Navigieren", "Naviguer"}},
        {"Record", {"Aufnahme", "Enregistrement"}},
        {"Mix", {"Mix", "Mixage"}},
        {"View", {"Darstellung", "Pr\u00E9sentation"}},
        {"Window", {"Fenster", "Fen\u00EAtre"}},
        {"Help", {"Hilfe", "Aide"}},
        {"Open Mixer", {"Mixer \u00F6ffnen", "Ouvrir la table de mixage"}},
        {"New Tracks\u2026", {"Neue Spuren \u2026", "Nouvelles pistes\u2026"}},
        {"Rename Track", {"Spur umbenennen", "Renommer la piste"}},
        {"Show Output Track", {"Output-Spur einblenden", "Afficher la piste de sortie"}},
        {"Hide Output Track", {"Output-Spur ausblenden", "Masquer la piste de sortie"}},
        {"Master Track", {"Master-Spur", "Piste Master"}},
    };
    return table;
}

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
    const std::string code = text::lowercase(language.substr(0, language.find_first_of("-_")));
    if (code == "en") return english;
    if (code != "de" && code != "fr") return "";
    auto it = texts().find(english);
    if (it == texts().end()) return "";
    return code == "de" ? it->second.de : it->second.fr;
}

std::string SimMenuBar::titleKey(const std::string& menuName) {
    return "mixer/menubar/" + slug(menuName);
}

std::string SimMenuBar::menuKey(const std::string& menuName) {
    return titleKey(menuName) + "/menu";
}

NodeSpec* SimMenuBar::menu(NodeSpec& bar, const std::string& menuName) {
    for (auto& title : bar.children)
        if (title.key == titleKey(menuName))
            for (auto& child : title.children)
                if (child.key == menuKey(menuName)) return &child;
    return nullptr;
}

}  // namespace velmora::sim
