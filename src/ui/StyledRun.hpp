#pragma once

#include <string>
#include <vector>

namespace velmora {

// How one run of parsed message text is shown.
enum class RunStyle { plain, bold, italic, code, link };

// One run of text with one style: the output of the inline readers. `text` is the text as written
// (never markup); `href` is set only for links, and only to an address the link rule let through.
struct StyledRun {
    RunStyle style = RunStyle::plain;
    std::string text;
    std::string href;

    bool operator==(const StyledRun&) const = default;
};

using StyledRuns = std::vector<StyledRun>;

}  // namespace velmora
