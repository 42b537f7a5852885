#include "chat/ChatToolExecutor.hpp"
#include "chat/EqBandGuards.hpp"
#include "plugins/PluginInspector.hpp"

namespace velmora {

std::map<std::string, std::string> ChatToolExecutor::eqBandRetargetRefusals(
    const PluginSlot& slot, const AXElement& mainWindow, const std::string& trackName,
    const std::string& threadID, const std::vector<std::pair<std::string, std::string>>& entries) {
    // The plug-in is read only when there is a frequency move to judge on an equaliser the guard knows.
    if (!EqBandGuards::judges(slot.name) || !EqBandGuards::hasFrequencyMove(entries) ||
        !readTools.pluginInspector)
        return {};
    auto read = readTools.pluginInspector->readPlugin(slot, mainWindow, trackName);
    if (!read) return {};
    EqBandGuards::Displays displays;
    for (const auto& parameter : read->parameters)
        if (parameter.currentDisplay) displays.emplace_back(parameter.def.label, *parameter.currentDisplay);
    return EqBandGuards::refusals(displays, slot.name, trackName, threadID, entries, state_.eqBandOffers,
                                  state_.turnCounter);
}

}  // namespace velmora
