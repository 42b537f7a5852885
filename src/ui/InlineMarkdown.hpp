#pragma once

#include <string_view>

#include "ui/StyledRun.hpp"

namespace velmora {

// The inline Markdown of plan notes: emphasis and strong emphasis (asterisks, or underscores at word
// edges), code spans and links; block syntax stays literal and white space stays as written. Spans do
// not nest. A link becomes one only for an address the link rule lets through; any other link shows
// its label as plain text. Linear in the length of the text, whatever it holds.
struct InlineMarkdown {
    static StyledRuns parse(std::string_view text);
};

}  // namespace velmora
