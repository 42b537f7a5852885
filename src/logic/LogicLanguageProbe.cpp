/*
 * Finds out the language of Logic's interface in two stages. The language code from the inspector
 * settles the matter when there is one; otherwise detect reads the menu bar through the
 * accessibility backend and counts the titles found in a fixed English set. Evidence is filled in
 * only for another language.
 */
#include "logic/LogicLanguageProbe.hpp"

#include <set>

#include "base/Text.hpp"
#include "platform/AXBackend.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

// Titles are matched whole and case-sensitively, after trimming, so "File" counts and "file" does
// not.
const std::set<std::string>& englishMenuTitles() {
    static const std::set<std::string> titles{"Logic Pro", "File", "Edit", "Track",  "Navigate",
                                              "Record",    "Mix",  "View", "Window", "Help"};
    return titles;
}

}  // namespace

LogicLanguage LogicLanguageProbe::detect() const {
    auto logic = inspector_.logicApplication();
    if (!logic) return {LogicLanguage::Kind::notRunning, {}};
    if (auto code = inspector_.logicLanguageCode()) {
        // Lower-casing and testing only the prefix lets "en", "en-GB" and "EN_US" all pass as
        // English.
        if (text::lowercase(*code).starts_with("en")) return {LogicLanguage::Kind::english, {}};
        return {LogicLanguage::Kind::otherLanguage, {"language " + *code}};
    }
    AXBackend& ax = inspector_.services().ax;
    const auto app = ax.applicationElement(logic->pid);
    auto bar = ax.copyAttributeValue(app, "AXMenuBar");
    if (!bar.ok() || !bar.value.element()) return {LogicLanguage::Kind::unreadable, {}};
    auto children = ax.copyAttributeValue(*bar.value.element(), "AXChildren");
    if (!children.ok() || !children.value.list()) return {LogicLanguage::Kind::unreadable, {}};
    std::vector<std::string> kept;
    for (const auto& child : *children.value.list()) {
        if (!child.element()) return {LogicLanguage::Kind::unreadable, {}};
        auto title = ax.copyAttributeValue(*child.element(), "AXTitle");
        if (!title.ok() || !title.value.text()) continue;
        auto trimmed = text::trim(*title.value.text());
        // The "Apple" title says nothing about the language, so it neither counts nor takes up a
        // place in the evidence.
        if (trimmed.empty() || trimmed == "Apple") continue;
        kept.push_back(std::move(trimmed));
    }
    // A bar that reads but shows no titles at all is no English Logic: it is answered as another
    // language with nothing to show for it (only a bar that cannot be read is unreadable).
    std::size_t english = 0;
    for (const auto& title : kept) english += englishMenuTitles().count(title);
    // At least four titles must match: "Logic Pro", "Mix" and "Track" alone give 3 and mean
    // another language, while "File" as a fourth means English.
    if (english > 3) return {LogicLanguage::Kind::english, {}};
    // Cut only after counting, so that the matches come from the whole bar and not just its first
    // five titles.
    if (kept.size() > 5) kept.resize(5);
    return {LogicLanguage::Kind::otherLanguage, std::move(kept)};
}

}  // namespace velmora
