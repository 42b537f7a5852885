#include "kernel/AXElementIndex.hpp"

#include "base/Text.hpp"
#include "kernel/AXLocator.hpp"
#include "kernel/AXRead.hpp"

namespace velmora {

AXElementIndex AXElementIndex::build(AXBackend& ax, const AXElement& root, int maxDepth) {
    AXElementIndex index;
    collect(ax, root, 0, maxDepth, index.nodes);
    return index;
}

void AXElementIndex::collect(AXBackend& ax, const AXElement& element, int depth, int maxDepth,
                             std::vector<Node>& into) {
    if (depth >= maxDepth) return;
    Node node;
    node.element = element;
    node.role = ax::string(ax, element, "AXRole");
    node.identifier = ax::string(ax, element, "AXIdentifier");
    node.title = AXLocator::normalizedLabel(ax::string(ax, element, "AXTitle"));
    node.description = AXLocator::normalizedLabel(ax::string(ax, element, "AXDescription"));
    node.help = text::lowercase(ax::string(ax, element, "AXHelp"));
    into.push_back(std::move(node));
    for (const auto& child : ax::children(ax, element)) collect(ax, child, depth + 1, maxDepth, into);
}

std::optional<AXElement> AXElementIndex::find(const AXTarget& target) const {
    const std::string title = target.title ? AXLocator::normalizedLabel(*target.title) : std::string();
    const std::string help = target.helpPrefix ? text::lowercase(*target.helpPrefix) : std::string();
    for (const auto& node : nodes) {
        if (target.role && node.role != *target.role) continue;
        if (target.identifier && !target.identifier->empty()) {
            if (node.identifier == *target.identifier) return node.element;
            continue;
        }
        if (!title.empty()) {
            if (node.title == title || node.description == title) return node.element;
            continue;
        }
        if (!help.empty() && text::startsWith(node.help, help)) return node.element;
    }
    return std::nullopt;
}

}  // namespace velmora
