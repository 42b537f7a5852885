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

}  // namespace velmora::ax
