#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AXBackend.hpp"

// Typed attribute reads. Failure, a missing attribute and a type mismatch all collapse to the
// empty value of the type (""/no children/false/nullopt), so callers never branch on the cause.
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

// "AXDescription" and "AXChildren" of one element, fetched together with one multi-attribute call
// to halve the round trips of big walks. Falls back to two separate reads if that call fails or
// returns other than two values; an unreadable or mistyped value comes back empty.
struct DescriptionAndChildren {
    std::optional<std::string> description;
    std::optional<std::vector<AXElement>> children;
};
DescriptionAndChildren copyDescriptionAndChildren(AXBackend& ax, const AXElement& e);

// Depth-first walk from `root` (checked too, counted as `depth`). Returns the first element whose
// trimmed "AXDescription" is exactly `description` and, if `role` is set, whose "AXRole" matches.
// The walk stops descending at `maxDepth`: elements at that depth or deeper are skipped.
std::optional<AXElement> findDescendant(AXBackend& ax, const AXElement& root, std::string_view description,
                                        const std::optional<std::string>& role, int maxDepth, int depth = 0);

}  // namespace velmora::ax
