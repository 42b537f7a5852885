#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Defaults.hpp"

namespace velmora {

// Release note for this version and the policy for showing it: one time per version, and never
// for users who installed this very version.
namespace WhatsNew {

inline constexpr const char* kLastSeenKey = "whatsNewLastSeenVersion";
inline constexpr const char* kChangelogURL = "https://velmora.app/changelog";

struct Item {
    std::string icon;  // a symbol name
    std::string text;
};

struct Note {
    std::string version;
    std::vector<Item> items;
};

const Note& current();
// The note to show for this launch, or nothing; on a fresh install records the note as seen.
std::optional<Note> noteToShow(Defaults& defaults, const std::string& appVersion, bool isFreshInstall);
// The sheet went away, by whatever means.
void markSeen(Defaults& defaults);

}  // namespace WhatsNew

}  // namespace velmora
