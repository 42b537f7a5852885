#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Geometry.hpp"
#include "sim/SimTiming.hpp"
#include "sim/ax/SimNode.hpp"

namespace velmora::sim {

enum class TrackKind { Audio, Instrument, Aux, Output, Folder };

// One track of the simulated project, in arrange order. `id` is its stable identity (the key of
// its accessibility nodes); its track number is its position among the shown tracks.
struct SimTrack {
    int id = 0;
    std::string name;
    TrackKind kind = TrackKind::Audio;
    int folderId = 0;  // the folder track that holds it (0: top level)
    bool open = true;  // folders: showing their tracks
    bool muted = false;
    bool soloed = false;
    // What its channel strip shows.
    double volumeDb = 0;
    int pan = 0;  // -64 … 63
    std::string input = "Input 1";
    std::string output = "Stereo Output";  // an output channel: "Output 1-2"
    std::string channelMode = "Stereo";    // the format button: "Mono", "Stereo", "Surround"
    std::vector<int> sendBuses;            // bus numbers, in slot order
    std::map<int, double> sendDb;          // the level of each send (absent: 0 dB)
    bool inArrange = true;                 // listed in the Tracks area (an aux made for a bus is not)
    bool automationPower = false;          // the strip's automation power checkbox
    std::vector<std::string> plugins;      // insert slots, top to bottom
};

// The project as data, with no accessibility in it.
struct SimProject {
    std::string name = "Untitled";
    std::string documentPath;  // empty: "/Users/user/Music/Logic/<name>.logicx"
    std::vector<SimTrack> tracks;
    int selectedTrackId = 0;                   // 0: none
    std::string outputName = "Stereo Out";     // the output channel shown beside the selected strip
    std::string outputRouting = "Output 1-2";  // where that output channel sends the mix
    // The bus whose aux the Inspector shows beside the selected track after one of its sends was
    // touched (track id, bus); otherwise the aux of the track's output bus, else the output channel.
    std::pair<int, int> inspectorBesideSend{0, 0};

    // Aux whose input is this bus, or nullopt.
    const SimTrack* auxOfBus(int bus) const;
    // Makes the aux Logic adds for a bus that had none ("Aux N", not yet an Arrange track).
    SimTrack& addAuxForBus(int bus);

    const SimTrack* track(int id) const;
    SimTrack* track(int id);
    // Depth of folder nesting (0 at the top level).
    int depth(const SimTrack& t) const;
    // Whether every folder around the track is open.
    bool isShown(const SimTrack& t) const;
    // The shown tracks in order; the track number of each is its index + 1.
    std::vector<const SimTrack*> shownTracks() const;
    std::optional<int> trackNumber(int id) const;
    std::string document() const;
};

// A window of Logic other than the project main window: another project, the Mixer, a plug-in
// window, a dialog or a sheet. `content` is its accessibility subtree below the window node.
struct SimWindow {
    int id = 0;
    std::string title;
    std::string role = "AXWindow";
    std::string subrole = "AXStandardWindow";
    std::string document;
    Rect frame = makeRect(200, 200, 800, 500);
    bool modal = false;
    bool inAccessibility = true;  // in the accessibility tree
    bool listed = true;           // listed in the application's "AXWindows" (false: a stale list)
    bool onScreen = true;         // false: minimised or on another Space (still in the full list)
    int layer = 0;
    bool inFrontOfMain = true;
    std::vector<NodeSpec> content;
};

// Where Logic draws the track headers and what a header holds first. The shape is Logic's own, so
// tests vary it: by default every shown track's header sits in the Tracks area's header group, a
// folder's disclosure triangle leading its controls.
struct SimHeaderShape {
    bool triangleAfterControls = false;  // a folder's triangle after its mute, solo and name
    std::set<int> afterGroup;            // ids of tracks whose header sits in a group after the header group
    std::set<int> inInspector;           // ids of tracks whose header sits in the Inspector (when shown)
};

// Logic's own state: version, language, windows and view.
struct SimLogicState {
    bool running = true;
    bool installed = true;  // in the Applications folder (a running Logic always is)
    std::string version = "11.1.2";
    std::string language = "en";  // what Logic reports as its language ("": nothing)
    // The language of Logic's menus; empty: `language`. (A Logic that reports no language and has no
    // interface language set shows menu titles the simulator cannot read.)
    std::string interfaceLanguage;
    std::string menuLanguage() const { return interfaceLanguage.empty() ? language : interfaceLanguage; }
    // Menus of the menu bar, by English title, whose items appear only once the menu is opened
    // (pressed in the bar) and `menuLateBy` later; or that never show any.
    std::set<std::string> menusLate;
    std::set<std::string> menusNeverFilled;
    Clock::Duration menuLateBy = std::chrono::milliseconds(300);
    Rect mainWindowFrame = makeRect(0, 25, 1600, 1000);
    bool mainWindowInAccessibility = true;
    bool mainWindowListed = true;  // listed in "AXWindows" (false: a stale list)
    bool mainWindowOnScreen = true;
    std::string mainWindowTitle;  // empty: "<project> - Tracks"
    std::string mainWindowSubrole = "AXStandardWindow";
    bool mainWindowShowsDocument = true;
    bool inspectorShown = true;
    SimHeaderShape headerShape;
    std::vector<SimWindow> windows;
    int focusedWindowId = 0;          // 0: the project main window; -1: none
    std::optional<int> mainWindowId;  // "AXMainWindow" when it differs from the focused window
    bool ignoresFolderKeys = false;   // fault: Control-Command arrows change nothing
    SimTiming timing;                 // how long Logic takes to react
};

}  // namespace velmora::sim
