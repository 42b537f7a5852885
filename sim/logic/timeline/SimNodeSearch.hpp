#pragma once

#include <string>

#include "sim/ax/SimNode.hpp"

namespace velmora::sim {

// The NodeSpec with the given key in a view under construction (depth first), or null.
inline NodeSpec* findSpec(NodeSpec& root, const std::string& key) {
    if (root.key == key) return &root;
    for (auto& child : root.children)
        if (auto* hit = findSpec(child, key)) return hit;
    return nullptr;
}

}  // namespace velmora::sim
