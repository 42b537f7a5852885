#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kernel/AXTarget.hpp"
#include "platform/AXBackend.hpp"

namespace velmora {

// A flat picture of a whole subtree, read once (five attributes and the children of each element,
// in one request per element) and then searched any number of times without further accessibility traffic.
// Only as fresh as the moment it was read.
struct AXElementIndex {
    struct Node {
        AXElement element;
        std::string role;
        std::string identifier;
        std::string title;        // line separators replaced by spaces
        std::string description;  // likewise
        std::string help;         // lower-cased
    };

    std::vector<Node> nodes;  // depth-first pre-order

    // Reads the subtree of `root` down to the depth limit (root at depth 0).
    static AXElementIndex build(AXBackend& ax, const AXElement& root, int maxDepth);
    static void collect(AXBackend& ax, const AXElement& element, int depth, int maxDepth,
                        std::vector<Node>& into);

    // The first node's element that matches the target, by the same rule as AXLocator::matches.
    std::optional<AXElement> find(const AXTarget& target) const;
};

}  // namespace velmora
