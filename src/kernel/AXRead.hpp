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

// Several attributes of one element in one multiple-attribute request: one entry per name, in name
// order, absent for an attribute that cannot be read. When the request fails or does not answer
// with one value per name, each attribute is read on its own.
std::vector<std::optional<AXValue>> copyAttributes(AXBackend& ax, const AXElement& e,
                                                   const std::vector<std::string>& names);

// An element with attributes read in one request (`values` in the order of the names asked for).
struct ElementAttributes {
    AXElement element;
    std::vector<std::optional<AXValue>> values;
};

// The given attributes of each element of a list, one multiple-attribute request per element: the
// common case of reading the children of an element with what is needed of each.
std::vector<ElementAttributes> copyAttributesOfEach(AXBackend& ax, const std::vector<AXElement>& elements,
                                                    const std::vector<std::string>& names);

// The children of `parent` with the given attributes of each (one read of "AXChildren", then one
// request per child); empty when the children cannot be read.
std::vector<ElementAttributes> childrenWithAttributes(AXBackend& ax, const AXElement& parent,
                                                      const std::vector<std::string>& names);

// Typed views of an attribute read by the requests above: the text, elements or number it holds,
// nothing when it is absent or of another type.
std::optional<std::string> textOf(const std::optional<AXValue>& v);
std::optional<std::vector<AXElement>> elementsOf(const std::optional<AXValue>& v);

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
