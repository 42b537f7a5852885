#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/Clock.hpp"

namespace velmora {

// What the listen and analyze tools remember between calls, for the executor's life: the last
// moved-window note, a pending note about the companion plug-in on the output, whether the consent
// was offered again this run, and where volume writes left the faders.
struct ListenToolState {
    // Where a volume write left a track's fader, checked once after a listen.
    struct FaderLeft {
        double db = 0;
        Clock::TimePoint at{};
        std::string name;
        bool checkedAfterPlayback = false;
        bool automated = false;
    };

    std::optional<std::pair<std::string, Clock::TimePoint>> lastListenAimNote;
    std::optional<std::string> outputPlacementNote;
    bool reofferedAudioConsentThisLaunch = false;
    // Thread id + "|" + the track name trimmed and lower-cased.
    std::map<std::string, FaderLeft> fadersLeftAt;
};

}  // namespace velmora
