/*
 * Finds the Tracks area breadth first from the window, then the lanes depth first inside it,
 * carrying the depth along so that both searches obey one limit counted from the window.
 */
#include "logic/TracksArea.hpp"

#include <vector>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"

namespace velmora::tracksarea {

namespace {
constexpr int kMaxDepth = 10;
}  // namespace

std::optional<Placed> find(AXBackend& ax, const AXElement& window) {
    int visited = 0;
    std::vector<AXElement> level{window};
    for (int depth = 0; depth < kMaxDepth && !level.empty(); ++depth) {
        std::vector<AXElement> next;
        for (const auto& element : level) {
            // The budget spans all levels together: the 1501st element ends the whole search
            // before it is read.
            if (++visited > 1500) return std::nullopt;
            auto read = ax::copyDescriptionAndChildren(ax, element);
            if (text::trim(read.description.value_or("")) == kTracks) return Placed{element, depth};
            if (read.children) next.insert(next.end(), read.children->begin(), read.children->end());
        }
        level = std::move(next);
    }
    return std::nullopt;
}

bool holdsOnlyTrackRows(const std::string& description) {
    return description == kHeaderColumn || LogicInspector::parseTrackDescription(description).has_value();
}

namespace {
std::optional<AXElement> firstContents(AXBackend& ax, const AXElement& e, int depth) {
    // The count continues from the area's own depth: an area at depth 4 leaves depths 4 to 9 to be
    // read.
    if (depth >= kMaxDepth) return std::nullopt;
    auto read = ax::copyDescriptionAndChildren(ax, e);
    const std::string description = text::trim(read.description.value_or(""));
    if (description == kLanes) return e;
    // Ends this branch only, as do unreadable children; the caller's loop goes on with the next
    // sibling.
    if (holdsOnlyTrackRows(description) || !read.children) return std::nullopt;
    for (const auto& child : *read.children)
        if (auto found = firstContents(ax, child, depth + 1)) return found;
    return std::nullopt;
}
}  // namespace

std::optional<AXElement> contents(AXBackend& ax, const Placed& tracks) {
    return firstContents(ax, tracks.element, tracks.depth);
}

}  // namespace velmora::tracksarea
