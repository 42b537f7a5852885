#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"

namespace velmora {

// The successful output of `list_tracks`: the project's tracks as the Arrange headers show them.
struct ListTracksResult {
    struct TrackInfo {
        std::int64_t number = 0;
        std::string name;
        bool isMuted = false;
        bool isFolder = false;

        json::Json encode() const;
        static std::optional<TrackInfo> decode(const json::Json& j, std::string* error = nullptr);
    };

    std::string status = "ok";
    std::vector<TrackInfo> tracks;

    json::Json encode() const;
    static std::optional<ListTracksResult> decode(const json::Json& j, std::string* error = nullptr);
};

}  // namespace velmora
