#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Defaults.hpp"

namespace velmora {

// The release note of the current release and the rule that decides whether the main window
// shows it: once per release, never to a user whose first launch is on this release.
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
