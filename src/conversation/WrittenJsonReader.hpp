#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "base/Json.hpp"

namespace velmora {

// Reads a document in exactly the form json::dumpPretty writes it (two-space indentation, keys in
// sorted order, the writer's own escapes and number forms, no trailing bytes) about three times faster
// than the general parser, which matters for a store file of many megabytes. Text in any other
// form, valid or not, gives nothing: the caller then falls back to json::parse, so what a document
// means never depends on which of the two read it. So does a text whose document would cost more
// memory than json::MemoryBudget::forText allows it.
std::optional<json::Json> readWrittenJson(std::string_view text);

// Takes one item of a list nested in a document (with the index of the record that holds the list);
// false stops the reading.
using WrittenItemSink = std::function<bool(std::size_t owner, json::Json&& item)>;

// The same, except that each item of the list under `listKey` in each record of the top-level list
// under `ownersKey` is handed to `sink` as soon as it is read, and that list stays empty in the
// document: a caller that turns the items into records of its own never holds the whole parsed
// document at once. Nothing when the text is not in the written form or the sink refused an item.
std::optional<json::Json> readWrittenJson(std::string_view text, std::string_view ownersKey,
                                          std::string_view listKey, const WrittenItemSink& sink);

// Reads the items of a list as they stand between its brackets (without the line breaks that open
// and close it), each item written at `depth`, handing each to `sink` (whose owner is always 0).
// False when the text is not in the written form or the sink refused an item.
bool readWrittenItems(std::string_view text, std::size_t depth, const WrittenItemSink& sink);

}  // namespace velmora
