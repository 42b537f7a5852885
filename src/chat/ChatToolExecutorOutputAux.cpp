/*
 * Finds the track-list name of the aux that a track's output feeds, and brings that aux into the
 * list when it is not there yet. It notes the listed names, has the inspector surface the strip,
 * then polls for a name that is new or matches the aux. The returned pair holds either a name or
 * an error text, and the other half is empty.
 */
#include <algorithm>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"

namespace velmora {

std::pair<std::optional<std::string>, std::optional<std::string>> ChatToolExecutor::arrangeTrackForOutputAux(
    const std::string& sourceName, const std::pair<std::string, std::string>& routed,
    const AXElement& mainWindow) {
    auto& logic = s_.logicInspector;
    const auto& [bus, aux] = routed;
    auto namesIn = [&](const AXElement& window) {
        std::vector<std::string> names;
        for (const auto& header : logic.findTrackHeaders(window)) names.push_back(header.name);
        return names;
    };
    // The aux is captured by name because C++17 does not let a lambda capture a structured binding
    // through a plain [&].
    auto isAux = [&, &aux = aux](const std::string& name) {
        return text::equalsIgnoringCase(text::trimSpaces(name), text::trimSpaces(aux));
    };
    // Must be read before the strip is surfaced, since the comparison in appeared() depends on
    // this being the earlier state.
    const std::vector<std::string> before = namesIn(mainWindow);
    for (const auto& name : before)
        if (isAux(name)) return {name, std::nullopt};

    auto surfaced = logic.surfaceRightInspectorStrip(sourceName, bus);
    if (auto error = surfaced.is_object() ? surfaced.find("error") : surfaced.end();
        surfaced.is_object() && error != surfaced.end() && error->is_string())
        return {std::nullopt, error->get<std::string>()};

    // The aux is the first track that was not listed before. When nothing could be read before, every
    // track would look new, so only the aux's own name counts then.
    auto appeared = [&]() -> std::optional<std::string> {
        // The window is looked up afresh on each try; if none is found, this try simply counts as
        // not yet.
        auto window = logic.findMainWindow();
        if (!window) return std::nullopt;
        const auto now = namesIn(*window);
        if (!before.empty())
            for (const auto& name : now)
                if (std::find(before.begin(), before.end(), name) == before.end()) return name;
        for (const auto& name : now)
            if (isAux(name)) return name;
        return std::nullopt;
    };
    if (auto name = appeared()) return {name, std::nullopt};
    // One check has been made already; from here it looks again after each 0.1 s pause, so a slow
    // track list gets about twenty more tries before the error.
    const auto deadline = s_.clock.now() + std::chrono::seconds(2);
    while (s_.clock.now() < deadline) {
        s_.clock.sleepSeconds(0.1);
        if (auto name = appeared()) return {name, std::nullopt};
    }
    return {std::nullopt,
            sourceName + " outputs to " + bus + " ('" + aux +
                "'), but that aux did not appear in the track list after surfacing it. Tell the "
                "user plainly; do not ask them to rebuild their routing."};
}

}  // namespace velmora
