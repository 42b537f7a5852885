#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace velmora {

// The successful output of `get_track_details` for one track: its channel strip as read.
struct TrackDetailsResult {
    struct PluginSlotInfo {
        std::int64_t index = 0;  // position among the slots read, from 0
        std::string name;
        bool isBypassed = false;

        json::Json encode() const;
        static std::optional<PluginSlotInfo> decode(const json::Json& j, std::string* error = nullptr);
    };

    std::string status = "ok";
    std::string trackName;
    std::optional<std::int64_t> trackNumber;
    std::optional<std::string> volume;
    std::optional<std::string> volumeDisplay;
    std::optional<double> volumeDb;
    std::optional<std::string> pan;
    std::optional<std::string> input;
    std::optional<std::string> inputBus;
    std::optional<std::string> output;
    std::optional<std::vector<std::string>> sends;
    std::optional<std::map<std::string, std::string>> sendTargets;
    std::optional<std::map<std::string, std::string>> sendLevels;
    std::optional<std::string> channelMode;
    std::vector<PluginSlotInfo> plugins;  // always written, empty when no insert was read
    std::optional<std::string> channelStripName;

    json::Json encode() const;
    static std::optional<TrackDetailsResult> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
