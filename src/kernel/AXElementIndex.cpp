/*
 * Flattens an accessibility subtree into a vector, then answers target lookups from that copy
 * alone. collect appends a node before recursing into its children, so find, which scans from the
 * front, returns the element a depth-first walk would meet first. Labels and help text are
 * normalized while collecting and the target's once per search, which leaves plain string
 * comparisons for each node.
 */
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
    // The limit is exclusive: a maxDepth of 2 keeps the root and its direct children, and 0 leaves
    // the index empty.
    if (depth >= maxDepth) return;
    // Everything the index keeps of an element, and its children, in one round trip.
    static const std::vector<std::string> kNames{"AXRole",        "AXIdentifier", "AXTitle",
                                                 "AXDescription", "AXHelp",       "AXChildren"};
    auto values = ax::copyAttributes(ax, element, kNames);
    auto text = [&](std::size_t i) { return ax::textOf(values[i]).value_or(std::string()); };
    Node node;
    node.element = element;
    node.role = text(0);
    node.identifier = text(1);
    node.title = AXLocator::normalizedLabel(text(2));
    node.description = AXLocator::normalizedLabel(text(3));
    node.help = text::lowercase(text(4));
    into.push_back(std::move(node));
    auto children = ax::elementsOf(values[5]);
    if (!children) return;
    for (const auto& child : *children) collect(ax, child, depth + 1, maxDepth, into);
}

std::optional<AXElement> AXElementIndex::find(const AXTarget& target) const {
    const std::string title = target.title ? AXLocator::normalizedLabel(*target.title) : std::string();
    const std::string help = target.helpPrefix ? text::lowercase(*target.helpPrefix) : std::string();
    for (const auto& node : nodes) {
        if (target.role && node.role != *target.role) continue;
        // The first non-empty criterion among identifier, title and help decides alone: a node
        // with another identifier is skipped even if its title would fit. A target that gives only
        // a role finds nothing.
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
