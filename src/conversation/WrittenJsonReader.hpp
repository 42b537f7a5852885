#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// Looks at one item of a list before it is read, given the text from the item's start to the end of
// the list: the number of bytes of the item when the caller has read it itself (it is then not read
// and not handed to the sink), or 0 to have it read.
using WrittenItemSkim = std::function<std::size_t(std::string_view rest)>;

// Reads the items of a list as they stand between its brackets (without the line breaks that open
// and close it), each item written at `depth`, handing each to `sink` (whose owner is always 0),
// except those `skim` reads. False when the text is not in the written form or the sink refused an
// item.
bool readWrittenItems(std::string_view text, std::size_t depth, const WrittenItemSink& sink,
                      const WrittenItemSkim& skim = nullptr);

// One value of a flat object as written: a string (`written` with its quotes and escapes), a whole
// number that fits in 64 signed bits, or a boolean.
struct FlatValue {
    enum class Kind { text, integer, boolean };
    Kind kind = Kind::integer;
    std::string_view written;
    std::int64_t integer = 0;
    bool boolean = false;
};
// Takes one member (its key needs no escapes); false refuses the object.
using FlatMemberSink = std::function<bool(std::string_view key, const FlatValue& value)>;

// Reads the object at the start of `text`, written at `depth`, without building a document: each
// member goes to `take` in order. Gives the number of bytes of the object, or 0 when `take` refused
// a member or the object is not in the written form or holds anything but strings, whole numbers
// and booleans (0 then says nothing of whether the text is valid: it is left to the full reading).
// An object accepted here is read by readWrittenJson as holding the very same members.
std::size_t readFlatWrittenObject(std::string_view text, std::size_t depth, const FlatMemberSink& take);

// The text of a string written as the writer writes it (`quoted`, quotes included); nothing for any
// other form.
std::optional<std::string> readWrittenString(std::string_view quoted);

}  // namespace velmora
