#pragma once

#include <string>
#include <string_view>

namespace velmora::modeltext {

// A text from the user, the model or the workstation made safe for one line of a line-based block:
// every control character, line and paragraph separator becomes a blank, so a track name cannot
// start a line of its own.
std::string oneLine(std::string_view s);

// The first `n` characters followed by `marker` when the text is longer than `n` characters.
std::string cut(std::string_view s, std::size_t n, std::string_view marker);

}  // namespace velmora::modeltext
