/*
 * Reports which regions are selected in the Tracks area, grouped by track number. It finds the
 * element that holds the lanes, takes the track number from each lane's description and the bar
 * range from each selected region's help text. The result is empty both when nothing is selected
 * and when the lanes can't be read.
 */
#include <re2/re2.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/TracksArea.hpp"

namespace velmora {

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kRegionTrack(R"(^Track (\d+))");
const RE2 kRegionBars(R"((\d+) bars)");
}  // namespace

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

    // One budget for all lanes together, which bounds the number of accessibility reads in a large
    // project. It is lowered before the test, so 799 regions are examined and the 800th is
    // skipped.
    int allowance = 800;
    for (const auto& laneValue : *lanesRead.value.list()) {
        if (allowance < 1) continue;
        const AXElement* lane = laneValue.element();
        if (!lane) continue;
        std::string digits;
        if (!RE2::PartialMatch(ax::string(s_.ax, *lane, "AXDescription"), kRegionTrack, &digits)) continue;
        auto trackNumber = text::parseInteger(digits);
        if (!trackNumber) continue;
        for (const auto& region : ax::children(s_.ax, *lane)) {
            if (--allowance < 1) continue;
            // A region whose selected state can't be read counts as not selected.
            if (!ax::optionalBoolean(s_.ax, region, "AXSelected").value_or(false)) continue;
            const std::string help = ax::string(s_.ax, region, "AXHelp");
            std::vector<std::int64_t> numbers;
            re2::StringPiece input(help);
            std::string bar;
            // Each match moves the input past itself, so the numbers come in text order. A help
            // text with "5 bars" and later "9 bars" gives 5 and 9, hence "bars 5-9"; with fewer
            // than two numbers the entry is "a region". The input is only a view, so the help
            // string must outlive the loop.
            while (RE2::FindAndConsume(&input, kRegionBars, &bar))
                if (auto n = text::parseInteger(bar)) numbers.push_back(*n);
            out[*trackNumber].push_back(numbers.size() >= 2 ? "bars " + std::to_string(numbers[0]) + "-" +
                                                                  std::to_string(numbers[1])
                                                            : std::string("a region"));
        }
    }
    return out;
}

}  // namespace velmora
