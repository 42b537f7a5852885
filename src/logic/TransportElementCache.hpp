#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/AXTypes.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// The transport elements found last in one project main window: the "Playhead Position" groups,
// the group whose sliders form the playhead fingerprint with those sliders, and the control bar's
// Play element. Polls of the playing state and of the fingerprint then cost a few reads instead of
// a walk. A field counts only for the window it was found in.
struct TransportElementCache {
    std::optional<AXElement> window;
    std::vector<AXElement> playheadGroups;
    std::optional<AXElement> lcdGroup;
    std::vector<AXElement> lcdSliders;
    std::optional<AXElement> playButton;

    bool belongsTo(const AXElement& w) const { return window && *window == w; }
    // Empties every field for another window before a field of that window is stored.
    void claim(const AXElement& w) {
        if (!belongsTo(w)) *this = TransportElementCache{w, {}, {}, {}, {}};
    }
};

// The view toggles found in one main window, and the names searched for there in vain (with when),
// so that the toggles looked up at every turn cost one read instead of a walk.
struct ViewToggleCache {
    AXElement window;
    std::map<std::string, AXElement> found;
    std::map<std::string, Clock::TimePoint> absent;
};

// Guards both caches. Held just for the read or swap of a cache: never during an accessibility
// call, and never while acquiring another lock.
std::mutex& transportElementCacheLock();
// The caches themselves; touch them only while holding the lock.
TransportElementCache& transportElementCache();
std::optional<ViewToggleCache>& viewToggleCache();

}  // namespace velmora
