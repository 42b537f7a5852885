#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui/MarkdownBlock.hpp"
#include "ui/StyledRun.hpp"

namespace velmora {

// The small Markdown subset of chat bubbles: paragraphs, headings, bullet and numbered items, code
// blocks and blank-line spacers, with bold and code spans inside lines. Everything else is plain
// text. Every function runs in time linear in its input, whatever the input holds.
struct MessageMarkdown {
    // The blocks of one message. A user message first loses the analysis block the view model
    // attaches to what the user sent.
    static std::vector<MarkdownBlock> parseBlocks(std::string_view text, bool isUserMessage);
    // The text of a classified line without its block marker.
    static std::string normalizeText(MarkdownBlockType type, std::string_view line);
    // Whether a line starts a numbered item ("1. ", "12.\t").
    static bool startsWithOrderedList(std::string_view line);
    // Bold (two asterisks) and code (one backtick) spans; an unmatched marker stays literal, and so
    // does everything after the first kMaxStyledSpans spans.
    static StyledRuns renderMarkdownText(std::string_view text);
    // The space in points above the block at `index`.
    static double topPadding(std::size_t index, const std::vector<MarkdownBlock>& blocks);
    // What a user sees of their own message: the text before the attached analysis block.
    static std::string withoutAnalysisBlock(std::string_view text);
};

}  // namespace velmora
