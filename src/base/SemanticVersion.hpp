#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The one version rule of the system: every ordering and every "is this that release" check goes
// through these functions.
//
// Parsing: split on dots, skip empty parts, and take each part's leading numerals as its number
// (0 when there are none, when they are not ASCII digits, or when they overflow 64 bits).
std::vector<std::int64_t> parseSemver(std::string_view version);
// True when `a` is lower than `b`: their parsed numbers compared in order, a missing one counting
// as 0. Every part counts alike, whatever a "-" or "+" in it means elsewhere, so 1.2 orders equal to
// 1.2.0, 1.5.0rc1 equal to 1.5.0, and 2.0.1 below 2.0.1-beta.4 (whose parts are 2, 0, 1 and 4).
bool compareSemver(std::string_view a, std::string_view lessThan);

// Identity, for a package that must be the release it is offered as: the texts, split on dots with
// empty parts skipped and missing parts taken as "0", must agree part by part, a part of digits only
// by its number (01 is 1) and any other part as exact text (white space inside included), blanks around
// either text left out. So 1.2 is 1.2.0 and "1.5.0\n" is 1.5.0, but 1.5.0rc1 is not 1.5.0 and "dev" is not 0.
// A text without parts is no release at all.
bool sameVersion(std::string_view a, std::string_view b);

// What a package's bundle says about the release it is offered as.
enum class VersionConfirmation {
    confirmed,  // it states that very version
    unstated,   // it states none (or an empty text): it cannot confirm the offer, so it is refused
    differs,    // it states another version
};
VersionConfirmation confirmVersion(const std::optional<std::string>& stated, std::string_view offered);

}  // namespace velmora
