#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// One channel strip of Logic's Mixer as read in one pass: plain copies of what the strip showed,
// with no reference to any accessibility element.
struct MixerStripSnapshot {
    // One used send of the strip.
    struct Send {
        std::string bus;  // normalised to "Bus <n>" from any abbreviation Logic displays
        std::optional<std::string> levelDisplay;
        bool isBypassed = false;

        friend bool operator==(const Send&, const Send&) = default;
    };
    // One insert of the strip; `y` is its offset below the strip's top edge, in points.
    struct Plugin {
        int index = 0;
        std::string name;
        bool isBypassed = false;
        double y = 0;

        friend bool operator==(const Plugin&, const Plugin&) = default;
    };

    std::string name;
    std::optional<bool> stackExpanded;
    bool isMuted = false;
    bool isSoloed = false;
    std::optional<std::string> volumeRaw;
    std::optional<std::string> volumeDisplay;
    std::optional<std::string> panRaw;
    std::optional<std::string> panDisplay;
    std::optional<std::string> channelMode;
    std::optional<std::string> output;
    std::optional<std::string> inputBus;
    std::vector<Send> sends;
    std::vector<Plugin> plugins;

    friend bool operator==(const MixerStripSnapshot&, const MixerStripSnapshot&) = default;
};

// All Mixer strips, left to right as in the pane, stamped with the read time. Freshness is decided
// from `readAt` together with the inspector's dirty flag.
struct MixerSnapshot {
    std::vector<MixerStripSnapshot> strips;
    Clock::WallTime takenAt{};
    // When this run read it, on the monotonic clock (none: a snapshot of unknown age). Its age is
    // measured from here, so a step of the wall clock neither keeps it nor drops it. Not in JSON.
    std::optional<Clock::TimePoint> readAt;
    bool paneWasOpen = false;  // the user already had the Mixer open; the read's session didn't open it

    // The one strip whose name equals `name` without regard to case; nothing for none or several.
    const MixerStripSnapshot* strip(std::string_view name) const;

    friend bool operator==(const MixerSnapshot&, const MixerSnapshot&) = default;
};

// JSON uses the member names as keys. Unset optionals are omitted; decoding demands all other
// members. `takenAt` is ISO 8601 with millisecond precision.
namespace mixerjson {
json::Json encode(const MixerStripSnapshot::Send& send);
json::Json encode(const MixerStripSnapshot::Plugin& plugin);
json::Json encode(const MixerStripSnapshot& strip);
json::Json encode(const MixerSnapshot& snapshot);
std::optional<MixerStripSnapshot::Send> decodeSend(const json::Json& j, std::string* error = nullptr);
std::optional<MixerStripSnapshot::Plugin> decodePlugin(const json::Json& j, std::string* error = nullptr);
std::optional<MixerStripSnapshot> decodeStrip(const json::Json& j, std::string* error = nullptr);
std::optional<MixerSnapshot> decodeSnapshot(const json::Json& j, std::string* error = nullptr);
}  // namespace mixerjson

}  // namespace velmora
