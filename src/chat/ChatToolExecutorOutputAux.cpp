#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"

namespace velmora {

std::pair<std::optional<std::string>, std::optional<std::string>> ChatToolExecutor::arrangeTrackForOutputAux(
    const std::string& sourceName, const std::pair<std::string, std::string>& routed,
    const AXElement& mainWindow) {
    auto& logic = s_.logicInspector;
    const auto& [bus, aux] = routed;
    auto listed = [&]() -> std::optional<std::string> {
        for (const auto& header : logic.findTrackHeaders(mainWindow))
            if (text::equalsIgnoringCase(text::trim(header.name), text::trim(aux))) return header.name;
        return std::nullopt;
    };
    if (auto name = listed()) return {name, std::nullopt};
    auto surfaced = logic.surfaceRightInspectorStrip(sourceName, bus);
    if (auto error = surfaced.find("error");
        surfaced.is_object() && error != surfaced.end() && error->is_string())
        return {std::nullopt, error->get<std::string>()};
    const auto deadline = s_.clock.now() + std::chrono::seconds(2);
    while (s_.clock.now() < deadline) {
        s_.clock.sleepSeconds(0.1);
        if (auto name = listed()) return {name, std::nullopt};
    }
    return {std::nullopt,
            sourceName + " outputs to " + bus + " ('" + aux +
                "'), but that aux did not appear in the track list after surfacing it. Tell the "
                "user plainly; do not ask them to rebuild their routing."};
}

}  // namespace velmora
