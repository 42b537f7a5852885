#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AXBackend.hpp"

// Typed attribute reads with the system's rule: a read that fails, is absent or has the wrong type
// reads as empty (empty text, no children, false, nothing).
namespace velmora::ax {

std::string string(AXBackend& ax, const AXElement& e, std::string_view attribute);
std::vector<AXElement> children(AXBackend& ax, const AXElement& e);
std::vector<AXElement> elements(AXBackend& ax, const AXElement& e, std::string_view attribute);
std::optional<AXElement> element(AXBackend& ax, const AXElement& e, std::string_view attribute);
bool boolean(AXBackend& ax, const AXElement& e, std::string_view attribute);
std::optional<bool> optionalBoolean(AXBackend& ax, const AXElement& e, std::string_view attribute);
std::optional<double> number(AXBackend& ax, const AXElement& e, std::string_view attribute);
std::optional<Point> point(AXBackend& ax, const AXElement& e, std::string_view attribute);
std::optional<Size> size(AXBackend& ax, const AXElement& e, std::string_view attribute);

// "AXDescription" and "AXChildren" of one element. Large walks read both in one multiple-attribute
// request (one round trip instead of two); when that request fails or does not answer with exactly
// two values, two single reads. A value that cannot be read or has the wrong type is nothing.
struct DescriptionAndChildren {
    std::optional<std::string> description;
    std::optional<std::vector<AXElement>> children;
};
DescriptionAndChildren copyDescriptionAndChildren(AXBackend& ax, const AXElement& e);

// Depth-first from `root` (itself included, at `depth`): the first element whose "AXDescription",
// trimmed of white space and line breaks, equals `description` exactly and, when a role is given,
// whose "AXRole" equals it. Elements at a depth not below `maxDepth` are not examined.
std::optional<AXElement> findDescendant(AXBackend& ax, const AXElement& root, std::string_view description,
                                        const std::optional<std::string>& role, int maxDepth, int depth = 0);

}  // namespace velmora::ax
