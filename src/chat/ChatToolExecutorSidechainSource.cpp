#include <cctype>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"

namespace velmora {

namespace {
bool isOffWord(const std::string& lower) {
    return lower == "internal" || lower == "none" || lower == "off" || lower == "no side chain";
}
bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}
}  // namespace

ChatToolExecutor::SidechainSource ChatToolExecutor::resolveSidechainSource(const std::string& source) {
    const std::string trimmed = text::trim(source);
    const std::string lower = text::lowercase(trimmed);
    if (trimmed.empty())
        return {std::nullopt, "Pass a source: a track name, '#N', a bus such as 'Bus 3', or 'off'.", {}};
    if (isOffWord(lower)) return {std::string("Internal"), std::nullopt, std::nullopt};
    if (allDigits(trimmed)) {
        auto n = LogicInspector::busNumber(trimmed);
        if (!n) return {std::nullopt, "Could not resolve sidechain source '" + source + "'.", std::nullopt};
        const std::string bus = "Bus " + std::to_string(*n);
        return {bus, std::nullopt,
                "read '" + trimmed + "' as " + bus + "; pass '#" + trimmed + "' for track " + trimmed};
    }
    if (text::startsWith(lower, "bus") ||
        (lower.size() > 1 && lower[0] == 'b' && allDigits(lower.substr(1)))) {
        if (auto n = LogicInspector::busNumber(trimmed))
            return {"Bus " + std::to_string(*n), std::nullopt, std::nullopt};
    }
    const std::string reference = LogicInspector::normalizeTrackRef(trimmed);
    if (reference.size() > 1 && reference[0] == '#') {
        auto name = trackNumberToName(reference);
        if (!name) return {std::nullopt, "No track " + reference + " in the track list.", std::nullopt};
        return {*name, std::nullopt, reference + " is '" + *name + "'"};
    }
    auto resolution = s_.logicInspector.resolveTrack(trimmed);
    if (resolution.header) return {resolution.header->name, std::nullopt, std::nullopt};
    if (auto error = resolution.errorMessage(trimmed))
        return {std::nullopt, "Could not resolve sidechain source '" + source + "': " + *error, std::nullopt};
    return {std::nullopt, "Could not resolve sidechain source '" + source + "'.", std::nullopt};
}

}  // namespace velmora
