#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/AXTypes.hpp"

namespace velmora::sim {

// What a view builder says one accessibility node should look like. `key` is the stable name of the
// model object the node shows: the node store keeps the same node (the same element identity) for
// the same key across rebuilds, and invalidates nodes whose key is gone.
struct NodeSpec {
    std::string key;
    std::map<std::string, AXValue> attributes;  // "AXRole", "AXTitle", "AXPosition", "AXSize", …
    std::set<std::string> settable;
    std::vector<std::string> actions;
    std::vector<NodeSpec> children;

    NodeSpec() = default;
    NodeSpec(std::string key, std::string role) : key(std::move(key)) {
        attributes["AXRole"] = std::move(role);
    }

    NodeSpec& set(const std::string& attribute, AXValue value) {
        attributes[attribute] = std::move(value);
        return *this;
    }
    NodeSpec& frame(Rect r) {
        attributes["AXPosition"] = r.origin;
        attributes["AXSize"] = r.size;
        return *this;
    }
    NodeSpec& add(NodeSpec child) {
        children.push_back(std::move(child));
        return *this;
    }
};

// One node of a simulated application's accessibility tree. A node removed from the tree stays
// invalid for ever: every call on it answers "invalid element".
class SimNode {
  public:
    std::string key;
    Pid pid = 0;
    std::map<std::string, AXValue> attributes;
    std::set<std::string> settable;
    std::vector<std::string> actions;
    std::weak_ptr<SimNode> parent;
    std::vector<std::shared_ptr<SimNode>> children;
    bool valid = true;

    std::string role() const;
    std::string stringAttribute(const std::string& name) const;
    Rect frame() const;  // from "AXPosition" and "AXSize"; zero parts when absent
};

}  // namespace velmora::sim
