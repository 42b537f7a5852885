#pragma once

#include "app/IdentityLogicAccess.hpp"
#include "logic/LogicInspector.hpp"

namespace velmora {

class InputShield;

// The instance identity service's view of Logic: the Logic inspector's track, strip and plug-in
// window operations, a few plain accessibility reads, and the input shield (none where no shield
// runs).
class LogicIdentityAccess final : public IdentityLogicAccess {
  public:
    LogicIdentityAccess(LogicInspector& inspector, InputShield* shield)
        : inspector_(inspector), shield_(shield) {}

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
    InputShield* shield_;
};

}  // namespace velmora
