#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/Clock.hpp"

namespace velmora {

// Listen/analyze state that persists across calls for as long as the executor lives: latest
// window-moved note, an outstanding output-companion note, whether consent was re-offered this
// run, and fader positions after volume writes.
struct ListenToolState {
    // Where a volume write left a track's fader, checked once after a listen.
    struct FaderLeft {
        double db = 0;
        Clock::TimePoint at{};
        std::string name;
        bool checkedAfterPlayback = false;
        bool automated = false;
        // Other tracks had this one's name at the write: nothing the headers show tells which of
        // them a later write by name or number reaches, so the record speaks of none of them.
        bool sharedName = false;
    };

    std::optional<std::pair<std::string, Clock::TimePoint>> lastListenAimNote;
    std::optional<std::string> outputPlacementNote;
    bool reofferedAudioConsentThisLaunch = false;
    // Thread id + "|" + the track name trimmed and lower-cased.
    std::map<std::string, FaderLeft> fadersLeftAt;
    // Where the latest listen pass began: audio dropped for want of memory before it says nothing of
    // what that pass heard.
    std::optional<Clock::TimePoint> lastPassStart;
};

}  // namespace velmora
