/*
 * Recognises the companion plug-in by comparing names in lower case without spaces, and maps every
 * match to one display name.
 */
#include "support/CompanionPluginNames.hpp"

#include "base/Text.hpp"

namespace velmora::CompanionPluginNames {

bool isCompanionName(std::string_view name) {
    const std::string folded = text::replaceAll(text::lowercase(text::trim(name)), " ", "");
    if (folded.empty()) return false;
    const std::string oneWord = text::lowercase(kOneWordName);
    const std::string twoWords = text::replaceAll(text::lowercase(kDisplayName), " ", "");
    // "VELMORA  plugin" folds to "velmoraplugin" and equals twoWords; "Tessaly Didadirad" matches
    // through the fragment alone.
    return folded == oneWord || folded == twoWords || text::contains(folded, kProjectFragment);
}

std::string canonicalName(std::string_view name) {
    return isCompanionName(name) ? std::string(kDisplayName) : std::string(name);
}

}  // namespace velmora::CompanionPluginNames
