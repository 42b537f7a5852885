#include <re2/re2.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/TracksArea.hpp"

namespace velmora {

std::map<std::int64_t, std::vector<std::string>> LogicInspector::selectedRegionsByTrack(
    const AXElement& window) {
    std::map<std::int64_t, std::vector<std::string>> out;
    // The lanes' area is looked for in the Tracks area first, then in the whole window.
    std::optional<AXElement> contents;
    if (auto tracks = tracksarea::find(s_.ax, window)) contents = tracksarea::contents(s_.ax, *tracks);
    if (!contents) contents = findDescendant(window, std::string(tracksarea::kLanes), std::nullopt, 10);
    if (!contents) return out;
    auto lanesRead = s_.ax.copyAttributeValue(*contents, "AXChildren");
    if (!lanesRead.ok() || !lanesRead.value.list()) return out;

    static const RE2 trackPattern(R"(^Track (\d+))");
    static const RE2 barsPattern(R"((\d+) bars)");
    int allowance = 800;
    for (const auto& laneValue : *lanesRead.value.list()) {
        if (allowance < 1) continue;
        const AXElement* lane = laneValue.element();
        if (!lane) continue;
        std::string digits;
        if (!RE2::PartialMatch(ax::string(s_.ax, *lane, "AXDescription"), trackPattern, &digits)) continue;
        auto trackNumber = text::parseInteger(digits);
        if (!trackNumber) continue;
        for (const auto& region : ax::children(s_.ax, *lane)) {
            if (--allowance < 1) continue;
            if (!ax::optionalBoolean(s_.ax, region, "AXSelected").value_or(false)) continue;
            const std::string help = ax::string(s_.ax, region, "AXHelp");
            std::vector<std::int64_t> numbers;
            re2::StringPiece input(help);
            std::string bar;
            while (RE2::FindAndConsume(&input, barsPattern, &bar))
                if (auto n = text::parseInteger(bar)) numbers.push_back(*n);
            out[*trackNumber].push_back(numbers.size() >= 2 ? "bars " + std::to_string(numbers[0]) + "-" +
                                                                  std::to_string(numbers[1])
                                                            : std::string("a region"));
        }
    }
    return out;
}

}  // namespace velmora
