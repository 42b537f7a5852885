/*
 * Adds a lane node for each shown track, with one child node per region, to the main window's
 * tree, and applies selection writes to those nodes. The node keys tie the two halves together:
 * decorateWindow puts the track id and region index into each key, and writeAttribute parses them
 * back out. Selection itself lives in `regions_`, so a write changes the stored region and then
 * refreshes the view.
 */
#include "sim/logic/arrangement/SimRegions.hpp"

#include <functional>

#include "sim/logic/SimLogic.hpp"

namespace velmora::sim {

namespace {
constexpr double kBarWidth = 40;

std::string laneKey(int trackId) {
    return "lane/" + std::to_string(trackId);
}
}  // namespace

bool SimRegions::owns(const std::string& nodeKey) const {
    return nodeKey.rfind("lane/", 0) == 0;
}

void SimRegions::decorateWindow(int windowId, NodeSpec& window) const {
    if (windowId != 0) return;
    std::function<NodeSpec*(NodeSpec&)> find = [&](NodeSpec& node) -> NodeSpec* {
        if (node.key == "main/tracks/contents") return &node;
        for (auto& child : node.children)
            if (auto* hit = find(child)) return hit;
        return nullptr;
    };
    NodeSpec* contents = find(window);
    if (!contents) return;
    const Point origin =
        contents->attributes.count("AXPosition") && contents->attributes.at("AXPosition").point()
            ? *contents->attributes.at("AXPosition").point()
            : Point{0, 0};
    int number = 0;
    for (const auto* track : logic_.project().shownTracks()) {
        ++number;
        // The lane takes its height and vertical place from the track's header. `number` is the
        // 1-based place among shown tracks, while regions are looked up by track id.
        const Rect header = logic_.headerFrame(number, 0);
        NodeSpec lane(laneKey(track->id), "AXLayoutArea");
        lane.set("AXDescription", "Track " + std::to_string(number) + " \u201C" + track->name + "\u201D")
            .frame(makeRect(origin.x, header.minY(), 4000, header.size.height));
        auto it = regions_.find(track->id);
        if (it != regions_.end()) {
            for (std::size_t i = 0; i < it->second.size(); ++i) {
                const SimRegion& r = it->second[i];
                NodeSpec region(laneKey(track->id) + "/" + std::to_string(i), "AXLayoutItem");
                // Bars count from 1, so a region from bar 5 to bar 9 starts 160 points right of
                // the origin and is 160 wide.
                region.set("AXDescription", r.name)
                    .set("AXHelp", "\u201C" + r.name + "\u201D from " + std::to_string(r.startBar) +
                                       " bars to " + std::to_string(r.endBar) + " bars")
                    .set("AXSelected", r.selected)
                    .frame(makeRect(origin.x + (r.startBar - 1) * kBarWidth, header.minY() + 2,
                                    (r.endBar - r.startBar) * kBarWidth, header.size.height - 4));
                region.settable = {"AXSelected"};
                lane.add(std::move(region));
            }
        }
        contents->add(std::move(lane));
    }
}

std::optional<AXError> SimRegions::writeAttribute(SimNode& node, const std::string& attribute,
                                                  const AXValue& value) {
    if (attribute != "AXSelected") return std::nullopt;
    // The search starts after "lane/": "lane/12/3" splits into track 12 and index 3, while a
    // lane's own key has no second slash and is refused.
    const auto slash = node.key.find('/', 5);
    if (slash == std::string::npos) return AXError::AttributeUnsupported;
    const int trackId = std::stoi(node.key.substr(5, slash - 5));
    const auto index = std::stoul(node.key.substr(slash + 1));
    const bool* selected = value.boolean();
    if (!selected) return AXError::IllegalArgument;
    auto& list = regions_[trackId];
    if (index >= list.size()) return AXError::InvalidUIElement;
    list[index].selected = *selected;
    logic_.refresh();
    return AXError::Success;
}

}  // namespace velmora::sim
