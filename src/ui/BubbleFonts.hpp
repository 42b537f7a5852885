#pragma once

#include <QFont>
#include <string>

namespace velmora {

// The fonts of a chat bubble's blocks, defined once: the bubble's text items draw with them, and its
// long blocks are cut and measured with them, so the rows of a cut block break where the drawn block's
// lines do. Sizes are the theme's points (logical pixels at 96 dots per inch). A whole size is given
// as a pixel size; any other as a point size at the step of half a point nearest to it, as Qt Quick's
// text items draw a point size only in such steps (a font given between two steps would be measured
// at one size and drawn at another).
namespace BubbleFonts {

// Paragraphs, list items and numbered items: 13.5.
QFont text();
// Headings: 14, semibold.
QFont heading();
// The bullet before a list item: 13.
QFont bullet();
// Code blocks: monospaced 12.
QFont code();
// Code spans inside a line: monospaced 13, medium.
QFont codeSpan();
// `codeSpan()` as the style of a rich-text element.
const std::string& codeSpanStyle();

}  // namespace BubbleFonts

}  // namespace velmora
