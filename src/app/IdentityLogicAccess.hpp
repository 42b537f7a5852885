#pragma once

#include <optional>
#include <string>
#include <vector>

#include "logic/LogicModels.hpp"
#include "platform/AXTypes.hpp"

namespace velmora {

// What the instance identity service needs of Logic: the Logic inspector's track, window and
// plug-in-chain operations, a few plain accessibility reads and the input shield. All calls block
// while they read Logic. The application implements it over the Logic inspector; tests script it.
class IdentityLogicAccess {
  public:
    virtual ~IdentityLogicAccess() = default;

    // Logic's application element; nothing when Logic is not running.
    virtual std::optional<AXElement> logicApplicationElement() = 0;
    virtual std::optional<AXElement> findMainWindow() = 0;
    virtual std::vector<TrackHeader> findTrackHeaders(const AXElement& mainWindow) = 0;
    virtual TrackAudibilitySnapshot trackAudibilitySnapshot() = 0;
    virtual void activateLogic() = 0;
    virtual bool selectTrackViaKeyboard(const TrackHeader& target, const AXElement& mainWindow) = 0;
    // "AXSelected" of an element reads true.
    virtual bool isSelected(const AXElement& element) = 0;
    // The selected track's insert slots, top to bottom, read until two reads agree or the deadline.
    virtual std::vector<PluginSlot> findTrackPluginSlotsSettled(const AXElement& mainWindow,
                                                                double deadlineSeconds) = 0;
    virtual std::optional<AXElement> findChildButton(const AXElement& parent,
                                                     const std::string& description) = 0;
    // "AXPress"; false when the action failed.
    virtual bool press(const AXElement& element) = 0;
    // The application's "AXWindows"; nothing when unreadable.
    virtual std::optional<std::vector<AXElement>> windows(const AXElement& axApp) = 0;
    virtual bool windowIsOursToClose(const AXElement& window, const std::vector<AXElement>& among) = 0;
    // Clicks the close button (directly or via a child described "close") and pauses 0.15 s.
    virtual void closePluginWindowProperly(const AXElement& window) = 0;
    // The open plug-in window other than `excluding`; nothing when none is open.
    virtual std::optional<AXElement> findPluginWindow(const AXElement& axApp, const AXElement& excluding) = 0;
    // "AXRole" of the window reads a non-empty text: the window is still there.
    virtual bool windowExists(const AXElement& window) = 0;
    virtual void beginLogicOps() = 0;
    virtual void endLogicOps() = 0;
};

}  // namespace velmora
