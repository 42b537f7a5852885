#pragma once

#include <string>
#include <string_view>

#include "ui/StyledRun.hpp"

namespace velmora {

// Writes parsed runs as the rich-text markup a Qt Quick Text item shows (textFormat: Text.RichText).
// Every run's text is escaped, so nothing the model wrote can become markup; the only tags are the
// ones written here, and the only link targets are the runs' checked addresses.
struct StyledRunMarkup {
    // `codeColor` is a theme colour written "#RRGGBB" or "#AARRGGBB"; anything else is left out.
    // `codeStyle`, when given, is our own style of code spans (declarations such as a font's family,
    // size and weight), never text from elsewhere; without it code spans take the text's font.
    static std::string toRichText(const StyledRuns& runs, std::string_view codeColor = {},
                                  std::string_view codeStyle = {});
    // The text with &, <, >, " and ' written as entities.
    static std::string escape(std::string_view text);
};

}  // namespace velmora
