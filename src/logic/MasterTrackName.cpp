/*
 * Recognises main-output names by a known prefix that is not continued by a letter. The name is
 * lower-cased and trimmed before the comparison, so the prefixes must be written in lower case.
 */
#include "logic/MasterTrackName.hpp"

#include <utf8proc.h>
#include <array>
#include <string>

#include "base/Text.hpp"

namespace velmora {

namespace {

bool startsWithLetter(std::string_view s) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                              static_cast<utf8proc_ssize_t>(s.size()), &cp);
    // Zero means nothing is left to decode and a negative result means invalid UTF-8. Neither
    // counts as a letter, so a bare "master" is accepted.
    if (n <= 0) return false;
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool isMasterTrackName(std::string_view name) {
    static constexpr std::array<std::string_view, 4> prefixes{"stereo out", "main out", "output", "master"};
    const std::string trimmed = text::trimSpaces(text::lowercase(name));
    const std::string_view s = trimmed;
    for (auto prefix : prefixes) {
        if (!s.starts_with(prefix)) continue;
        // "Output 1-2" and "Master-Bus" count; "Outputs" and "Mastering" do not.
        if (!startsWithLetter(s.substr(prefix.size()))) return true;
    }
    return false;
}

}  // namespace velmora
