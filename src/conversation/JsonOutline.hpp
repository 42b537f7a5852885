#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Finds where the values of a JSON text stand without building them, so that a store can take a
// large document apart piece by piece: each piece is then parsed (and checked) on its own, and a
// piece that does not read can be kept as the bytes it was. Only the structure is checked here
// (strings closed, brackets matched, separators where they belong); the values are not.
namespace JsonOutline {

struct Range {
    std::size_t begin = 0, end = 0;  // [begin, end) of the text
    std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
};

struct Member {
    std::string key;
    Range value;
    std::size_t keyBegin = 0;  // where its quoted key starts: [keyBegin, value.end) is the member
    Range whole() const { return {keyBegin, value.end}; }
};

// Where the objects and lists that open in the first levels of a value end, as the first walk over
// it found them (the walk given an empty one fills it): a later look-up of one of them takes it from
// here instead of walking its text again. Good only for the text it was filled from.
class Ends {
  public:
    // Keeps the objects and lists nested less than `levels` deep in the value walked (level 0).
    explicit Ends(std::size_t levels) : levels_(levels) {}
    // The end of the object or list that opens at `begin`, when it was found.
    std::optional<std::size_t> of(std::size_t begin) const;

  private:
    friend std::optional<Range> value(std::string_view, std::size_t, Ends*);
    std::size_t levels_;
    std::vector<Range> found_;  // in order of where each opens; an end of 0 when it never closed
};

// The value that starts at `at` (after white space): its range, or nothing when it is not well formed.
// `ends`, when given, gets where the objects and lists within it end, and gives those already found.
std::optional<Range> value(std::string_view text, std::size_t at, Ends* ends = nullptr);
// The members of the object in `range`, in order; nothing when it is not an object.
std::optional<std::vector<Member>> members(std::string_view text, Range range, Ends* ends = nullptr);
// The items of the list in `range`, in order; nothing when it is not a list.
std::optional<std::vector<Range>> items(std::string_view text, Range range, Ends* ends = nullptr);
// The same, handing each item to `take` as it is found instead of keeping them; false when it is
// not a list (after the items before the fault were handed over).
bool eachItem(std::string_view text, Range range, const std::function<void(Range)>& take);
// The same, handing each item to `take` until the list is found broken (a separator missing or
// doubled, or one after the last item): then `rest` gets the text from the end of the last item
// handed over (from the start of the list's text when none was) to the end of the list's text, as
// `inside` cuts it. True when the list was whole; false, with nothing in `rest`, when it is no list.
bool eachItem(std::string_view text, Range range, const std::function<void(Range)>& take,
              std::string_view& rest, Ends* ends = nullptr);
// The same, except that empty places (a separator before the first item, after the last, or right
// after another) are passed over as if those separators were not there: only another fault breaks
// the list.
bool eachItemPassingEmptyPlaces(std::string_view text, Range range, const std::function<void(Range)>& take,
                                std::string_view& rest, Ends* ends = nullptr);
// The text between the brackets of a list, without the white space that opens and closes it.
std::string_view inside(std::string_view text, Range range);
// The whole text as one value (white space around it allowed).
std::optional<Range> document(std::string_view text, Ends* ends = nullptr);

}  // namespace JsonOutline

}  // namespace velmora
