#pragma once

#include <optional>
#include <string_view>

#include "base/Json.hpp"

namespace velmora {

// Reads a document in exactly the form json::dumpPretty writes it (two-space indentation, keys in
// sorted order, the writer's own escapes and number forms, no trailing bytes) about three times faster
// than the general parser, which matters for a store file of many megabytes. Text in any other
// form, valid or not, gives nothing: the caller then falls back to json::parse, so what a document
// means never depends on which of the two read it.
std::optional<json::Json> readWrittenJson(std::string_view text);

}  // namespace velmora
