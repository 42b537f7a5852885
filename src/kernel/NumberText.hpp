#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The pre-normaliser every reader of a number shown by Logic or a plug-in calls first: it turns
// the number forms displays use (decimal commas, the "1k2" shorthand) into plain decimal text.
class NumberText {
  public:
    // A comma with a digit on both sides becomes a point ("1,5" → "1.5"); a text that is, after
    // trimming blanks, digits, "k" or "K" and up to three digits becomes the plain number it stands
    // for ("1k2" → "1200", "2k" → "2000"); anything else comes back otherwise unchanged (untrimmed).
    static std::string normalized(std::string_view text);
};

}  // namespace velmora
