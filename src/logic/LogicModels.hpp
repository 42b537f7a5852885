#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Json.hpp"
#include "kernel/PostedKeys.hpp"
#include "platform/AXTypes.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// One header row of Logic's Tracks area, as the header walk found it.
struct TrackHeader {
    AXElement element;
    std::int64_t trackNumber = 0;
    std::string name;  // exactly the text between the quotes of the header's description
    bool isMuted = false;
    bool isFolder = false;
};

// A track header with its folder nesting level (0 at the top level).
struct TrackHeaderWithIndent {
    TrackHeader header;
    int indentLevel = 0;
};

// The time and element allowance of one accessibility walk. Every level of a recursive walk spends
// from the same record: one element per visited element; `tripped` is set once the deadline passed
// or the allowance ran out, and never cleared.
struct HeaderWalkBudget {
    Clock::TimePoint deadline;
    std::int64_t remaining = 0;
    bool tripped = false;
};

// One of Logic's windows, described by three separate reads (empty texts when unreadable).
struct WindowHandle {
    AXElement window;
    std::string title;
    std::string subrole;
    std::string document;
};

// One insert slot of the selected track's channel strip in the Inspector.
struct PluginSlot {
    std::string name;  // as the slot shows it (Logic may shorten a long name)
    AXElement element;
    bool bypassed = false;
    // The track whose Inspector strip showed the slot, when the caller knows it (the strip's slot
    // elements stay the same from one selected track to the next); empty when unknown.
    std::string track{};
};

// Effective audibility per track, folder mutes applied.
struct TrackAudibilitySnapshot {
    std::map<std::int64_t, bool> mutedByTrackNumber;
    std::map<std::int64_t, std::string> nameByTrackNumber;
    std::set<std::string> allMutedNames;  // lower-cased names all of whose tracks are muted
};

// How a synthetic click reaches Logic: posted to its process without moving the pointer, or through
// the session's event stream with the real pointer warped to the point and put back afterwards.
enum class ClickMode { PostToProcess, WarpCursor };

// What the selected track's Inspector strip shows, under text keys ("name", "volume", "output",
// "sends", …). Values are strings except "sends" (a list of strings); a failed read holds only
// "error".
using StripData = json::Json;

}  // namespace velmora
