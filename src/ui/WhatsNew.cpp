/*
 * Holds a single release note and decides by plain comparison of version strings whether a launch
 * shows it; returning the note stores nothing, so it stays due until markSeen writes its version.
 */
#include "ui/WhatsNew.hpp"

namespace velmora::WhatsNew {

const Note& current() {
    static const Note note{
        "0.5.28",
        {
            {"ruler",
             "Ask for more low end or less mud and Velmora measures your track on exactly that before it "
             "suggests a "
             "change."},
            {"square.stack.3d.up",
             "Velmora tells you which other tracks carry the range you are asking about."},
            {"ear",
             "Velmora listens where the part you asked about plays, even when your cycle is elsewhere."},
            {"wrench.and.screwdriver",
             "Fixed an issue where turning off a plugin on the output was reported as not working."},
        }};
    return note;
}

std::optional<Note> noteToShow(Defaults& defaults, const std::string& appVersion, bool isFreshInstall) {
    if (isFreshInstall) {
        markSeen(defaults);
        return std::nullopt;
    }
    if (defaults.string(kLastSeenKey) == current().version) return std::nullopt;
    // Versions are compared for equality, not order: with the note at 0.5.28, an app at 0.5.29
    // gets nothing, even if 0.5.28 was never recorded as seen.
    if (appVersion == current().version) return current();
    return std::nullopt;
}

void markSeen(Defaults& defaults) {
    defaults.set(kLastSeenKey, current().version);
}

}  // namespace velmora::WhatsNew
