#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel/AXTarget.hpp"
#include "platform/AXBackend.hpp"

namespace velmora {

// Depth-first searches over part of another application's accessibility tree, bounded in depth.
// Depth counts from 0 at the root, so a limit of N covers the root plus N-1 levels (0 covers
// nothing). Holds no state; each attribute read goes to the other process and back.
namespace AXLocator {

using Visitor = std::function<bool(const AXElement&)>;  // answers "go on"

// Earliest element of the walk that fits `target`.
std::optional<AXElement> find(AXBackend& ax, const AXTarget& target, const AXElement& root, int maxDepth);

// All elements of the walk, in order, that pass `test` and carry "AXRole" `role` (no role: any).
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
