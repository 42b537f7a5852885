#pragma once

#include "app/IdentityLogicAccess.hpp"
#include "chat/ChatLogicHooks.hpp"
#include "logic/LogicInspector.hpp"

namespace velmora {

// The instance identity service's view of Logic: the Logic inspector's track, strip and plug-in
// window operations, a few plain accessibility reads, and the input shield the window installs
// in the chat hooks (none where no window runs). The hooks are read at each call, so a window
// that installs them after the service was made still shields the census.
class LogicIdentityAccess final : public IdentityLogicAccess {
  public:
    LogicIdentityAccess(LogicInspector& inspector, const ChatLogicHooks* hooks)
        : inspector_(inspector), hooks_(hooks) {}

    std::optional<AXElement> logicApplicationElement() override;
    std::optional<AXElement> findMainWindow() override;
    std::vector<TrackHeader> findTrackHeaders(const AXElement& mainWindow) override;
    TrackAudibilitySnapshot trackAudibilitySnapshot() override;
    void activateLogic() override;
    bool selectTrackViaKeyboard(const TrackHeader& target, const AXElement& mainWindow) override;
    bool isSelected(const AXElement& element) override;
    std::vector<PluginSlot> findTrackPluginSlotsSettled(const AXElement& mainWindow,
                                                        double deadlineSeconds) override;
    std::optional<AXElement> findChildButton(const AXElement& parent,
                                             const std::string& description) override;
    bool press(const AXElement& element) override;
    std::optional<std::vector<AXElement>> windows(const AXElement& axApp) override;
    bool windowIsOursToClose(const AXElement& window, const std::vector<AXElement>& among) override;
    void closePluginWindowProperly(const AXElement& window) override;
    std::optional<AXElement> findPluginWindow(const AXElement& axApp, const AXElement& excluding) override;
    bool windowExists(const AXElement& window) override;
    void beginLogicOps() override;
    void endLogicOps() override;

  private:
    LogicInspector& inspector_;
    const ChatLogicHooks* hooks_;
};

}  // namespace velmora
