#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/AXBackend.hpp"

// Where the arrangement's parts sit in Logic's project window: the Tracks area holds the track
// headers, the lanes with their regions and the timeline's scroll bar. The searches here look there
// first, so that a read does not pay a round trip for every control of the window.
namespace velmora::tracksarea {

// The descriptions Logic gives the Tracks area and its parts.
inline constexpr std::string_view kTracks = "Tracks";
inline constexpr std::string_view kHeaderColumn = "Tracks header";
inline constexpr std::string_view kLanes = "Tracks contents";
inline constexpr std::string_view kRuler = "Tracks time ruler";

// An element with its depth below the window.
struct Placed {
    AXElement element;
    int depth = 0;
};

// The element described "Tracks" nearest the window, breadth first (10 levels and 1500 elements at
// most); nothing when there is none.
std::optional<Placed> find(AXBackend& ax, const AXElement& window);

// Whether an element of that description holds only track rows: the header column, or one track's
// header or lane (its controls and regions). No scroll bar and no lanes' area sits inside one.
bool holdsOnlyTrackRows(const std::string& description);

// The first element described "Tracks contents" (the lanes' area) in the Tracks area, depth first
// and no deeper than depth 10 of the window, the track rows not entered; nothing when it is not
// there.
std::optional<AXElement> contents(AXBackend& ax, const Placed& tracks);

}  // namespace velmora::tracksarea
