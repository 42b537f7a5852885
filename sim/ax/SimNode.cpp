/*
 * Reads typed values from a node's attribute map, giving a default when one is absent or of
 * another type.
 */
#include "sim/ax/SimNode.hpp"

namespace velmora::sim {

std::string SimNode::stringAttribute(const std::string& name) const {
    auto it = attributes.find(name);
    if (it == attributes.end()) return {};
    if (auto* s = it->second.text()) return *s;
    return {};
}

std::string SimNode::role() const {
    return stringAttribute("AXRole");
}

Rect SimNode::frame() const {
    Rect r;
    if (auto it = attributes.find("AXPosition"); it != attributes.end())
        if (auto* p = it->second.point()) r.origin = *p;
    // Read apart from the position, so a node with only a size still keeps it.
    if (auto it = attributes.find("AXSize"); it != attributes.end())
        if (auto* s = it->second.size()) r.size = *s;
    return r;
}

}  // namespace velmora::sim
