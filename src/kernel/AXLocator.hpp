#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel/AXTarget.hpp"
#include "platform/AXBackend.hpp"

namespace velmora {

// Depth-limited, depth-first searches of a subtree of another application's accessibility tree.
// The root is depth 0; a limit of N visits the root and N-1 levels below it (0 visits nothing).
// Stateless; every read is a round trip to the target application.
namespace AXLocator {

using Visitor = std::function<bool(const AXElement&)>;  // answers "go on"

// The first element in walk order that matches the target.
std::optional<AXElement> find(AXBackend& ax, const AXTarget& target, const AXElement& root, int maxDepth);

// Every element in walk order whose "AXRole" equals `role` (any role when none) and passes `test`.
std::vector<AXElement> collect(AXBackend& ax, const AXElement& root, const std::optional<std::string>& role,
                               int maxDepth, const std::function<bool(const AXElement&)>& test);

// The first element whose role is in `roles` and whose "AXTitle" equals `title` without regard to case.
std::optional<AXElement> findMenuItemByTitle(AXBackend& ax, const AXElement& root, const std::string& title,
                                             int maxDepth, const std::set<std::string>& roles);

// "AXPosition" and "AXSize" as a rectangle; a part that cannot be read stays zero.
Rect frame(AXBackend& ax, const AXElement& element);

// Whether the element matches the target (see AXTarget).
bool matches(AXBackend& ax, const AXElement& element, const AXTarget& target);

// The walk: false when the visitor stopped it.
bool walkInternal(AXBackend& ax, const AXElement& element, int depth, int maxDepth, const Visitor& visit);

// Replaces each line separator (U+2028) by a space, as labels are compared.
std::string normalizedLabel(const std::string& text);

}  // namespace AXLocator

}  // namespace velmora
