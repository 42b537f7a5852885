#pragma once

#include <chrono>

#include "platform/Clock.hpp"

namespace velmora::sim {

// How long the simulated desktop and Logic take to show the effect of a request. The defaults are
// those of a real desktop, so code that only works with instant reactions fails here too; a zero
// makes that reaction instant. Logic reacts to keys in the order they arrived, whatever each takes.
struct SimTiming {
    // An application asked to come to the front (activation, "tell application … to activate") is
    // frontmost. A running application usually takes one or two frames of the window server and a
    // round trip to the application: 100 to 200 ms.
    Clock::Duration activation = std::chrono::milliseconds(150);
    // A plain Up or Down arrow has moved the track selection (and the Inspector shows the new track).
    Clock::Duration selectionKey = std::chrono::milliseconds(40);
    // I has shown or hidden the Inspector (the main window lays out again).
    Clock::Duration inspectorKey = std::chrono::milliseconds(120);
    // Control-Command-Left or -Right has closed or opened the selected folder.
    Clock::Duration folderKey = std::chrono::milliseconds(80);
    // A window's position or size written through accessibility has moved the window.
    Clock::Duration windowMove = std::chrono::milliseconds(50);
    // A plug-in window asked for with its insert slot's open button is on screen.
    Clock::Duration pluginWindow = std::chrono::milliseconds(200);
    // Command-Q has ended the process: the application closes its windows and the project first.
    Clock::Duration quit = std::chrono::milliseconds(300);
    // Opened again after a quit, Logic has loaded its project: until then the process runs with no
    // window.
    Clock::Duration projectLoad = std::chrono::seconds(3);

    // Every reaction at once, for tests about what a reaction does rather than when.
    static SimTiming instant() {
        return SimTiming{Clock::Duration::zero(), Clock::Duration::zero(), Clock::Duration::zero(),
                         Clock::Duration::zero(), Clock::Duration::zero(), Clock::Duration::zero(),
                         Clock::Duration::zero(), Clock::Duration::zero()};
    }
};

}  // namespace velmora::sim
