#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logic/LogicContextSnapshot.hpp"
#include "platform/AXBackend.hpp"
#include "platform/Clock.hpp"
#include "platform/EventPoster.hpp"
#include "platform/WindowServer.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

// The desktop facilities through which the application reads and drives Logic Pro.
struct LogicServices {
    AXBackend& ax;
    Workspace& workspace;
    WindowServer& windowServer;
    EventPoster& events;
    Clock& clock;
};

// The one object through which the whole application reads and drives Logic Pro. Its operations are
// synchronous and blocking (they poll with short sleeps on the Clock and end at time or element
// budgets) and are grouped by concern into files named LogicInspector<Concern>.cpp. One tool handler
// works at a time, so the stored fields need no lock.
class LogicInspector {
public:
    explicit LogicInspector(LogicServices services) : s_(services) {}
    LogicInspector(const LogicInspector&) = delete;
    LogicInspector& operator=(const LogicInspector&) = delete;

    const LogicServices& services() const { return s_; }

    // --- Application (LogicInspectorApp.cpp) ---------------------------------------------------
    // Logic among the running applications: a regular application whose bundle identifier begins
    // with "com.apple.logic" or whose name is "logic", "logic pro" or "logic pro x" (any case).
    std::optional<RunningApplication> logicApplication() const;
    // The accessibility element of Logic's application, made afresh on each call.
    std::optional<AXElement> logicApplicationElement() const;
    std::optional<std::string> logicAppVersion() const;
    std::optional<int> logicMajorVersion() const;

    // --- Windows, activation and health of the accessibility link -----------------------------

    // --- Health document (LogicInspectorHealth.cpp) -------------------------------------------
    // Logic's windows with frame and focus, for the given running Logic application.
    std::vector<WindowSummary> loadAccessibilityWindows(const RunningApplication& logic) const;
    // Logic's state for the health document; windows are read only with includeAccessibilityData.
    LogicContextSnapshot snapshot(bool includeAccessibilityData) const;

    // --- Tracks and the Inspector -------------------------------------------------------------

    // --- Posted keys and mouse ----------------------------------------------------------------

    // --- Stored fields ------------------------------------------------------------------------
    std::optional<std::string> lastPickerDiagnostics;
    std::vector<std::string> inspectorBoxesCollapsedThisTurn;
    std::vector<AXElement> windowsOpenBeforeTurn;
    std::vector<std::string> lastTransportTrace;
    std::optional<std::string> lastHeaderWalkNote;
    std::optional<std::string> lastMainWindowRecovery;
    std::optional<std::string> lastWindowDragKey;
    bool mixerSnapshotValuesDirty = false;
    std::optional<std::pair<std::string, std::string>> lastOutputName;  // window key, output name
    std::map<std::string, std::string> busToTrackCache;
    std::optional<std::string> outputHeaderName;
    bool headerWalkTimedOutEmpty = false;
    int mixerSessionDepth = 0;
    bool mixerWindowOpenedBySession = false;
    std::optional<Rect> mixerWindowOriginalFrame;
    int selectTrackCount = 0;

private:
    LogicServices s_;
};

}  // namespace velmora
